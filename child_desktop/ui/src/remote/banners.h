#pragma once
// The two banners of remote control in the window's strip: RemoteBanner while a parent
// controls the computer, FileNoticeBanner for the last file the parents sent. Both are views of
// the state they are given; their actions belong to the status page.

#include "wdn/json.h"

#include <QFrame>
#include <QString>

#include <functional>
#include <optional>
#include <string>

class QLabel;
class QPushButton;

namespace wdn::ui {

inline constexpr int kBannerHeight = 52;
inline constexpr int kBannerLabelWidth = 170;

struct RemoteBannerActions {
    std::function<void()> sendFile;
    std::function<void(const QString& path)> openFolder;
    std::function<void(const QString& path)> openFile;
    // Given only while this process holds the session's socket.
    std::function<void()> cancel;
};

class RemoteBanner : public QFrame {
    Q_OBJECT
public:
    RemoteBanner(const std::optional<std::string>& by, const Json& state, RemoteBannerActions actions,
                 QWidget* parent = nullptr);

    // The second line and its tooltip, as shown.
    QString line() const { return m_lineText; }

private:
    QString m_lineText;
};

struct FileNoticeActions {
    std::function<void()> openFolder;
    std::function<void()> openFile;
    std::function<void()> close;
};

class FileNoticeBanner : public QFrame {
    Q_OBJECT
public:
    FileNoticeBanner(const QString& name, const QString& path, FileNoticeActions actions, QWidget* parent = nullptr);
};

}  // namespace wdn::ui
