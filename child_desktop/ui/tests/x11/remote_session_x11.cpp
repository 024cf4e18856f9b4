// A remote-control session on loopback with everything real but the backend: the model with
// the GStreamer adapter capturing the X screen, XTest injecting, the system clipboard, the
// stand-in backend's session relay and the stand-in parent.

#include "parent_peer.h"
#include "remote/remote_control.h"
#include "session_relay.h"

#include "wdn/testing/qt_wait.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace wdn;
using namespace wdn::ui;
using wdn::test::waitUntil;

namespace {

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class RemoteSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "no X server";
        qputenv("WDN_ICE_LOOPBACK", "1");
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(server.listen());
        shared = dir.filePath("public");
        home = dir.filePath("home");
        QDir().mkpath(shared + "/inbox");
        QDir().mkpath(home);
        token = relay.openSession();

        RemoteControlEnv env;
        env.perms = RcPermissions{};
        env.logPath = dir.filePath("rc.log");
        env.receivedDir = home + "/Downloads/Wardlyn";
        env.homeDir = home;
        model = std::make_unique<RemoteControl>(shared + "/remote.json", false, env);

        d = XOpenDisplay(nullptr);
        ASSERT_TRUE(d);
    }
    void TearDown() override
    {
        if (parent) parent->stop(false);
        parent.reset();
        if (model) model->dispose();
        model.reset();
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        if (d) XCloseDisplay(d);
    }

    void offer()
    {
        const QString url = QStringLiteral("ws://127.0.0.1:%1%2").arg(server.port()).arg(dev::SessionRelay::kPath);
        const Json offer{{"sid", "rc-1"}, {"token", token.toStdString()}, {"url", url.toStdString()}, {"by", "Mẹ"},
                         {"ice", Json::array()}, {"kind", "control"}, {"at", formatUtcIso(QDateTime::currentDateTimeUtc())}};
        QFile f(shared + "/remote.json");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::fromStdString(json::dump(offer)));
    }

    void connectParent()
    {
        peer::ParentOptions options;
        options.receiveFolder = dir.filePath("parent");
        parent = std::make_unique<peer::ParentPeer>(rtc::gstRtcFactory(), options);
        parent->start(QUrl(relay.parentUrl(token)));
    }

    peer::ChannelEnd* channel(const char* label) { return parent ? parent->channel(label) : nullptr; }
    void input(const RemoteInput& event) { channel("input")->channel().sendText(json::dump(event.toJson())); }

    std::vector<Json> childFrames(const std::string& op)
    {
        std::vector<Json> out;
        for (const auto& f : relay.frames(token))
            if (f.from == dev::RelaySide::child && !f.injected)
                if (auto j = json::parseObject(f.data.toStdString()); j && j->value("op", "") == op) out.push_back(*j);
        return out;
    }

    std::vector<Json> ctlMessages(const std::string& t)
    {
        std::vector<Json> out;
        if (auto* ctl = channel("ctl"))
            for (const auto& text : ctl->texts)
                if (auto j = json::parseObject(text); j && j->value("t", "") == t) out.push_back(*j);
        return out;
    }

    QPoint pointer()
    {
        Window root, child;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &mask);
        return {rx, ry};
    }

    QTemporaryDir dir;
    QString shared, home, token;
    dev::HttpServer server;
    dev::SessionRelay relay{server};
    std::unique_ptr<RemoteControl> model;
    std::unique_ptr<peer::ParentPeer> parent;
    Display* d = nullptr;
};

TEST_F(RemoteSession, ParentSeesDrivesSharesAndExchangesFilesThenTheSessionEnds)
{
    offer();
    model->start();
    ASSERT_TRUE(waitUntil([&] { return model->hasSocket(); }, 25'000)) << readAll(dir.filePath("rc.log")).toStdString();
    connectParent();
    ASSERT_TRUE(waitUntil([&] { return channel("ctl") && channel("ctl")->isOpen() && channel("input") &&
                                       channel("input")->isOpen(); }, 20'000))
        << parent->error();

    // The screen arrives as video; the answer carried no AV1.
    ASSERT_TRUE(waitUntil([&] { return parent->videoFrames() > 10; }, 15'000));
    const QImage frame = parent->lastFrame();
    EXPECT_EQ(frame.width(), DisplayWidth(d, DefaultScreen(d)));
    EXPECT_EQ(parent->answerSdp().find("AV1"), std::string::npos);
    ASSERT_TRUE(waitUntil([&] { return !ctlMessages("screens").empty(); }));
    EXPECT_EQ(ctlMessages("screens")[0]["current"], "0");

    // The parent's pointer moves the X pointer.
    input(PointerMove{0.25, 0.5});
    const QPoint expected(DisplayWidth(d, 0) / 4, DisplayHeight(d, 0) / 2);
    EXPECT_TRUE(waitUntil([&] { return pointer() == expected; }, 5'000)) << pointer().x() << "," << pointer().y();

    // Clipboard both ways.
    channel("ctl")->channel().sendText(R"({"t":"clip","text":"từ bố mẹ"})");
    EXPECT_TRUE(waitUntil([&] { return QGuiApplication::clipboard()->text() == QString("từ bố mẹ"); }, 5'000));
    QGuiApplication::clipboard()->setText("from the child");
    ASSERT_TRUE(waitUntil([&] { return !ctlMessages("clip").empty(); }, 5'000));
    EXPECT_EQ(ctlMessages("clip").back()["text"], "from the child");
    EXPECT_EQ(ctlMessages("clip").size(), 1u);

    // A file from the parent lands in the received-files folder.
    const QString sent = dir.filePath("homework.pdf");
    {
        QFile f(sent);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(300'000, 'h'));
    }
    channel("ctl")->sendFile(sent);
    const QString landed = home + "/Downloads/Wardlyn/homework.pdf";
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(landed); }, 20'000));
    EXPECT_EQ(readAll(landed), readAll(sent));
    ASSERT_TRUE(waitUntil([&] { return !childFrames("file").empty(); }));
    EXPECT_EQ(childFrames("file")[0]["status"], "done");
    EXPECT_EQ(model->banner()["notice"]["path"], landed.toStdString());

    // A file of the child reaches the parent.
    const QString drawing = home + "/drawing.png";
    {
        QFile f(drawing);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(100'000, 'd'));
    }
    model->sendFile(drawing);
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(dir.filePath("parent/drawing.png")); }, 20'000));
    EXPECT_EQ(readAll(dir.filePath("parent/drawing.png")), readAll(drawing));

    // The relay ends the session: the child says "end", and the screen stops streaming.
    relay.sendEnd(token, dev::RelaySide::child, "parent left");
    ASSERT_TRUE(waitUntil([&] { return !model->offer(); }, 5'000));
    EXPECT_TRUE(waitUntil([&] { return childFrames("end").size() == 1; }, 5'000));
    QTest::qWait(500);
    const uint64_t after = parent->videoFrames();
    QTest::qWait(1'000);
    EXPECT_LE(parent->videoFrames(), after + 1);
    EXPECT_EQ(model->banner(), Json::object());
}

TEST_F(RemoteSession, PressedButtonIsReleasedWhenTheSessionEnds)
{
    offer();
    model->start();
    ASSERT_TRUE(waitUntil([&] { return model->hasSocket(); }, 25'000));
    connectParent();
    ASSERT_TRUE(waitUntil([&] { return channel("input") && channel("input")->isOpen(); }, 20'000));
    input(PointerButton{0, true, 0.5, 0.5, {}});
    auto buttonDown = [&] {
        Window root, child;
        int rx, ry, wx, wy;
        unsigned mask = 0;
        XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &mask);
        return (mask & Button1Mask) != 0;
    };
    ASSERT_TRUE(waitUntil(buttonDown, 5'000));
    QFile::remove(shared + "/remote.json");
    ASSERT_TRUE(waitUntil([&] { return !model->offer(); }, 5'000));
    EXPECT_TRUE(waitUntil([&] { return !buttonDown(); }, 2'000));
}

}  // namespace
