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
    Back,
    Chevron,
    Send,
    HangUp,
    Group,
    Folder,
    OpenFile,
    Upload,
    DownloadDone,
    Close,
    ScreenShare,
};

// Whether a glyph points along the writing direction (drawn mirrored right to left).
bool isDirected(Glyph glyph);

QPixmap glyphPixmap(Glyph glyph, const QColor& colour, int size, Qt::LayoutDirection direction = Qt::LeftToRight);
QIcon glyphIcon(Glyph glyph, const QColor& colour, int size = 20, Qt::LayoutDirection direction = Qt::LeftToRight);
// Whether an icon or pixmap shown was made here (not by the platform's style or theme).
bool isGlyphIcon(const QIcon& icon);
bool isGlyphPixmap(const QPixmap& pixmap);
// Marks an icon built here from glyphs (a badge drawn on one) as one of ours.
QIcon registerGlyphIcon(const QIcon& icon);

}  // namespace wdn::ui
