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
#include <xcb/xcb.h>

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace wdn::platform::x11 {

namespace {

constexpr long kStateRemove = 0, kStateAdd = 1;
// How long a map asked for may take before the window is mapped anew.
constexpr qint64 kMapWaitMs = 1000;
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

// The child of the root window that holds w: w itself, or the window manager's frame around it.
Window topLevelOf(Display* d, Window w)
{
    for (int depth = 0; depth < 16; ++depth) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(d, w, &root, &parent, &children, &count)) break;
        if (children) XFree(children);
        if (parent == 0 || parent == root) break;
        w = parent;
    }
    return w;
}

Window parentOf(Display* d, Window w)
{
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &count)) return 0;
    if (children) XFree(children);
    return parent;
}

// The bits of a resource id that name the client which made it.
unsigned long clientBits(unsigned long id)
{
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    auto* x11 = app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    const xcb_setup_t* setup = c ? xcb_get_setup(c) : nullptr;
    return setup ? id & ~static_cast<unsigned long>(setup->resource_id_mask) : id;
}

// The server's monitors; the whole screen when it names none.
std::vector<QRect> serverScreens(Display* d)
{
    std::vector<QRect> out = xineramaHeads();
    if (out.empty()) out.emplace_back(0, 0, DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d)));
    return out;
}

struct Covering {
    Window window = 0;
    bool managed = true;  // by the window manager: it alone restacks it
};

// Shown windows of other programs above the one that holds w and over area; none when the tree
// cannot be read. The root's children run bottom to top.
std::optional<std::vector<Covering>> coveringWindows(Display* d, Window w, const QRect& area)
{
    const Window top = topLevelOf(d, w);
    const unsigned long ours = clientBits(w);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) return std::nullopt;
    std::vector<Covering> out;
    bool above = false;
    for (unsigned int i = 0; i < count; ++i) {
        if (children[i] == top) {
            above = true;
            continue;
        }
        // The server's own windows (a compositor's overlay) are no program's.
        const unsigned long owner = clientBits(children[i]);
        if (!above || owner == ours || owner == 0) continue;
        XWindowAttributes a{};
        if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable || a.c_class != InputOutput) continue;
        const QRect r(a.x, a.y, a.width + 2 * a.border_width, a.height + 2 * a.border_width);
        if (r.intersects(area)) out.push_back({children[i], !a.override_redirect});
    }
    if (children) XFree(children);
    return out;
}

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
    if (QCoreApplication::instance()) QCoreApplication::instance()->installNativeEventFilter(this);
}

X11Window::~X11Window()
{
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(this);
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

ServerView X11Window::serverView() const
{
    ServerView view;
    Display* d = qtDisplay();
    if (!d || !m_widget || !m_widget->internalWinId()) return view;
    const Window w = xid();
    view.screen = mac::unionOfScreens(serverScreens(d));
    XWindowAttributes attrs{};
    if (!XGetWindowAttributes(d, w, &attrs)) return view;
    view.viewable = attrs.map_state == IsViewable;
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
    view.frame = QRect(x, y, attrs.width, attrs.height);
    if (!view.viewable) return view;

    view.onTop = coveringWindows(d, w, view.frame).value_or(std::vector<Covering>{{}}).empty();
    return view;
}

void X11Window::show()
{
    if (!m_widget) return;
    const bool mapWaited = !m_mapPending || m_mapAsked.elapsed() >= kMapWaitMs;
    if (m_widget->isVisible() && !m_widget->isMinimized() && mapWaited && !mapped()) remap();
    m_widget->show();
    m_widget->raise();
    // The window manager stacks its frames below windows it does not manage, and our raise goes
    // through it: such a window of another program over one that is to stay on top is lowered
    // instead. Not those of the window manager itself.
    if (Display* d = qtDisplay(); d && m_above && mapped()) {
        const auto support = cardinal(d, DefaultRootWindow(d), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
        const unsigned long manager = support ? clientBits(*support) : ~0UL;
        for (const Covering& c : coveringWindows(d, xid(), serverView().frame).value_or(std::vector<Covering>{}))
            if (!c.managed && clientBits(c.window) != manager) XLowerWindow(d, c.window);
        XFlush(d);
    }
}

// Another client unmapped the window (or took it into a window of its own) while the toolkit
// still believes it shown: hiding and showing it again maps it with its states written anew.
void X11Window::remap()
{
    Display* d = qtDisplay();
    if (!d) return;
    const Window w = xid();
    const Window parent = parentOf(d, w);
    if (parent != 0 && parent != DefaultRootWindow(d)) {
        const QRect g = m_widget->geometry();
        XReparentWindow(d, w, DefaultRootWindow(d), g.x(), g.y());
    }
    m_widget->hide();
    m_widget->show();
}

void X11Window::watchVisibility()
{
    Display* d = qtDisplay();
    if (!d || !m_widget) return;
    XWindowAttributes attrs{};
    if (XGetWindowAttributes(d, xid(), &attrs) && !(attrs.your_event_mask & VisibilityChangeMask))
        XSelectInput(d, xid(), attrs.your_event_mask | VisibilityChangeMask);
}

void X11Window::displaced()
{
    if (m_displacedQueued) return;
    m_displacedQueued = true;
    // After the toolkit has taken in the same events.
    QTimer::singleShot(0, this, [this] {
        m_displacedQueued = false;
        if (m_widget && m_widget->isVisible()) fire(WindowEvent::Displaced);
    });
}

bool X11Window::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (!m_widget || eventType != "xcb_generic_event_t") return false;
    const xcb_window_t own = static_cast<xcb_window_t>(m_widget->internalWinId());
    if (!own) return false;
    const auto* e = static_cast<const xcb_generic_event_t*>(message);
    switch (e->response_type & 0x7f) {
    case XCB_MAP_NOTIFY:
        if (reinterpret_cast<const xcb_map_notify_event_t*>(e)->window == own) m_mapPending = false;
        break;
    case XCB_UNMAP_NOTIFY:
        if (reinterpret_cast<const xcb_unmap_notify_event_t*>(e)->window == own) displaced();
        break;
    case XCB_REPARENT_NOTIFY:
        if (reinterpret_cast<const xcb_reparent_notify_event_t*>(e)->window == own) displaced();
        break;
    case XCB_CONFIGURE_NOTIFY:
        if (reinterpret_cast<const xcb_configure_notify_event_t*>(e)->window == own) displaced();
        break;
    case XCB_VISIBILITY_NOTIFY: {
        const auto* v = reinterpret_cast<const xcb_visibility_notify_event_t*>(e);
        if (v->window == own && v->state != XCB_VISIBILITY_UNOBSCURED) displaced();
        break;
    }
    default: break;
    }
    return false;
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
    if (!m_widget) return;
    if (m_widget->isMinimized() && m_widget->isVisible()) {
        // Leaving the icon maps the window again: no map of our own meanwhile.
        m_mapPending = true;
        m_mapAsked.start();
    }
    m_widget->setWindowState(m_widget->windowState() & ~Qt::WindowMinimized);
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
        watchVisibility();
        m_mapPending = true;
        m_mapAsked.start();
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
    if (Display* d = qtDisplay()) return serverScreens(d);
    std::vector<QRect> out;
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
    // A window mapped anew may wait a moment for the window manager before it can hold input.
    return grab(first || !m_window.mapped() ? 50 : 3);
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

}  // namespace wdn::platform::x11
