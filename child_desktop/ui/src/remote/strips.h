#pragma once
// The window's strip mode: while a parent is connected (remote control, and the other session
// kinds as they join with addStrip) the window shrinks to an always-on-top strip at the top
// centre with one banner per session; the file notice of the last file from the parents stays
// 180 s after a remote-control session; a pick request of the parent opens the file picker once.

#include "session/session_strip.h"
#include "widgets/window_host.h"

#include "wdn/json.h"
#include "wdn/process.h"
#include "wdn/time.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace wdn::ui {

class RemoteControl;

class SessionStrips : public QObject {
    Q_OBJECT
public:
    static constexpr int kWideWidth = 640;
    static constexpr int kNarrowWidth = 420;
    static constexpr int kNarrowHeight = SessionStrip::kNarrowHeight;
    static constexpr int64_t kNoticeMs = 180'000;
    static constexpr int kMaxFits = 3;

    // Opens the file picker with a title; done gets the chosen path, or none.
    using FilePicker = std::function<void(const QString& title, std::function<void(std::optional<QString>)> done)>;

    struct Deps {
        TimerSource& timers;
        ProcessRunner& processes;
        FilePicker pickFile;       // default: the system's file dialog
        QString receivedDir;       // default: receivedFilesDir()
    };

    // One strip of another session kind, shown below those before it.
    using Strip = SessionStrip;

    // Plugs into the page's strip hooks and listens to the remote-control model.
    SessionStrips(WindowHost& page, RemoteControl& remote, Deps deps, QObject* parent = nullptr);
    ~SessionStrips() override;

    // A session kind's strip; its model calls refresh when it changes.
    void addStrip(Strip strip);

    // Looks at the sessions again: file notice, strip count, window geometry and pick requests.
    void refresh();
    // The column of the shown strips.
    QWidget* strips(QWidget* parent);
    // The strip layout's content height on each layout pass.
    void fitStrip(double contentHeight);

    void sendFileToParents();
    void openFolder(const QString& path);
    void openFile(const QString& path);
    void clearFileNotice();

    const std::optional<Json>& fileNotice() const { return m_fileNotice; }
    const std::optional<Json>& pendingNotice() const { return m_pendingNotice; }
    int stripHeight() const { return m_stripHeight; }
    bool picking() const { return m_picking; }

private:
    int shownCount() const;
    void maybePick();

    WindowHost& m_page;
    RemoteControl& m_remote;
    Deps m_deps;
    std::vector<Strip> m_extra;
    std::optional<Json> m_pendingNotice;
    std::optional<Json> m_fileNotice;
    TimerSource::Id m_noticeTimer = 0;
    QString m_lastPick;
    bool m_picking = false;
    int m_stripHeight = 0;
    int m_fitCount = 0;
    bool m_visibleBeforeStrip = false;
    // The strips gave way to a call page while their session ran.
    bool m_resumeAfterCall = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace wdn::ui
