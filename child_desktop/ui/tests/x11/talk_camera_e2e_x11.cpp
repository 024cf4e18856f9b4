// Talk and camera end to end on an X server with a PulseAudio daemon of the test's own (a null
// sink as the speakers, a 660 Hz tone as the microphone): the stand-in backend starts a session,
// the real agent hands the offer to the real UI, and the stand-in parent talks (its tone is
// recorded from the sink's monitor and measured) or watches the camera (a test source), switches
// cameras and turns the microphone on. What the parent then hears of the child's room plays on
// the same speakers and is measured too. The strips are on screen meanwhile; "end" leaves
// nothing captured and puts the speakers back.

#include "parent_peer.h"

#include "wdn/json.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <optional>

// Xlib last: its macros clash with Qt's names.
#include "e2e_helpers.h"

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

    // What the speakers play over the next ms milliseconds, measured (effects: see measure()).
    test::PulseDaemon::Measure listen(const QString& name, int ms, const QStringList& effects = {})
    {
        const QString path = recordings.filePath(name);
        const auto m = pulse.listen(path, ms, effects);
        EXPECT_TRUE(m) << "no measure of " << path.toStdString();
        return m.value_or(test::PulseDaemon::Measure{});
    }

    // What the parent hears of the child's room: the microphone's 660 Hz played by the parent on
    // the same speakers, the band around it only (the parent's own 330 Hz may play as well).
    // The test daemon's tone can pause on a busy machine: listen again while nothing is heard.
    test::PulseDaemon::Measure listenToTheRoom(const QString& name)
    {
        test::PulseDaemon::Measure heard;
        for (int attempt = 0; attempt < 5 && heard.rms <= 0.01; ++attempt)
            heard = listen(name + QString::number(attempt) + ".wav", 1'500, {"sinc", "500-900"});
        return heard;
    }

    // The parent of a talk session: sound both ways on the "talk" channel, no video, no files.
    static peer::ParentOptions talkParent()
    {
        peer::ParentOptions options;
        options.receiveVideo = false;
        options.audio = true;
        options.channels = {"talk"};
        options.fileChannel.clear();
        return options;
    }

    // The recording streams (the child's microphone) open on the daemon.
    int captures() const { return pulse.recordingStreams(); }

    QRect strip(qint64 pid) const { return desktop.windowRect(pid).value_or(QRect()); }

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
    pairAgent(be, data);
    UiProcess ui(data, home.path());
    QTest::qWait(1'500);
    ASSERT_TRUE(ui.running());

    const auto session = be.relays.startSession("talk", "Mẹ", Json::array());
    const QString offerFile = data.path() + "/public/talk.json";
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(offerFile); }, 20'000));

    peer::ParentOptions options = talkParent();
    options.toneHz = 330;
    options.playRemoteAudio = true;  // the child's room, once it answers, plays on the test's daemon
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
    desktop.save("talk_strip.png");
    EXPECT_EQ(captures(), 0);

    // The child answers: the strip's white button turns the microphone on, the parent hears the
    // room and the strip turns red; pressed again, the microphone goes.
    const QRect band = strip(ui.pid());
    auto replyButton = [&]() -> std::optional<QPoint> {
        const QImage img = desktop.grab();
        const int y = band.center().y();
        for (int x = band.right() - 2; x > band.center().x(); --x)
            if (img.pixel(x, y) == qRgb(255, 255, 255)) return QPoint(x - 10, y);
        return std::nullopt;
    };
    auto micFrames = [&] {
        std::vector<Json> out;
        for (const auto& j : texts(talk()))
            if (j.contains("mic")) out.push_back(j);
        return out;
    };
    ASSERT_TRUE(waitUntil([&] { return replyButton().has_value(); }, 5'000)) << "no reply button";
    desktop.click(*replyButton());
    ASSERT_TRUE(waitUntil([&] { return !micFrames().empty() && micFrames().back() == Json{{"mic", true}}; }, 10'000));
    EXPECT_TRUE(waitUntil([&] { return captures() == 1; }, 5'000)) << captures();
    const auto room = listenToTheRoom("talk_room");
    EXPECT_GT(room.rms, 0.01) << "the parent does not hear the child";
    EXPECT_NEAR(room.frequencyHz, 660, 60);
    EXPECT_TRUE(waitUntil([&] {
        return desktop.grab().pixel((screenWidth - 640) / 2 + 3, 3) == qRgb(0xB9, 0x1C, 0x1C);
    }, 5'000));
    desktop.save("talk_strip_mic.png");
    ASSERT_TRUE(waitUntil([&] { return replyButton().has_value(); }, 5'000));
    desktop.click(*replyButton());
    ASSERT_TRUE(waitUntil([&] { return micFrames().size() > 1 && micFrames().back() == Json{{"mic", false}}; }, 10'000));
    EXPECT_TRUE(waitUntil([&] { return captures() == 0; }, 5'000)) << captures();

    // The parent ends: the speakers are back at 30 % and muted, and nothing is captured.
    be.relays.endSession(session.sid);
    ASSERT_TRUE(waitUntil([&] { return !QFileInfo::exists(offerFile); }, 20'000));
    EXPECT_TRUE(waitUntil([&] { return pulse.sinkPercent() == 30 && pulse.sinkMuted() == true; }, 10'000))
        << pulse.sinkPercent().value_or(-1);
    EXPECT_TRUE(waitUntil([&] { return parent.ended(); }, 10'000));
    EXPECT_TRUE(waitUntil([&] { return !desktop.window(ui.pid()); }, 10'000));
    EXPECT_EQ(captures(), 0);
}

TEST_F(TalkCameraE2E, AStopSignalMidTalkPutsTheSpeakersBack)
{
    StandIn be;
    DataFolder data(be.origin());
    AgentProcess agent(data);
    pairAgent(be, data);
    const QString offerFile = data.path() + "/public/talk.json";
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        ASSERT_TRUE(pulse.setSink(30, true));
        UiProcess ui(data, home.path());
        QTest::qWait(1'500);
        ASSERT_TRUE(ui.running());
        const auto session = be.relays.startSession("talk", "Mẹ", Json::array());
        ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(offerFile); }, 20'000));
        peer::ParentPeer parent(rtc::gstRtcFactory(), talkParent());
        parent.start(QUrl(be.sessions.parentUrl(QString::fromStdString(session.token))));
        auto talk = [&] { return parent.channel("talk"); };
        ASSERT_TRUE(waitUntil([&] { return talk() && talk()->isOpen() && !texts(talk()).empty(); }, 30'000)) << parent.error();
        talk()->channel().sendText(R"({"volume":0.85})");
        ASSERT_TRUE(waitUntil([&] { return pulse.sinkMuted() == false && pulse.sinkPercent() == 85; }, 10'000))
            << pulse.sinkPercent().value_or(-1);

        // Ended from outside mid-talk: the speakers are back at 30 % and muted, and the UI is gone.
        ui.signal(signal);
        EXPECT_TRUE(ui.waitForExit(10'000));
        EXPECT_TRUE(ui.exitedNormally());
        EXPECT_EQ(pulse.sinkPercent(), 30);
        EXPECT_EQ(pulse.sinkMuted(), true);
        be.relays.endSession(session.sid);
        ASSERT_TRUE(waitUntil([&] { return !QFileInfo::exists(offerFile); }, 20'000));
    }
}

TEST_F(TalkCameraE2E, ParentViewsTheCameraSwitchesAndTurnsTheMicrophoneOn)
{
    // Two test cameras stand in for real ones; the microphone is the daemon's tone.
    qputenv("WDN_TEST_SOURCES", "camera");
    StandIn be;
    DataFolder data(be.origin());
    AgentProcess agent(data);
    pairAgent(be, data);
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
    desktop.save("camera_strip.png");

    // The second camera shows another picture, without a new offer.
    const uint64_t framesBefore = parent.videoFrames();
    const size_t statesBefore = texts(cam()).size();
    cam()->channel().sendText(R"({"switch":true})");
    ASSERT_TRUE(waitUntil([&] { return texts(cam()).size() > statesBefore; }, 10'000));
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
    const auto a = mean(first);
    auto differs = [&](const QImage& img) {
        const auto b = mean(img);
        return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) > 16 * 12 * 30.0;
    };
    // On a busy machine the frames of the first camera still in flight can come after the switch.
    EXPECT_TRUE(waitUntil([&] { return parent.videoFrames() > framesBefore + 15 && differs(parent.lastFrame()); }, 15'000))
        << "the parent's picture did not change";

    // No microphone until the parent asks for it; then the child says it is on.
    EXPECT_EQ(captures(), 0);
    cam()->channel().sendText(R"({"audio":true})");
    ASSERT_TRUE(waitUntil([&] { return texts(cam()).back().value("audio", false) == true; }, 10'000))
        << json::dump(Json(texts(cam())));
    // The band turns red while the parents hear the room.
    EXPECT_TRUE(waitUntil([&] {
        return desktop.grab().pixel((screenWidth - 420) / 2 + 60, 2) == qRgb(0xB9, 0x1C, 0x1C);
    }, 5'000));
    desktop.save("camera_strip_audio.png");
    // The parent hears the room: the child's microphone is open and its tone reaches the parent.
    EXPECT_TRUE(waitUntil([&] { return captures() == 1; }, 5'000)) << captures();
    const auto room = listenToTheRoom("camera_room");
    EXPECT_GT(room.rms, 0.01) << "the parent does not hear the room";
    EXPECT_NEAR(room.frequencyHz, 660, 60);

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
