// The UI's window modes under a real window manager: the shell's window with its X11 kiosk and
// the UI's status page in the same process, seen and driven from another X client. The lock
// screen holds the desktop (another program's window never gets the keyboard) and comes back at
// once when another program unmaps, covers, moves or resizes it; the strip moves when dragged.

#include "main_window.h"
#include "shell.h"
#include "x11_env.h"

#include "remote/remote_control.h"
#include "remote/strips.h"
#include "status/status_page.h"

#include "wdn/i18n.h"
#include "wdn/ui/app_frame.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <functional>
#include <optional>

#include <unistd.h>

using namespace wdn;
using namespace wdn::shell;
using wdn::shell::x11test::waitFor;

namespace {

void pause(int ms) { waitFor([] { return false; }, ms); }

struct QuietProbes : ui::SessionProbes {
    void foregroundApp(std::function<void(std::optional<std::string>)> done) override { done(std::nullopt); }
    void openApps(std::function<void(std::vector<std::string>)> done) override { done({}); }
    void permissions(std::function<void(ui::PermissionGrants)> done) override { done({}); }
    std::optional<bool> automation() const override { return std::nullopt; }
};

// Another program on the desktop: its own connection, a normal managed window that records the
// keys it is given.
struct OtherProgram {
    Display* d = XOpenDisplay(nullptr);
    Window w = 0;

    OtherProgram()
    {
        w = XCreateSimpleWindow(d, DefaultRootWindow(d), 40, 40, 300, 200, 0, 0, 0xFFFFFF);
        XStoreName(d, w, "other");
        XSelectInput(d, w, KeyPressMask | FocusChangeMask | StructureNotifyMask);
        XMapRaised(d, w);
        XSync(d, False);
    }
    ~OtherProgram()
    {
        XDestroyWindow(d, w);
        XCloseDisplay(d);
    }
    // Key presses delivered to the window since the last call.
    int keyPresses()
    {
        int n = 0;
        XSync(d, False);
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            n += e.type == KeyPress;
        }
        return n;
    }
    Window activeWindow() const
    {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        Window out = 0;
        if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_ACTIVE_WINDOW", False), 0, 1, False,
                               XA_WINDOW, &type, &format, &count, &after, &data) == Success && data) {
            if (count == 1) out = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
            XFree(data);
        }
        return out;
    }
    QRect rect(Window window) const { return x11test::screenRect(d, window); }
    bool viewable(Window window) const
    {
        XWindowAttributes a{};
        return XGetWindowAttributes(d, window, &a) && a.map_state == IsViewable;
    }
    long pidOf(Window window) const
    {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        long pid = -1;
        if (XGetWindowProperty(d, window, XInternAtom(d, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &type,
                               &format, &count, &after, &data) == Success && data) {
            if (count == 1) pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
            XFree(data);
        }
        return pid;
    }
    // No shown window of another process lies above window and over it.
    bool onTop(Window window) const
    {
        Window top = window;
        for (;;) {
            Window root = 0, parent = 0, *children = nullptr;
            unsigned int n = 0;
            if (!XQueryTree(d, top, &root, &parent, &children, &n)) return false;
            if (children) XFree(children);
            if (parent == root) break;
            top = parent;
        }
        const QRect area = rect(window);
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) return false;
        bool above = false, covered = false;
        for (unsigned int i = 0; i < n; ++i) {
            if (children[i] == top) {
                above = true;
                continue;
            }
            XWindowAttributes a{};
            if (!above || !XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable || a.c_class != InputOutput)
                continue;
            Window client = children[i];
            // A frame of the window manager: whose window it holds.
            Window r = 0, p = 0, *inner = nullptr;
            unsigned int m = 0;
            if (XQueryTree(d, children[i], &r, &p, &inner, &m)) {
                for (unsigned int k = 0; k < m; ++k)
                    if (pidOf(inner[k]) > 0) client = inner[k];
                if (inner) XFree(inner);
            }
            if (pidOf(client) == static_cast<long>(::getpid())) continue;
            covered = covered || QRect(a.x, a.y, a.width, a.height).intersects(area);
        }
        if (children) XFree(children);
        return !covered;
    }
    bool canGrabKeyboard()
    {
        const int r = XGrabKeyboard(d, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync, CurrentTime);
        XUngrabKeyboard(d, CurrentTime);
        XSync(d, False);
        return r == GrabSuccess;
    }
    // The child at the keyboard and mouse (XTest input, as real devices give it).
    void key(KeySym sym, bool down)
    {
        XTestFakeKeyEvent(d, XKeysymToKeycode(d, sym), down, CurrentTime);
        XSync(d, False);
    }
    void tap(KeySym sym)
    {
        key(sym, true);
        key(sym, false);
    }
    void click(const QPoint& global)
    {
        XTestFakeMotionEvent(d, -1, global.x(), global.y(), CurrentTime);
        XTestFakeButtonEvent(d, 1, True, CurrentTime);
        XTestFakeButtonEvent(d, 1, False, CurrentTime);
        XSync(d, False);
    }
};

}  // namespace

// The UI of the app in this process, on the shared folder of a temporary data folder.
struct UiInShell : ::testing::Test {
    QTemporaryDir data;
    ui::SharedFolder folders = ui::SharedFolder::under(data.path());
    platform::ChannelHub hub;
    platform::x11::NoLocationProvider location;
    std::unique_ptr<MainWindow> window;
    QuietProbes probes;
    std::unique_ptr<ui::StatusPageState> state;

    void start(const char* status)
    {
        setCoreLanguage("en");
        ASSERT_TRUE(QDir().mkpath(folders.shared));
        QFile file(folders.shared + "/status.json");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(status);
        file.close();
        window = std::make_unique<MainWindow>(QStringList{"Wardlyn"}, hub, location, systemClock(), qtTimers());
        auto& controller = window->controller();
        ui::setUpMainWindow(controller, false);
        state = std::make_unique<ui::StatusPageState>(ui::StatusPageEnv(folders, hub, controller, probes));
        auto* root = new ui::ChildApp([this](QWidget* parent) { return new ui::StatusPage(*state, parent); },
                                      window->engineView());
        if (!window->engineView()->layout()) new QVBoxLayout(window->engineView());
        window->engineView()->layout()->addWidget(root);
        state->setOverlayHost(window->engineView());
        state->start();
    }
    void TearDown() override
    {
        if (state) state->dispose();
        if (window && window->kiosk().isOn()) window->kiosk().set(false);
        window.reset();
        state.reset();
    }
};

TEST_F(UiInShell, ClosingTheParentsDropDownLeavesNoWayOut)
{
    OtherProgram other;
    ASSERT_TRUE(waitFor([&] { return other.activeWindow() == other.w; }));
    start(R"({"locked":true,"summary":"Screen time for today is used up."})");
    auto& s = *state;
    auto& w = *window;

    const Window ours = static_cast<Window>(w.winId());
    ASSERT_TRUE(waitFor([&] { return s.lockMode() && w.kiosk().isOn() && !other.canGrabKeyboard(); }));
    ASSERT_TRUE(waitFor([&] { return other.activeWindow() == ours; }));
    other.keyPresses();

    // "For parents", then the pause length's drop-down: opened with the mouse, closed with Escape.
    auto* forParents = w.findChild<QPushButton*>("forParents");
    ASSERT_TRUE(forParents);
    forParents->click();
    QComboBox* length = nullptr;
    ASSERT_TRUE(waitFor([&] { return (length = w.findChild<QComboBox*>("pauseMinutes")) && length->isVisible(); }));
    pause(200);
    other.click(length->mapToGlobal(length->rect().center()));
    ASSERT_TRUE(waitFor([] { return QApplication::activePopupWidget() != nullptr; }));
    pause(200);
    other.tap(XK_Escape);
    ASSERT_TRUE(waitFor([] { return QApplication::activePopupWidget() == nullptr; }));
    auto* cancel = w.findChild<QPushButton*>("cancel");
    ASSERT_TRUE(cancel);
    other.click(cancel->mapToGlobal(cancel->rect().center()));
    ASSERT_TRUE(waitFor([&] { return !w.findChild<QComboBox*>("pauseMinutes"); }));

    // At once, well before the next hold step: switching away and typing reach no one else.
    other.key(XK_Alt_L, true);
    other.tap(XK_Tab);
    other.key(XK_Alt_L, false);
    for (KeySym k : {XK_x, XK_y, XK_z}) other.tap(k);
    pause(600);
    EXPECT_EQ(other.keyPresses(), 0);
    EXPECT_EQ(other.activeWindow(), ours);
    EXPECT_FALSE(other.canGrabKeyboard());

    // And so it stays across hold steps.
    pause(2500);
    other.key(XK_Alt_L, true);
    other.tap(XK_Tab);
    other.key(XK_Alt_L, false);
    other.tap(XK_q);
    pause(400);
    EXPECT_EQ(other.keyPresses(), 0);
    EXPECT_EQ(other.activeWindow(), ours);
}

TEST_F(UiInShell, DraggingTheStripMovesTheWindow)
{
    start(R"({"locked":false,"summary":"45 min left today"})");
    // A session's strip (the remote-control model itself stays idle here).
    ui::RemoteControl remote(folders.shared + "/remote.json");
    ui::SessionStrips strips(*state, remote, {qtTimers(), systemProcessRunner(), {}, {}});
    ui::SessionStrips::Strip strip;
    strip.shown = [] { return true; };
    strip.build = [](QWidget* parent) { return new QLabel(QStringLiteral("A parent is watching"), parent); };
    strips.addStrip(std::move(strip));
    strips.refresh();
    ASSERT_TRUE(state->stripMode());

    OtherProgram child;
    const Window ours = static_cast<Window>(window->winId());
    QRect before;
    ASSERT_TRUE(waitFor([&] {
        before = child.rect(ours);
        return before.size() == QSize(ui::SessionStrips::kNarrowWidth, ui::SessionStrips::kNarrowHeight) &&
               before.y() == 0;
    })) << before.width() << "x" << before.height() << "+" << before.x() << "+" << before.y();
    pause(300);

    // Pressed in the strip, moved in steps, let go.
    const QPoint from = before.center();
    const QPoint by(-250, 140);
    XTestFakeMotionEvent(child.d, -1, from.x(), from.y(), CurrentTime);
    XTestFakeButtonEvent(child.d, 1, True, CurrentTime);
    XSync(child.d, False);
    pause(100);
    for (int step = 1; step <= 10; ++step) {
        const QPoint at = from + by * step / 10;
        XTestFakeMotionEvent(child.d, -1, at.x(), at.y(), CurrentTime);
        XSync(child.d, False);
        pause(40);
    }
    XTestFakeButtonEvent(child.d, 1, False, CurrentTime);
    XSync(child.d, False);
    QRect after;
    EXPECT_TRUE(waitFor([&] {
        after = child.rect(ours);
        return after.topLeft() == before.topLeft() + by;
    })) << after.x() << "," << after.y() << " from " << before.x() << "," << before.y();
    EXPECT_EQ(after.size(), before.size());
}

// Another program (the child's) unmaps, covers, lowers, moves, resizes or takes the locked window
// into a window of its own. The server must show it again, mapped, on top of everything, covering
// every monitor and holding the keyboard, well before the next periodic hold step could.
TEST_F(UiInShell, TheLockScreenComesBackWhenAnotherProgramDisplacesIt)
{
    OtherProgram other;
    start(R"({"locked":true,"summary":"Screen time for today is used up."})");
    auto& w = *window;
    const Window ours = static_cast<Window>(w.winId());
    const QRect everyScreen(0, 0, 2304, 800);  // both monitors of the test's desktop
    auto holds = [&] {
        return other.viewable(ours) && other.rect(ours) == everyScreen && other.onTop(ours) && !other.canGrabKeyboard();
    };
    ASSERT_TRUE(waitFor([&] { return state->lockMode() && w.kiosk().isOn() && holds(); }))
        << "lock screen never up: " << other.viewable(ours) << " " << other.onTop(ours);
    // What the agent looks for: a window of this process.
    EXPECT_EQ(other.pidOf(ours), static_cast<long>(::getpid()));

    auto xdotool = [](const QStringList& args) { return QProcess::execute(QStringLiteral("xdotool"), args) == 0; };
    const QString id = QString::number(ours);
    // A window of the child's own that stays above normal windows, over the whole screen.
    auto coverAll = [&](bool overrideRedirect) {
        XSetWindowAttributes a{};
        a.override_redirect = overrideRedirect;
        a.background_pixel = 0x00AA00;
        const Window cover = XCreateWindow(other.d, DefaultRootWindow(other.d), 0, 0, 2304, 800, 0, CopyFromParent,
                                           InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
        if (!overrideRedirect) {
            Atom above = XInternAtom(other.d, "_NET_WM_STATE_ABOVE", False);
            XChangeProperty(other.d, cover, XInternAtom(other.d, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(&above), 1);
        }
        XMapRaised(other.d, cover);
        XSync(other.d, False);
        return cover;
    };
    std::vector<Window> made;
    struct Attack {
        const char* what;
        std::function<bool()> run;
    };
    const Attack attacks[] = {
        {"unmapped with xdotool", [&] { return xdotool({"windowunmap", id}); }},
        {"unmapped", [&] { XUnmapWindow(other.d, ours); XSync(other.d, False); return true; }},
        {"resized with xdotool", [&] { return xdotool({"windowsize", id, "400", "300"}); }},
        {"moved", [&] { XMoveWindow(other.d, ours, 300, 200); XSync(other.d, False); return true; }},
        {"lowered under an always-on-top window", [&] {
             made.push_back(coverAll(false));
             XLowerWindow(other.d, ours);
             XSync(other.d, False);
             return true;
         }},
        {"covered by a window the window manager does not manage", [&] {
             made.push_back(coverAll(true));
             return true;
         }},
        {"taken into a hidden window of another program", [&] {
             const Window box = XCreateSimpleWindow(other.d, DefaultRootWindow(other.d), 0, 0, 10, 10, 0, 0, 0);
             made.push_back(box);
             XSync(other.d, False);
             return xdotool({"windowreparent", id, QString::number(box)});
         }},
    };
    for (const Attack& attack : attacks) {
        pause(300);
        ASSERT_TRUE(holds()) << "before: " << attack.what;
        QElapsedTimer t;
        t.start();
        ASSERT_TRUE(attack.run()) << attack.what;
        // The attack took hold: seen without running this process's event loop, so that the
        // lock screen cannot answer meanwhile.
        bool displaced = false;
        while (!displaced && t.elapsed() < 500) displaced = !holds();
        EXPECT_TRUE(displaced) << attack.what << " left the lock screen as it was";
        const bool back = waitFor(holds, 5000);
        std::printf("%s: back in %lld ms\n", attack.what, static_cast<long long>(t.elapsed()));
        EXPECT_TRUE(back) << attack.what << ": viewable " << other.viewable(ours) << ", on top " << other.onTop(ours)
                          << ", at " << other.rect(ours).x() << "," << other.rect(ours).y() << " "
                          << other.rect(ours).width() << "x" << other.rect(ours).height();
        // Well inside the 2 s of the periodic hold: the server's events brought it back.
        EXPECT_LT(t.elapsed(), 1500) << attack.what;
        EXPECT_EQ(other.pidOf(ours), static_cast<long>(::getpid())) << attack.what;
    }
    for (Window m : made) XDestroyWindow(other.d, m);
    XSync(other.d, False);
}
