// The camera session over the adapter's fake in virtual time: the answer, the camera list and
// the switch between two cameras, no camera, a busy camera, the microphone on request and a
// stop while it opens.
#include "camera/camera_session.h"

#include "parent_session_fixture.h"

using namespace wdn;
using namespace wdn::ui;
using namespace wdn::ui::test;

namespace {

class CameraFixture : public ParentSessionFixture<CameraSession> {
public:
    QString offerName() const override { return "camera.json"; }

    void SetUp() override
    {
        ParentSessionFixture::SetUp();
        rtc.cameraList = {{"/dev/video0", "Front"}, {"/dev/video2", "USB"}};
    }

    rtc::FakePeerConnection* watching(const std::string& sid = "s1") { return running(sid, true); }

    // The cameras the session opened, in order.
    std::vector<std::string> opened(rtc::FakePeerConnection* peer) const
    {
        std::vector<std::string> out;
        for (const auto& s : peer->sources)
            if (s.kind == rtc::LocalSource::Kind::Camera) out.push_back(s.device);
        return out;
    }
    int mics(rtc::FakePeerConnection* peer) const
    {
        int n = 0;
        for (const auto& s : peer->sources) n += s.kind == rtc::LocalSource::Kind::Microphone;
        return n;
    }
    void command(const Json& c) { say(c); }
};

TEST_F(CameraFixture, AnswersSendOnlyWithoutAv1AndOpensTheCamera)
{
    auto* peer = connect();
    ASSERT_TRUE(peer);
    peer->answerSdp = "v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96 45\r\na=rtpmap:96 VP8/90000\r\na=rtpmap:45 AV1/90000\r\n";
    relay(Json{{"op", "signal"},
               {"data", {{"sdp", {{"type", "offer"}, {"sdp", "v=0\r\nm=audio 9 X 111\r\nm=video 9 X 96\r\n"}}}}}});
    ASSERT_EQ(peer->answers.size(), 1u);
    EXPECT_TRUE(peer->answers[0].sendVideo);
    EXPECT_TRUE(peer->answers[0].sendAudio);
    // Nothing of the parent's is taken or played: a parent offering two-way audio is never
    // heard in the child's room.
    EXPECT_TRUE(peer->answers[0].sendOnly);
    EXPECT_FALSE(peer->config.playRemoteAudio);
    EXPECT_EQ(peer->localDescriptions[0].second, "v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\na=rtpmap:96 VP8/90000\r\n");
    // The camera opens once the answer is out, at 640 x 480 and 15 frames per second.
    ASSERT_EQ(opened(peer), (std::vector<std::string>{"/dev/video0"}));
    const auto& src = peer->sources.back();
    EXPECT_EQ(src.width, 640);
    EXPECT_EQ(src.height, 480);
    EXPECT_EQ(src.frameRate, 15);
    ASSERT_FALSE(peer->qualities.empty());
    EXPECT_EQ(peer->qualities.back(), (rtc::VideoQuality{1.0, 15, 800'000}));
    EXPECT_TRUE(model->camStream());
    EXPECT_EQ(peer->preview, model->camStream());
    EXPECT_EQ(model->cameraCount(), 2);
    EXPECT_EQ(mics(peer), 0);
    peer->emitConnectionState(rtc::ConnectionState::Connected);
    EXPECT_TRUE(model->connected());
}

TEST_F(CameraFixture, SendsTheStateWhenTheChannelOpens)
{
    watching();
    EXPECT_EQ(channelSent(), (std::vector<Json>{{{"cameras", 2}, {"facing", nullptr}, {"audio", false}}}));
    EXPECT_EQ(json::dump(channelSent()[0]), R"({"cameras":2,"facing":null,"audio":false})");
}

TEST_F(CameraFixture, SwitchAlternatesAndTheChoiceOutlivesTheSession)
{
    auto* peer = watching();
    command({{"switch", true}});
    command({{"switch", true}});
    command({{"switch", true}});
    EXPECT_EQ(opened(peer), (std::vector<std::string>{"/dev/video0", "/dev/video2", "/dev/video0", "/dev/video2"}));
    EXPECT_EQ(model->cameraIndex(), 1);
    // No renegotiation: one answer for all of it.
    EXPECT_EQ(peer->answers.size(), 1u);
    EXPECT_EQ(channelSent().size(), 4u);
    // The next session starts with the camera chosen last.
    QFile::remove(offerPath());
    poll();
    auto* next = running("s2", true);
    ASSERT_TRUE(next);
    EXPECT_EQ(opened(next), (std::vector<std::string>{"/dev/video2"}));
}

TEST_F(CameraFixture, WithOneCameraSwitchDoesNothing)
{
    rtc.cameraList = {{"/dev/video0", "Front"}};
    auto* peer = watching();
    const size_t sent = channelSent().size();
    command({{"switch", true}});
    command({{"switch", false}});
    EXPECT_EQ(opened(peer).size(), 1u);
    EXPECT_EQ(channelSent().size(), sent);
}

TEST_F(CameraFixture, NoCamera)
{
    rtc.cameraList.clear();
    auto* peer = watching();
    EXPECT_TRUE(opened(peer).empty());
    EXPECT_EQ(model->error(), "no_camera");
    EXPECT_FALSE(model->camStream());
    EXPECT_EQ(json::dump(channelSent().back()), R"({"cameras":0,"facing":null,"audio":false,"error":"no_camera"})");
}

TEST_F(CameraFixture, BusyCameraKeepsTheSessionAndTheEarlierPicture)
{
    // Busy from the start: no picture.
    rtc.cameraList = {{"/dev/video0", "Front"}, {"/dev/video2", "USB"}};
    auto* peer = connect();
    peer->failingDevices = {"/dev/video0"};
    relay(Json{{"op", "signal"}, {"data", {{"sdp", {{"type", "offer"}, {"sdp", "v=0\r\nm=video 9 X 96\r\n"}}}}}});
    EXPECT_EQ(model->error(), "camera_busy");
    EXPECT_FALSE(model->camStream());
    EXPECT_TRUE(model->offer());
    EXPECT_EQ(printed, (std::vector<QString>{"camera open: /dev/video0 could not be opened"}));
    // The other camera opens; switching back to the busy one keeps its picture.
    channel = peer->emitDataChannel("cam");
    command({{"switch", true}});
    EXPECT_FALSE(model->error());
    ASSERT_TRUE(model->camStream());
    command({{"switch", true}});
    EXPECT_EQ(model->error(), "camera_busy");
    EXPECT_TRUE(model->camStream());
    EXPECT_EQ(channelSent().back().value("error", ""), "camera_busy");
}

TEST_F(CameraFixture, AudioOnRequestOpensOneMicrophone)
{
    auto* peer = watching();
    command({{"audio", true}});
    command({{"audio", true}});
    EXPECT_EQ(micAsks, 1);
    EXPECT_EQ(mics(peer), 1);
    EXPECT_TRUE(model->audio());
    EXPECT_EQ(channelSent().back(), (Json{{"cameras", 2}, {"facing", nullptr}, {"audio", true}}));
    command({{"audio", false}});
    EXPECT_FALSE(model->audio());
    EXPECT_EQ(peer->sources.back().kind, rtc::LocalSource::Kind::Silence);
    const size_t sent = channelSent().size();
    command({{"audio", false}});
    EXPECT_EQ(channelSent().size(), sent);
    // Both in one message: the switch first.
    command({{"audio", true}, {"switch", true}});
    EXPECT_EQ(peer->sources[peer->sources.size() - 2].kind, rtc::LocalSource::Kind::Camera);
    EXPECT_EQ(peer->sources.back().kind, rtc::LocalSource::Kind::Microphone);
}

TEST_F(CameraFixture, TwoQuickAudioRequestsOpenOneMicrophone)
{
    auto* peer = watching();
    holdMic = true;
    command({{"audio", true}});
    command({{"audio", true}});
    EXPECT_EQ(micAsks, 1);
    heldMic[0](true);
    settle();
    EXPECT_EQ(mics(peer), 1);
}

TEST_F(CameraFixture, MicrophoneRefused)
{
    auto* peer = watching();
    micGranted = false;
    command({{"audio", true}});
    EXPECT_FALSE(model->audio());
    EXPECT_EQ(mics(peer), 0);
    const auto sent = channelSent();
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[sent.size() - 2], (Json{{"error", "mic_denied"}}));
    EXPECT_EQ(sent.back(), (Json{{"cameras", 2}, {"facing", nullptr}, {"audio", false}}));
    EXPECT_EQ(printed.back(), "camera mic: chưa có quyền micro");
}

TEST_F(CameraFixture, StopWhileTheMicrophoneOpensLeavesNothingCaptured)
{
    auto* peer = watching();
    holdMic = true;
    command({{"audio", true}});
    QFile::remove(offerPath());
    poll();
    EXPECT_FALSE(model->offer());
    EXPECT_FALSE(model->camStream());
    EXPECT_FALSE(model->audio());
    EXPECT_EQ(peer->closeCount, 1);
    heldMic[0](true);
    settle();
    EXPECT_EQ(mics(peer), 0);
    EXPECT_FALSE(model->audio());
}

TEST_F(CameraFixture, StopDuringTheSetUpOpensNoCamera)
{
    // The file goes while the socket connects: the connection that comes later is let go.
    writeOffer(offerJson("s1"));
    make();
    model->start();
    settle();
    auto state = sockets.back();
    QFile::remove(offerPath());
    poll();
    EXPECT_FALSE(model->offer());
    EXPECT_EQ(rtc.created, 0);
}

TEST_F(CameraFixture, BadCommandsAreLoggedAndIgnored)
{
    auto* peer = watching();
    channel->receiveText("switch please");
    settle();
    EXPECT_EQ(printed.back(), "camera cmd: not a JSON object");
    command({{"switch", "yes"}, {"audio", 1}});
    EXPECT_EQ(opened(peer).size(), 1u);
    EXPECT_EQ(micAsks, 0);
    // The channel closing alone does not end the session.
    channel->remoteClose();
    settle();
    EXPECT_TRUE(model->offer());
}

}  // namespace
