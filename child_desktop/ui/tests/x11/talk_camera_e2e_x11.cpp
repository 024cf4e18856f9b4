// Talk and camera end to end on an X server with a PulseAudio daemon of the test's own (a null
// sink as the speakers, a sine source as the microphone): the stand-in backend starts a session,
// the real agent hands the offer to the real UI, and the stand-in parent talks (its tone is
// recorded from the sink's monitor and measured) or watches the camera (a test source), switches
// cameras and turns the microphone on. The strips are on screen meanwhile; "end" leaves nothing
// captured and puts the speakers back.

#include "parent_peer.h"
#include "support.h"
#include "ui_process.h"

#include "wdn/json.h"
#include "wdn/testing/pulse_daemon.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <array>
#include <cmath>

// Xlib last: its macros clash with Qt's names.
#include "x_desktop.h"

using namespace wdn;
using namespace wdn::agent::test;

namespace {

class TalkCameraE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "no X server";
        if (!pulse.ready()) GTEST_SKIP() << "no PulseAudio: " << pulse.error().toStdString();
        ASSERT_TRUE(home.isValid());
        ASSERT_TRUE(recordings.isValid());
    }

    void pair(StandIn& be, const DataFolder& data)
    {
        ASSERT_TRUE(waitUntil([&] { return data.status().has_value(); }));
        const QString code = be.backend.issuePairingCode();
        data.inboxJson("pair-1-0.json", Json{{"code", code.toStdString()}, {"name", "Mac"}});
        ASSERT_TRUE(waitUntil([&] { return data.result("pair-1-0").has_value(); }));
        ASSERT_TRUE(waitUntil([&] { return be.backend.openSockets() == 1; }));
    }

    // What the speakers play over the next ms milliseconds, measured.
    test::PulseDaemon::Measure listen(const QString& name, int ms)
    {
        const QString path = recordings.filePath(name);
        {
            test::PulseDaemon::Recording rec(pulse, path);
            QTest::qWait(ms);
        }
        const auto m = test::PulseDaemon::measure(path);
        EXPECT_TRUE(m) << "no measure of " << path.toStdString();
        return m.value_or(test::PulseDaemon::Measure{});
    }

    // The recording streams (the child's microphone) open on the daemon.
    int captures() const
    {
        const auto out = pulse.pactl({"list", "short", "source-outputs"});
        return out ? static_cast<int>(out->split('\n', Qt::SkipEmptyParts).size()) : -1;
    }

    QRect strip(qint64 pid)
    {
        const auto w = desktop.window(pid);
        return w ? desktop.rect(*w) : QRect();
    }

    void saveScreen(const QString& name)
    {
        const QString path = QDir::current().filePath(name);
        desktop.grab().save(path);
        std::printf("screenshot: %s\n", qPrintable(path));
    }

    static std::vector<Json> texts(peer::ChannelEnd* ch)
    {
        std::vector<Json> out;
        if (ch)
            for (const auto& t : ch->texts)
                if (auto j = json::parseObject(t)) out.push_back(*j);
        return out;
    }

    test::PulseDaemon pulse;
    xtest::Desktop desktop;
    QTemporaryDir home;
    QTemporaryDir recordings;
};

TEST_F(TalkCameraE2E, ParentTalksThroughTheSpeakers)
{
    ASSERT_TRUE(pulse.setSink(30, true));
    StandIn be;
    DataFolder data(be.origin());
    AgentProcess agent(data);
    pair(be, data);
    UiProcess ui(data, home.path());
    QTest::qWait(1'500);
    ASSERT_TRUE(ui.running());

    const auto session = be.relays.startSession("talk", "Mẹ", Json::array());
    const QString offerFile = data.path() + "/public/talk.json";
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(offerFile); }, 20'000));

    peer::ParentOptions options;
    options.receiveVideo = false;
    options.audio = true;
    options.toneHz = 330;
    options.channels = {"talk"};
    options.fileChannel.clear();
    peer::ParentPeer parent(rtc::gstRtcFactory(), options);
    parent.start(QUrl(be.sessions.parentUrl(QString::fromStdString(session.token))));
    auto talk = [&] { return parent.channel("talk"); };
    ASSERT_TRUE(waitUntil([&] { return talk() && talk()->isOpen() && !texts(talk()).empty(); }, 30'000)) << parent.error();
    EXPECT_EQ(texts(talk()).front(), (Json{{"mic", false}}));

    // Muted at 30 % until the parent speaks: nothing is heard.
    QTest::qWait(1'000);
    EXPECT_LT(listen("talk_before.wav", 1'000).rms, 0.005);

    talk()->channel().sendText(R"({"speaking":true})");
    ASSERT_TRUE(waitUntil([&] { return pulse.sinkMuted() == false && pulse.sinkPercent() == 60; }, 10'000))
        << pulse.sinkPercent().value_or(-1);
    const auto heard = listen("talk_tone.wav", 2'000);
    EXPECT_GT(heard.rms, 0.02);
    EXPECT_NEAR(heard.frequencyHz, 330, 40);

    talk()->channel().sendText(R"({"volume":0.85})");
    EXPECT_TRUE(waitUntil([&] { return pulse.sinkPercent() == 85; }, 10'000)) << pulse.sinkPercent().value_or(-1);

    // The talk strip at the top centre, teal.
    const int screenWidth = desktop.screen().width();
    ASSERT_TRUE(waitUntil([&] { return strip(ui.pid()).size() == QSize(640, 52); }, 10'000));
    EXPECT_EQ(strip(ui.pid()).topLeft(), QPoint((screenWidth - 640) / 2, 0));
    EXPECT_TRUE(waitUntil([&] {
        return desktop.grab().pixel((screenWidth - 640) / 2 + 3, 3) == qRgb(0x1D, 0x6B, 0x5C);
    }, 5'000));
    saveScreen("talk_strip.png");
    EXPECT_EQ(captures(), 0);

    // The parent ends: the speakers are back at 30 % and muted, and nothing is captured.
    be.relays.endSession(session.sid);
    ASSERT_TRUE(waitUntil([&] { return !QFileInfo::exists(offerFile); }, 20'000));
    EXPECT_TRUE(waitUntil([&] { return pulse.sinkPercent() == 30 && pulse.sinkMuted() == true; }, 10'000))
        << pulse.sinkPercent().value_or(-1);
    EXPECT_TRUE(waitUntil([&] { return parent.ended(); }, 10'000));
    EXPECT_TRUE(waitUntil([&] { return !desktop.window(ui.pid()); }, 10'000));
    EXPECT_EQ(captures(), 0);
}

TEST_F(TalkCameraE2E, ParentViewsTheCameraSwitchesAndTurnsTheMicrophoneOn)
{
    // Two test cameras stand in for real ones; the microphone is the daemon's sine source.
    qputenv("WDN_TEST_SOURCES", "camera");
    StandIn be;
    DataFolder data(be.origin());
    AgentProcess agent(data);
    pair(be, data);
    UiProcess ui(data, home.path());
    qunsetenv("WDN_TEST_SOURCES");
    QTest::qWait(1'500);
    ASSERT_TRUE(ui.running());

    const auto session = be.relays.startSession("camera", "Bố", Json::array());
    const QString offerFile = data.path() + "/public/camera.json";
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(offerFile); }, 20'000));

    peer::ParentOptions options;
    options.receiveVideo = true;
    options.audio = true;
    options.audioOut = false;
    options.playRemoteAudio = true;  // the room's sound plays on the test's own daemon
    options.channels = {"cam"};
    options.fileChannel.clear();
    peer::ParentPeer parent(rtc::gstRtcFactory(), options);
    parent.start(QUrl(be.sessions.parentUrl(QString::fromStdString(session.token))));
    auto cam = [&] { return parent.channel("cam"); };
    ASSERT_TRUE(waitUntil([&] { return cam() && cam()->isOpen() && parent.videoFrames() > 10; }, 60'000)) << parent.error();
    ASSERT_TRUE(waitUntil([&] { return !texts(cam()).empty() && texts(cam()).back().value("cameras", 0) == 2; }, 10'000));
    EXPECT_EQ(json::dump(texts(cam()).back()), R"({"cameras":2,"facing":null,"audio":false})");
    const QImage first = parent.lastFrame();
    EXPECT_EQ(first.size(), QSize(640, 480));

    // The camera strip: 420 x 34 at the top centre, blue.
    const int screenWidth = desktop.screen().width();
    ASSERT_TRUE(waitUntil([&] { return strip(ui.pid()).size() == QSize(420, 34); }, 10'000));
    EXPECT_EQ(strip(ui.pid()).topLeft(), QPoint((screenWidth - 420) / 2, 0));
    saveScreen("camera_strip.png");

    // The second camera shows another picture, without a new offer.
    const uint64_t framesBefore = parent.videoFrames();
    const size_t statesBefore = texts(cam()).size();
    cam()->channel().sendText(R"({"switch":true})");
    ASSERT_TRUE(waitUntil([&] { return texts(cam()).size() > statesBefore; }, 10'000));
    ASSERT_TRUE(waitUntil([&] { return parent.videoFrames() > framesBefore + 15; }, 10'000));
    const QImage second = parent.lastFrame();
    auto mean = [](const QImage& img) {
        const QImage small = img.scaled(16, 12).convertToFormat(QImage::Format_RGB32);
        double r = 0, g = 0, b = 0;
        for (int y = 0; y < small.height(); ++y)
            for (int x = 0; x < small.width(); ++x) {
                const QRgb p = small.pixel(x, y);
                r += qRed(p), g += qGreen(p), b += qBlue(p);
            }
        return std::array<double, 3>{r, g, b};
    };
    const auto a = mean(first), b = mean(second);
    EXPECT_GT(std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]), 16 * 12 * 30.0);

    // No microphone until the parent asks for it; then the child says it is on.
    EXPECT_EQ(captures(), 0);
    cam()->channel().sendText(R"({"audio":true})");
    ASSERT_TRUE(waitUntil([&] { return texts(cam()).back().value("audio", false) == true; }, 10'000));
    // The band turns red while the parents hear the room.
    EXPECT_TRUE(waitUntil([&] {
        return desktop.grab().pixel((screenWidth - 420) / 2 + 60, 2) == qRgb(0xB9, 0x1C, 0x1C);
    }, 5'000));
    saveScreen("camera_strip_audio.png");

    // "end": the strip goes and nothing is captured any more.
    be.relays.endSession(session.sid);
    ASSERT_TRUE(waitUntil([&] { return !QFileInfo::exists(offerFile); }, 20'000));
    EXPECT_TRUE(waitUntil([&] { return captures() == 0; }, 10'000));
    EXPECT_TRUE(waitUntil([&] { return !desktop.window(ui.pid()); }, 10'000));
    EXPECT_TRUE(waitUntil([&] { return parent.ended(); }, 10'000));
    const uint64_t framesAtEnd = parent.videoFrames();
    QTest::qWait(1'000);
    EXPECT_EQ(parent.videoFrames(), framesAtEnd);
}

}  // namespace
