#pragma once
// The few line icons the child's screens use, drawn in any colour and size.

#include <QColor>
#include <QIcon>
#include <QPixmap>

namespace wdn::ui {

enum class Glyph {
    LockClock,
    MoreTime,
    Chat,
    Phone,
    Shield,
    Link,
    Check,
    Error,
    ClockFilled,
    ClockOutline,
    Location,
    Camera,
    Pause,
    WifiOff,
    Games,
    Install,
    Filter,
    Busy,
    Speaker,
    Microphone,
    MicrophoneOff,
    Info,
    Video,
};

QPixmap glyphPixmap(Glyph glyph, const QColor& colour, int size);
QIcon glyphIcon(Glyph glyph, const QColor& colour, int size = 20);

}  // namespace wdn::ui
