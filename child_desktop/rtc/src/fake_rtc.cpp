#include "wdn/rtc/fake_rtc.h"

#include <algorithm>

namespace wdn::rtc {

bool FakeDataChannel::sendText(const std::string& text)
{
    if (refuseSends || m_state != ChannelState::Open) return false;
    sentTexts.push_back(text);
    if (accumulate) buffered += text.size();
    return true;
}

bool FakeDataChannel::sendBinary(const QByteArray& bytes)
{
    if (refuseSends || m_state != ChannelState::Open) return false;
    sentBinary.push_back(bytes);
    if (accumulate) buffered += static_cast<uint64_t>(bytes.size());
    return true;
}

void FakeDataChannel::close()
{
    if (m_state == ChannelState::Closed) return;
    m_state = ChannelState::Closed;
    if (onClose) onClose();
}

void FakeDataChannel::receiveText(const std::string& text)
{
    if (onText) onText(text);
}

void FakeDataChannel::receiveBinary(const QByteArray& bytes)
{
    if (onBinary) onBinary(bytes);
}

void FakeDataChannel::open()
{
    m_state = ChannelState::Open;
    if (onOpen) onOpen();
}

void FakeDataChannel::remoteClose()
{
    close();
}

void FakeDataChannel::setBuffered(uint64_t bytes)
{
    const bool fell = buffered > lowThreshold && bytes <= lowThreshold;
    buffered = bytes;
    if (fell && onBufferedAmountLow) onBufferedAmountLow();
}

FakePeerConnection::~FakePeerConnection()
{
    if (onDestroyed) onDestroyed(this);
}

void FakePeerConnection::later(std::function<void()> fn)
{
    QMetaObject::invokeMethod(&m_ctx, std::move(fn), Qt::QueuedConnection);
}

void FakePeerConnection::setRemoteDescription(SdpType type, const std::string& sdp, Done done)
{
    remoteDescriptions.emplace_back(type, sdp);
    const std::string error = failRemoteDescription;
    if (error.empty()) remote = sdp;
    later([done, error] { if (done) done(error.empty(), error); });
}

void FakePeerConnection::createAnswer(const AnswerOptions& options, SdpDone done)
{
    answers.push_back(options);
    const std::string error = failAnswer;
    const std::string sdp = answerSdp;
    later([done, error, sdp] {
        if (done) done(error.empty() ? std::optional(sdp) : std::nullopt, error);
    });
}

void FakePeerConnection::setLocalDescription(SdpType type, const std::string& sdp, Done done)
{
    localDescriptions.emplace_back(type, sdp);
    local = sdp;
    later([done] { if (done) done(true, {}); });
}

void FakePeerConnection::addTransceiver(MediaKind kind, Direction direction, const std::vector<std::string>& codecs)
{
    transceivers.push_back({kind, direction, codecs});
}

std::shared_ptr<DataChannel> FakePeerConnection::createDataChannel(const std::string& label, bool)
{
    auto ch = std::make_shared<FakeDataChannel>(label, ChannelState::Connecting);
    createdChannels.push_back(ch);
    return ch;
}

void FakePeerConnection::createOffer(SdpDone done)
{
    const std::string sdp = offerSdp;
    later([done, sdp] { if (done) done(sdp, {}); });
}

bool FakePeerConnection::setLocalSource(const LocalSource& source)
{
    if (failingSources.count(source.kind) || (!source.device.empty() && failingDevices.count(source.device))) return false;
    sources.push_back(source);
    return true;
}

void FakePeerConnection::close()
{
    ++closeCount;
    state = ConnectionState::Closed;
}

void FakePeerConnection::emitIceCandidate(const IceCandidate& candidate)
{
    if (onIceCandidate) onIceCandidate(candidate);
}

std::shared_ptr<FakeDataChannel> FakePeerConnection::emitDataChannel(const std::string& label)
{
    auto ch = std::make_shared<FakeDataChannel>(label, ChannelState::Open);
    if (onDataChannel) onDataChannel(ch);
    return ch;
}

void FakePeerConnection::emitConnectionState(ConnectionState s)
{
    state = s;
    if (onConnectionState) onConnectionState(s);
}

VideoRenderer* FakePeerConnection::emitRemoteTrack(MediaKind kind)
{
    VideoRenderer* renderer = nullptr;
    if (kind == MediaKind::Video) {
        remoteRenderers.push_back(std::make_unique<VideoRenderer>());
        renderer = remoteRenderers.back().get();
    }
    if (onRemoteTrack) onRemoteTrack(kind, renderer);
    return renderer;
}

LocalSource FakeSharedCapture::source() const
{
    LocalSource s = captured;
    s.kind = captured.mediaKind() == MediaKind::Video ? LocalSource::Kind::SharedVideo : LocalSource::Kind::SharedAudio;
    s.device = "fake-feed";
    return s;
}

std::unique_ptr<SharedCapture> FakeRtcFactory::createSharedCapture(const LocalSource& source)
{
    if (failingCaptures.count(source.kind)) return nullptr;
    ++capturesCreated;
    return std::make_unique<FakeSharedCapture>(source, m_liveCaptures);
}

std::unique_ptr<PeerConnection> FakeRtcFactory::createPeerConnection(const PeerConfig& config)
{
    auto peer = std::make_unique<FakePeerConnection>(config);
    peer->failingSources = failingSources;
    peer->onDestroyed = [this](FakePeerConnection* p) { peers.erase(std::remove(peers.begin(), peers.end(), p), peers.end()); };
    peers.push_back(peer.get());
    ++created;
    return peer;
}

}  // namespace wdn::rtc
