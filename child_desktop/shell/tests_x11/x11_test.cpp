#include "channels.h"
#include "main_window.h"
#include "shell.h"
#include "x11_env.h"

#include "wdn/platform/linux/x11_window.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScreen>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <functional>
#include <optional>
#include <vector>

using namespace wdn;
using namespace wdn::platform;
using namespace wdn::shell;
using wdn::shell::x11test::waitFor;

namespace {

// A separate connection, as another program on the desktop would see things.
class Observer {
public:
    Observer() : d(XOpenDisplay(nullptr)) {}
    ~Observer()
    {
        if (d) XCloseDisplay(d);
    }
    Display* d;

    QRect rect(Window w) const { return x11test::screenRect(d, w); }
    bool viewable(Window w) const
    {
        XWindowAttributes a{};
        return XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
    }
    bool hasState(Window w, const char* state) const
    {
        Atom type = 0;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        bool found = false;
        if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM, &type, &format,
                               &n, &after, &data) == Success && data) {
            const Atom want = XInternAtom(d, state, False);
            for (unsigned long i = 0; i < n; ++i) found |= reinterpret_cast<Atom*>(data)[i] == want;
            XFree(data);
        }
        return found;
    }
    std::optional<unsigned long> desktop(Window w) const
    {
        Atom type = 0;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        std::optional<unsigned long> out;
        if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_DESKTOP", False), 0, 1, False, XA_CARDINAL, &type,
                               &format, &n, &after, &data) == Success && data) {
            if (n == 1) out = *reinterpret_cast<unsigned long*>(data) & 0xFFFFFFFFul;  // 32-bit items come as longs
            XFree(data);
        }
        return out;
    }
    // Whether this client could take the keyboard now (and gives it back at once).
    bool canGrabKeyboard() const
    {
        const int r = XGrabKeyboard(d, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync, CurrentTime);
        XUngrabKeyboard(d, CurrentTime);
        XSync(d, False);
        return r == GrabSuccess;
    }
    // Viewable top-level client windows titled name that belong to pid.
    std::vector<Window> windowsOf(qint64 pid, const char* name) const
    {
        std::vector<Window> out;
        std::function<void(Window)> walk = [&](Window w) {
            char* title = nullptr;
            if (XFetchName(d, w, &title) && title) {
                const bool match = std::string(title) == name;
                XFree(title);
                Atom type = 0;
                int format = 0;
                unsigned long n = 0, after = 0;
                unsigned char* data = nullptr;
                if (match && XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL,
                                                &type, &format, &n, &after, &data) == Success && data) {
                    if (n == 1 && static_cast<qint64>(*reinterpret_cast<unsigned long*>(data)) == pid && viewable(w))
                        out.push_back(w);
                    XFree(data);
                }
            }
            Window root = 0, parent = 0, *children = nullptr;
            unsigned int count = 0;
            if (XQueryTree(d, w, &root, &parent, &children, &count)) {
                for (unsigned int i = 0; i < count; ++i) walk(children[i]);
                if (children) XFree(children);
            }
        };
        walk(DefaultRootWindow(d));
        return out;
    }
};

std::optional<ChannelResult> call(ChannelHub& hub, const std::string& channel, const std::string& method, Json arg)
{
    std::optional<ChannelResult> out;
    hub.invoke(channel, method, std::move(arg), [&](const ChannelResult& r) { out = r; });
    waitFor([&] { return out.has_value(); });
    return out;
}

struct KioskX11 : ::testing::Test {
    ChannelHub hub;
    x11::NoLocationProvider location;
    std::unique_ptr<MainWindow> window;
    Observer other;
    Window xid = 0;

    void SetUp() override
    {
        window = std::make_unique<MainWindow>(QStringList{"Wardlyn"}, hub, location, systemClock(), qtTimers());
        auto& c = window->controller();
        c.setSize(QSize(440, 680));
        c.center();
        c.setTitle("Wardlyn");
        c.show();
        xid = static_cast<Window>(window->winId());
        ASSERT_TRUE(waitFor([&] { return other.viewable(xid); }));
        waitFor([] { return false; }, 300);
    }
};

}  // namespace

TEST_F(KioskX11, OnOnOffCoversBothScreensHoldsInputAndRestoresExactly)
{
    // The lock screen hides the title bar before it asks for the kiosk.
    window->controller().setFrameless(true);
    waitFor([] { return false; }, 300);
    const QRect before = other.rect(xid);
    ASSERT_EQ(before.size(), QSize(440, 680));
    ASSERT_TRUE(other.canGrabKeyboard());

    ASSERT_EQ(call(hub, kLockChannel, "kiosk", true)->value, true);
    EXPECT_TRUE(waitFor([&] { return other.rect(xid) == QRect(0, 0, 2304, 800); })) << other.rect(xid).x() << ","
                                                                                      << other.rect(xid).width();
    EXPECT_TRUE(waitFor([&] { return other.hasState(xid, "_NET_WM_STATE_ABOVE"); }));
    EXPECT_FALSE(other.canGrabKeyboard());

    ASSERT_EQ(call(hub, kLockChannel, "kiosk", true)->value, true);
    ASSERT_EQ(call(hub, kLockChannel, "kiosk", false)->value, true);
    EXPECT_TRUE(waitFor([&] { return other.rect(xid) == before; })) << other.rect(xid).x() << "," << other.rect(xid).y();
    EXPECT_TRUE(waitFor([&] { return !other.hasState(xid, "_NET_WM_STATE_ABOVE"); }));
    EXPECT_TRUE(other.canGrabKeyboard());
    EXPECT_EQ(window->controller().style(), (WindowStyle{false, true, true, true, true}));
}

TEST_F(KioskX11, AnswersFalseWhenAnotherProgramHoldsTheKeyboard)
{
    Observer holder;
    const Window own = XCreateSimpleWindow(holder.d, DefaultRootWindow(holder.d), 0, 0, 10, 10, 0, 0, 0);
    XMapWindow(holder.d, own);
    XSync(holder.d, False);
    ASSERT_TRUE(waitFor([&] {
        return XGrabKeyboard(holder.d, own, False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess;
    }));
    EXPECT_EQ(call(hub, kLockChannel, "kiosk", true)->value, false);
    XUngrabKeyboard(holder.d, CurrentTime);
    XSync(holder.d, False);
    EXPECT_EQ(call(hub, kLockChannel, "kiosk", false)->value, true);
    EXPECT_EQ(call(hub, kLockChannel, "kiosk", true)->value, true);
    EXPECT_EQ(call(hub, kLockChannel, "kiosk", false)->value, true);
}

namespace {

struct WardlynX11 : ::testing::Test {
    QTemporaryDir runtime;
    Observer observer;
    std::vector<std::unique_ptr<QProcess>> started;

    QProcess* start(const QStringList& args)
    {
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", runtime.path());
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("LANG", "en_US.UTF-8");
        p->setProcessEnvironment(env);
        p->start(WARDLYN_EXE, args);
        p->waitForStarted();
        started.push_back(std::move(p));
        return started.back().get();
    }
    void TearDown() override
    {
        for (auto& p : started) {
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                p->waitForFinished(3000);
            }
        }
    }
};

}  // namespace

TEST_F(WardlynX11, TrayStartsHiddenAndASecondStartShowsTheWindow)
{
    QProcess* first = start({"--tray"});
    waitFor([] { return false; }, 1500);
    ASSERT_EQ(first->state(), QProcess::Running);
    EXPECT_TRUE(observer.windowsOf(first->processId(), "Wardlyn").empty());

    // A background start leaves the running copy alone.
    QProcess* quiet = start({"--tray"});
    ASSERT_TRUE(quiet->waitForFinished(5000));
    EXPECT_EQ(quiet->exitCode(), 0);
    waitFor([] { return false; }, 500);
    EXPECT_TRUE(observer.windowsOf(first->processId(), "Wardlyn").empty());

    // Host mode and the permission check are not subject to the single-instance rule: they
    // run and send no show request. The host waits for an offer (none comes here).
    QProcess* host = start({"--rc-host"});
    QProcess* check = start({"--perm-check"});
    ASSERT_TRUE(check->waitForFinished(5000));
    EXPECT_FALSE(host->waitForFinished(1000));
    EXPECT_EQ(host->state(), QProcess::Running);
    host->kill();
    host->waitForFinished(5000);
    EXPECT_EQ(check->exitCode(), kPermGranted);
    waitFor([] { return false; }, 500);
    EXPECT_TRUE(observer.windowsOf(first->processId(), "Wardlyn").empty());

    QProcess* second = start({});
    ASSERT_TRUE(second->waitForFinished(5000));
    EXPECT_EQ(second->exitCode(), 0);
    std::vector<Window> shown;
    ASSERT_TRUE(waitFor([&] { return !(shown = observer.windowsOf(first->processId(), "Wardlyn")).empty(); }));
    waitFor([] { return false; }, 500);
    const QRect r = observer.rect(shown[0]);
    EXPECT_EQ(r.size(), QSize(440, 680));
    // Centred on the left monitor's work area.
    EXPECT_NEAR(r.center().x(), 640, 2);

    // What the child sees, kept next to the test binary.
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height());
    const QString path = QDir(WARDLYN_SHOT_DIR).filePath("wardlyn_window.png");
    ASSERT_TRUE(shot.save(path));
    const QImage img = shot.toImage();
    EXPECT_EQ(img.size(), QSize(440, 680));
    EXPECT_NE(img.pixelColor(220, 340), QColor(Qt::black));
}

TEST_F(WardlynX11, TwoSimultaneousStartsLeaveOne)
{
    QProcess* a = start({"--tray"});
    QProcess* b = start({"--tray"});
    waitFor([&] { return a->state() == QProcess::NotRunning || b->state() == QProcess::NotRunning; }, 5000);
    waitFor([] { return false; }, 500);
    const int running = (a->state() == QProcess::Running) + (b->state() == QProcess::Running);
    EXPECT_EQ(running, 1);
    QProcess* ended = a->state() == QProcess::Running ? b : a;
    EXPECT_EQ(ended->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(ended->exitCode(), 0);
}

TEST_F(WardlynX11, PermCheckWithADisplayAndNoWindow)
{
    QProcess* p = start({"--perm-check"});
    ASSERT_TRUE(p->waitForFinished(5000));
    EXPECT_EQ(p->exitCode(), kPermGranted);
}

TEST(PermissionProbeX11, FrontIsTheActiveWindowsProgram)
{
    QWidget w;
    w.setWindowTitle("front");
    w.resize(200, 100);
    w.show();
    x11::X11Window c(&w);
    c.focus();
    x11::X11PermissionProbe probe;
    std::optional<FrontApp> front;
    ASSERT_TRUE(waitFor([&] {
        front = probe.frontApp();
        return front && !front->path.empty();
    }));
    EXPECT_EQ(front->path, QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath().toStdString());
    EXPECT_FALSE(front->id.empty());
    EXPECT_TRUE(probe.screenPreflight());
}

TEST(WindowControllerX11, HintsReachTheWindowManagerAndCloseIsHeld)
{
    Observer observer;
    QWidget w;
    w.setWindowTitle("hints");
    x11::X11Window c(&w);
    std::vector<WindowEvent> events;
    c.addListener([&](WindowEvent e) { events.push_back(e); });
    c.setSize(QSize(420, 100));
    c.setMinimumSize(QSize(320, 34));
    c.setAlwaysOnTop(true);  // before the first showing: written into the property
    c.show();
    const Window xid = static_cast<Window>(w.winId());
    ASSERT_TRUE(waitFor([&] { return observer.viewable(xid); }));
    EXPECT_TRUE(waitFor([&] { return observer.hasState(xid, "_NET_WM_STATE_ABOVE"); }));

    // The minimum size reaches the window manager as a size hint.
    EXPECT_TRUE(waitFor([&] {
        XSizeHints hints{};
        long supplied = 0;
        return XGetWMNormalHints(observer.d, xid, &hints, &supplied) && (hints.flags & PMinSize) &&
               hints.min_width == 320 && hints.min_height == 34;
    }));

    // A smaller minimum set later lets the window shrink below the first one (strip mode).
    c.setMinimumSize(QSize(100, 20));
    c.setSize(QSize(200, 25));
    EXPECT_TRUE(waitFor([&] { return observer.rect(xid).size() == QSize(200, 25); }))
        << observer.rect(xid).width() << "x" << observer.rect(xid).height();
    c.setSize(QSize(420, 100));
    ASSERT_TRUE(waitFor([&] { return observer.rect(xid).size() == QSize(420, 100); }));

    struct Case { const char* state; std::function<void(bool)> set; } cases[] = {
        {"_NET_WM_STATE_ABOVE", [&](bool on) { c.setAlwaysOnTop(on); }},
        {"_NET_WM_STATE_SKIP_TASKBAR", [&](bool on) { c.setSkipTaskbar(on); }},
        {"_NET_WM_STATE_FULLSCREEN", [&](bool on) { c.setFullScreen(on); }},  // the lock's fallback
    };
    for (const auto& k : cases) {
        k.set(true);
        EXPECT_TRUE(waitFor([&] { return observer.hasState(xid, k.state); })) << k.state;
        k.set(false);
        EXPECT_TRUE(waitFor([&] { return !observer.hasState(xid, k.state); })) << k.state;
    }

    // Leaving full screen gives the window its size back.
    EXPECT_TRUE(waitFor([&] { return observer.rect(xid).size() == QSize(420, 100); }))
        << observer.rect(xid).width() << "x" << observer.rect(xid).height();

    // All workspaces: the window manager keeps it as desktop 0xFFFFFFFF.
    c.setOnAllWorkspaces(true);
    EXPECT_TRUE(waitFor([&] { return observer.desktop(xid) == 0xFFFFFFFFul; }));
    c.setOnAllWorkspaces(false);
    EXPECT_TRUE(waitFor([&] { return observer.desktop(xid) == 0ul; }));

    // Strip mode's place: top centre of the monitor that holds the window.
    c.setFrameless(true);
    c.alignTopCenter();
    EXPECT_TRUE(waitFor([&] { return observer.rect(xid).topLeft() == QPoint(430, 0); }))
        << observer.rect(xid).x() << "," << observer.rect(xid).y();

    // The close button: the window manager sends WM_DELETE_WINDOW.
    auto pressClose = [&] {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = xid;
        e.xclient.message_type = XInternAtom(observer.d, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(XInternAtom(observer.d, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(observer.d, xid, False, NoEventMask, &e);
        XSync(observer.d, False);
    };
    c.setPreventClose(true);
    events.clear();
    pressClose();
    EXPECT_TRUE(waitFor([&] { return std::count(events.begin(), events.end(), WindowEvent::Close) == 1; }));
    waitFor([] { return false; }, 200);
    EXPECT_TRUE(w.isVisible());
    c.setPreventClose(false);
    pressClose();
    EXPECT_TRUE(waitFor([&] { return !w.isVisible(); }));
}
