// The XTest input backend against a real X server: the test owns a window with the input focus
// and reads back the events the server delivers.

#include "wdn/platform/input_backend.h"
#include "wdn/platform/mac_keys.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QWindow>
#include <QPoint>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "wdn/testing/x11_pointer.h"

namespace wdn::platform {
namespace {

namespace m = mac;

class XTestInput : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "no X server";
        backend = createInputBackend();
        ASSERT_TRUE(backend);
        d = XOpenDisplay(nullptr);
        ASSERT_TRUE(d);
        win = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 600, 400, 0, 0, 0);
        XSelectInput(d, win, KeyPressMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask);
        XMapRaised(d, win);
        XEvent e;
        do XNextEvent(d, &e);
        while (e.type != MapNotify);
        XSetInputFocus(d, win, RevertToParent, CurrentTime);
        XSync(d, False);
    }
    void TearDown() override
    {
        if (d) {
            XDestroyWindow(d, win);
            XCloseDisplay(d);
        }
    }

    // Every event delivered within a short while.
    std::vector<XEvent> drain()
    {
        std::vector<XEvent> out;
        for (int i = 0; i < 20; ++i) {
            XSync(d, False);
            while (XPending(d)) {
                XEvent e;
                XNextEvent(d, &e);
                if (e.type == MappingNotify) XRefreshKeyboardMapping(&e.xmapping);
                out.push_back(e);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return out;
    }
    std::string typed(std::vector<XEvent> events)
    {
        std::string out;
        for (auto& e : events) {
            if (e.type != KeyPress) continue;
            char buf[16] = {};
            KeySym sym = 0;
            const int n = XLookupString(&e.xkey, buf, sizeof buf, &sym, nullptr);
            out.append(buf, n);
        }
        return out;
    }
    static InputEvent mouse(int type, int button, double x, double y, uint64_t flags = 0)
    {
        InputEvent e;
        e.kind = InputEvent::Kind::Mouse;
        e.type = type;
        e.button = button;
        e.x = x;
        e.y = y;
        e.flags = flags;
        return e;
    }
    static InputEvent key(uint16_t code, bool down, uint64_t flags = 0)
    {
        InputEvent e;
        e.kind = InputEvent::Kind::Key;
        e.keyCode = code;
        e.keyDown = down;
        e.flags = flags;
        return e;
    }

    std::unique_ptr<InputBackend> backend;
    Display* d = nullptr;
    Window win = 0;
};

TEST_F(XTestInput, DisplayIsTheScreen)
{
    const DisplayBounds b = backend->displayBounds(backend->mainDisplay());
    EXPECT_EQ(b.x, 0);
    EXPECT_EQ(b.width, DisplayWidth(d, DefaultScreen(d)));
    EXPECT_EQ(b.height, DisplayHeight(d, DefaultScreen(d)));
    EXPECT_EQ(backend->displayBounds(99), DisplayBounds{});
}

TEST_F(XTestInput, PointerMovesAndButtonsPressAndRelease)
{
    backend->post(mouse(m::kMouseMoved, 0, 123, 234));
    drain();
    EXPECT_EQ(wdn::test::x11Pointer(d), QPoint(123, 234));

    struct Case {
        int press, release, button;
        unsigned xButton;
    };
    const Case cases[] = {{m::kLeftMouseDown, m::kLeftMouseUp, 0, 1},
                          {m::kRightMouseDown, m::kRightMouseUp, 1, 3},
                          {m::kOtherMouseDown, m::kOtherMouseUp, 2, 2}};
    for (const auto& c : cases) {
        backend->post(mouse(c.press, c.button, 50, 60));
        backend->post(mouse(m::kLeftMouseDragged + (c.button == 1 ? 1 : 0), c.button, 70, 80));
        backend->post(mouse(c.release, c.button, 70, 80));
        const auto events = drain();
        std::vector<std::pair<int, unsigned>> buttons;
        for (const auto& e : events)
            if (e.type == ButtonPress || e.type == ButtonRelease) {
                buttons.emplace_back(e.type, e.xbutton.button);
                if (e.type == ButtonPress) EXPECT_EQ(QPoint(e.xbutton.x_root, e.xbutton.y_root), QPoint(50, 60));
                else EXPECT_EQ(QPoint(e.xbutton.x_root, e.xbutton.y_root), QPoint(70, 80));
            }
        EXPECT_EQ(buttons, (std::vector<std::pair<int, unsigned>>{{ButtonPress, c.xButton}, {ButtonRelease, c.xButton}}));
    }

    // A shift-click carries the modifier.
    backend->post(mouse(m::kLeftMouseDown, 0, 10, 10, m::kFlagShift));
    backend->post(mouse(m::kLeftMouseUp, 0, 10, 10, m::kFlagShift));
    bool shifted = false;
    for (const auto& e : drain())
        if (e.type == ButtonPress) shifted = e.xbutton.state & ShiftMask;
    EXPECT_TRUE(shifted);
}

TEST_F(XTestInput, WheelLinesBecomeWheelClicks)
{
    backend->post(mouse(m::kMouseMoved, 0, 100, 100));
    InputEvent s;
    s.kind = InputEvent::Kind::Scroll;
    s.units = m::kScrollUnitLine;
    s.wheelCount = 2;
    s.wheel1 = -6;  // down two clicks
    s.wheel2 = 3;   // left one click
    backend->post(s);
    std::vector<unsigned> presses;
    for (const auto& e : drain())
        if (e.type == ButtonPress) presses.push_back(e.xbutton.button);
    EXPECT_EQ(presses, (std::vector<unsigned>{5, 5, 6}));
}

TEST_F(XTestInput, KeysWithModifiersAndTextArrive)
{
    backend->post(mouse(m::kMouseMoved, 0, 100, 100));
    drain();
    const uint16_t a = *macKeyCode("a");
    backend->post(key(a, true, m::kFlagShift));
    backend->post(key(a, false, m::kFlagShift));
    backend->post(key(*macKeyCode("b"), true));
    backend->post(key(*macKeyCode("b"), false));
    backend->post(key(*macKeyCode("7"), true));
    backend->post(key(*macKeyCode("7"), false));
    EXPECT_EQ(typed(drain()), "Ab7");

    // Enter and a control chord.
    backend->post(key(*macKeyCode("Enter"), true));
    backend->post(key(*macKeyCode("Enter"), false));
    backend->post(key(*macKeyCode("c"), true, m::kFlagControl));
    backend->post(key(*macKeyCode("c"), false, m::kFlagControl));
    const auto events = drain();
    std::vector<KeySym> syms;
    bool controlC = false;
    for (auto e : events)
        if (e.type == KeyPress) {
            const KeySym sym = XkbKeycodeToKeysym(d, e.xkey.keycode, 0, 0);
            syms.push_back(sym);
            if (sym == XK_c && (e.xkey.state & ControlMask)) controlC = true;
        }
    EXPECT_NE(std::find(syms.begin(), syms.end(), XK_Return), syms.end());
    EXPECT_TRUE(controlC);

    // Text, also characters the keyboard layout does not have.
    InputEvent text;
    text.kind = InputEvent::Kind::Key;
    text.keyDown = true;
    text.text = u"Hi, Bé!";
    backend->post(text);
    text.keyDown = false;
    backend->post(text);
    const std::string got = typed(drain());
    // XLookupString gives the accented letter in Latin-1 or UTF-8 depending on the locale.
    EXPECT_TRUE(got == "Hi, B\xe9!" || got == "Hi, B\xc3\xa9!") << got;
}

TEST_F(XTestInput, SeveralCharactersOffTheLayoutInOneEventArriveExactly)
{
    // An application that reads its events only after all of them were typed, as a busy one
    // does: each key must still mean the character it was typed for.
    QLineEdit edit;
    edit.setWindowTitle("typing");
    edit.resize(300, 40);
    edit.show();
    auto waitFor = [](const std::function<bool()>& cond) {
        QElapsedTimer t;
        t.start();
        while (!cond() && t.elapsed() < 5000) QApplication::processEvents(QEventLoop::AllEvents, 10);
        return cond();
    };
    ASSERT_TRUE(waitFor([&] { return edit.windowHandle() && edit.windowHandle()->isExposed(); }));
    edit.activateWindow();
    XSetInputFocus(d, static_cast<Window>(edit.winId()), RevertToParent, CurrentTime);
    XSync(d, False);
    ASSERT_TRUE(waitFor([&] { return edit.hasFocus(); }));

    for (const char16_t* text : {u"\u00e9\u20ac\u00fc\u2713", u"a\u00e9\u2713\u00e9b"}) {
        edit.clear();
        InputEvent e;
        e.kind = InputEvent::Kind::Key;
        e.keyDown = true;
        e.text = text;
        backend->post(e);
        e.keyDown = false;
        backend->post(e);
        const QString want = QString::fromStdU16String(text);
        waitFor([&] { return edit.text().size() >= want.size(); });
        QApplication::processEvents();
        EXPECT_EQ(edit.text().toStdString(), want.toStdString());
    }
}

}  // namespace
}  // namespace wdn::platform
