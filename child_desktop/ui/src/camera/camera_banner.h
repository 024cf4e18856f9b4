#pragma once
// The strip banner while a parent views the camera: who watches, a small live picture of what
// the camera sends (or a camera icon), and whether the parents hear the room. No controls; a
// view of the session's values, rebuilt whenever the session changes.

#include "wdn/rtc/rtc.h"

#include <QFrame>
#include <QString>

#include <optional>
#include <string>

namespace wdn::ui {

inline constexpr int kCameraBannerHeight = 34;

struct CameraBannerState {
    std::optional<std::string> by;
    bool connected = false;
    bool audio = false;
    std::optional<std::string> error;  // "no_camera" or "camera_busy"
    rtc::VideoRenderer* camStream = nullptr;
};

class CameraBanner : public QFrame {
    Q_OBJECT
public:
    static constexpr QSize kPreviewSize{38, 24};

    explicit CameraBanner(const CameraBannerState& state, QWidget* parent = nullptr);

    static QString mainLineFor(const CameraBannerState& state);
    // Empty when no second line applies.
    static QString secondLineFor(const CameraBannerState& state);
    static QColor colourFor(const CameraBannerState& state);

    QString mainLine() const { return m_main; }
    QString secondLine() const { return m_second; }
    bool showsPreview() const { return m_preview; }

private:
    QString m_main;
    QString m_second;
    bool m_preview = false;
};

}  // namespace wdn::ui
