// The talk session over the adapter's fake in virtual time: offers, the answer, the parent's
// frames to the speaker guard (exact command lines, reads and writes in order), the child's
// microphone and every stop path.
#include "talk/talk_session.h"

#include "parent_session_fixture.h"

#include <QUrlQuery>

using namespace wdn;
using namespace wdn::ui;
using namespace wdn::ui::test;

namespace {

class TalkFixture : public ParentSessionFixture<TalkSession> {
public:
    QString offerName() const override { return "talk.json"; }

    int sourcesOf(rtc::FakePeerConnection* peer, rtc::LocalSource::Kind kind) const
    {
        int n = 0;
        for (const auto& s : peer->sources) n += s.kind == kind;
        return n;
    }
};

TEST_F(TalkFixture, TakesAFreshOfferAndAnswersWithAudio)
{
    auto* peer = connect("s1");
    ASSERT_TRUE(peer);
    ASSERT_TRUE(model->offer());
    EXPECT_EQ(model->offer()->by, "Mẹ");
    EXPECT_FALSE(model->connected());
    EXPECT_EQ(QUrlQuery(socket().url).toString(), "token=tok-s1");
    EXPECT_TRUE(peer->config.playRemoteAudio);
    peer->answerSdp = "v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 45\r\na=rtpmap:45 AV1/90000\r\n";
    relay(Json{{"op", "signal"}, {"data", {{"sdp", {{"type", "offer"}, {"sdp", "v=0\r\nm=audio 9 X 111\r\n"}}}}}});
    ASSERT_EQ(peer->answers.size(), 1u);
    EXPECT_TRUE(peer->answers[0].sendAudio);
    EXPECT_FALSE(peer->answers[0].sendVideo);
    // The talk answer goes out unedited, and no device of the child is opened for it.
    ASSERT_EQ(peer->localDescriptions.size(), 1u);
    EXPECT_EQ(peer->localDescriptions[0].second, peer->answerSdp);
    EXPECT_TRUE(peer->sources.empty());
    ASSERT_FALSE(socket().sent.empty());
    EXPECT_EQ(socket().sent.back(),
              (Json{{"t", "rc"}, {"op", "signal"}, {"data", {{"sdp", {{"type", "answer"}, {"sdp", peer->answerSdp}}}}}}));
    // The parent's audio arrives: connected.
    peer->emitRemoteTrack(rtc::MediaKind::Video);
    EXPECT_FALSE(model->connected());
    peer->emitRemoteTrack(rtc::MediaKind::Audio);
    EXPECT_TRUE(model->connected());
}

TEST_F(TalkFixture, OfferRules)
{
    struct Case {
        const char* what;
        int64_t ageMs;
        bool taken;
    };
    const Case cases[] = {{"1 min 59 s old", 119'000, true}, {"2 min old", 120'000, false}, {"from the future", -60'000, true}};
    for (const auto& c : cases) {
        model.reset();
        sockets.clear();
        make();
        writeOffer(offerJson(std::string("sid-") + c.what, c.ageMs));
        model->start();
        settle();
        EXPECT_EQ(model->offer().has_value(), c.taken) << c.what;
    }
    // A sid taken once is not taken again, also after its session ended.
    QFile::remove(offerPath());
    poll();
    EXPECT_FALSE(model->offer());
    writeOffer(offerJson("sid-from the future"));
    poll();
    EXPECT_FALSE(model->offer());
    writeOffer(offerJson("s-new"));
    poll();
    EXPECT_TRUE(model->offer());
}

TEST_F(TalkFixture, SendsTheMicStateWhenTheChannelOpens)
{
    running();
    EXPECT_EQ(channelSent(), (std::vector<Json>{Json{{"mic", false}}}));
}

TEST_F(TalkFixture, SpeakingRaisesTheOutputAndTheEndPutsItBack)
{
    speaker.percent = 30;
    speaker.muted = true;
    running();
    say({{"speaking", true}});
    EXPECT_TRUE(model->speaking());
    settleGuard(model->guard());
    EXPECT_EQ(speaker.percent, 60);
    EXPECT_FALSE(speaker.muted);
    // "speaking" false changes the banner only.
    say({{"speaking", false}});
    EXPECT_FALSE(model->speaking());
    settleGuard(model->guard());
    EXPECT_EQ(speaker.percent, 60);

    QFile::remove(offerPath());
    poll();
    EXPECT_FALSE(model->offer());
    settleGuard(model->guard());
    EXPECT_EQ(speaker.percent, 30);
    EXPECT_TRUE(speaker.muted);
    EXPECT_EQ(speaker.log(), (QStringList{"read", "set 60 without", "read", "set 30 with"}));
    // Exact command lines of the restore.
    ASSERT_EQ(speaker.runner.calls.size(), 4u);
    EXPECT_EQ(speaker.runner.calls[2].program, "/usr/bin/osascript");
    EXPECT_EQ(speaker.runner.calls[2].args,
              (QStringList{"-e", "set s to get volume settings", "-e",
                           "return ((output muted of s) as text) & \";\" & ((output volume of s) as text)"}));
    EXPECT_EQ(speaker.runner.calls[3].args, (QStringList{"-e", "set volume output volume 30 with output muted"}));
}

TEST_F(TalkFixture, FramesToGuardCalls)
{
    struct Case {
        Json frame;
        QStringList log;  // the output at 50 %, unmuted
        bool speaking;
    };
    const Case cases[] = {
        {{{"speaking", true}, {"volume", 0.555}}, {"read", "set 60 without", "read", "set 56 without"}, true},
        // The state of before is saved (and the output made audible) first.
        {{{"volume", 0.01}}, {"read", "set 60 without", "read", "set 5 without"}, false},
        {{{"volume", 3}}, {"read", "set 60 without", "read", "set 100 without"}, false},
        {{{"speaking", "yes"}, {"volume", "loud"}, {"other", 1}}, {}, false},
        {{{"speaking", false}}, {}, false},
    };
    for (const auto& c : cases) {
        if (model) {
            model->stop();
            settle();
            settleGuard(model->guard());
        }
        model.reset();
        sockets.clear();
        speaker.runner.calls.clear();
        speaker.percent = 50;
        speaker.muted = false;
        make();
        running(c.frame.dump());
        say(c.frame);
        settleGuard(model->guard());
        EXPECT_EQ(speaker.log(), c.log) << c.frame.dump();
        EXPECT_EQ(model->speaking(), c.speaking) << c.frame.dump();
    }
    // Bad JSON and binary messages are dropped.
    channel->receiveText("{not json");
    channel->receiveBinary("\x01");
    settle();
    EXPECT_TRUE(printed.empty());
}

TEST_F(TalkFixture, MicrophoneOnAndOff)
{
    auto* peer = running();
    bool done = false;
    model->setMic(true, [&] { done = true; });
    settle();
    EXPECT_TRUE(done);
    EXPECT_TRUE(model->micOn());
    EXPECT_EQ(micAsks, 1);
    ASSERT_FALSE(peer->sources.empty());
    EXPECT_EQ(peer->sources.back().kind, rtc::LocalSource::Kind::Microphone);
    EXPECT_EQ(peer->trackEnabled[rtc::MediaKind::Audio], true);
    model->setMic(false);
    settle();
    EXPECT_FALSE(model->micOn());
    EXPECT_EQ(peer->sources.back().kind, rtc::LocalSource::Kind::Silence);
    EXPECT_EQ(channelSent(), (std::vector<Json>{{{"mic", false}}, {{"mic", true}}, {{"mic", false}}}));
    // Turning it on again, then the session ends: it is off.
    model->setMic(true);
    settle();
    EXPECT_TRUE(model->micOn());
    model->stop();
    settle();
    EXPECT_FALSE(model->micOn());
    EXPECT_EQ(peer->closeCount, 1);
}

// The app's own sessions carry no question of their own: the system's is asked (the reply
// button once crashed the app here).
TEST_F(TalkFixture, WithoutAQuestionOfItsOwnTheSystemIsAsked)
{
    env.micPermission = nullptr;
    auto* peer = running();
    ASSERT_TRUE(peer);
    bool done = false;
    model->setMic(true, [&] { done = true; });
    settle();
    EXPECT_TRUE(done);
    EXPECT_EQ(micAsks, 0);
    // Without the shell's channel the system's answer is the fallback: granted.
    EXPECT_TRUE(model->micOn());
    EXPECT_EQ(peer->sources.back().kind, rtc::LocalSource::Kind::Microphone);
}

TEST_F(TalkFixture, MicrophoneRefusedStaysOff)
{
    auto* peer = running();
    micGranted = false;
    model->setMic(true);
    settle();
    EXPECT_FALSE(model->micOn());
    EXPECT_EQ(sourcesOf(peer, rtc::LocalSource::Kind::Microphone), 0);
    EXPECT_EQ(printed, (std::vector<QString>{"talk mic: microphone permission not granted"}));
    EXPECT_EQ(channelSent().back(), (Json{{"mic", false}}));
    // A microphone that cannot be opened: the same.
    micGranted = true;
    peer->failingSources.insert(rtc::LocalSource::Kind::Microphone);
    model->setMic(true);
    settle();
    EXPECT_FALSE(model->micOn());
    EXPECT_EQ(printed.back(), "talk mic: the microphone could not be opened");
}

TEST_F(TalkFixture, NoMicrophoneWithoutThePeersAudio)
{
    auto* peer = connect();
    // No peer offer yet, and then an offer without audio.
    model->setMic(true);
    relay(Json{{"op", "signal"}, {"data", {{"sdp", {{"type", "offer"}, {"sdp", "v=0\r\nm=application 9 X\r\n"}}}}}});
    model->setMic(true);
    settle();
    EXPECT_EQ(micAsks, 0);
    EXPECT_TRUE(peer->sources.empty());
}

TEST_F(TalkFixture, StopWhileThePermissionIsAskedOpensNothing)
{
    auto* peer = running();
    holdMic = true;
    model->setMic(true);
    model->setMic(true);  // a quick second press asks nothing more
    EXPECT_EQ(micAsks, 1);
    model->stop();
    settle();
    ASSERT_EQ(heldMic.size(), 1u);
    heldMic[0](true);
    settle();
    EXPECT_FALSE(model->micOn());
    EXPECT_EQ(sourcesOf(peer, rtc::LocalSource::Kind::Microphone), 0);
}

TEST_F(TalkFixture, EveryStopPathEndsTheSessionOnce)
{
    struct Case {
        const char* what;
        std::function<void(TalkFixture&, rtc::FakePeerConnection*)> cause;
        bool endSent;
    };
    const Case cases[] = {
        {"file deleted", [](TalkFixture& f, rtc::FakePeerConnection*) { QFile::remove(f.offerPath()); f.poll(); }, true},
        {"relay end", [](TalkFixture& f, rtc::FakePeerConnection*) { f.relay(Json{{"op", "end"}, {"reason", "x"}}); }, true},
        {"peer failed", [](TalkFixture&, rtc::FakePeerConnection* p) { p->emitConnectionState(rtc::ConnectionState::Failed); }, true},
        {"peer closed", [](TalkFixture&, rtc::FakePeerConnection* p) { p->emitConnectionState(rtc::ConnectionState::Closed); }, true},
        {"socket closed",
         [](TalkFixture& f, rtc::FakePeerConnection*) {
             f.socket().connected = false;
             f.socket().socket->onClosed(1006, "gone");
         },
         false},
        {"socket error", [](TalkFixture& f, rtc::FakePeerConnection*) { f.socket().socket->onError("broken"); }, true},
        {"disposed", [](TalkFixture& f, rtc::FakePeerConnection*) { f.model->dispose(); }, true},
    };
    for (const auto& c : cases) {
        model.reset();
        sockets.clear();
        make();
        auto* peer = running(c.what);
        ASSERT_TRUE(peer) << c.what;
        // Capture and peer connection go before the socket.
        int closedBeforeSocket = -1;
        socket().beforeClose = [&] { closedBeforeSocket = peer->closeCount; };
        const int before = notifications;
        auto state = sockets.back();
        c.cause(*this, peer);
        settle();
        EXPECT_FALSE(model->offer()) << c.what;
        EXPECT_FALSE(model->hasSocket()) << c.what;
        EXPECT_EQ(peer->closeCount, 1) << c.what;
        int ends = 0;
        for (const auto& f : state->sent) ends += f.value("op", "") == "end";
        EXPECT_EQ(ends, c.endSent ? 1 : 0) << c.what;
        if (c.endSent) {
            EXPECT_EQ(closedBeforeSocket, 1) << c.what;
        }
        if (std::string(c.what) != "disposed") {
            EXPECT_EQ(notifications, before + 1) << c.what;
        }
        // A second stop does nothing.
        model->stop();
        settle();
        EXPECT_EQ(peer->closeCount, 1) << c.what;
    }
}

TEST_F(TalkFixture, SocketCloseGetsABoundedWait)
{
    running();
    socket().answerClose = false;
    bool done = false;
    model->stop([&] { done = true; });
    settle();
    EXPECT_FALSE(done);
    poll(TalkSession::kSocketCloseWaitMs);
    EXPECT_TRUE(done);
}

TEST_F(TalkFixture, FailedSetUpPrintsWithoutTheTokenAndIsNotRetried)
{
    writeOffer(offerJson("s1"));
    make();
    model->start();
    settle();
    socket().socket->onError("cannot reach ws://127.0.0.1:9/v1/rc/ws?token=tok-s1");
    settle();
    EXPECT_FALSE(model->offer());
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_TRUE(printed[0].startsWith("talk: ")) << printed[0].toStdString();
    EXPECT_FALSE(printed[0].contains("tok-s1")) << printed[0].toStdString();
    const size_t made = sockets.size();
    poll();
    poll();
    EXPECT_EQ(sockets.size(), made);
}

TEST_F(TalkFixture, CandidatesBeforeTheOfferWait)
{
    auto* peer = connect();
    relay(Json{{"op", "signal"}, {"data", {{"ice", {{"candidate", "candidate:1"}, {"sdpMid", "0"}, {"sdpMLineIndex", 0}}}}}});
    EXPECT_TRUE(peer->addedCandidates.empty());
    relay(Json{{"op", "signal"}, {"data", {{"sdp", {{"type", "offer"}, {"sdp", "v=0\r\nm=audio 9 X 111\r\n"}}}}}});
    relay(Json{{"op", "signal"}, {"data", {{"ice", {{"candidate", "candidate:2"}, {"sdpMid", "0"}, {"sdpMLineIndex", 0}}}}}});
    ASSERT_EQ(peer->addedCandidates.size(), 2u);
    EXPECT_EQ(peer->addedCandidates[0].candidate, "candidate:1");
    EXPECT_EQ(peer->addedCandidates[1].candidate, "candidate:2");
    peer->emitIceCandidate({"candidate:local", "0", 0});
    EXPECT_EQ(socket().sent.back()["data"]["ice"]["candidate"], "candidate:local");
}

TEST_F(TalkFixture, CandidatesBeforeTheOfferAreBounded)
{
    // A parent that sends candidates and never its offer holds a bounded queue (every session
    // kind shares it).
    auto* peer = connect();
    const size_t sent = OfferSession::kMaxPendingIce + 50;
    for (size_t i = 0; i < sent; ++i)
        socket().socket->onText(json::dump(Json{{"op", "signal"},
                                                {"data", {{"ice", {{"candidate", "candidate:" + std::to_string(i)},
                                                                   {"sdpMid", "0"}, {"sdpMLineIndex", 0}}}}}}));
    relay(Json{{"op", "signal"}, {"data", {{"sdp", {{"type", "offer"}, {"sdp", "v=0\r\nm=audio 9 X 111\r\n"}}}}}});
    ASSERT_EQ(peer->addedCandidates.size(), OfferSession::kMaxPendingIce);
    EXPECT_EQ(peer->addedCandidates.front().candidate, "candidate:0");
    EXPECT_EQ(peer->addedCandidates.back().candidate, "candidate:" + std::to_string(OfferSession::kMaxPendingIce - 1));
}

}  // namespace
