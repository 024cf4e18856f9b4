// Remote control end to end on an X server: the stand-in backend starts a control session, the
// real agent hands the offer to the real UI, and the stand-in parent sees the X screen, moves the
// pointer, types into a window, shares the clipboard both ways and exchanges files both ways
// while the child's window is the strip banner; "end" puts everything back.

#include "parent_peer.h"

#include "wdn/json.h"
#include "wdn/remote_input.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

// Xlib last: its macros clash with Qt's names.
#include "e2e_helpers.h"

#include "wdn/testing/x11_pointer.h"

using namespace wdn;
using namespace wdn::agent::test;

namespace {

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeBytes(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

class RemoteE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "no X server";
        d = XOpenDisplay(nullptr);
        ASSERT_TRUE(d);
        ASSERT_TRUE(home.isValid());
    }
    void TearDown() override
    {
        if (!d) return;
        if (win) XDestroyWindow(d, win);
        XCloseDisplay(d);
    }

    // The viewable top-level windows of a process, with their rectangles on the screen.
    std::vector<QRect> windowsOf(qint64 pid)
    {
        std::vector<QRect> out;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) return out;
        for (unsigned int i = 0; i < count; ++i) {
            const bool mine = xtest::windowPid(d, children[i]) == pid;
            XWindowAttributes a{};
            if (mine && XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable)
                out.emplace_back(a.x, a.y, a.width, a.height);
        }
        if (children) XFree(children);
        return out;
    }

    void saveScreen(const QString& name) { xtest::keepScreenshot(xtest::grabScreen(d), name); }

    // A window of the test's own that takes the keyboard.
    void openWindow()
    {
        win = XCreateSimpleWindow(d, DefaultRootWindow(d), 100, 300, 400, 200, 0, 0, 0xffffff);
        XSelectInput(d, win, KeyPressMask | StructureNotifyMask);
        XMapRaised(d, win);
        XEvent e;
        do XNextEvent(d, &e);
        while (e.type != MapNotify);
    }
    std::string typed()
    {
        std::string out;
        XSync(d, False);
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == MappingNotify) XRefreshKeyboardMapping(&e.xmapping);
            if (e.type != KeyPress) continue;
            char buf[16] = {};
            KeySym sym = 0;
            out.append(buf, XLookupString(&e.xkey, buf, sizeof buf, &sym, nullptr));
        }
        return out;
    }
    // The colour of one screen pixel, as 0xRRGGBB.
    unsigned long pixel(int x, int y)
    {
        XImage* img = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
        if (!img) return 0;
        const unsigned long p = XGetPixel(img, 0, 0) & 0xffffff;
        XDestroyImage(img);
        return p;
    }
    Display* d = nullptr;
    Window win = 0;
    QTemporaryDir home;
};

TEST_F(RemoteE2E, ParentControlsTheChildsScreenThroughTheAgentAndTheUi)
{
    StandIn be;
    DataFolder data(be.origin());
    AgentProcess agent(data);
    pairAgent(be, data);
    UiProcess ui(data, home.path());
    QTest::qWait(2'000);
    ASSERT_TRUE(ui.running());
    EXPECT_TRUE(windowsOf(ui.pid()).empty());  // started in the background

    const auto session = be.relays.startSession("control", "Mẹ", Json::array());
    const QString offerFile = data.path() + "/public/remote.json";
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(offerFile); }, 20'000));

    QTemporaryDir parentFiles;
    peer::ParentOptions options;
    options.receiveFolder = parentFiles.path();
    peer::ParentPeer parent(rtc::gstRtcFactory(), options);
    parent.start(QUrl(be.sessions.parentUrl(QString::fromStdString(session.token))));
    auto channel = [&](const char* label) { return parent.channel(label); };
    ASSERT_TRUE(waitUntil([&] { return channel("ctl") && channel("ctl")->isOpen() && channel("input") &&
                                       channel("input")->isOpen(); }, 30'000))
        << parent.error();
    auto input = [&](const RemoteInput& e) { channel("input")->channel().sendText(json::dump(e.toJson())); };
    // Key events by their wire form (the X headers take the event type's name).
    auto key = [&](const char* k, Json mods = Json::array()) {
        Json e{{"t", "k"}, {"k", k}};
        if (!mods.empty()) e["mods"] = mods;
        channel("input")->channel().sendText(json::dump(e));
    };
    auto ctl = [&](const Json& m) { channel("ctl")->channel().sendText(json::dump(m)); };
    auto ctlMessages = [&](const std::string& t) {
        std::vector<Json> out;
        for (const auto& text : channel("ctl")->texts)
            if (auto j = json::parseObject(text); j && j->value("t", "") == t) out.push_back(*j);
        return out;
    };

    // The parent decodes the X screen.
    ASSERT_TRUE(waitUntil([&] { return parent.videoFrames() > 10; }, 20'000));
    EXPECT_EQ(parent.lastFrame().width(), DisplayWidth(d, 0));

    // The child's window is the strip at the top centre, in front.
    const int screenWidth = DisplayWidth(d, 0);
    ASSERT_TRUE(waitUntil([&] {
        const auto w = windowsOf(ui.pid());
        return w.size() == 1 && w[0].size() == QSize(640, 52);
    }, 10'000));
    EXPECT_EQ(windowsOf(ui.pid())[0].topLeft(), QPoint((screenWidth - 640) / 2, 0));
    const QPoint stripCorner((screenWidth - 640) / 2 + 3, 3);
    constexpr unsigned long kOrange = 0xF57C00, kGreen = 0x2E7D32;
    EXPECT_TRUE(waitUntil([&] { return pixel(stripCorner.x(), stripCorner.y()) == kOrange; }, 5'000))
        << std::hex << pixel(stripCorner.x(), stripCorner.y());
    saveScreen("remote_control_strip.png");

    // Pointer and keyboard.
    input(PointerMove{0.75, 0.5});
    const QPoint target(screenWidth * 3 / 4, DisplayHeight(d, 0) / 2);
    EXPECT_TRUE(waitUntil([&] { return wdn::test::x11Pointer(d) == target; }, 5'000));
    openWindow();
    XSetInputFocus(d, win, RevertToParent, CurrentTime);
    XSync(d, False);
    key("h");
    input(TypeText{"i there"});
    key("1", Json::array({"shift"}));
    std::string got;
    EXPECT_TRUE(waitUntil([&] {
        got += typed();
        return got == "hi there!";
    }, 5'000)) << got;

    // Clipboard both ways.
    ctl(Json{{"t", "clip"}, {"text", "từ bố mẹ"}});
    EXPECT_TRUE(waitUntil([&] { return QGuiApplication::clipboard()->text() == QString("từ bố mẹ"); }, 5'000));
    QGuiApplication::clipboard()->setText("from the child");
    EXPECT_TRUE(waitUntil([&] {
        const auto clips = ctlMessages("clip");
        return !clips.empty() && clips.back()["text"] == "from the child";
    }, 8'000));

    // A file from the parent.
    const QString sent = parentFiles.filePath("homework.pdf");
    writeBytes(sent, QByteArray(400'000, 'h'));
    channel("ctl")->sendFile(sent);
    const QString landed = home.filePath("Downloads/Wardlyn/homework.pdf");
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(landed); }, 20'000));
    EXPECT_EQ(readAll(landed), readAll(sent));

    // The parent asks for a file; the child picks it in the file dialog (typed by the parent).
    const QString drawing = home.filePath("drawing.png");
    writeBytes(drawing, QByteArray(120'000, 'd'));
    ctl(Json{{"t", "pick"}});
    ASSERT_TRUE(waitUntil([&] { return windowsOf(ui.pid()).size() == 2; }, 10'000));
    QTest::qWait(500);
    input(TypeText{drawing.toStdString()});
    key("Enter");
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(parentFiles.filePath("drawing.png")); }, 20'000));
    EXPECT_EQ(readAll(parentFiles.filePath("drawing.png")), readAll(drawing));

    // The parent ends the session: the offer goes, and so does the remote-control banner; the
    // notice of the file from the parents takes the strip (green) for the next three minutes.
    be.relays.endSession(session.sid);
    ASSERT_TRUE(waitUntil([&] { return !QFileInfo::exists(offerFile); }, 20'000));
    EXPECT_TRUE(waitUntil([&] { return parent.ended(); }, 10'000));
    EXPECT_TRUE(waitUntil([&] { return pixel(stripCorner.x(), stripCorner.y()) == kGreen; }, 10'000))
        << std::hex << pixel(stripCorner.x(), stripCorner.y());
    ASSERT_EQ(windowsOf(ui.pid()).size(), 1u);
    EXPECT_EQ(windowsOf(ui.pid())[0].size(), QSize(640, 52));
    saveScreen("remote_control_after_end.png");
}

}  // namespace
