// The UI's window modes under a real window manager: the shell's window with its X11 kiosk and
// the UI's status page in the same process, seen and driven from another X client. The lock
// screen holds the desktop (another program's window never gets the keyboard); the strip moves
// when dragged.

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
    strips.onRemote();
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
