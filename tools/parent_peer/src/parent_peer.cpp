#include "parent_peer.h"

#include <QDateTime>

namespace wdn::peer {

ParentPeer::ParentPeer(rtc::RtcFactory& factory, ParentOptions options, QObject* parent)
    : PeerEnd(factory, options, parent), m_parent(std::move(options))
{
}

ParentOptions callOptions()
{
    ParentOptions o;
    o.receiveVideo = true;
    o.sendVideo = true;
    o.audio = true;
    o.channels = {"call"};
    o.fileChannel.clear();
    return o;
}

void ParentPeer::onSocketOpen()
{
    createPeer();
    auto addAudio = [this] {
        if (m_parent.audioOut) {
            m_peer->setLocalSource(rtc::LocalSource::testAudio(m_parent.toneHz));
            m_peer->addTransceiver(rtc::MediaKind::Audio, rtc::Direction::SendRecv, {"OPUS"});
        } else {
            m_peer->addTransceiver(rtc::MediaKind::Audio, rtc::Direction::RecvOnly, {"OPUS"});
        }
    };
    if (m_parent.audio && m_parent.audioFirst) addAudio();
    if (m_parent.sendVideo) {
        // Colour bars: on the child's screen they are told apart from anything of the child's.
        rtc::LocalSource bars = rtc::LocalSource::testVideo(640, 480, 20);
        bars.testPattern = 0;
        m_peer->setLocalSource(bars);
        m_peer->addTransceiver(rtc::MediaKind::Video, m_parent.receiveVideo ? rtc::Direction::SendRecv : rtc::Direction::SendOnly,
                               m_parent.videoCodecs);
    } else if (m_parent.receiveVideo) {
        m_peer->addTransceiver(rtc::MediaKind::Video, rtc::Direction::RecvOnly, m_parent.videoCodecs);
    }
    if (m_parent.audio && !m_parent.audioFirst) addAudio();
    for (const auto& label : m_parent.channels) {
        auto ch = m_peer->createDataChannel(label);
        if (!ch) return fail("cannot create data channel " + label);
        adoptChannel(std::move(ch), false);
    }
    m_peer->createOffer([this](std::optional<std::string> sdp, std::string error) {
        if (!sdp) return fail("offer: " + error);
        m_offer = *sdp;
        // The offer goes out first, so the child never sees a candidate before it.
        m_offerSentMs = QDateTime::currentMSecsSinceEpoch();
        m_socket.sendSignal(Json{{"sdp", Json{{"type", "offer"}, {"sdp", *sdp}}}});
        m_peer->setLocalDescription(rtc::SdpType::Offer, *sdp, [this](bool ok, std::string error) {
            if (!ok) fail("local offer: " + error);
        });
        notify();
    });
}

void ParentPeer::onSdp(const std::string& type, const std::string& sdp)
{
    if (type != "answer" || !m_peer) return;
    m_answer = sdp;
    m_peer->setRemoteDescription(rtc::SdpType::Answer, sdp, [this](bool ok, std::string error) {
        if (!ok) return fail("remote answer: " + error);
        remoteDescriptionSet();
    });
}

}  // namespace wdn::peer
