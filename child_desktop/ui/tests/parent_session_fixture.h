#pragma once
// A talk or camera session over the adapter's fake, a scripted session socket, the simulated
// Mac speaker and a scripted microphone permission, in virtual time, with the shared folder in a
// temporary directory.

#include "mac_speaker.h"
#include "remote_fixture.h"

#include "session/parent_session.h"
#include "talk/speaker_guard.h"

#include "wdn/testing/qt_wait.h"

namespace wdn::ui::test {

template <typename Model>
class ParentSessionFixture : public ::testing::Test {
public:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        shared = dir.filePath("public");
        QDir().mkpath(shared);
        useTestSession(env, rtc, vt, sockets);
        env.micPermission = [this](std::function<void(bool)> done) {
            ++micAsks;
            if (holdMic) heldMic.push_back(std::move(done));
            else done(micGranted);
        };
        env.volume = volume.get();
        env.debugPrint = [this](const QString& t) { printed.push_back(t); };
    }

    void TearDown() override
    {
        model.reset();
        settle();
    }

    virtual QString offerName() const = 0;
    QString offerPath() const { return shared + "/" + offerName(); }

    void make()
    {
        model = std::make_unique<Model>(offerPath(), env);
        QObject::connect(model.get(), &ParentSession::changed, [this] { ++notifications; });
    }

    Json offerJson(const std::string& sid, int64_t ageMs = 0, Json by = "Mẹ") const
    {
        return Json{{"sid", sid}, {"token", "tok-" + sid}, {"url", "ws://127.0.0.1:9/v1/rc/ws?x=1"}, {"by", by},
                    {"ice", Json::array()}, {"kind", "talk"}, {"at", formatUtcIso(vt.now().addMSecs(-ageMs))}};
    }

    void writeOffer(const Json& offer)
    {
        QFile f(offerPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray::fromStdString(json::dump(offer)));
    }

    void poll(int64_t ms = 1'000)
    {
        vt.advance(ms);
        settle();
    }

    SocketState& socket() { return *sockets.back(); }

    // Offer taken, socket connected: the session waits for the parent's offer.
    rtc::FakePeerConnection* connect(const std::string& sid = "s1")
    {
        writeOffer(offerJson(sid));
        const size_t before = sockets.size();
        if (!model) make();
        model->start();
        settle();
        // A model that runs already sees the file at its next poll.
        if (sockets.size() == before) poll();
        if (sockets.empty() || !socket().socket) return nullptr;
        connectSocket(socket());
        return rtc.last();
    }

    void relay(const Json& frame)
    {
        relayFrame(socket(), frame);
    }

    // The parent's offer (audio, and video when asked) answered; the parent's channel open.
    rtc::FakePeerConnection* running(const std::string& sid = "s1", bool video = false)
    {
        auto* peer = connect(sid);
        if (!peer) return nullptr;
        peer->remote.clear();
        std::string offer = "v=0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\n";
        if (video) offer += "m=video 9 UDP/TLS/RTP/SAVPF 96\r\n";
        relay(Json{{"op", "signal"}, {"data", {{"sdp", {{"type", "offer"}, {"sdp", offer}}}}}});
        channel = peer->emitDataChannel("talk");
        settle();
        return peer;
    }

    std::vector<Json> channelSent() const
    {
        std::vector<Json> out;
        if (!channel) return out;
        for (const auto& t : channel->sentTexts)
            if (auto j = json::parseObject(t)) out.push_back(*j);
        return out;
    }

    void say(const Json& message)
    {
        channel->receiveText(json::dump(message));
        settle();
    }

    void settleGuard(SpeakerGuard& guard)
    {
        ASSERT_TRUE(wdn::test::waitUntil([&] { return !guard.busy(); }, 3'000));
    }

    QTemporaryDir dir;
    QString shared;
    VirtualTime vt;
    rtc::FakeRtcFactory rtc;
    std::vector<std::shared_ptr<SocketState>> sockets;
    MacSpeaker speaker;
    std::unique_ptr<platform::VolumeControl> volume = platform::makeMacVolumeControl(speaker.runner);
    bool micGranted = true;
    bool holdMic = false;
    std::vector<std::function<void(bool)>> heldMic;
    int micAsks = 0;
    int notifications = 0;
    std::vector<QString> printed;
    std::shared_ptr<rtc::FakeDataChannel> channel;
    MediaSessionEnv env;
    std::unique_ptr<Model> model;
};

}  // namespace wdn::ui::test
