#include "wdn/platform/linux/x11_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <QWindowStateChangeEvent>

#include "x11_util.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xinerama.h>

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace wdn::platform::x11 {

namespace {

constexpr long kStateRemove = 0, kStateAdd = 1;
constexpr long kSourcePager = 2;  // window managers honour requests from pagers without focus stealing rules
constexpr unsigned long kAllDesktops = 0xFFFFFFFF;

void sendRootMessage(Display* d, Window w, const char* type, long l0, long l1, long l2 = 0, long l3 = 0)
{
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = atom(d, type);
    e.xclient.format = 32;
    e.xclient.data.l[0] = l0;
    e.xclient.data.l[1] = l1;
    e.xclient.data.l[2] = l2;
    e.xclient.data.l[3] = l3;
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
}

std::vector<Atom> atomList(Display* d, Window w, Atom property)
{
    std::vector<Atom> out;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, property, 0, 1024, False, XA_ATOM, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
        if (format == 32) {
            auto* atoms = reinterpret_cast<Atom*>(data);
            out.assign(atoms, atoms + count);
        }
        XFree(data);
    }
    return out;
}

// Motif hints: how window managers are told which decorations and actions a window has.
struct MotifHints {
    unsigned long flags, functions, decorations;
    long inputMode;
    unsigned long status;
};
constexpr unsigned long kMwmHintsFunctions = 1, kMwmHintsDecorations = 2;
constexpr unsigned long kFuncResize = 2, kFuncMove = 4, kFuncMinimize = 8, kFuncMaximize = 16, kFuncClose = 32;
constexpr unsigned long kDecorBorder = 2, kDecorResizeH = 4, kDecorTitle = 8, kDecorMenu = 16,
                        kDecorMinimize = 32, kDecorMaximize = 64;

}  // namespace

bool available() { return qtDisplay() != nullptr; }

std::vector<QRect> xineramaHeads()
{
    std::vector<QRect> out;
    Display* d = qtDisplay();
    if (!d || !XineramaIsActive(d)) return out;
    int count = 0;
    if (XineramaScreenInfo* screens = XineramaQueryScreens(d, &count)) {
        for (int i = 0; i < count; ++i)
            out.emplace_back(screens[i].x_org, screens[i].y_org, screens[i].width, screens[i].height);
        XFree(screens);
    }
    return out;
}

X11Window::X11Window(QWidget* window) : m_widget(window)
{
    window->installEventFilter(this);
}

X11Window::~X11Window()
{
    if (m_widget) m_widget->removeEventFilter(this);
}

unsigned long X11Window::xid() const { return m_widget ? static_cast<unsigned long>(m_widget->winId()) : 0; }

bool X11Window::mapped() const
{
    Display* d = qtDisplay();
    if (!d || !m_widget || !m_widget->isVisible()) return false;
    XWindowAttributes attrs{};
    return XGetWindowAttributes(d, xid(), &attrs) && attrs.map_state == IsViewable;
}

void X11Window::show()
{
    if (!m_widget) return;
    m_widget->show();
    m_widget->raise();
}

void X11Window::hide()
{
    if (m_widget) m_widget->hide();
}

void X11Window::focus()
{
    if (!m_widget) return;
    m_widget->raise();
    m_widget->activateWindow();
    if (Display* d = qtDisplay(); d && m_widget->isVisible()) {
        sendRootMessage(d, xid(), "_NET_ACTIVE_WINDOW", kSourcePager, CurrentTime);
        XFlush(d);
    }
}

bool X11Window::isVisible() const { return m_widget && m_widget->isVisible(); }
bool X11Window::isMinimized() const { return m_widget && m_widget->isMinimized(); }
void X11Window::restore()
{
    if (m_widget) m_widget->setWindowState(m_widget->windowState() & ~Qt::WindowMinimized);
}
bool X11Window::isMaximized() const { return m_widget && m_widget->isMaximized(); }
void X11Window::unmaximize()
{
    if (m_widget) m_widget->setWindowState(m_widget->windowState() & ~Qt::WindowMaximized);
}
void X11Window::setTitle(const QString& title)
{
    if (m_widget) m_widget->setWindowTitle(title);
}
QRect X11Window::frame() const { return m_widget ? m_widget->geometry() : QRect(); }
void X11Window::setFrame(const QRect& frame)
{
    if (!m_widget) return;
    // A frame larger than the minimum must not be clipped by it.
    if (frame.width() < m_widget->minimumWidth() || frame.height() < m_widget->minimumHeight())
        m_widget->setMinimumSize(std::min(frame.width(), m_widget->minimumWidth()),
                                 std::min(frame.height(), m_widget->minimumHeight()));
    m_widget->setGeometry(frame);
}
void X11Window::setSize(const QSize& size)
{
    if (m_widget) m_widget->resize(size);
}
void X11Window::setMinimumSize(const QSize& size)
{
    if (m_widget) m_widget->setMinimumSize(size);
}
QSize X11Window::minimumSize() const { return m_widget ? m_widget->minimumSize() : QSize(); }

QRect X11Window::workArea() const
{
    QScreen* screen = m_widget && m_widget->screen() ? m_widget->screen() : QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
    // Qt may see one screen where the server has several monitors: use the monitor that holds
    // the window's centre (else the first), less the panels.
    const std::vector<QRect> heads = xineramaHeads();
    if (heads.empty()) return available;
    QRect head = heads.front();
    const QPoint centre = m_widget ? m_widget->geometry().center() : QPoint();
    for (const QRect& h : heads)
        if (h.contains(centre)) {
            head = h;
            break;
        }
    const QRect area = head.intersected(available);
    return area.isEmpty() ? head : area;
}

void X11Window::center()
{
    if (!m_widget) return;
    QRect r = m_widget->geometry();
    r.moveCenter(workArea().center());
    m_widget->move(r.topLeft());
}

void X11Window::alignTopCenter()
{
    if (!m_widget) return;
    const QRect area = workArea();
    const int x = area.x() + (area.width() - m_widget->width()) / 2;
    if (m_style.titleBar) {
        m_widget->move(x, area.y());  // the frame's top edge
    } else {
        // Qt may still count the frame the window just lost: place the client area itself.
        m_widget->setGeometry(x, area.y(), m_widget->width(), m_widget->height());
    }
}

void X11Window::setStyle(const WindowStyle& style)
{
    m_style = style;
    writeMotifHints();
}

void X11Window::writeMotifHints()
{
    Display* d = qtDisplay();
    if (!d || !m_widget) return;
    MotifHints hints{};
    hints.flags = kMwmHintsFunctions | kMwmHintsDecorations;
    if (m_style.resizable) hints.functions |= kFuncResize | kFuncMaximize;
    if (m_style.movable) hints.functions |= kFuncMove;
    if (m_style.minimizable) hints.functions |= kFuncMinimize;
    if (m_style.closable) hints.functions |= kFuncClose;
    if (m_style.titleBar) {
        hints.decorations = kDecorBorder | kDecorTitle | kDecorMenu;
        if (m_style.resizable) hints.decorations |= kDecorResizeH | kDecorMaximize;
        if (m_style.minimizable) hints.decorations |= kDecorMinimize;
    }
    const Atom motif = atom(d, "_MOTIF_WM_HINTS");
    XChangeProperty(d, xid(), motif, motif, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&hints), 5);
    XFlush(d);
}

void X11Window::changeState(const char* name, bool on)
{
    Display* d = qtDisplay();
    if (!d || !m_widget) return;
    if (mapped()) {
        sendRootMessage(d, xid(), "_NET_WM_STATE", on ? kStateAdd : kStateRemove, atom(d, name), 0, kSourcePager);
        XFlush(d);
    } else {
        writeStatesBeforeMap();
    }
}

// Before the window manager takes the window, the states go into the property itself.
void X11Window::writeStatesBeforeMap()
{
    Display* d = qtDisplay();
    if (!d || !m_widget) return;
    const Atom prop = atom(d, "_NET_WM_STATE");
    const std::pair<const char*, bool> ours[] = {{"_NET_WM_STATE_ABOVE", m_above},
                                                 {"_NET_WM_STATE_STICKY", m_sticky},
                                                 {"_NET_WM_STATE_SKIP_TASKBAR", m_skipTaskbar}};
    std::vector<Atom> atoms = atomList(d, xid(), prop);
    for (const auto& [name, on] : ours) {
        const Atom a = atom(d, name);
        atoms.erase(std::remove(atoms.begin(), atoms.end(), a), atoms.end());
        if (on) atoms.push_back(a);
    }
    XChangeProperty(d, xid(), prop, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(atoms.data()),
                    static_cast<int>(atoms.size()));
    XFlush(d);
}

void X11Window::writeDesktopBeforeMap()
{
    Display* d = qtDisplay();
    if (!d || !m_widget) return;
    if (m_sticky) {
        unsigned long all = kAllDesktops;
        XChangeProperty(d, xid(), atom(d, "_NET_WM_DESKTOP"), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&all), 1);
    } else {
        XDeleteProperty(d, xid(), atom(d, "_NET_WM_DESKTOP"));
    }
}

void X11Window::setAlwaysOnTop(bool on)
{
    m_above = on;
    changeState("_NET_WM_STATE_ABOVE", on);
}

void X11Window::setOnAllWorkspaces(bool on)
{
    m_sticky = on;
    changeState("_NET_WM_STATE_STICKY", on);
    Display* d = qtDisplay();
    if (!d || !m_widget) return;
    if (mapped()) {
        const long current = static_cast<long>(cardinal(d, DefaultRootWindow(d), "_NET_CURRENT_DESKTOP").value_or(0));
        sendRootMessage(d, xid(), "_NET_WM_DESKTOP", on ? static_cast<long>(kAllDesktops) : current, kSourcePager);
        XFlush(d);
    } else {
        writeDesktopBeforeMap();
    }
}

void X11Window::setSkipTaskbar(bool on)
{
    m_skipTaskbar = on;
    changeState("_NET_WM_STATE_SKIP_TASKBAR", on);
}

void X11Window::setFullScreen(bool on)
{
    if (!m_widget) return;
    // Qt speaks _NET_WM_STATE_FULLSCREEN itself and keeps the normal geometry for the way back.
    m_widget->setWindowState(on ? (m_widget->windowState() | Qt::WindowFullScreen)
                                : (m_widget->windowState() & ~Qt::WindowFullScreen));
}

bool X11Window::isFullScreen() const { return m_widget && m_widget->isFullScreen(); }

int X11Window::addListener(Listener listener)
{
    m_listeners[++m_lastListener] = std::move(listener);
    return m_lastListener;
}

void X11Window::removeListener(int id) { m_listeners.erase(id); }

void X11Window::fire(WindowEvent event)
{
    auto copy = m_listeners;
    for (auto& [id, l] : copy) l(event);
}

bool X11Window::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_widget) return false;
    switch (event->type()) {
    case QEvent::Close:
        fire(WindowEvent::Close);
        if (m_preventClose) {
            event->ignore();
            return true;
        }
        break;
    case QEvent::Show:
        // Sent before the map request: the window manager reads these when it takes the window.
        writeStatesBeforeMap();
        writeDesktopBeforeMap();
        writeMotifHints();
        fire(WindowEvent::Show);
        break;
    case QEvent::Hide: fire(WindowEvent::Hide); break;
    case QEvent::WindowActivate: fire(WindowEvent::Focus); break;
    case QEvent::WindowDeactivate: fire(WindowEvent::Blur); break;
    case QEvent::Move: fire(WindowEvent::Move); break;
    case QEvent::Resize: fire(WindowEvent::Resize); break;
    case QEvent::WindowStateChange: {
        const auto* change = static_cast<QWindowStateChangeEvent*>(event);
        const bool was = change->oldState() & Qt::WindowMinimized;
        const bool is = m_widget->windowState() & Qt::WindowMinimized;
        if (!was && is) fire(WindowEvent::Minimize);
        if (was && !is) fire(WindowEvent::Restore);
        break;
    }
    default: break;
    }
    return false;
}

// ---- kiosk ----

X11KioskSystem::X11KioskSystem(X11Window& window) : m_window(window)
{
    if (QCoreApplication::instance()) QCoreApplication::instance()->installEventFilter(this);
}

X11KioskSystem::~X11KioskSystem()
{
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(this);
    release();
}

std::vector<QRect> X11KioskSystem::screenFrames() const
{
    std::vector<QRect> out = xineramaHeads();
    if (Display* d = qtDisplay()) {
        if (out.empty()) out.emplace_back(0, 0, DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d)));
        return out;
    }
    for (QScreen* s : QGuiApplication::screens()) out.push_back(s->geometry());
    return out;
}

void X11KioskSystem::release()
{
    const bool was = m_holding;
    m_holding = false;
    Display* d = qtDisplay();
    if (!d || !was) return;
    XUngrabKeyboard(d, CurrentTime);
    XUngrabPointer(d, CurrentTime);
    XFlush(d);
}

bool X11KioskSystem::grab(int attempts)
{
    Display* d = qtDisplay();
    if (!d) return false;
    const Window w = m_window.xid();
    // Grabbing again what this client already holds succeeds and changes nothing. A first grab
    // may come before the window manager has mapped the window, or while another client is
    // about to let go of the input: then it is tried for a while.
    int keyboard = GrabNotViewable, pointer = GrabNotViewable;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (attempt > 0) QThread::msleep(20);
        XSync(d, False);
        keyboard = XGrabKeyboard(d, w, True, GrabModeAsync, GrabModeAsync, CurrentTime);
        if (keyboard != GrabSuccess) continue;
        pointer = XGrabPointer(d, w, True, ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync,
                               GrabModeAsync, w, 0, CurrentTime);
        if (pointer == GrabSuccess) break;
        XUngrabKeyboard(d, CurrentTime);
    }
    XFlush(d);
    return keyboard == GrabSuccess && pointer == GrabSuccess;
}

bool X11KioskSystem::setPresentationOptions(uint64_t options)
{
    if (!(options & mac::kPresentationDisableProcessSwitching)) {
        release();
        return true;
    }
    if (!qtDisplay()) return false;
    const bool first = !m_holding;
    m_holding = true;
    // An open popup of ours holds keyboard and pointer for this client; grabbing onto the
    // window would take them from it. Its closing is followed by a grab (eventFilter).
    if (QApplication::activePopupWidget()) return true;
    return grab(first ? 50 : 3);
}

bool X11KioskSystem::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Hide && m_holding && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->windowType() == Qt::Popup) {
        // The toolkit lets go of the grabs once the popup is gone: take them back right after.
        QTimer::singleShot(0, this, [this] {
            if (m_holding && !QApplication::activePopupWidget()) grab(3);
        });
    }
    return false;
}

void X11KioskSystem::activate() { m_window.focus(); }

// ---- permissions ----

bool X11PermissionProbe::screenPreflight()
{
    DisplayRef d;
    return d.get() != nullptr;
}

std::optional<FrontApp> X11PermissionProbe::frontApp()
{
    DisplayRef ref;
    Display* d = ref.get();
    if (!d) return std::nullopt;
    const auto active = activeWindow(d);
    if (!active) return std::nullopt;
    return FrontApp{windowClass(d, *active), windowExecutable(d, *active).toStdString()};
}

std::optional<std::vector<OnScreenWindow>> X11PermissionProbe::onScreenWindows()
{
    DisplayRef ref;
    Display* d = ref.get();
    if (!d) return std::nullopt;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, DefaultRootWindow(d), atom(d, "_NET_CLIENT_LIST_STACKING"), 0, 4096, False, XA_WINDOW,
                           &type, &format, &count, &after, &data) != Success ||
        !data)
        return std::nullopt;
    std::vector<Window> windows(reinterpret_cast<Window*>(data), reinterpret_cast<Window*>(data) + count);
    XFree(data);
    std::vector<OnScreenWindow> out;
    // The stacking list runs bottom to top.
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        XWindowAttributes attrs{};
        if (!XGetWindowAttributes(d, *it, &attrs) || attrs.map_state != IsViewable) continue;
        OnScreenWindow info;
        if (const auto pid = cardinal(d, *it, "_NET_WM_PID")) info.ownerPid = static_cast<int64_t>(*pid);
        XClassHint hint{};
        if (XGetClassHint(d, *it, &hint)) {
            if (hint.res_class) info.ownerName = hint.res_class;
            if (hint.res_name) XFree(hint.res_name);
            if (hint.res_class) XFree(hint.res_class);
        }
        char* name = nullptr;
        if (XFetchName(d, *it, &name) && name) {
            info.name = std::string(name);
            XFree(name);
        }
        out.push_back(std::move(info));
    }
    return out;
}

}  // namespace wdn::platform::x11
