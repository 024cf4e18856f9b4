#include "wdn/rtc/fake_rtc.h"
#include "wdn/rtc/rtc.h"

#include "sdp_sections.h"

#include "wdn/net/sdp_edit.h"

#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

using namespace wdn::rtc;
using wdn::Json;

namespace {

TEST(IceServers, BrowserStyleListIsReadTolerantly)
{
    const Json list = Json::parse(R"([
        {"urls": "stun:stun.example.org:3478"},
        {"urls": ["turn:turn.example.org:3478?transport=udp", "turns:turn.example.org"],
         "username": "u1", "credential": "p@ss:w/rd"},
        {"url": "stun:legacy.example.org"},
        {"urls": 5}, "text", null, {"username": "nourl"}, {"urls": [1, "stun:[::1]:19302"]}
    ])");
    const auto servers = iceServersFromJson(list);
    ASSERT_EQ(servers.size(), 4u);
    EXPECT_EQ(servers[1].urls.size(), 2u);
    EXPECT_EQ(servers[1].credential, "p@ss:w/rd");
    EXPECT_EQ(servers[3].urls, std::vector<std::string>{"stun:[::1]:19302"});
    EXPECT_TRUE(iceServersFromJson(Json::array()).empty());
    EXPECT_TRUE(iceServersFromJson(Json()).empty());
    EXPECT_TRUE(iceServersFromJson(Json::object()).empty());
}

TEST(IceServers, ConvertedToTheAgentsForm)
{
    struct Case {
        std::vector<IceServer> in;
        GstIceServers out;
    } cases[] = {
        {{}, {}},
        {{{{"stun:a.example:3478"}, "", ""}, {{"stun:b.example:1"}, "", ""}}, {"stun://a.example:3478", {}}},
        {{{{"stun:a.example"}, "", ""}}, {"stun://a.example:3478", {}}},
        {{{{"stun:[::1]:19302"}, "", ""}}, {"stun://[::1]:19302", {}}},
        {{{{"turn:t.example:3478?transport=tcp", "turns:t.example"}, "user name", "p@ss:w/rd"}},
         {"", {"turn://user%20name:p%40ss%3Aw%2Frd@t.example:3478?transport=tcp", "turns://user%20name:p%40ss%3Aw%2Frd@t.example:5349"}}},
        {{{{"http://x.example", "stun", "turn:"}, "", ""}}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(toGstIceServers(c.in), c.out) << c.out.stunServer;
}

TEST(IceLoopback, OnlyTheValueOneSwitchesItOn)
{
    const char* old = std::getenv("WDN_ICE_LOOPBACK");
    const std::string saved = old ? old : "";
    for (const auto& [value, on] : std::vector<std::pair<const char*, bool>>{{"1", true}, {"0", false}, {"yes", false}, {"", false}}) {
        setenv("WDN_ICE_LOOPBACK", value, 1);
        EXPECT_EQ(iceLoopbackOnly(), on) << value;
    }
    unsetenv("WDN_ICE_LOOPBACK");
    EXPECT_FALSE(iceLoopbackOnly());
    if (old) setenv("WDN_ICE_LOOPBACK", saved.c_str(), 1);
}

const char* kOffer =
    "v=0\r\no=- 1 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=group:BUNDLE video0 audio1 application2\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 96 45 46\r\na=mid:video0\r\na=rtpmap:96 VP8/90000\r\na=rtpmap:45 AV1/90000\r\n"
    "a=rtpmap:46 rtx/90000\r\na=fmtp:46 apt=45\r\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:audio1\r\na=rtpmap:111 opus/48000/2\r\n"
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:application2\r\n";

TEST(Sdp, SectionsMidsAndCodecs)
{
    const auto sections = sdpSections(kOffer);
    ASSERT_EQ(sections.size(), 3u);
    EXPECT_EQ(sections[0].kind, "video");
    EXPECT_EQ(sections[0].payloadFor("vp8"), 96);
    EXPECT_EQ(sections[0].payloadFor("AV1"), 45);
    EXPECT_EQ(sections[0].payloadFor("H264"), -1);
    EXPECT_EQ(sections[1].payloadFor("OPUS"), 111);
    EXPECT_EQ(sections[2].kind, "application");
    EXPECT_EQ(sdpMids(kOffer), (std::vector<std::string>{"video0", "audio1", "application2"}));
    // "\n"-only text and a section without a mid.
    EXPECT_EQ(sdpMids("v=0\nm=audio 9 RTP/AVP 0\nm=video 9 RTP/AVP 96\na=mid:v\n"), (std::vector<std::string>{"", "v"}));
}

TEST(Sdp, SectionFormatsFollowTheMediaLineWithTheirParameters)
{
    const char* offer =
        "v=0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:0\r\na=sendrecv\r\na=rtpmap:111 opus/48000/2\r\n"
        "m=video 0 UDP/TLS/RTP/SAVPF 102 96\r\na=mid:1\r\na=bundle-only\r\na=recvonly\r\na=rtpmap:96 VP8/90000\r\n"
        "a=rtcp-fb:96 nack pli\r\na=rtpmap:102 H264/90000\r\na=fmtp:102 packetization-mode=1;profile-level-id=42e01f\r\n"
        "a=rtcp-fb:102 nack\r\na=rtcp-fb:102 ccm fir\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 VP8/90000\r\n";
    const auto sections = sdpSections(offer);
    ASSERT_EQ(sections.size(), 3u);
    EXPECT_EQ(sections[0].direction, "sendrecv");
    EXPECT_FALSE(sections[0].rejected());
    EXPECT_EQ(sections[1].direction, "recvonly");
    EXPECT_FALSE(sections[1].rejected());  // port 0 inside the bundle
    EXPECT_TRUE(sections[2].rejected());
    ASSERT_EQ(sections[1].formats.size(), 2u);
    EXPECT_EQ(sections[1].formats[0].name, "H264");  // the media line's order
    EXPECT_EQ(sections[1].formats[0].fmtp, "packetization-mode=1;profile-level-id=42e01f");
    EXPECT_EQ(sections[1].formats[0].feedback, (std::vector<std::string>{"nack", "ccm fir"}));
    EXPECT_EQ(sections[1].formats[1].clockRate, 90000);

    // An answer gets the other codecs both sides have; those it has stay once.
    const std::string answer = "v=0\r\nm=audio 9 X 111\r\na=rtpmap:111 OPUS/48000/2\r\nm=video 9 X 96\r\na=rtpmap:96 VP8/90000\r\na=sendonly\r\n";
    EXPECT_EQ(addSectionFormats(answer, 1, sections[1].formats),
              "v=0\r\nm=audio 9 X 111\r\na=rtpmap:111 OPUS/48000/2\r\nm=video 9 X 96 102\r\na=rtpmap:96 VP8/90000\r\na=sendonly\r\n"
              "a=rtpmap:102 H264/90000\r\na=fmtp:102 packetization-mode=1;profile-level-id=42e01f\r\na=rtcp-fb:102 nack\r\n"
              "a=rtcp-fb:102 ccm fir\r\n");
    EXPECT_EQ(addSectionFormats(answer, 0, sections[0].formats), answer);
    EXPECT_EQ(addSectionFormats(answer, 5, sections[1].formats), answer);
}

// Browsers parse descriptions strictly: every line, the last one included, ends with CRLF, and no
// line is empty. Every edit the child makes to an answer keeps that, whatever section it edits.
TEST(Sdp, EveryEditKeepsEveryLineEnd)
{
    const std::string head = "v=0\r\no=- 1 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0 1 2\r\n";
    const std::string audio = "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:0\r\na=rtpmap:111 OPUS/48000/2\r\na=recvonly\r\n";
    const std::string video =
        "m=video 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:1\r\na=rtpmap:96 VP8/90000\r\na=rtpmap:45 AV1/90000\r\na=sendonly\r\n"
        "a=fingerprint:sha-256 AB:CD\r\n";
    const std::string data =
        "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:2\r\na=sctp-port:5000\r\na=fingerprint:sha-256 AB:CD\r\n";
    const std::vector<OfferedCodec> h264{{102, "H264", 90000, "packetization-mode=1", {"nack", "nack pli"}}};
    const std::string answers[] = {head + audio + video + data, head + video + audio, head + data + video,
                                   head + audio + video, head + video};
    struct Edit {
        const char* what;
        std::function<std::string(const std::string&)> apply;
    } edits[] = {
        {"formats added to section 0", [&](const std::string& s) { return addSectionFormats(s, 0, h264); }},
        {"formats added to section 1", [&](const std::string& s) { return addSectionFormats(s, 1, h264); }},
        {"formats added to section 2", [&](const std::string& s) { return addSectionFormats(s, 2, h264); }},
        {"AV1 dropped", [](const std::string& s) { return wdn::dropVideoCodecs(s); }},
        {"the largest message named", [](const std::string& s) { return wdn::withMaxMessageSize(s, 262'144); }},
    };
    for (const auto& answer : answers) {
        for (const auto& edit : edits) {
            SCOPED_TRACE(std::string(edit.what) + " in\n" + answer);
            const std::string out = edit.apply(answer);
            ASSERT_GE(out.size(), 2u);
            EXPECT_EQ(out.substr(out.size() - 2), "\r\n");
            size_t from = 0;
            for (size_t at; (at = out.find('\n', from)) != std::string::npos; from = at + 1) {
                const std::string line = out.substr(from, at - from);
                EXPECT_TRUE(line.size() > 1 && line.back() == '\r' && line.find('\r') == line.size() - 1) << "line: " << line;
            }
            // Nothing of the text is lost: every line of the answer is still there, in order,
            // but what the edit removes on purpose.
            from = 0;
            for (size_t at; (at = answer.find("\r\n", from)) != std::string::npos; from = at + 2) {
                const std::string line = answer.substr(from, at - from);
                if (line.find("AV1") != std::string::npos || line.rfind("m=", 0) == 0) continue;
                EXPECT_NE(out.find(line + "\r\n"), std::string::npos) << "lost: " << line;
            }
        }
    }
    // The edits that change the text do change it where they should.
    const std::string full = head + audio + video + data;
    EXPECT_NE(addSectionFormats(full, 1, h264).find("m=video 9 UDP/TLS/RTP/SAVPF 96 102\r\n"), std::string::npos);
    EXPECT_NE(addSectionFormats(full, 1, h264).find("a=rtcp-fb:102 nack pli\r\nm=application"), std::string::npos);
    EXPECT_NE(wdn::withMaxMessageSize(full, 262'144).find("a=max-message-size:262144\r\n"), std::string::npos);
    EXPECT_EQ(wdn::withMaxMessageSize(head + audio, 262'144), head + audio);  // no data channel, nothing to say
    EXPECT_EQ(wdn::withMaxMessageSize(head + data + "a=max-message-size:65536\r\n", 1024),
              head + data + "a=max-message-size:1024\r\n");
}

TEST(Sdp, RemoteCandidateFindsItsSection)
{
    const std::vector<std::string> mids{"video0", "audio1", "application2"};
    struct Case {
        std::optional<std::string> mid;
        std::optional<int> index;
        std::optional<int> want;
    } cases[] = {
        {"audio1", 0, 1},            // the mid wins over a wrong index
        {"application2", {}, 2},
        {"unknown", 2, 2},           // an unknown mid falls back on the index
        {{}, 0, 0},
        {"", 1, 1},
        {{}, 3, {}},                 // out of range
        {{}, -1, {}},
        {"unknown", {}, {}},
        {{}, {}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(candidateLineIndex({"candidate:1 1 UDP 1 127.0.0.1 5000 typ host", c.mid, c.index}, mids), c.want)
            << c.mid.value_or("-") << " " << c.index.value_or(-9);
}

TEST(Quality, ScaledSizesAreEvenAndNeverLarger)
{
    struct Case {
        int w, h;
        double scale;
        std::pair<int, int> want;
    } cases[] = {
        {1920, 1080, 1.0, {1920, 1080}}, {1920, 1080, 2.0, {960, 540}},  {1366, 768, 1.5, {910, 512}},
        {1280, 800, 0.5, {1280, 800}},   {641, 481, 1.0, {640, 480}},   {3, 3, 100.0, {2, 2}},
    };
    for (const auto& c : cases) EXPECT_EQ(scaledSize(c.w, c.h, c.scale), c.want) << c.w << "x" << c.h << "/" << c.scale;
}

TEST(ConnectionStates, NamesAsSessionsLogThem)
{
    EXPECT_STREQ(connectionStateName(ConnectionState::New), "new");
    EXPECT_STREQ(connectionStateName(ConnectionState::Connected), "connected");
    EXPECT_STREQ(connectionStateName(ConnectionState::Failed), "failed");
    EXPECT_STREQ(connectionStateName(ConnectionState::Closed), "closed");
}

// The fake behaves like the real adapter where models depend on it: completions come later,
// on the event loop, never inside the call.
TEST(FakeRtc, CompletionsArriveLaterAndTheRemoteSideIsScripted)
{
    FakeRtcFactory factory;
    auto peer = factory.createPeerConnection({iceServersFromJson(Json::parse(R"([{"urls":"stun:s.example"}])")), false});
    ASSERT_EQ(factory.peers.size(), 1u);
    FakePeerConnection& fake = *factory.last();
    EXPECT_EQ(fake.config.iceServers.size(), 1u);

    std::vector<std::string> steps;
    fake.answerSdp = "v=0\r\nanswer\r\n";
    peer->setRemoteDescription(SdpType::Offer, kOffer, [&](bool ok, std::string) {
        steps.push_back(ok ? "remote" : "remote failed");
        peer->createAnswer({true, true}, [&](std::optional<std::string> sdp, std::string) {
            steps.push_back(sdp.value_or("no answer"));
        });
    });
    EXPECT_TRUE(steps.empty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return steps.size() == 2; }, 1000));
    EXPECT_EQ(steps, (std::vector<std::string>{"remote", "v=0\r\nanswer\r\n"}));
    ASSERT_EQ(fake.answers.size(), 1u);
    EXPECT_TRUE(fake.answers[0].sendVideo);

    std::shared_ptr<DataChannel> got;
    peer->onDataChannel = [&](std::shared_ptr<DataChannel> ch) { got = ch; };
    auto remote = fake.emitDataChannel("ctl");
    ASSERT_EQ(got, remote);
    EXPECT_EQ(got->state(), ChannelState::Open);
    std::vector<std::string> texts;
    got->onText = [&](const std::string& t) { texts.push_back(t); };
    remote->receiveText("hi");
    EXPECT_TRUE(got->sendText("back"));
    EXPECT_EQ(texts, std::vector<std::string>{"hi"});
    EXPECT_EQ(remote->sentTexts, std::vector<std::string>{"back"});

    int lows = 0;
    got->setBufferedAmountLowThreshold(100);
    got->onBufferedAmountLow = [&] { ++lows; };
    remote->setBuffered(500);
    remote->setBuffered(100);
    remote->setBuffered(50);
    EXPECT_EQ(lows, 1);

    fake.failingSources.insert(LocalSource::Kind::Camera);
    EXPECT_FALSE(peer->setLocalSource(LocalSource::camera()));
    EXPECT_TRUE(peer->setLocalSource(LocalSource::microphone()));
    ASSERT_EQ(fake.sources.size(), 1u);
    EXPECT_EQ(fake.sources[0].mediaKind(), MediaKind::Audio);

    factory.failingCaptures.insert(LocalSource::Kind::Camera);
    EXPECT_EQ(factory.createSharedCapture(LocalSource::camera()), nullptr);
    auto mic = factory.createSharedCapture(LocalSource::microphone());
    ASSERT_TRUE(mic);
    EXPECT_EQ(mic->source().kind, LocalSource::Kind::SharedAudio);
    EXPECT_EQ(mic->source().mediaKind(), MediaKind::Audio);

    peer.reset();
    EXPECT_TRUE(factory.peers.empty());
    EXPECT_EQ(factory.created, 1);
}

}  // namespace

TEST(DeviceSetting, TestSourcesStandInForTheCameraAndMicrophone)
{
    struct Case {
        const char* env;
        LocalSource::Kind asked;
        std::optional<LocalSource::Kind> got;
        std::string device = {};
    };
    using K = LocalSource::Kind;
    const Case cases[] = {
        {nullptr, K::Camera, K::Camera},
        {"camera", K::Camera, K::TestVideo},
        {"camera", K::Microphone, K::Microphone},
        {"camera, microphone", K::Microphone, K::TestAudio},
        {"nocamera,microphone", K::Camera, std::nullopt},
        {"nomicrophone", K::Microphone, std::nullopt},
        {"camera,microphone", K::Screen, K::Screen},
        {"cameras", K::Camera, K::Camera},
        // A test camera gives its own picture, with or without the setting.
        {nullptr, K::Camera, K::TestVideo, "test:camera-2"},
        {"camera", K::Camera, K::TestVideo, "test:camera-1"},
    };
    for (const auto& c : cases) {
        if (c.env) qputenv("WDN_TEST_SOURCES", c.env);
        else qunsetenv("WDN_TEST_SOURCES");
        LocalSource asked = c.asked == K::Camera ? LocalSource::camera(c.device, 640, 480, 20) : LocalSource{};
        asked.kind = c.asked;
        const auto got = deviceOrStandIn(asked);
        ASSERT_EQ(got.has_value(), c.got.has_value()) << (c.env ? c.env : "-");
        if (!got) continue;
        EXPECT_EQ(got->kind, *c.got) << (c.env ? c.env : "-");
        if (got->kind == K::TestVideo) {
            EXPECT_EQ(std::tuple(got->width, got->height, got->frameRate), std::tuple(640, 480, 20));
            // The second test camera is the moving ball, the first the colour bars.
            if (!c.device.empty()) {
                EXPECT_EQ(got->testPattern, c.device == "test:camera-2" ? 18 : 0);
            }
        }
    }
    qunsetenv("WDN_TEST_SOURCES");
}

TEST(DeviceSetting, TestCamerasStandInForTheSystemList)
{
    qputenv("WDN_TEST_SOURCES", "microphone, camera");
    EXPECT_EQ(systemCameras(), (std::vector<CameraInfo>{{"test:camera-1", "Test camera 1"}, {"test:camera-2", "Test camera 2"}}));
    qputenv("WDN_TEST_SOURCES", "camera,nocamera");
    EXPECT_TRUE(systemCameras().empty());
    qputenv("WDN_TEST_SOURCES", "microphone");
    EXPECT_FALSE(testCameras().has_value());
    qunsetenv("WDN_TEST_SOURCES");
}
