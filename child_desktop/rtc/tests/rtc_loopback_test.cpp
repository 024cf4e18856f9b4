// Two real peer connections in one process, connected over 127.0.0.1: the stand-in
// parent's role (offerer) and the child's (answerer), signalled directly.
#include "element_census.h"
#include "loopback_pair.h"

#include "wdn/rtc/rtc.h"
#include "wdn/testing/pulse_daemon.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <glib.h>
#include <gst/gst.h>
#include <gst/rtp/gstrtcpbuffer.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <thread>

using namespace wdn::rtc;
using wdn::rtc::test::Pair;

namespace {

// The test entry fails a test that sees a GLib critical, as a table changed under a walk inside
// the media stack reports itself.
TEST(TestMain, AGLibCriticalFailsTheTest)
{
    EXPECT_NONFATAL_FAILURE(g_log("GLib", G_LOG_LEVEL_CRITICAL, "g_hash_table_foreach: assertion failed"), "GLib critical");
}

TEST(RtcLoopback, DataChannelsCarryTextAndBinaryBothWays)
{
    Pair pair;
    auto ctl = pair.parent->createDataChannel("ctl");
    auto input = pair.parent->createDataChannel("input");
    ASSERT_TRUE(ctl && input);
    bool parentOpen = false;
    ctl->onOpen = [&] { parentOpen = true; };
    std::vector<std::string> parentTexts;
    std::vector<QByteArray> parentBinary;
    ctl->onText = [&](const std::string& t) { parentTexts.push_back(t); };
    ctl->onBinary = [&](const QByteArray& b) { parentBinary.push_back(b); };

    std::vector<std::string> childTexts;
    std::vector<QByteArray> childBinary;
    pair.negotiate();
    pair.child->onDataChannel = [&](std::shared_ptr<DataChannel> ch) {
        pair.childChannels.push_back(ch);
        // Handed over open: a remote channel never sees its own open event.
        EXPECT_EQ(ch->state(), ChannelState::Open);
        if (ch->label() != "ctl") return;
        ch->onText = [&](const std::string& t) { childTexts.push_back(t); };
        ch->onBinary = [&](const QByteArray& b) { childBinary.push_back(b); };
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return parentOpen && pair.childChannels.size() == 2; }, 15000)) << pair.error;
    EXPECT_EQ(pair.parent->connectionState(), ConnectionState::Connected);
    std::shared_ptr<DataChannel> childCtl;
    std::set<std::string> labels;
    for (const auto& ch : pair.childChannels) {
        labels.insert(ch->label());
        if (ch->label() == "ctl") childCtl = ch;
    }
    EXPECT_EQ(labels, (std::set<std::string>{"ctl", "input"}));
    ASSERT_TRUE(childCtl);

    // Every child candidate names its section both ways, and only loopback is gathered.
    ASSERT_FALSE(pair.childCandidates.empty());
    for (const auto& c : pair.childCandidates) {
        EXPECT_TRUE(c.sdpMid.has_value()) << c.candidate;
        EXPECT_TRUE(c.sdpMLineIndex.has_value());
        EXPECT_NE(c.candidate.find("127.0.0.1"), std::string::npos) << c.candidate;
    }

    QByteArray blob(65'536, '\0');
    for (int i = 0; i < blob.size(); ++i) blob[i] = static_cast<char>(i * 7);
    EXPECT_TRUE(ctl->sendText(R"({"t":"clip","text":"héllo"})"));
    EXPECT_TRUE(ctl->sendBinary(blob));
    EXPECT_TRUE(ctl->sendBinary(QByteArray(1, '\0')));
    EXPECT_TRUE(childCtl->sendText("from child"));
    EXPECT_TRUE(childCtl->sendBinary(QByteArray("\x00\x01\x02", 3)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return childBinary.size() == 2 && parentBinary.size() == 1; }, 10000))
        << childBinary.size() << " " << parentBinary.size() << " " << childTexts.size() << " " << parentTexts.size();
    EXPECT_EQ(childTexts, std::vector<std::string>{R"({"t":"clip","text":"héllo"})"});
    EXPECT_EQ(childBinary[0], blob);
    EXPECT_EQ(childBinary[1], QByteArray(1, '\0'));
    EXPECT_EQ(parentTexts, std::vector<std::string>{"from child"});
    EXPECT_EQ(parentBinary[0], QByteArray("\x00\x01\x02", 3));

    // Over the largest message the channel takes: refused, nothing sent.
    EXPECT_FALSE(ctl->sendBinary(QByteArray(65'537, 'x')));
}

TEST(RtcLoopback, BufferedAmountRisesAndTheLowEventFires)
{
    Pair pair;
    auto ch = pair.parent->createDataChannel("ctl");
    bool open = false;
    ch->onOpen = [&] { open = true; };
    pair.negotiate();
    uint64_t received = 0;
    pair.child->onDataChannel = [&](std::shared_ptr<DataChannel> c) {
        pair.childChannels.push_back(c);
        c->onBinary = [&](const QByteArray& b) { received += static_cast<uint64_t>(b.size()); };
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return open; }, 15000)) << pair.error;
    int lows = 0;
    ch->setBufferedAmountLowThreshold(65'536);
    ch->onBufferedAmountLow = [&] { ++lows; };
    const QByteArray slice(16'384, 'a');
    uint64_t peak = 0;
    for (int i = 0; i < 256; ++i) {
        ASSERT_TRUE(ch->sendBinary(slice));
        peak = std::max(peak, ch->bufferedAmount());
    }
    EXPECT_GT(peak, 65'536u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return received == 256u * 16'384u; }, 20000)) << received;
    EXPECT_TRUE(QTest::qWaitFor([&] { return ch->bufferedAmount() == 0 && lows >= 1; }, 5000));
}

TEST(RtcLoopback, ClosingAChannelReachesTheOtherSide)
{
    Pair pair;
    auto ch = pair.parent->createDataChannel("files");
    bool open = false;
    ch->onOpen = [&] { open = true; };
    pair.negotiate();
    bool childClosed = false;
    pair.child->onDataChannel = [&](std::shared_ptr<DataChannel> c) {
        pair.childChannels.push_back(c);
        c->onClose = [&] { childClosed = true; };
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return open && !pair.childChannels.empty(); }, 15000)) << pair.error;
    ch->close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return childClosed; }, 10000));
    EXPECT_EQ(pair.childChannels[0]->state(), ChannelState::Closed);
    EXPECT_FALSE(pair.childChannels[0]->sendText("late"));
}

// The child sends test video and audio on the parent's offer; the parent decodes both.
// Quality changes and a source switch take effect without another offer.
TEST(RtcLoopback, MediaBothWaysQualityAndSourceSwitchWithoutRenegotiation)
{
    Pair pair;
    pair.parent->addTransceiver(MediaKind::Video, Direction::RecvOnly, {"VP8", "AV1"});
    ASSERT_TRUE(pair.parent->setLocalSource(LocalSource::testAudio(660)));
    pair.parent->addTransceiver(MediaKind::Audio, Direction::SendRecv, {"OPUS"});
    auto ctl = pair.parent->createDataChannel("ctl");

    VideoRenderer* parentVideo = nullptr;
    int parentAudio = 0, childAudio = 0, childVideo = 0;
    pair.parent->onRemoteTrack = [&](MediaKind kind, VideoRenderer* r) {
        if (kind == MediaKind::Video) parentVideo = r;
        else ++parentAudio;
    };
    pair.child->onRemoteTrack = [&](MediaKind kind, VideoRenderer*) { ++(kind == MediaKind::Video ? childVideo : childAudio); };
    VideoRenderer preview;
    pair.child->setLocalPreview(&preview);
    ASSERT_TRUE(pair.child->setLocalSource(LocalSource::testVideo(640, 480, 30)));
    ASSERT_TRUE(pair.child->setLocalSource(LocalSource::testAudio()));
    int offers = 0;
    pair.negotiate({true, true});
    ++offers;

    ASSERT_TRUE(QTest::qWaitFor([&] { return parentVideo && parentVideo->frameCount() >= 10; }, 20000)) << pair.error;
    EXPECT_EQ(parentVideo->frame().size(), QSize(640, 480));
    EXPECT_TRUE(QTest::qWaitFor([&] { return parentAudio == 1 && childAudio == 1; }, 10000));
    EXPECT_EQ(childVideo, 0);  // the parent only receives video
    EXPECT_GT(preview.frameCount(), 0u);
    // The answer sends video and audio where the offer asked.
    EXPECT_NE(pair.answer.find("a=sendonly"), std::string::npos) << pair.answer;
    EXPECT_NE(pair.answer.find("a=sendrecv"), std::string::npos) << pair.answer;

    auto framesOfSize = [&](QSize size) {
        const uint64_t start = parentVideo->frameCount();
        // Generous: on a loaded machine the encoder can lag well behind real time.
        return QTest::qWaitFor([&] { return parentVideo->frameCount() > start + 5 && parentVideo->frame().size() == size; }, 30000);
    };
    pair.child->setVideoQuality({2.0, 10, 300'000});
    EXPECT_TRUE(framesOfSize({320, 240}));
    pair.child->setVideoQuality({});
    EXPECT_TRUE(framesOfSize({640, 480}));
    ASSERT_TRUE(pair.child->setLocalSource(LocalSource::testVideo(320, 180, 30)));
    EXPECT_TRUE(framesOfSize({320, 180}));
    // A device that is not there: refused, and the running source stays.
    LocalSource missing = LocalSource::camera("/dev/wdn-no-such-camera");
    EXPECT_FALSE(pair.child->setLocalSource(missing));
    EXPECT_TRUE(framesOfSize({320, 180}));

    // Muting stops the pictures; unmuting brings them back.
    pair.child->setTrackEnabled(MediaKind::Video, false);
    QTest::qWait(1000);  // what is in flight (jitter buffer, queues) still arrives
    const uint64_t muted = parentVideo->frameCount();
    QTest::qWait(500);
    EXPECT_LE(parentVideo->frameCount(), muted + 1);
    pair.child->setTrackEnabled(MediaKind::Video, true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return parentVideo->frameCount() > muted + 5; }, 10000));
    EXPECT_EQ(offers, 1);
    EXPECT_EQ(pair.child->connectionState(), ConnectionState::Connected);
}

// Until the transport is up, what the child sends waits inside the connection; a source that
// renegotiates then, and is replaced, must not hold the thread that replaces it (the same thread
// carries the candidates that bring the transport up).
TEST(RtcLoopback, ASourceReplacedBeforeTheTransportIsUpDoesNotHoldTheCaller)
{
    Pair pair;
    pair.parent->addTransceiver(MediaKind::Video, Direction::RecvOnly, {"VP8"});
    VideoRenderer* parentVideo = nullptr;
    pair.parent->onRemoteTrack = [&](MediaKind kind, VideoRenderer* r) {
        if (kind == MediaKind::Video) parentVideo = r;
    };
    pair.negotiate({false, true});
    // The candidates are held back: the connection cannot come up yet.
    std::vector<IceCandidate> toChild, toParent;
    pair.parent->onIceCandidate = [&](const IceCandidate& c) { toChild.push_back(c); };
    pair.child->onIceCandidate = [&](const IceCandidate& c) { toParent.push_back(c); };
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pair.answer.empty(); }, 10000)) << pair.error;
    ASSERT_TRUE(pair.child->setLocalSource(LocalSource::testVideo(640, 480, 30)));
    QTest::qWait(1500);
    for (int i = 0; i < 3; ++i) {
        pair.child->setVideoQuality({i % 2 ? 1.0 : 2.0, 15, 300'000});
        QTest::qWait(300);
    }

    std::atomic<bool> returned{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 300 && !returned; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!returned) {
            std::fprintf(stderr, "setLocalSource did not return in 30 s\n");
            std::abort();
        }
    });
    const bool replaced = pair.child->setLocalSource(LocalSource::testVideo(320, 240, 30));
    returned = true;
    watchdog.join();
    EXPECT_TRUE(replaced);

    for (const auto& c : toChild) pair.child->addIceCandidate(c);
    for (const auto& c : toParent) pair.parent->addIceCandidate(c);
    pair.parent->onIceCandidate = [&](const IceCandidate& c) { pair.child->addIceCandidate(c); };
    pair.child->onIceCandidate = [&](const IceCandidate& c) { pair.parent->addIceCandidate(c); };
    EXPECT_TRUE(QTest::qWaitFor([&] { return parentVideo && parentVideo->frameCount() >= 5; }, 30000)) << pair.error;
}

// A group call's mesh: the child holds one peer connection per participant, all at once,
// and sends one shared capture to each of them.
TEST(RtcLoopback, SeveralPeerConnectionsAtOnceShareOneCapture)
{
    auto camera = gstRtcFactory().createSharedCapture(LocalSource::testVideo(320, 240, 15));
    auto microphone = gstRtcFactory().createSharedCapture(LocalSource::testAudio());
    ASSERT_TRUE(camera && microphone);
    VideoRenderer preview;
    camera->setPreview(&preview);

    std::vector<std::unique_ptr<Pair>> mesh;
    std::vector<VideoRenderer*> seen(3, nullptr);
    std::vector<std::vector<std::string>> texts(3);
    std::vector<std::shared_ptr<DataChannel>> parentChannels;
    for (int i = 0; i < 3; ++i) {
        auto pair = std::make_unique<Pair>();
        pair->parent->addTransceiver(MediaKind::Video, Direction::RecvOnly, {"VP8"});
        pair->parent->addTransceiver(MediaKind::Audio, Direction::RecvOnly, {"OPUS"});
        auto ch = pair->parent->createDataChannel("state");
        ch->onText = [&texts, i](const std::string& t) { texts[i].push_back(t); };
        parentChannels.push_back(ch);
        pair->parent->onRemoteTrack = [&seen, i](MediaKind kind, VideoRenderer* r) {
            if (kind == MediaKind::Video) seen[i] = r;
        };
        ASSERT_TRUE(pair->child->setLocalSource(camera->source()));
        ASSERT_TRUE(pair->child->setLocalSource(microphone->source()));
        pair->negotiate({true, true});
        mesh.push_back(std::move(pair));
    }
    ASSERT_TRUE(QTest::qWaitFor([&] {
        for (int i = 0; i < 3; ++i)
            if (!seen[i] || seen[i]->frameCount() < 5 || mesh[i]->childChannels.empty()) return false;
        return true;
    }, 30000)) << mesh[0]->error << mesh[1]->error << mesh[2]->error;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(seen[i]->frame().size(), QSize(320, 240)) << i;
        EXPECT_TRUE(mesh[i]->childChannels[0]->sendText("to parent " + std::to_string(i)));
    }
    EXPECT_GT(preview.frameCount(), 0u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !texts[0].empty() && !texts[1].empty() && !texts[2].empty(); }, 10000));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(texts[i], std::vector<std::string>{"to parent " + std::to_string(i)});

    // One participant leaves; the others go on.
    mesh[1].reset();
    const uint64_t f0 = seen[0]->frameCount(), f2 = seen[2]->frameCount();
    EXPECT_TRUE(QTest::qWaitFor([&] { return seen[0]->frameCount() > f0 + 5 && seen[2]->frameCount() > f2 + 5; }, 10000));
}

}  // namespace

namespace {

// The parent's offer decides the sections and codecs; the child's screen must reach it whatever
// else the offer holds, with every codec both sides have in the answer.
TEST(RtcLoopback, VideoReachesTheParentWhateverTheOfferHolds)
{
    const auto sendable = sendableVideoCodecs();
    ASSERT_FALSE(sendable.empty());
    const bool h264 = std::find(sendable.begin(), sendable.end(), "H264") != sendable.end();
    struct Case {
        const char* name;
        bool audioFirst;                        // a microphone offered sendrecv before the video
        std::vector<std::string> codecs;
        std::vector<std::string> answered;      // encoding names the answer must list
    };
    std::vector<Case> cases{
        {"audio and video", true, {"VP8", "AV1"}, {"VP8"}},
        {"two codecs", false, {"VP9", "VP8"}, {"VP9", "VP8"}},
    };
    if (h264) cases.push_back({"H.264 only", true, {"H264"}, {"H264"}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pair pair;
        if (c.audioFirst) {
            ASSERT_TRUE(pair.parent->setLocalSource(LocalSource::testAudio(330)));
            pair.parent->addTransceiver(MediaKind::Audio, Direction::SendRecv, {"OPUS"});
        }
        pair.parent->addTransceiver(MediaKind::Video, Direction::RecvOnly, c.codecs);
        auto ctl = pair.parent->createDataChannel("ctl");
        VideoRenderer* video = nullptr;
        pair.parent->onRemoteTrack = [&](MediaKind kind, VideoRenderer* r) {
            if (kind == MediaKind::Video) video = r;
        };
        ASSERT_TRUE(pair.child->setLocalSource(LocalSource::testVideo(320, 240, 30)));
        pair.negotiate({false, true});
        ASSERT_TRUE(QTest::qWaitFor([&] { return video && video->frameCount() >= 5; }, 20000)) << pair.error << pair.answer;
        EXPECT_EQ(video->frame().size(), QSize(320, 240));
        for (const auto& name : c.answered)
            EXPECT_NE(pair.answer.find(" " + name + "/90000"), std::string::npos) << name << "\n" << pair.answer;
        EXPECT_EQ(pair.answer.find("AV1"), std::string::npos);
    }
}

TEST(RtcLoopback, AnOfferWithoutASendableVideoCodecGetsNoAnswer)
{
    Pair pair;
    pair.parent->addTransceiver(MediaKind::Video, Direction::RecvOnly, {"AV1"});
    ASSERT_TRUE(pair.child->setLocalSource(LocalSource::testVideo(320, 240, 30)));
    pair.negotiate({false, true});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pair.error.empty(); }, 10000));
    EXPECT_NE(pair.error.find("no video codec"), std::string::npos) << pair.error;
    EXPECT_NE(pair.error.find("AV1"), std::string::npos) << pair.error;
}

// Closing says so on the media plane at once: the other side's channels close, and every
// peer connection gives its pipeline back.
TEST(RtcLoopback, ClosingEndsTheOtherSidesChannelsAndGivesThePipelineBack)
{
    for (int round = 0; round < 3; ++round) {
        Pair pair;
        pair.parent->addTransceiver(MediaKind::Video, Direction::RecvOnly, {"VP8"});
        auto ctl = pair.parent->createDataChannel("ctl");
        bool parentOpen = false, parentClosed = false;
        ctl->onOpen = [&] { parentOpen = true; };
        ctl->onClose = [&] { parentClosed = true; };
        VideoRenderer* video = nullptr;
        pair.parent->onRemoteTrack = [&](MediaKind kind, VideoRenderer* r) {
            if (kind == MediaKind::Video) video = r;
        };
        ASSERT_TRUE(pair.child->setLocalSource(LocalSource::testVideo(320, 240, 30)));
        pair.negotiate({false, true});
        ASSERT_TRUE(QTest::qWaitFor([&] { return parentOpen && video && video->frameCount() > 3 && !pair.childChannels.empty(); }, 20000))
            << pair.error;
        QElapsedTimer sinceClose;
        sinceClose.start();
        pair.child->close();
        pair.child.reset();
        ASSERT_TRUE(QTest::qWaitFor([&] { return parentClosed; }, 5000));
        EXPECT_LT(sinceClose.elapsed(), 1000);
        EXPECT_EQ(ctl->state(), ChannelState::Closed);
        pair.childChannels.clear();
        pair.parent.reset();
        EXPECT_TRUE(QTest::qWaitFor([&] { return liveWebrtcElements() == 0; }, 5000)) << round << ": " << liveWebrtcElements();
    }
}

// The other side's program vanishes mid-call (here: its pipeline stops without a word): the
// connection that hears nothing more reports "failed" once the silence lasts, where webrtcbin
// alone keeps saying "connected" for over a minute. While the other side's sound flows it stays
// connected, however long.
TEST(RtcLoopback, APeerThatHearsNothingMoreReportsFailed)
{
    Pair pair;
    PeerConfig config{{}, false};
    config.silenceFailMs = 3'000;
    pair.child = gstRtcFactory().createPeerConnection(config);
    std::vector<ConnectionState> states;
    pair.child->onConnectionState = [&](ConnectionState s) { states.push_back(s); };
    ASSERT_TRUE(pair.parent->setLocalSource(LocalSource::testAudio(330)));
    pair.parent->addTransceiver(MediaKind::Audio, Direction::SendRecv, {"OPUS"});
    int childAudio = 0;
    pair.child->onRemoteTrack = [&](MediaKind k, VideoRenderer*) { childAudio += k == MediaKind::Audio; };
    pair.negotiate({false, false});
    ASSERT_TRUE(QTest::qWaitFor([&] { return pair.child->connectionState() == ConnectionState::Connected && childAudio > 0; }, 20000))
        << pair.error;
    QTest::qWait(6'000);
    EXPECT_EQ(pair.child->connectionState(), ConnectionState::Connected);

    QElapsedTimer silent;
    silent.start();
    pair.parent->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return pair.child->connectionState() == ConnectionState::Failed; }, 20000));
    EXPECT_GE(silent.elapsed(), 2'500);
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back(), ConnectionState::Failed);
    pair.child->close();
}

// A call: both sides send audio and video; the child answers on the parent's sections with its
// camera and microphone (test stand-ins here, chosen before the answer), sees its own picture,
// and turns the camera off and back on without a new negotiation.
TEST(RtcLoopback, CallMediaFlowsBothWaysAndTheCameraTurnsOffWithoutRenegotiation)
{
    qputenv("WDN_TEST_SOURCES", "camera,microphone");
    Pair pair;
    ASSERT_TRUE(pair.parent->setLocalSource(LocalSource::testVideo(320, 240, 20)));
    ASSERT_TRUE(pair.parent->setLocalSource(LocalSource::testAudio(330)));
    pair.parent->addTransceiver(MediaKind::Audio, Direction::SendRecv, {"OPUS"});
    pair.parent->addTransceiver(MediaKind::Video, Direction::SendRecv, {"VP8"});
    auto state = pair.parent->createDataChannel("state");

    std::vector<VideoRenderer*> parentVideo, childVideo;
    int parentAudio = 0, childAudio = 0;
    pair.parent->onRemoteTrack = [&](MediaKind k, VideoRenderer* r) {
        if (k == MediaKind::Video) parentVideo.push_back(r);
        else ++parentAudio;
    };
    pair.child->onRemoteTrack = [&](MediaKind k, VideoRenderer* r) {
        if (k == MediaKind::Video) childVideo.push_back(r);
        else ++childAudio;
    };
    VideoRenderer preview;
    pair.child->setLocalPreview(&preview);
    ASSERT_TRUE(pair.child->setLocalSource(LocalSource::camera({}, 640, 480, 20)));
    ASSERT_TRUE(pair.child->setLocalSource(LocalSource::microphone()));
    pair.negotiate({true, true});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pair.answer.empty(); }, 10000)) << pair.error;
    EXPECT_NE(pair.answer.find("a=sendrecv"), std::string::npos);

    auto frames = [](const std::vector<VideoRenderer*>& v) { return v.empty() || !v[0] ? uint64_t(0) : v[0]->frameCount(); };
    ASSERT_TRUE(QTest::qWaitFor([&] { return frames(parentVideo) > 5 && frames(childVideo) > 5 && preview.frameCount() > 5; }, 20000))
        << pair.error << " parent " << frames(parentVideo) << " child " << frames(childVideo) << " preview " << preview.frameCount();
    EXPECT_EQ(parentVideo[0]->frame().size(), QSize(640, 480));
    EXPECT_EQ(childVideo[0]->frame().size(), QSize(320, 240));
    ASSERT_TRUE(QTest::qWaitFor([&] { return parentAudio >= 1 && childAudio >= 1; }, 10000));

    // Off: the parent's picture stops; on again: it moves again.
    pair.child->setTrackEnabled(MediaKind::Video, false);
    QTest::qWait(1000);  // what was already on its way
    const uint64_t stopped = frames(parentVideo);
    QTest::qWait(1000);
    EXPECT_LE(frames(parentVideo), stopped + 2);
    pair.child->setTrackEnabled(MediaKind::Video, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return frames(parentVideo) > stopped + 5; }, 10000));

    // A camera that cannot open leaves the sender as it was.
    qputenv("WDN_TEST_SOURCES", "nocamera");
    EXPECT_FALSE(pair.child->setLocalSource(LocalSource::camera()));
    qunsetenv("WDN_TEST_SOURCES");
    pair.child->close();
    pair.parent->close();
}

// The microphone turned on after the answer, in place of the silence the sender started with,
// as talk and camera do it: the parent hears the room (the daemon's 660 Hz tone, played by the
// parent on the daemon's speakers and recorded from their monitor), and the silence put back
// lets the microphone go. Twice each, as a source started mid-session could miss its start.
TEST(RtcLoopback, AMicrophoneTurnedOnAfterTheAnswerReachesTheParent)
{
    wdn::test::PulseDaemon pulse(660);
    if (!pulse.ready()) GTEST_SKIP() << "no PulseAudio: " << pulse.error().toStdString();
    QTemporaryDir recordings;
    ASSERT_TRUE(recordings.isValid());
    qunsetenv("WDN_TEST_SOURCES");
    struct Shape {
        const char* name;
        bool video;  // camera: the parent receives video and audio; talk: audio both ways
    };
    int take = 0;
    for (const Shape shape : {Shape{"camera", true}, Shape{"talk", false}, Shape{"camera", true}, Shape{"talk", false}}) {
        SCOPED_TRACE(shape.name);
        ++take;
        Pair pair;
        // The parent plays what it receives; the child plays nothing here.
        pair.parent = gstRtcFactory().createPeerConnection({{}, true});
        if (shape.video) {
            pair.parent->addTransceiver(MediaKind::Audio, Direction::RecvOnly, {"OPUS"});
            pair.parent->addTransceiver(MediaKind::Video, Direction::RecvOnly, {"VP8"});
        } else {
            ASSERT_TRUE(pair.parent->setLocalSource(LocalSource::testAudio(330)));
            pair.parent->addTransceiver(MediaKind::Audio, Direction::SendRecv, {"OPUS"});
        }
        auto channel = pair.parent->createDataChannel("state");
        int parentAudio = 0;
        pair.parent->onRemoteTrack = [&](MediaKind k, VideoRenderer*) { parentAudio += k == MediaKind::Audio; };
        pair.negotiate({true, shape.video});
        ASSERT_TRUE(QTest::qWaitFor([&] { return !pair.answer.empty(); }, 10000)) << pair.error;
        if (shape.video) {
            ASSERT_TRUE(pair.child->setLocalSource(LocalSource::camera("test:camera-1", 640, 480, 15)));
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return parentAudio >= 1; }, 15000)) << pair.error;
        EXPECT_EQ(pulse.recordingStreams(), 0);

        auto listen = [&](const QString& name) {
            const QString path = recordings.filePath(QStringLiteral("%1_%2_%3.wav").arg(shape.name).arg(take).arg(name));
            return pulse.listen(path, 1500).value_or(wdn::test::PulseDaemon::Measure{});
        };
        EXPECT_LT(listen("silence").rms, 0.005);

        ASSERT_TRUE(pair.child->setLocalSource(LocalSource::microphone()));
        pair.child->setTrackEnabled(MediaKind::Audio, true);
        EXPECT_TRUE(QTest::qWaitFor([&] { return pulse.recordingStreams() == 1; }, 5000)) << pulse.recordingStreams();
        // The test daemon's tone can pause for a second or two on a busy machine: listen again
        // while nothing is heard.
        wdn::test::PulseDaemon::Measure heard;
        for (int attempt = 0; attempt < 5 && heard.rms <= 0.01; ++attempt) heard = listen(QStringLiteral("room%1").arg(attempt));
        EXPECT_GT(heard.rms, 0.01) << "the parent hears nothing";
        EXPECT_NEAR(heard.frequencyHz, 660, 60);

        LocalSource silence;
        silence.kind = LocalSource::Kind::Silence;
        ASSERT_TRUE(pair.child->setLocalSource(silence));
        EXPECT_TRUE(QTest::qWaitFor([&] { return pulse.recordingStreams() == 0; }, 5000)) << pulse.recordingStreams();
        pair.child->close();
        pair.parent->close();
    }
}

// Audio only: the child sends its microphone and no camera; the video section still gets
// the parent's picture and the parent still gets the child's sound.
TEST(RtcLoopback, AnAudioOnlyAnswerStillCarriesTheMicrophoneAndThePicture)
{
    // The system's microphone: a private sound server's tone.
    wdn::test::PulseDaemon pulse;
    if (!pulse.ready()) GTEST_SKIP() << pulse.error().toStdString();
    Pair pair;
    ASSERT_TRUE(pair.parent->setLocalSource(LocalSource::testVideo(320, 240, 20)));
    ASSERT_TRUE(pair.parent->setLocalSource(LocalSource::testAudio(330)));
    // Video first, as the parents' app offers a call.
    pair.parent->addTransceiver(MediaKind::Video, Direction::SendRecv, {"VP8"});
    pair.parent->addTransceiver(MediaKind::Audio, Direction::SendRecv, {"OPUS"});
    auto state = pair.parent->createDataChannel("state");
    std::vector<VideoRenderer*> childVideo;
    int parentAudio = 0, parentVideo = 0;
    pair.parent->onRemoteTrack = [&](MediaKind k, VideoRenderer*) { ++(k == MediaKind::Video ? parentVideo : parentAudio); };
    pair.child->onRemoteTrack = [&](MediaKind k, VideoRenderer* r) {
        if (k == MediaKind::Video) childVideo.push_back(r);
    };
    // The microphone is chosen once the offer is in; no camera: its sender is off from the start.
    bool micOpened = false;
    pair.beforeAnswer = [&] {
        micOpened = pair.child->setLocalSource(LocalSource::microphone());
        pair.child->setTrackEnabled(MediaKind::Video, false);
    };
    pair.negotiate({true, true});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pair.answer.empty(); }, 10000)) << pair.error;
    EXPECT_TRUE(micOpened);
    EXPECT_TRUE(QTest::qWaitFor([&] { return parentAudio >= 1; }, 15000)) << pair.error;
    EXPECT_TRUE(QTest::qWaitFor([&] { return !childVideo.empty() && childVideo[0] && childVideo[0]->frameCount() > 5; }, 15000));
    pair.child->close();
    pair.parent->close();
}

}  // namespace

// Every RTP session of the process, found as its RTP bin makes a jitter buffer; from then on,
// one packet in lostOneIn of each stream is lost on its way into the session.
struct LossyRtpSessions {
    std::mutex mutex;
    std::vector<GObject*> sessions;  // internal RTP sessions, referenced
    std::vector<GstElement*> jitterBuffers;  // referenced
    std::vector<GstPad*> rtcpSinks;  // where each session hears reports, referenced
    static inline std::atomic<int> dropped{0};
    static inline std::atomic<int> lossPeriod{20};  // one packet in this many is lost  // the probes outlive this (pipelines close on their worker)
    // When above 0: the round trip (ms) every jitter buffer's retransmission requests give, as
    // one that measured a long one (a busy moment, a few seconds without a path) does.
    static inline std::atomic<guint> reportedRttMs{0};
    gulong hook = 0;
    guint signal = 0;

    explicit LossyRtpSessions(int lostOneIn = 20)
    {
        lossPeriod = lostOneIn;
        gst_init(nullptr, nullptr);
        GstElement* bin = gst_element_factory_make("rtpbin", nullptr);
        signal = g_signal_lookup("new-jitterbuffer", G_OBJECT_TYPE(bin));
        gst_object_unref(bin);
        hook = g_signal_add_emission_hook(signal, 0, &found, this, nullptr);
    }
    ~LossyRtpSessions()
    {
        g_signal_remove_emission_hook(signal, hook);
        for (GObject* s : sessions) g_object_unref(s);
        for (GstElement* j : jitterBuffers) gst_object_unref(j);
        for (GstPad* p : rtcpSinks) gst_object_unref(p);
    }
    static gboolean found(GSignalInvocationHint*, guint, const GValue* params, gpointer data)
    {
        auto* self = static_cast<LossyRtpSessions*>(data);
        GstElement* rtpbin = GST_ELEMENT(g_value_get_object(&params[0]));
        {
            std::lock_guard lock(self->mutex);
            self->jitterBuffers.push_back(GST_ELEMENT(gst_object_ref(g_value_get_object(&params[1]))));
        }
        // Before the peer connection's own probes (hooks run before handlers).
        GstPad* jitterSink = gst_element_get_static_pad(GST_ELEMENT(g_value_get_object(&params[1])), "sink");
        gst_pad_add_probe(jitterSink, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, &longRoundTrip, nullptr, nullptr);
        gst_object_unref(jitterSink);
        GstIterator* it = gst_bin_iterate_elements(GST_BIN(rtpbin));
        GValue item = G_VALUE_INIT;
        while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
            GstElement* e = GST_ELEMENT(g_value_get_object(&item));
            if (g_str_has_prefix(GST_OBJECT_NAME(e), "rtpsession")) {
                GObject* internal = nullptr;
                g_object_get(e, "internal-session", &internal, nullptr);
                std::lock_guard lock(self->mutex);
                if (std::find(self->sessions.begin(), self->sessions.end(), internal) != self->sessions.end()) {
                    g_object_unref(internal);
                } else {
                    self->sessions.push_back(internal);
                    GstPad* pad = gst_element_get_static_pad(e, "recv_rtp_sink");
                    gst_pad_add_probe(pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST), &lose, nullptr, nullptr);
                    gst_object_unref(pad);
                    self->rtcpSinks.push_back(gst_element_get_static_pad(e, "recv_rtcp_sink"));
                    // The strangers' reports end in the session: the streams after it never hear of them.
                    pad = gst_element_get_static_pad(e, "sync_src");
                    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &hideStrangers, nullptr, nullptr);
                    gst_object_unref(pad);
                }
            }
            g_value_reset(&item);
        }
        g_value_unset(&item);
        gst_iterator_free(it);
        return TRUE;
    }
    static bool lost(GstBuffer* buffer)
    {
        guint8 header[4] = {0, 0, 0, 0};
        if (gst_buffer_extract(buffer, 0, header, 4) < 4 || (header[2] << 8 | header[3]) % lossPeriod != 7 % lossPeriod) return false;
        ++dropped;
        return true;
    }
    static GstPadProbeReturn lose(GstPad*, GstPadProbeInfo* info, gpointer)
    {
        if (info->type & GST_PAD_PROBE_TYPE_BUFFER) return lost(GST_PAD_PROBE_INFO_BUFFER(info)) ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
        GstBufferList* list = gst_buffer_list_make_writable(GST_PAD_PROBE_INFO_BUFFER_LIST(info));
        GST_PAD_PROBE_INFO_DATA(info) = list;
        for (guint i = gst_buffer_list_length(list); i-- > 0;)
            if (lost(gst_buffer_list_get(list, i))) gst_buffer_list_remove(list, i, 1);
        return GST_PAD_PROBE_OK;
    }
    static GstPadProbeReturn longRoundTrip(GstPad*, GstPadProbeInfo* info, gpointer)
    {
        GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
        if (!reportedRttMs || !gst_event_has_name(event, "GstRTPRetransmissionRequest")) return GST_PAD_PROBE_OK;
        GstEvent* changed = gst_event_copy(event);
        gst_structure_set(gst_event_writable_structure(changed), "avg-rtt", G_TYPE_UINT, reportedRttMs.load(), nullptr);
        gst_event_unref(event);
        GST_PAD_PROBE_INFO_DATA(info) = changed;
        return GST_PAD_PROBE_OK;
    }
    static constexpr guint32 kStrangers = 0x5e000000;  // SSRCs of the streams made up below
    static GstPadProbeReturn hideStrangers(GstPad*, GstPadProbeInfo* info, gpointer)
    {
        guint8 header[8] = {};
        if (gst_buffer_extract(GST_PAD_PROBE_INFO_BUFFER(info), 0, header, 8) < 8) return GST_PAD_PROBE_OK;
        return (GST_READ_UINT32_BE(header + 4) & 0xff000000) == kStrangers ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
    }
    // Reports from streams never heard before, each saying goodbye at once (so the sessions'
    // tables stay small), into every session found so far, until stop.
    void reportsFromNewStreams(const std::atomic<bool>& stop)
    {
        for (guint32 n = 0; !stop; ++n) {
            std::vector<GstPad*> sinks;
            {
                std::lock_guard lock(mutex);
                for (GstPad* p : rtcpSinks) sinks.push_back(GST_PAD(gst_object_ref(p)));
            }
            for (GstPad* sink : sinks) {
                const guint32 ssrc = kStrangers | (n & 0xffffff);
                GstBuffer* buffer = gst_rtcp_buffer_new(1400);
                GstRTCPBuffer rtcp = GST_RTCP_BUFFER_INIT;
                gst_rtcp_buffer_map(buffer, GST_MAP_READWRITE, &rtcp);
                GstRTCPPacket packet;
                gst_rtcp_buffer_add_packet(&rtcp, GST_RTCP_TYPE_RR, &packet);
                gst_rtcp_packet_rr_set_ssrc(&packet, ssrc);
                gst_rtcp_buffer_add_packet(&rtcp, GST_RTCP_TYPE_BYE, &packet);
                gst_rtcp_packet_bye_add_ssrc(&packet, ssrc);
                gst_rtcp_buffer_unmap(&rtcp);
                gst_pad_chain(sink, buffer);
                gst_object_unref(sink);
            }
            if (sinks.empty()) std::this_thread::yield();
        }
    }
    uint64_t retransmitted()
    {
        uint64_t sum = 0;
        std::lock_guard lock(mutex);
        for (GstElement* j : jitterBuffers) {
            GstStructure* stats = nullptr;
            g_object_get(j, "stats", &stats, nullptr);
            guint64 value = 0;
            if (stats && gst_structure_get_uint64(stats, "rtx-success-count", &value)) sum += value;
            if (stats) gst_structure_free(stats);
        }
        return sum;
    }
    // Per jitter buffer of a stream heard (an RTP bin makes some for streams it only has reports
    // of), the packets that came back when asked for.
    std::map<const void*, uint64_t> retransmittedEach()
    {
        std::map<const void*, uint64_t> out;
        std::lock_guard lock(mutex);
        for (GstElement* j : jitterBuffers) {
            GstStructure* stats = nullptr;
            g_object_get(j, "stats", &stats, nullptr);
            guint64 pushed = 0, value = 0;
            if (stats) gst_structure_get(stats, "num-pushed", G_TYPE_UINT64, &pushed, "rtx-success-count", G_TYPE_UINT64, &value, nullptr);
            if (stats) gst_structure_free(stats);
            if (pushed > 0) out[j] = value;
        }
        return out;
    }
    // Per RTP session (each sends one stream here), the retransmission requests it received.
    std::map<const void*, uint64_t> requestsHeardEach()
    {
        std::map<const void*, uint64_t> out;
        std::lock_guard lock(mutex);
        for (GObject* session : sessions) {
            GstStructure* stats = nullptr;
            g_object_get(session, "stats", &stats, nullptr);
            guint value = 0;
            if (stats) gst_structure_get_uint(stats, "recv-nack-count", &value);
            if (stats) gst_structure_free(stats);
            out[session] = value;
        }
        return out;
    }
    guint total(const char* field)
    {
        guint sum = 0;
        std::lock_guard lock(mutex);
        for (GObject* s : sessions) {
            GstStructure* stats = nullptr;
            g_object_get(s, "stats", &stats, nullptr);
            guint value = 0;
            if (stats && gst_structure_get_uint(stats, field, &value)) sum += value;
            if (stats) gst_structure_free(stats);
        }
        return sum;
    }
};

// The child's video to the parent, who only receives (and opens a channel, as sessions do).
struct VideoToTheParent {
    Pair pair;
    std::shared_ptr<DataChannel> ctl;
    VideoRenderer* parentVideo = nullptr;

    VideoToTheParent()
    {
        pair.parent->addTransceiver(MediaKind::Video, Direction::RecvOnly, {"VP8"});
        ctl = pair.parent->createDataChannel("ctl");
        pair.parent->onRemoteTrack = [this](MediaKind kind, VideoRenderer* r) {
            if (kind == MediaKind::Video) parentVideo = r;
        };
    }
};

// The RTP session never holds a retransmission request: its report round lets go of its lock
// for every stream with requests pending, and a stream heard meanwhile (the retransmission
// stream answering, a new camera) changes its table under the walk. Over a lossy link the
// requests still reach the sender and the lost packets come back.
TEST(RtcLoopback, RetransmissionRequestsGoOutWithoutTheRtpSessionHoldingThem)
{
    LossyRtpSessions lossy;
    VideoToTheParent call;
    Pair& pair = call.pair;
    VideoRenderer*& parentVideo = call.parentVideo;
    ASSERT_TRUE(pair.child->setLocalSource(LocalSource::testVideo(640, 480, 30)));
    pair.negotiate({false, true});
    ASSERT_TRUE(QTest::qWaitFor([&] { return parentVideo && parentVideo->frameCount() >= 10; }, 20000)) << pair.error;
    ASSERT_NE(pair.answer.find("nack"), std::string::npos) << pair.answer;
    ASSERT_TRUE(QTest::qWaitFor([&] { return lossy.retransmitted() >= 10; }, 20000))
        << "dropped " << lossy.dropped << ", came back " << lossy.retransmitted() << ", asked by a session " << lossy.total("sent-nack-count");
    EXPECT_EQ(lossy.total("sent-nack-count"), 0u);
    const uint64_t frames = parentVideo->frameCount();
    EXPECT_TRUE(QTest::qWaitFor([&] { return parentVideo->frameCount() > frames + 10; }, 10000));
}

// A stream heard for the first time (a member's camera or retransmission stream, reports from a
// stream not heard yet) changes the RTP session's table of streams; its report round must never
// walk that table with its lock let go, as it did for each stream with retransmissions pending.
// Over a lossy link, reports from ever new streams keep coming from the sessions' start until a
// few seconds after the first lost packets came back: no GLib critical, and lost packets still
// come back.
TEST(RtcLoopback, StreamsHeardWhileTheRtpSessionReportsMeetNoReportRound)
{
    LossyRtpSessions lossy(3);
    VideoToTheParent call;
    std::atomic<bool> stop{false};
    std::thread strangers([&] { lossy.reportsFromNewStreams(stop); });
    Pair& pair = call.pair;
    EXPECT_TRUE(pair.child->setLocalSource(LocalSource::testVideo(640, 480, 30)));
    pair.negotiate({false, true});
    const bool came = QTest::qWaitFor([&] { return call.parentVideo && lossy.retransmitted() >= 3; }, 20000);
    const uint64_t before = lossy.retransmitted();
    if (came) QTest::qWait(4000);
    stop = true;
    strangers.join();
    ASSERT_TRUE(came) << pair.error;
    EXPECT_GT(lossy.retransmitted(), before);
    pair.child->close();
    pair.parent->close();
}

namespace {

// The child and one member of a group call: the child offers, as it does to everyone already in
// a call it joins, and both send video.
struct ChildOffers {
    std::unique_ptr<PeerConnection> child = gstRtcFactory().createPeerConnection({{}, false});
    std::unique_ptr<PeerConnection> member = gstRtcFactory().createPeerConnection({{}, false});
    VideoRenderer* atChild = nullptr;
    VideoRenderer* atMember = nullptr;
    std::string error;

    void connect()
    {
        child->onRemoteTrack = [this](MediaKind kind, VideoRenderer* r) {
            if (kind == MediaKind::Video) atChild = r;
        };
        member->onRemoteTrack = [this](MediaKind kind, VideoRenderer* r) {
            if (kind == MediaKind::Video) atMember = r;
        };
        child->onIceCandidate = [this](const IceCandidate& c) { member->addIceCandidate(c); };
        member->onIceCandidate = [this](const IceCandidate& c) { child->addIceCandidate(c); };
        if (!child->setLocalSource(LocalSource::testVideo(320, 240, 15)) || !member->setLocalSource(LocalSource::testVideo(320, 240, 15)))
            error = "no test video";
        child->addTransceiver(MediaKind::Video, Direction::SendRecv, {"VP8"});
        child->createOffer([this](std::optional<std::string> offer, std::string err) {
            if (!offer) return void(error = "offer: " + err);
            child->setLocalDescription(SdpType::Offer, *offer, [this](bool ok, std::string err) {
                if (!ok) error = "local offer: " + err;
            });
            member->setRemoteDescription(SdpType::Offer, *offer, [this](bool ok, std::string err) {
                if (!ok) return void(error = "remote offer: " + err);
                member->createAnswer({false, true}, [this](std::optional<std::string> answer, std::string err) {
                    if (!answer) return void(error = "answer: " + err);
                    member->setLocalDescription(SdpType::Answer, *answer, [this](bool ok, std::string err) {
                        if (!ok) error = "local answer: " + err;
                    });
                    child->setRemoteDescription(SdpType::Answer, *answer, [this](bool ok, std::string err) {
                        if (!ok) error = "remote answer: " + err;
                    });
                });
            });
        });
    }
    bool pictures(uint64_t frames) const
    {
        return atChild && atMember && atChild->frameCount() >= frames && atMember->frameCount() >= frames;
    }
};

// Per stream, what was counted since before.
using Counts = std::map<const void*, uint64_t>;

std::string comeBackText(const Counts& before, const Counts& now)
{
    std::string out;
    for (const auto& [stream, count] : now) out += std::to_string(count - (before.count(stream) ? before.at(stream) : 0)) + " ";
    return out;
}

bool everyStreamCameBack(const Counts& before, const Counts& now, size_t streams, uint64_t atLeast)
{
    if (now.size() != streams) return false;
    for (const auto& [stream, count] : now)
        if (count - (before.count(stream) ? before.at(stream) : 0) < atLeast) return false;
    return true;
}

}  // namespace

// In a group call every stream of every connection has its lost packets asked for, whoever
// offered: retransmission requests are decided per stream. And a jitter buffer whose round trip
// estimate leaves a request no time before its report goes out still asks: dropped, the request
// would bring no retransmission to lower the estimate, and the stream's requests stayed off for
// good (seen with browsers after a cut or a busy moment: no request to one member for a whole
// call while the others had a hundred).
TEST(RtcLoopback, EveryStreamOfAGroupCallHasItsLostPacketsAskedFor)
{
    LossyRtpSessions lossy;
    std::vector<std::unique_ptr<ChildOffers>> members;
    for (int i = 0; i < 3; ++i) {
        members.push_back(std::make_unique<ChildOffers>());
        members.back()->connect();
    }
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return std::all_of(members.begin(), members.end(), [](const auto& m) { return m->pictures(10); });
    }, 30'000)) << members[0]->error << members[1]->error << members[2]->error;
    // Each side's session sends one video stream and hears the requests for it.
    const size_t streams = 2 * members.size();
    auto asked = lossy.requestsHeardEach();
    auto back = lossy.retransmittedEach();
    const bool normal = QTest::qWaitFor([&] { return everyStreamCameBack(asked, lossy.requestsHeardEach(), streams, 3); }, 20'000);
    std::printf("requests per stream: %s; packets that came back per stream: %s\n", comeBackText(asked, lossy.requestsHeardEach()).c_str(),
                comeBackText(back, lossy.retransmittedEach()).c_str());
    EXPECT_TRUE(normal);

    LossyRtpSessions::reportedRttMs = 400;
    asked = lossy.requestsHeardEach();
    back = lossy.retransmittedEach();
    const bool longRoundTrip = QTest::qWaitFor([&] { return everyStreamCameBack(asked, lossy.requestsHeardEach(), streams, 3); }, 20'000);
    std::printf("with a round trip estimate of 400 ms: requests per stream: %s; packets that came back per stream: %s\n",
                comeBackText(asked, lossy.requestsHeardEach()).c_str(), comeBackText(back, lossy.retransmittedEach()).c_str());
    LossyRtpSessions::reportedRttMs = 0;
    EXPECT_TRUE(longRoundTrip);
    for (auto& m : members) {
        m->child->close();
        m->member->close();
    }
}

namespace {

// Whether a warning with this text has been logged since the watch began; Qt's own handler
// still prints every message.
class WarningWatch {
public:
    explicit WarningWatch(const char* text)
    {
        s_text = text;
        s_seen = false;
        s_previous = qInstallMessageHandler(&handle);
    }
    ~WarningWatch() { qInstallMessageHandler(s_previous); }
    bool seen() const { return s_seen; }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (type == QtWarningMsg && message.contains(QLatin1String(s_text))) s_seen = true;
        s_previous(type, context, message);
    }
    static inline const char* s_text = nullptr;
    static inline std::atomic<bool> s_seen{false};
    static inline QtMessageHandler s_previous = nullptr;
};

}  // namespace

// A received picture stream whose player cannot be made (here: no converter) is not played, and
// the elements made for it go with the connection, the picture sink holding the stream's
// context among them. They never joined the pipeline: every element made is followed instead.
TEST(RtcLoopback, APlayerThatCannotBeMadeLeavesNoElementBehind)
{
    gst_init(nullptr, nullptr);
    auto& census = test::ElementCensus::instance();
    census.watch(true);
    {
        VideoToTheParent call;
        Pair& pair = call.pair;
        // The child's converters are made with its source; the parent's player is made later.
        ASSERT_TRUE(pair.child->setLocalSource(LocalSource::testVideo(320, 240, 30)));
        test::HiddenFeature missing("videoconvert");
        ASSERT_TRUE(missing.hidden());
        WarningWatch watch("GStreamer element videoconvert is missing");
        pair.negotiate({false, true});
        ASSERT_TRUE(QTest::qWaitFor([&] { return watch.seen(); }, 20000)) << pair.error;
        EXPECT_EQ(call.parentVideo, nullptr);
        EXPECT_TRUE(census.madeOne("appsink"));  // the parent's picture sink, made before the converter was missed
        pair.child->close();
        pair.parent->close();
        pair.child.reset();
        pair.parent.reset();
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return census.alive().empty(); }, 5000)) << ::testing::PrintToString(census.alive());
    census.watch(false);
}
