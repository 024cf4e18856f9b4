// The call session over the adapter's fake and a scripted socket, in virtual time.
#include "call/call_session.h"
#include "call/call_texts.h"

#include "remote_fixture.h"

#include "wdn/i18n.h"

namespace wdn::ui::test {
namespace {

using rtc::LocalSource;
using rtc::MediaKind;

class CallFixture : public ::testing::Test {
public:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        setCoreLanguage("en");
        env.rtc = &rtc;
        env.clock = &vt;
        env.timers = &vt;
        env.sockets = [this] {
            sockets.push_back(std::make_shared<SocketState>());
            return std::make_unique<FakeSocket>(sockets.back());
        };
        env.micAccess = [this](std::function<void(bool)> done) {
            ++micAsks;
            if (holdMic) pendingMic = std::move(done);
            else done(micGranted);
        };
        env.debugPrint = [this](const QString& t) { printed.push_back(t); };
        make();
    }

    void TearDown() override
    {
        call.reset();
        settle();
    }

    void make()
    {
        call = std::make_unique<CallSession>(offerPath(), env);
        QObject::connect(call.get(), &CallSession::changed, [this] { ++notifications; });
    }

    QString offerPath() const { return dir.filePath("call.json"); }

    Json offerJson(const std::string& sid, int64_t ageMs = 0, std::optional<bool> incoming = true, Json video = Json()) const
    {
        Json o{{"sid", sid}, {"token", "tok-" + sid}, {"url", "ws://127.0.0.1:9/v1/rc/ws"}, {"by", "Mum@example.org"},
               {"ice", Json::array()}, {"kind", "call"}};
        if (!video.is_null()) o["video"] = video;
        if (incoming) o["incoming"] = *incoming;
        o["at"] = formatUtcIso(vt.now().addMSecs(-ageMs));
        return o;
    }

    void writeOffer(const Json& offer)
    {
        QFile f(offerPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray::fromStdString(json::dump(offer)));
    }

    // The answer of tryStart, none while it waits.
    std::optional<bool> start(std::optional<QDateTime> since = std::nullopt, std::optional<bool> withVideo = std::nullopt)
    {
        auto result = std::make_shared<std::optional<bool>>();
        call->tryStart(since, withVideo, [result](bool ok) { *result = ok; });
        settle();
        lastStart = result;
        return *result;
    }

    SocketState& socket() { return *sockets.back(); }

    void connectSocket() { test::connectSocket(socket()); }

    rtc::FakePeerConnection* peer() { return rtc.last(); }

    void parentSays(const Json& frame) { relayFrame(socket(), frame); }

    void parentOffer()
    {
        parentSays(Json{{"op", "signal"}, {"data", Json{{"sdp", Json{{"type", "offer"}, {"sdp", "v=0\r\nparent\r\n"}}}}}});
    }

    // Ring answered, socket up, the parent's offer answered, media opened.
    rtc::FakePeerConnection* inCall(std::optional<bool> withVideo = std::nullopt, Json video = Json())
    {
        writeOffer(offerJson("c1", 0, true, video));
        start(std::nullopt, withVideo);
        connectSocket();
        EXPECT_TRUE(lastStart && *lastStart && **lastStart);
        parentOffer();
        return peer();
    }

    std::vector<Json> sentOps(const std::string& op) const
    {
        std::vector<Json> out;
        for (const auto& s : sockets)
            for (const auto& f : s->sent)
                if (f.value("op", "") == op) out.push_back(f);
        return out;
    }

    QTemporaryDir dir;
    rtc::FakeRtcFactory rtc;
    VirtualTime vt;
    CallEnv env;
    std::vector<std::shared_ptr<SocketState>> sockets;
    std::vector<QString> printed;
    bool holdMic = false;
    bool micGranted = true;
    int micAsks = 0;
    std::function<void(bool)> pendingMic;
    std::unique_ptr<CallSession> call;
    int notifications = 0;
    std::shared_ptr<std::optional<bool>> lastStart;
};

TEST_F(CallFixture, AnOfferCountsUnderTwoWholeMinutesAndNotWhenUnreadable)
{
    struct Case {
        int64_t ageMs;
        bool taken;
    };
    for (const Case c : {Case{119'000, true}, Case{120'000, false}, Case{-300'000, true}}) {
        make();
        writeOffer(offerJson("s" + std::to_string(c.ageMs), c.ageMs));
        call->tryStart(std::nullopt, std::nullopt, [](bool) {});
        EXPECT_EQ(call->offer().has_value(), c.taken) << c.ageMs;
        EXPECT_EQ(sockets.size(), c.taken ? 1u : 0u) << c.ageMs;
        call.reset();
        sockets.clear();
    }
    make();
    QFile::remove(offerPath());
    EXPECT_EQ(start(), false);  // no file
    QFile f(offerPath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("{not json");
    f.close();
    EXPECT_EQ(start(), false);
    ASSERT_FALSE(printed.empty());
    EXPECT_TRUE(printed.back().startsWith("call: "));
}

TEST_F(CallFixture, WhileDiallingOnlyTheAnswerToTheDialIsTaken)
{
    const QDateTime dialStart = vt.now();
    struct Case {
        int64_t atBeforeDialMs;
        std::optional<bool> incoming;
        bool taken;
    };
    for (const Case c : {Case{500, std::nullopt, true}, Case{1'500, std::nullopt, false}, Case{0, true, false},
                         Case{-2'000, false, true}}) {
        make();
        writeOffer(offerJson("d", c.atBeforeDialMs, c.incoming));
        call->tryStart(dialStart, std::nullopt, [](bool) {});
        EXPECT_EQ(call->offer().has_value(), c.taken) << c.atBeforeDialMs;
        call.reset();
    }
}

TEST_F(CallFixture, VideoFollowsTheOfferAndTheAnswerChoice)
{
    struct Case {
        Json video;
        std::optional<bool> withVideo;
        bool expected;
    };
    for (const Case& c : {Case{Json(), std::nullopt, true}, Case{"no", std::nullopt, true}, Case{false, std::nullopt, false},
                          Case{true, false, false}, Case{Json(), true, true}}) {
        make();
        writeOffer(offerJson("v", 0, true, c.video));
        call->tryStart(std::nullopt, c.withVideo, [](bool) {});
        EXPECT_EQ(call->video(), c.expected) << c.video.dump();
        call.reset();
    }
}

TEST_F(CallFixture, TheParentsOfferIsAnsweredAndTheDevicesOpenAfterwards)
{
    rtc.failingSources.clear();
    writeOffer(offerJson("c1"));
    start();
    EXPECT_EQ(socket().url.query(), "token=tok-c1");
    EXPECT_FALSE(lastStart->has_value());  // waits for the socket
    connectSocket();
    ASSERT_TRUE(lastStart->has_value() && **lastStart);
    ASSERT_TRUE(peer());
    // Candidates before the offer wait for it.
    parentSays(Json{{"op", "signal"}, {"data", Json{{"ice", Json{{"candidate", "candidate:1"}, {"sdpMid", "0"}, {"sdpMLineIndex", 0}}}}}});
    EXPECT_TRUE(peer()->addedCandidates.empty());
    peer()->answerSdp = "v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96 45\r\na=rtpmap:96 VP8/90000\r\na=rtpmap:45 AV1/90000\r\n";
    parentOffer();
    ASSERT_EQ(peer()->answers.size(), 1u);
    EXPECT_TRUE(peer()->answers[0].sendAudio && peer()->answers[0].sendVideo);
    ASSERT_EQ(peer()->addedCandidates.size(), 1u);
    const auto answers = sentOps("signal");
    ASSERT_FALSE(answers.empty());
    const std::string sent = answers.back()["data"]["sdp"]["sdp"];
    EXPECT_EQ(sent.find("AV1"), std::string::npos);
    // Microphone, then the camera at 640 x 480, 20 frames a second.
    ASSERT_EQ(peer()->sources.size(), 2u);
    EXPECT_EQ(peer()->sources[0].kind, LocalSource::Kind::Microphone);
    EXPECT_EQ(peer()->sources[1].kind, LocalSource::Kind::Camera);
    EXPECT_EQ(std::tuple(peer()->sources[1].width, peer()->sources[1].height, peer()->sources[1].frameRate), std::tuple(640, 480, 20));
    EXPECT_EQ(peer()->preview, call->localRenderer());
    EXPECT_FALSE(call->error());

    // The parent's channel: the state goes out at once; the parent's camera state comes in.
    auto channel = peer()->emitDataChannel("state");
    ASSERT_EQ(channel->sentTexts.size(), 1u);
    EXPECT_EQ(channel->sentTexts[0], R"({"video":true,"mic":true})");
    const int before = notifications;
    channel->receiveText(R"({"video":"no"})");
    EXPECT_TRUE(call->remoteCamOn());
    EXPECT_EQ(notifications, before + 1);
    channel->receiveText(R"({"video":false,"x":1})");
    EXPECT_FALSE(call->remoteCamOn());
    channel->receiveText("not json");
    EXPECT_EQ(notifications, before + 2);

    // The parent's picture reaches the page's renderer.
    rtc::VideoRenderer* remote = peer()->emitRemoteTrack(MediaKind::Video);
    EXPECT_TRUE(call->remoteVideo());
    QImage red(8, 8, QImage::Format_RGB32);
    red.fill(Qt::red);
    remote->present(red);
    EXPECT_EQ(call->remoteRenderer()->frame(), red);
    peer()->emitConnectionState(rtc::ConnectionState::Connected);
    EXPECT_TRUE(call->connected());

    // Microphone and camera off and on: the tracks and the state message follow.
    call->setMic(false);
    call->setCam(false);
    EXPECT_FALSE(peer()->trackEnabled[MediaKind::Audio]);
    EXPECT_FALSE(peer()->trackEnabled[MediaKind::Video]);
    EXPECT_EQ(channel->sentTexts.back(), R"({"video":false,"mic":false})");
    call->setCam(true);
    EXPECT_TRUE(peer()->trackEnabled[MediaKind::Video]);

    // The relay's end: stopped without an "end" back.
    parentSays(Json{{"op", "end"}, {"reason", "hangup"}});
    EXPECT_TRUE(call->ended());
    EXPECT_FALSE(call->connected());
    EXPECT_FALSE(call->offer());
    EXPECT_TRUE(sentOps("end").empty());
    EXPECT_TRUE(call->remoteRenderer()->frame().isNull());
    vt.advance(CallSession::kSocketCloseWaitMs);
    settle();
    EXPECT_TRUE(rtc.peers.empty());
    EXPECT_EQ(sockets.back()->socket, nullptr);
}

TEST_F(CallFixture, TheRelaysEndIsNotAnsweredEvenWhenTheEndedCallIsDisposedAtOnce)
{
    // The call page closes and disposes the call as soon as it hears that the call ended.
    QObject::connect(call.get(), &CallSession::changed, [this] {
        if (call->ended()) call->dispose();
    });
    inCall();
    parentSays(Json{{"op", "end"}, {"reason", "hangup"}});
    EXPECT_TRUE(call->ended());
    vt.advance(CallSession::kSocketCloseWaitMs);
    settle();
    EXPECT_TRUE(sentOps("end").empty());
    EXPECT_TRUE(rtc.peers.empty());
}

TEST_F(CallFixture, ABusyCameraFallsBackToSoundAloneAndNoDeviceLeavesTheCallReceiveOnly)
{
    rtc.failingSources = {LocalSource::Kind::Camera};
    inCall();
    EXPECT_FALSE(call->camOn());
    EXPECT_TRUE(call->sendingAudio());
    EXPECT_FALSE(call->sendingVideo());
    EXPECT_EQ(call->stateMessage(), (Json{{"video", false}, {"mic", true}}));
    EXPECT_FALSE(call->error());
    ASSERT_FALSE(printed.empty());
    EXPECT_TRUE(printed.back().startsWith("call media: "));

    call.reset();
    make();
    rtc.failingSources = {LocalSource::Kind::Camera, LocalSource::Kind::Microphone};
    auto* p = inCall();
    p->emitConnectionState(rtc::ConnectionState::Connected);
    EXPECT_EQ(call->error(), callText("noMedia"));
    EXPECT_TRUE(call->connected());
    EXPECT_TRUE(call->offer());
    EXPECT_TRUE(p->sources.empty());
}

TEST_F(CallFixture, AnsweringWithAudioOnlyNeverOpensTheCamera)
{
    auto* p = inCall(false);
    ASSERT_EQ(p->sources.size(), 1u);
    EXPECT_EQ(p->sources[0].kind, LocalSource::Kind::Microphone);
    EXPECT_FALSE(call->video());
    EXPECT_TRUE(call->camOn());
    EXPECT_EQ(call->stateMessage(), (Json{{"video", false}, {"mic", true}}));
    EXPECT_EQ(p->preview, nullptr);
}

TEST_F(CallFixture, AHangUpWhileTheMicrophoneIsAskedForOpensNothing)
{
    holdMic = true;
    auto* p = inCall();
    ASSERT_TRUE(pendingMic);
    call->stop();
    EXPECT_EQ(p->closeCount, 1);
    pendingMic(true);
    settle();
    EXPECT_TRUE(p->sources.empty());
    EXPECT_EQ(sentOps("end").size(), 1u);
    vt.advance(CallSession::kSocketCloseWaitMs);
    settle();
    EXPECT_TRUE(rtc.peers.empty());
}

TEST_F(CallFixture, AFailedSetUpKeepsNothingAndReportsFailure)
{
    writeOffer(offerJson("c1"));
    start();
    socket().socket->onError("connection refused: ws://127.0.0.1:9/v1/rc/ws?token=tok-c1");
    settle();
    ASSERT_TRUE(lastStart->has_value());
    EXPECT_FALSE(**lastStart);
    // The session token never reaches a printed error.
    for (const auto& p : printed) EXPECT_FALSE(p.contains("tok-c1")) << p.toStdString();
    EXPECT_FALSE(call->offer());
    EXPECT_FALSE(call->hasSocket());
    EXPECT_FALSE(call->ended());
    EXPECT_TRUE(printed.back().startsWith("call: "));
    // A later answer starts afresh rather than reporting a call that never began.
    writeOffer(offerJson("c2"));
    start();
    EXPECT_EQ(sockets.size(), 2u);
    EXPECT_FALSE(lastStart->has_value());

    // A hang-up while the socket connects ends the start as failed.
    call->stop();
    ASSERT_TRUE(lastStart->has_value());
    EXPECT_FALSE(**lastStart);
    EXPECT_TRUE(rtc.peers.empty());
}

TEST_F(CallFixture, StopSendsOneEndClosesThePeerFirstAndWaitsForTheSocketAtMostTwoSeconds)
{
    auto* p = inCall();
    socket().answerClose = false;
    bool peerClosedBeforeSocket = false;
    socket().beforeClose = [&] { peerClosedBeforeSocket = p->closeCount == 1; };
    bool done = false;
    call->stop(true, [&] { done = true; });
    call->stop();
    settle();
    EXPECT_TRUE(peerClosedBeforeSocket);
    EXPECT_EQ(sentOps("end").size(), 1u);
    EXPECT_FALSE(done);
    vt.advance(CallSession::kSocketCloseWaitMs);
    settle();
    EXPECT_TRUE(done);
    EXPECT_EQ(sockets.back()->socket, nullptr);
    EXPECT_TRUE(rtc.peers.empty());
}

TEST_F(CallFixture, SocketLossOrAFailedConnectionEndsTheCall)
{
    auto* p = inCall();
    p->emitConnectionState(rtc::ConnectionState::Failed);
    EXPECT_TRUE(call->ended());
    settle();
    make();
    inCall();
    socket().connected = false;
    socket().socket->onClosed(1006, "gone");
    EXPECT_TRUE(call->ended());
}

TEST_F(CallFixture, DeclineSendsExactlyOneEndAndLeavesNoSocketEvenWhenTheModelGoes)
{
    writeOffer(offerJson("r1"));
    bool done = false;
    call->decline([&] { done = true; });
    call.reset();  // the page closes at once
    ASSERT_EQ(sockets.size(), 1u);
    EXPECT_EQ(sockets[0]->url.query(), "token=tok-r1");
    sockets[0]->connected = true;
    sockets[0]->socket->onConnected();
    vt.advance(CallSession::kDeclineLingerMs);
    settle();
    vt.advance(CallSession::kSocketCloseWaitMs);
    settle();
    EXPECT_TRUE(done);
    EXPECT_EQ(sentOps("end").size(), 1u);
    EXPECT_EQ(sockets[0]->socket, nullptr);

    // A relay that does not answer within 8 s: printed, nothing left.
    make();
    call->decline();
    vt.advance(CallSession::kDeclineConnectMs);
    settle();
    EXPECT_EQ(sockets.back()->socket, nullptr);
    EXPECT_TRUE(printed.back().startsWith("call decline: "));
}

}  // namespace
}  // namespace wdn::ui::test
