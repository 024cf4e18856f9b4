#pragma once
// Control of the one top-level window the UI lives in: what the UI's window modes and the
// shell's kiosk need of the window manager.

#include <QRect>
#include <QSize>
#include <QString>

#include <functional>

namespace wdn::platform {

// Displaced: the display server unmapped, covered, restacked, moved or resized the window, on
// anyone's request; the toolkit's own idea of the window may not have followed.
enum class WindowEvent { Close, Focus, Blur, Show, Hide, Minimize, Restore, Move, Resize, Displaced };

// The window as the display server shows it. Another program can unmap, lower or resize a window
// behind the toolkit's back, so this is asked of the server each time.
struct ServerView {
    bool viewable = false;  // mapped, and so are the windows it lies in
    bool onTop = false;     // no window of another program above it overlaps it
    QRect frame;            // where it is, in screen coordinates
    QRect screen;           // every monitor together
    // Shown above everything else over the whole screen.
    bool holdsScreen() const { return viewable && onTop && frame.contains(screen); }
    bool operator==(const ServerView&) const = default;
};

// Decoration and user actions the window manager offers on the window.
struct WindowStyle {
    bool titleBar = true;
    bool closable = true;
    bool minimizable = true;
    bool resizable = true;
    bool movable = true;
    bool operator==(const WindowStyle&) const = default;
};

class WindowController {
public:
    using Listener = std::function<void(WindowEvent)>;
    virtual ~WindowController() = default;

    virtual void show() = 0;   // maps and raises, as the server sees it
    virtual void hide() = 0;
    virtual void focus() = 0;  // raises and takes the input focus
    virtual bool isVisible() const = 0;  // the toolkit's own idea
    virtual ServerView serverView() const = 0;
    virtual bool isMinimized() const = 0;
    virtual void restore() = 0;  // out of the minimised state
    virtual bool isMaximized() const = 0;
    virtual void unmaximize() = 0;

    virtual void setTitle(const QString& title) = 0;
    // Client area in global logical coordinates.
    virtual QRect frame() const = 0;
    virtual void setFrame(const QRect& frame) = 0;
    virtual void setSize(const QSize& size) = 0;
    virtual void setMinimumSize(const QSize& size) = 0;
    virtual QSize minimumSize() const = 0;
    virtual void center() = 0;          // centred on its screen's work area
    virtual void alignTopCenter() = 0;  // top edge, horizontally centred

    virtual WindowStyle style() const = 0;
    virtual void setStyle(const WindowStyle& style) = 0;
    void setFrameless(bool frameless)
    {
        WindowStyle s = style();
        s.titleBar = !frameless;
        setStyle(s);
    }
    virtual void setAlwaysOnTop(bool on) = 0;
    virtual bool isAlwaysOnTop() const = 0;
    virtual void setOnAllWorkspaces(bool on) = 0;
    virtual bool isOnAllWorkspaces() const = 0;
    virtual void setFullScreen(bool on) = 0;
    virtual bool isFullScreen() const = 0;
    virtual void setSkipTaskbar(bool on) = 0;
    virtual bool isSkipTaskbar() const = 0;
    // While on, the close button only raises WindowEvent::Close.
    virtual void setPreventClose(bool on) = 0;
    virtual bool isPreventClose() const = 0;

    // Returns an id for removeListener.
    virtual int addListener(Listener listener) = 0;
    virtual void removeListener(int id) = 0;
};

}  // namespace wdn::platform
