// One-to-one calls over the real media stack: the child's call page in this process (offscreen,
// the real adapter, a test camera), the stand-in parent as a program of its own on the
// stand-in session relay, and a PulseAudio daemon of the test's own as the child's microphone
// and speakers. A parent whose program is killed mid-call, and the echo of the parent's voice.
#include "call/call_page.h"
#include "call/call_texts.h"

#include "http_server.h"
#include "session_relay.h"

#include "wdn/i18n.h"
#include "wdn/platform/fake/sound.h"
#include "wdn/testing/glib_criticals.h"
#include "wdn/testing/pulse_daemon.h"
#include "wdn/time.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <cstdio>

namespace wdn::ui {
namespace {

class CallSessionE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        setCoreLanguage("en");
        qputenv("WDN_ICE_LOOPBACK", "1");
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(server.listen(0));
    }

    void TearDown() override
    {
        delete page.data();
        stopParent();
        QTest::qWait(300);
        qunsetenv("WDN_TEST_SOURCES");
    }

    // A parent's call offer in "call.json"; the page opens with its ring.
    void ring(bool video)
    {
        token = relay.openSession();
        QUrl url(relay.childUrl(token));
        url.setQuery(QString());
        const Json offer{{"sid", "s-" + token.toStdString()}, {"token", token.toStdString()}, {"url", url.toString().toStdString()},
                         {"by", "Mẹ"}, {"ice", Json::array()}, {"kind", "call"}, {"video", video}, {"incoming", true},
                         {"at", formatUtcIso(systemClock().now())}};
        QFile f(dir.filePath("call.json"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray::fromStdString(json::dump(offer)));
        f.close();
        CallPageEnv env;
        env.publicDir = dir.path();
        env.call.micAccess = [](std::function<void(bool)> done) { done(true); };
        env.call.debugPrint = [](const QString&) {};
        env.sound.player = &player;
        env.sound.soundFile = [](const QString& name) -> std::optional<QString> { return "/sounds/" + name; };
        delete page.data();
        page = new CallPage(env, offer);
    }

    // The stand-in parent joins the session, in the environment given (its own sound daemon).
    void startParent(const QProcessEnvironment& environment, const QStringList& extra = {})
    {
        parent.setProcessEnvironment(environment);
        parent.start(QStringLiteral(PARENT_PEER_EXE), QStringList{"--url", relay.parentUrl(token), "--call", "--seconds", "300"} + extra);
        ASSERT_TRUE(parent.waitForStarted(5000));
    }

    void stopParent()
    {
        if (parent.state() == QProcess::NotRunning) return;
        parent.kill();
        parent.waitForFinished(3000);
    }

    QTemporaryDir dir;
    dev::HttpServer server;
    dev::SessionRelay relay{server};
    QString token;
    platform::fake::FakeSoundPlayer player;
    QPointer<CallPage> page;  // a closed page deletes itself
    QProcess parent;
    test::ProcessCriticals parentCriticals{parent, QStringLiteral("parent_peer")};
};

// The parent's program is killed mid-call: nothing more comes from it, and the relay's socket
// stays open. Within 30 s the page tells of the lost connection (with "Call again"), and the
// microphone's recording stream and the camera are given back.
TEST_F(CallSessionE2E, AParentWhoVanishesEndsTheCallAsALostConnection)
{
    test::PulseDaemon pulse;
    ASSERT_TRUE(pulse.ready()) << pulse.error().toStdString();
    qputenv("WDN_TEST_SOURCES", "camera");
    ring(true);
    startParent(pulse.environment());
    page->answer(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->call().connected() && page->call().remoteVideo(); }, 30'000))
        << page->phase().toStdString();
    ASSERT_TRUE(page->call().sendingVideo());
    ASSERT_TRUE(QTest::qWaitFor([&] { return pulse.recordingStreams() == 1; }, 10'000)) << pulse.recordingStreams();
    QTest::qWait(2'000);
    EXPECT_EQ(page->phase(), "call");

    QElapsedTimer sinceKill;
    sinceKill.start();
    parent.kill();
    parent.waitForFinished(3000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->phase() == "message"; }, 40'000)) << page->phase().toStdString();
    const qint64 toldMs = sinceKill.elapsed();
    std::printf("lost connection told %lld ms after the parent was killed\n", static_cast<long long>(toldMs));
    EXPECT_LT(toldMs, 30'000);
    // It can come sooner than the silence rule: the parent's closed port may fail the connection
    // at once (the silence rule alone is shown by the adapter's own test).
    EXPECT_EQ(page->message(), callText("failed"));
    EXPECT_FALSE(page->isClosed());
    EXPECT_TRUE(page->call().lostConnection());
    EXPECT_FALSE(page->call().hasPeer());
    EXPECT_FALSE(page->call().sendingVideo());
    EXPECT_TRUE(QTest::qWaitFor([&] { return pulse.recordingStreams() == 0; }, 5'000)) << pulse.recordingStreams();
    EXPECT_TRUE(QTest::qWaitFor([&] { return rtc::liveWebrtcElements() == 0; }, 5'000)) << rtc::liveWebrtcElements();
}

// The parent's voice (its 330 Hz tone) plays on the child's speakers, and the child's microphone
// hears the speakers (their monitor looped into it) and the room: a 660 Hz tone in bursts of
// 0.4 s every second, as a voice comes and goes (a steady tone is what a noise suppressor is
// there to take away). With
// the call's echo cancellation the parent hears its own voice back at least 20 dB lower than
// without, and the room within 6 dB.
TEST_F(CallSessionE2E, TheParentHearsTheRoomButNotItselfBack)
{
    test::PulseDaemon parentSide;  // the parent's speakers, where it plays what the child sends
    test::PulseDaemon room;        // the child's room: this process plays and records there
    ASSERT_TRUE(parentSide.ready()) << parentSide.error().toStdString();
    ASSERT_TRUE(room.ready()) << room.error().toStdString();
    ASSERT_TRUE(room.pactl({"unload-module", "module-sine"}));
    ASSERT_TRUE(room.pactl({"load-module", "module-loopback", "source=wdn_speakers.monitor", "sink=wdn_mic", "latency_msec=60"}));
    ASSERT_TRUE(room.pactl({"set-sink-volume", "wdn_speakers", "50%"}));
    const int loopRecording = room.recordingStreams();  // the loop's own; the microphone comes on top
    const QString voices = dir.filePath("room.wav");
    ASSERT_EQ(QProcess::execute("sox", {"-n", "-r", "48000", "-c", "1", voices, "synth", "0.4", "sine", "660", "vol", "0.3", "pad", "0",
                                        "0.6", "repeat", "300"}),
              0);
    QProcess roomSound;
    roomSound.setProcessEnvironment(room.environment());
    roomSound.start("paplay", {"--device=wdn_mic", voices});
    ASSERT_TRUE(roomSound.waitForStarted(5000));

    struct Heard {
        double echo = 0;
        double room = 0;
    };
    auto heard = [&](bool cancelling) {
        qputenv("WDN_TEST_SOURCES", cancelling ? "" : "rawmicrophone");
        ring(false);
        startParent(parentSide.environment(), {"--room-audio"});
        page->answer(false);
        Heard h;
        if (!QTest::qWaitFor([&] { return page->call().connected() && room.recordingStreams() == loopRecording + 1; }, 30'000)) {
            ADD_FAILURE() << "no call";
            stopParent();
            return h;
        }
        QTest::qWait(10'000);  // the canceller learns the room
        const QString wav = dir.filePath(cancelling ? "cancelled.wav" : "raw.wav");
        h.echo = parentSide.listen(wav, 8'000, {"sinc", "280-380"}).value_or(test::PulseDaemon::Measure{}).rms;
        h.room = test::PulseDaemon::measure(wav, {"sinc", "610-710"}).value_or(test::PulseDaemon::Measure{}).rms;
        page->call().stop();
        stopParent();
        EXPECT_TRUE(QTest::qWaitFor([&] { return rtc::liveWebrtcElements() == 0 && room.recordingStreams() == loopRecording; }, 10'000));
        return h;
    };
    const Heard raw = heard(false);
    const Heard cancelled = heard(true);
    roomSound.kill();
    roomSound.waitForFinished(3000);
    auto db = [](double a, double b) { return a > 0 && b > 0 ? 20 * std::log10(a / b) : -999.0; };
    std::printf("parent hears its voice back: %.4f without cancellation, %.4f with (%.1f dB); the room: %.4f, %.4f (%.1f dB)\n",
                raw.echo, cancelled.echo, db(cancelled.echo, raw.echo), raw.room, cancelled.room, db(cancelled.room, raw.room));
    ASSERT_GT(raw.echo, 0.01) << "the parent's voice is not heard back at all without cancellation";
    ASSERT_GT(raw.room, 0.005) << "the room is not heard";
    EXPECT_LE(db(cancelled.echo, raw.echo), -20.0);
    EXPECT_GE(db(cancelled.room, raw.room), -6.0);
}

}  // namespace
}  // namespace wdn::ui
