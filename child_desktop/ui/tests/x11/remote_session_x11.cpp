// A remote-control session on loopback with everything real but the backend: the model with
// the GStreamer adapter capturing the X screen, XTest injecting, the system clipboard, the
// stand-in backend's session relay and the stand-in parent.

#include "parent_peer.h"
#include "remote/remote_control.h"
#include "session_relay.h"

#include "wdn/testing/process_usage.h"
#include "wdn/testing/qt_wait.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "wdn/testing/x11_pointer.h"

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

    void offer(const std::string& sid = "rc-1")
    {
        const QString url = QStringLiteral("ws://127.0.0.1:%1%2").arg(server.port()).arg(dev::SessionRelay::kPath);
        const Json offer{{"sid", sid}, {"token", token.toStdString()}, {"url", url.toStdString()}, {"by", "Mẹ"},
                         {"ice", Json::array()}, {"kind", "control"}, {"at", formatUtcIso(QDateTime::currentDateTimeUtc())}};
        QFile f(shared + "/remote.json");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::fromStdString(json::dump(offer)));
    }

    void connectParent(peer::ParentOptions options = {})
    {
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
    const auto pointer = [&] { return wdn::test::x11Pointer(d); };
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

// Sessions one after another in one process: each gives back its pipeline, threads, sockets
// and descriptors. Each ends another way; after the child's end the parent's channels
// close at once.
TEST_F(RemoteSession, TwentySessionsInOneProcessGiveBackWhatTheyTook)
{
    model->start();
    test::ProcessUsage afterFirst;
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        token = relay.openSession();
        offer("rc-" + std::to_string(i));
        ASSERT_TRUE(waitUntil([&] { return model->hasSocket(); }, 25'000)) << readAll(dir.filePath("rc.log")).toStdString();
        connectParent();
        ASSERT_TRUE(waitUntil([&] { return channel("ctl") && channel("ctl")->isOpen() && parent->videoFrames() > 2; }, 20'000))
            << parent->error();
        QElapsedTimer sinceEnd;
        sinceEnd.start();
        switch (i % 3) {
        case 0: relay.sendEnd(token, dev::RelaySide::child, "parent left"); break;
        case 1: QFile::remove(shared + "/remote.json"); break;
        case 2: relay.closeSide(token, dev::RelaySide::child); break;
        }
        ASSERT_TRUE(waitUntil([&] { return !model->offer() && !model->hasSocket(); }, 5'000));
        // The parent sees the end on the media plane, not only on the relay.
        ASSERT_TRUE(waitUntil([&] { return !channel("ctl")->isOpen(); }, 3'000));
        EXPECT_LT(sinceEnd.elapsed(), 1'500);
        parent->stop(false);
        parent.reset();
        QFile::remove(shared + "/remote.json");
        ASSERT_TRUE(waitUntil([] { return rtc::liveWebrtcElements() == 0; }, 5'000)) << rtc::liveWebrtcElements();
        QTest::qWait(300);
        // GStreamer starts its pooled threads lazily during the first sessions: the level is
        // taken once they are there.
        if (i == 1) afterFirst = test::processUsage();
    }
    // Pooled threads end a while after their last task, later still on a busy machine: those
    // winding down are waited for (they go within seconds; a kept one never does).
    waitUntil([&] { return test::processUsage().threads <= afterFirst.threads + 3; }, 30'000);
    const auto last = test::processUsage();
    std::printf("after the second session: %d descriptors, %d threads, %ld kB; after the 20th: %d, %d, %ld kB\n",
                afterFirst.descriptors, afterFirst.threads, afterFirst.residentKb, last.descriptors, last.threads, last.residentKb);
    EXPECT_EQ(rtc::liveWebrtcElements(), 0);
    EXPECT_LE(last.descriptors, afterFirst.descriptors + 3);
    EXPECT_LE(last.threads, afterFirst.threads + 3);
    // Each session's pictures (the stand-in parent decodes here too) went back to the system: the
    // level moves by a couple of MB over these sessions, and by 10 MB a session when they stay.
    EXPECT_LE(last.residentKb, afterFirst.residentKb + 30 * 1024);
}

// The main thread's heartbeat, watched from another thread: a hang fails the test instead
// of stalling it.
class Watchdog {
public:
    explicit Watchdog(int limitMs) : m_limitMs(limitMs)
    {
        QObject::connect(&m_beat, &QTimer::timeout, [this] { m_last = now(); });
        m_last = now();
        m_beat.start(50);
        m_thread = std::thread([this] {
            while (!m_stop) {
                const int64_t gap = now() - m_last;
                m_worst = std::max<int64_t>(m_worst, gap);
                if (gap > m_limitMs) {
                    std::fprintf(stderr, "watchdog: the main thread did not run for %lld ms\n", static_cast<long long>(gap));
                    std::abort();
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    ~Watchdog()
    {
        m_stop = true;
        m_thread.join();
    }
    int64_t worstGapMs() const { return m_worst; }

private:
    static int64_t now()
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    int m_limitMs;
    QTimer m_beat;
    std::atomic<int64_t> m_last{0};
    std::atomic<int64_t> m_worst{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

TEST_F(RemoteSession, TwoHundredQualityAndScreenSwitchesNeverHang)
{
    offer();
    model->start();
    ASSERT_TRUE(waitUntil([&] { return model->hasSocket(); }, 25'000));
    connectParent();
    ASSERT_TRUE(waitUntil([&] { return channel("ctl") && channel("ctl")->isOpen() && parent->videoFrames() > 2; }, 20'000))
        << parent->error();
    Watchdog watchdog(10'000);
    const char* levels[] = {"low", "high", "auto"};
    uint64_t framesBefore = parent->videoFrames();
    for (int i = 0; i < 200; ++i) {
        // Quality levels change the capture's frame rate; an unknown screen falls back on the
        // first: both capture anew.
        if (i % 2 == 0) channel("ctl")->channel().sendText(json::dump(Json{{"t", "quality"}, {"level", levels[(i / 2) % 3]}}));
        else channel("ctl")->channel().sendText(json::dump(Json{{"t", "screen"}, {"id", i % 4 == 1 ? "9" : "0"}}));
        QTest::qWait(25);
        if (i % 50 == 49) {
            // Pictures keep coming while the switches go on.
            EXPECT_TRUE(waitUntil([&] { return parent->videoFrames() > framesBefore; }, 10'000)) << i;
            framesBefore = parent->videoFrames();
        }
    }
    const uint64_t after = parent->videoFrames();
    EXPECT_TRUE(waitUntil([&] { return parent->videoFrames() > after + 10; }, 10'000));
    EXPECT_TRUE(model->offer().has_value());
    std::printf("longest main-thread pause during the switches: %lld ms\n", static_cast<long long>(watchdog.worstGapMs()));
    EXPECT_LT(watchdog.worstGapMs(), 2'000);
}

// The parent's offer decides the media sections and codecs: video whatever else the offer
// holds; where no codec fits, the child ends the session and says why.
TEST_F(RemoteSession, ParentOffersOfEveryShape)
{
    const auto sendable = rtc::sendableVideoCodecs();
    const bool h264 = std::find(sendable.begin(), sendable.end(), "H264") != sendable.end();
    struct Case {
        const char* name;
        bool audio;
        std::vector<std::string> codecs;
        bool video;
    } cases[] = {
        {"microphone offered first", true, {"VP8", "AV1"}, true},
        {"H.264 only", false, {"H264"}, h264},
        {"AV1 only", false, {"AV1"}, false},
    };
    model->start();
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        token = relay.openSession();
        offer("shape-" + std::to_string(n++));
        ASSERT_TRUE(waitUntil([&] { return model->hasSocket(); }, 25'000));
        peer::ParentOptions options;
        options.audio = c.audio;
        options.audioFirst = c.audio;
        options.videoCodecs = c.codecs;
        connectParent(options);
        if (c.video) {
            ASSERT_TRUE(waitUntil([&] { return parent->videoFrames() > 5; }, 20'000)) << parent->error();
            EXPECT_EQ(parent->lastFrame().width(), DisplayWidth(d, DefaultScreen(d)));
            relay.sendEnd(token, dev::RelaySide::child, "done");
        } else {
            // No black screen: the child says "end" and its log tells why.
            ASSERT_TRUE(waitUntil([&] { return childFrames("end").size() == 1; }, 20'000));
            EXPECT_EQ(parent->videoFrames(), 0u);
            EXPECT_TRUE(readAll(dir.filePath("rc.log")).contains("no video codec"));
        }
        ASSERT_TRUE(waitUntil([&] { return !model->offer(); }, 5'000));
        parent->stop(false);
        parent.reset();
        QFile::remove(shared + "/remote.json");
    }
}

}  // namespace
