#pragma once
// X11 backends: the window controller over a Qt top-level widget (EWMH and Motif hints sent to
// the window manager), the kiosk's grabs and screens, the permission probe and the location
// provider of a system that has neither privacy permissions nor a location service.

#include "wdn/platform/kiosk.h"
#include "wdn/platform/location_provider.h"
#include "wdn/platform/permission_probe.h"
#include "wdn/platform/window_controller.h"

#include <QAbstractNativeEventFilter>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <map>
#include <vector>

namespace wdn::platform::x11 {

// True when the program talks to an X server through Qt (not offscreen).
bool available();
// The server's monitors (Xinerama, which RandR monitors feed too); empty without them.
std::vector<QRect> xineramaHeads();

// The server's own view is watched as well: another client can unmap, restack or resize the
// window without the toolkit noticing, and each such change is reported as Displaced at once.
class X11Window : public QObject, public WindowController, private QAbstractNativeEventFilter {
    Q_OBJECT
public:
    explicit X11Window(QWidget* window);
    ~X11Window() override;

    void show() override;
    void hide() override;
    void focus() override;
    bool isVisible() const override;
    ServerView serverView() const override;
    bool isMinimized() const override;
    void restore() override;
    bool isMaximized() const override;
    void unmaximize() override;
    void setTitle(const QString& title) override;
    QRect frame() const override;
    void setFrame(const QRect& frame) override;
    void setSize(const QSize& size) override;
    void setMinimumSize(const QSize& size) override;
    QSize minimumSize() const override;
    void center() override;
    void alignTopCenter() override;
    WindowStyle style() const override { return m_style; }
    void setStyle(const WindowStyle& style) override;
    void setAlwaysOnTop(bool on) override;
    bool isAlwaysOnTop() const override { return m_above; }
    void setOnAllWorkspaces(bool on) override;
    bool isOnAllWorkspaces() const override { return m_sticky; }
    void setFullScreen(bool on) override;
    bool isFullScreen() const override;
    void setSkipTaskbar(bool on) override;
    bool isSkipTaskbar() const override { return m_skipTaskbar; }
    void setPreventClose(bool on) override { m_preventClose = on; }
    bool isPreventClose() const override { return m_preventClose; }
    int addListener(Listener listener) override;
    void removeListener(int id) override;

    QWidget* widget() const { return m_widget; }
    unsigned long xid() const;
    // Mapped as the server sees it (and shown as the toolkit sees it).
    bool mapped() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    void fire(WindowEvent event);
    void displaced();
    void remap();
    void watchVisibility();
    void writeMotifHints();
    void changeState(const char* atom, bool on);
    void writeStatesBeforeMap();
    void writeDesktopBeforeMap();
    QRect workArea() const;

    QPointer<QWidget> m_widget;
    // A map asked for and not yet seen done: no second one meanwhile.
    bool m_mapPending = false;
    QElapsedTimer m_mapAsked;
    bool m_displacedQueued = false;
    WindowStyle m_style;
    bool m_above = false, m_sticky = false, m_skipTaskbar = false, m_preventClose = false;
    std::map<int, Listener> m_listeners;
    int m_lastListener = 0;
};

// Screens from Xinerama, input held with keyboard and pointer grabs on the window. Grabs belong
// to the X client, not to a window: a popup of ours (a drop-down list) takes them over and lets go
// of all of them when it closes. So every hold grabs again rather than trusting an earlier grab,
// and a popup that closes while input is held is followed by a new grab at once.
class X11KioskSystem : public QObject, public KioskSystem {
public:
    explicit X11KioskSystem(X11Window& window);
    ~X11KioskSystem() override;
    std::vector<QRect> screenFrames() const override;
    bool setPresentationOptions(uint64_t options) override;
    void activate() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool grab(int attempts);
    void release();
    X11Window& m_window;
    bool m_holding = false;  // input is to be held (the kiosk is on)
};

// No privacy permissions here: everything is granted, screen recording as long as an X display
// can be reached; "front" from _NET_ACTIVE_WINDOW.
class X11PermissionProbe : public PermissionProbe {
public:
    bool screenPreflight() override;
    bool requestScreenAccess() override { return screenPreflight(); }
    MediaAuthorization mediaAuthorization(MediaKind) override { return MediaAuthorization::Authorized; }
    void requestMediaAccess(MediaKind, std::function<void(bool)> done) override { done(true); }
    bool accessibilityTrusted(bool) override { return true; }
    std::optional<FrontApp> frontApp() override;
    int automationStatus(const std::string&, bool) override { return 0; }
    // There are no settings panes to open here.
    bool openUrl(const QString&) override { return false; }
    std::optional<std::vector<OnScreenWindow>> onScreenWindows() override;
};

// No location service: never authorised, never a fix, so every request is answered with none.
class NoLocationProvider : public LocationProvider {
public:
    void setDelegate(Delegate) override {}
    LocationAuthorization authorization() const override { return LocationAuthorization::Restricted; }
    void requestAuthorization() override {}
    void requestLocation() override {}
    std::optional<LocationFix> cachedLocation() const override { return std::nullopt; }
};

}  // namespace wdn::platform::x11
