#pragma once
// A scripted stand-in for the WebRTC adapter, for model tests. It records what the model
// asks for and lets the test play the remote side. Completions of asynchronous calls come
// later on the Qt thread, as the real adapter's do; the test's drivers (receive..., emit...)
// call the handlers at once.

#include "wdn/rtc/rtc.h"

#include <QObject>

#include <map>
#include <set>

namespace wdn::rtc {

class FakeDataChannel : public DataChannel {
public:
    explicit FakeDataChannel(std::string label, ChannelState state = ChannelState::Open)
        : m_label(std::move(label)), m_state(state) {}

    std::string label() const override { return m_label; }
    ChannelState state() const override { return m_state; }
    bool sendText(const std::string& text) override;
    bool sendBinary(const QByteArray& bytes) override;
    uint64_t bufferedAmount() const override { return buffered; }
    void setBufferedAmountLowThreshold(uint64_t bytes) override { lowThreshold = bytes; }
    void close() override;

    // What the model sent, in order.
    std::vector<std::string> sentTexts;
    std::vector<QByteArray> sentBinary;
    uint64_t buffered = 0;
    uint64_t lowThreshold = 0;
    // Every send answers false while set (a refused or failing channel).
    bool refuseSends = false;
    // Each accepted send adds its size to `buffered` when set (drain with setBuffered).
    bool accumulate = false;

    // The remote side.
    void receiveText(const std::string& text);
    void receiveBinary(const QByteArray& bytes);
    void open();
    void remoteClose();
    // Sets the queued amount; falling to the threshold or below from above fires onBufferedAmountLow.
    void setBuffered(uint64_t bytes);

private:
    std::string m_label;
    ChannelState m_state;
};

class FakePeerConnection : public PeerConnection {
public:
    explicit FakePeerConnection(PeerConfig config) : config(std::move(config)) {}
    ~FakePeerConnection() override;

    void setRemoteDescription(SdpType type, const std::string& sdp, Done done) override;
    void createAnswer(const AnswerOptions& options, SdpDone done) override;
    void setLocalDescription(SdpType type, const std::string& sdp, Done done) override;
    void addIceCandidate(const IceCandidate& candidate) override { addedCandidates.push_back(candidate); }
    void addTransceiver(MediaKind kind, Direction direction, const std::vector<std::string>& codecs) override;
    std::shared_ptr<DataChannel> createDataChannel(const std::string& label, bool ordered) override;
    void createOffer(SdpDone done) override;
    bool setLocalSource(const LocalSource& source) override;
    void setTrackEnabled(MediaKind kind, bool enabled) override { trackEnabled[kind] = enabled; }
    void setVideoQuality(const VideoQuality& quality) override { qualities.push_back(quality); }
    void setLocalPreview(VideoRenderer* renderer) override { preview = renderer; }
    ConnectionState connectionState() const override { return state; }
    std::string localDescription() const override { return local; }
    std::string remoteDescription() const override { return remote; }
    void close() override;

    // Recorded calls.
    PeerConfig config;
    std::vector<std::pair<SdpType, std::string>> remoteDescriptions;
    std::vector<std::pair<SdpType, std::string>> localDescriptions;
    std::vector<AnswerOptions> answers;
    std::vector<IceCandidate> addedCandidates;
    struct Transceiver {
        MediaKind kind;
        Direction direction;
        std::vector<std::string> codecs;
    };
    std::vector<Transceiver> transceivers;
    std::vector<std::shared_ptr<FakeDataChannel>> createdChannels;
    std::vector<LocalSource> sources;
    std::map<MediaKind, bool> trackEnabled;
    std::vector<VideoQuality> qualities;
    VideoRenderer* preview = nullptr;
    int closeCount = 0;
    std::string local, remote;
    ConnectionState state = ConnectionState::New;

    // Script.
    std::string answerSdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n";
    std::string offerSdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n";
    std::string failRemoteDescription;      // non-empty: setRemoteDescription fails with it
    std::string failAnswer;                 // non-empty: createAnswer fails with it
    std::set<LocalSource::Kind> failingSources;
    std::set<std::string> failingDevices;   // sources of these devices fail too

    // The remote side.
    void emitIceCandidate(const IceCandidate& candidate);
    std::shared_ptr<FakeDataChannel> emitDataChannel(const std::string& label);
    void emitConnectionState(ConnectionState s);
    VideoRenderer* emitRemoteTrack(MediaKind kind);
    std::vector<std::unique_ptr<VideoRenderer>> remoteRenderers;

    // Set by the factory: tells it when this peer goes away.
    std::function<void(FakePeerConnection*)> onDestroyed;

private:
    void later(std::function<void()> fn);
    QObject m_ctx;
};

class FakeSharedCapture : public SharedCapture {
public:
    explicit FakeSharedCapture(LocalSource captured, std::shared_ptr<int> live = {})
        : captured(std::move(captured)), m_live(std::move(live))
    {
        if (m_live) ++*m_live;
    }
    ~FakeSharedCapture() override
    {
        if (m_live) --*m_live;
    }
    LocalSource source() const override;
    void setPreview(VideoRenderer* renderer) override { preview = renderer; }
    LocalSource captured;
    VideoRenderer* preview = nullptr;

private:
    std::shared_ptr<int> m_live;
};

class FakeRtcFactory : public RtcFactory {
public:
    std::unique_ptr<PeerConnection> createPeerConnection(const PeerConfig& config) override;
    // Fails for the kinds in failingCaptures.
    std::unique_ptr<SharedCapture> createSharedCapture(const LocalSource& source) override;
    std::set<LocalSource::Kind> failingCaptures;
    int capturesCreated = 0;
    // Captures that exist now (a device still open).
    int liveCaptures() const { return *m_liveCaptures; }
    // Sources that new peer connections fail to open (a busy camera, no microphone).
    std::set<LocalSource::Kind> failingSources;
    std::vector<ScreenInfo> screens() override { return screenList; }

    std::vector<ScreenInfo> screenList{{"0", "Screen 1", 1280, 800}};
    std::vector<CameraInfo> cameras() override { return cameraList; }
    std::vector<CameraInfo> cameraList{{"/dev/video0", "Camera 1"}};
    // Peers alive now, in creation order; a destroyed one leaves the list.
    std::vector<FakePeerConnection*> peers;
    int created = 0;
    FakePeerConnection* last() const { return peers.empty() ? nullptr : peers.back(); }

private:
    std::shared_ptr<int> m_liveCaptures = std::make_shared<int>(0);
};

}  // namespace wdn::rtc
