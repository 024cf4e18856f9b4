#include "group_member.h"

#include "wdn/net/signalling_socket.h"

#include <QTimer>

namespace wdn::peer {

namespace {

std::string textOf(const Json& obj, const char* key)
{
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return {};
    return json::textForm(*it);
}

}  // namespace

GroupMember::GroupMember(rtc::RtcFactory& factory, MemberOptions options, QObject* parent)
    : QObject(parent), m_factory(factory), m_options(std::move(options))
{
}

GroupMember::~GroupMember() { closeAll(); }

bool GroupMember::join(const QUrl& url)
{
    m_microphone = m_factory.createSharedCapture(rtc::LocalSource::testAudio(m_options.toneHz));
    if (m_options.video) {
        rtc::LocalSource picture = rtc::LocalSource::testVideo(320, 240, 15);
        picture.testPattern = m_options.testPattern;
        m_camera = m_factory.createSharedCapture(picture);
    }
    if (!m_microphone || (m_options.video && !m_camera)) {
        m_error = "cannot start the test capture";
        return false;
    }
    m_ws = connectPinned(url);
    QWebSocket* ws = m_ws.get();
    connect(ws, &QWebSocket::connected, this, [this] {
        m_open = true;
        Q_EMIT changed();
    });
    connect(ws, &QWebSocket::textMessageReceived, this, &GroupMember::onFrame);
    connect(ws, &QWebSocket::disconnected, this, [this] {
        m_open = false;
        Q_EMIT changed();
    });
    return true;
}

void GroupMember::send(const Json& message)
{
    if (m_ws && m_open) m_ws->sendTextMessage(QString::fromStdString(json::dump(message)));
}

void GroupMember::sendMedia() { send(Json{{"op", "media"}, {"video", m_options.video && m_cam}, {"mic", m_mic}}); }

GroupMember::Remote& GroupMember::remote(const std::string& id, const std::string& name)
{
    auto it = m_remotes.find(id);
    if (it != m_remotes.end()) {
        if (!name.empty()) it->second.name = name;
        return it->second;
    }
    Remote& r = m_remotes[id];
    r.name = name;
    r.pc = m_factory.createPeerConnection({m_options.iceServers, m_options.playRemoteAudio});
    rtc::PeerConnection& pc = *r.pc;
    pc.setLocalSource(m_microphone->source());
    pc.setTrackEnabled(rtc::MediaKind::Audio, m_mic);
    if (m_camera) {
        pc.setLocalSource(m_camera->source());
        pc.setTrackEnabled(rtc::MediaKind::Video, m_cam);
    }
    pc.onIceCandidate = [this, id](const rtc::IceCandidate& c) {
        Json ice{{"candidate", c.candidate},
                 {"sdpMid", c.sdpMid ? Json(*c.sdpMid) : Json()},
                 {"sdpMLineIndex", c.sdpMLineIndex ? Json(*c.sdpMLineIndex) : Json()}};
        send(Json{{"op", "signal"}, {"to", id}, {"data", Json{{"ice", ice}}}});
    };
    pc.onConnectionState = [this, id](rtc::ConnectionState s) {
        auto it = m_remotes.find(id);
        if (it == m_remotes.end()) return;
        if (s == rtc::ConnectionState::Connected) {
            it->second.connected = true;
            sendMedia();
        }
        Q_EMIT changed();
    };
    pc.onRemoteTrack = [this, id](rtc::MediaKind kind, rtc::VideoRenderer* renderer) {
        auto it = m_remotes.find(id);
        if (it == m_remotes.end()) return;
        if (kind == rtc::MediaKind::Audio) ++it->second.audioTracks;
        else if (renderer) {
            it->second.video.push_back(renderer);
            connect(renderer, &rtc::VideoRenderer::frameChanged, this, [this] { Q_EMIT changed(); });
        }
        Q_EMIT changed();
    };
    return r;
}

void GroupMember::offerTo(const std::string& id)
{
    Remote& r = m_remotes.at(id);
    r.pc->addTransceiver(rtc::MediaKind::Audio, rtc::Direction::SendRecv, {"OPUS"});
    r.pc->addTransceiver(rtc::MediaKind::Video, m_camera ? rtc::Direction::SendRecv : rtc::Direction::RecvOnly, {"VP8"});
    r.pc->createOffer([this, id](std::optional<std::string> sdp, std::string error) {
        auto it = m_remotes.find(id);
        if (it == m_remotes.end()) return;
        if (!sdp) {
            m_error = "offer: " + error;
            return;
        }
        send(Json{{"op", "signal"}, {"to", id}, {"data", Json{{"sdp", Json{{"type", "offer"}, {"sdp", *sdp}}}}}});
        it->second.pc->setLocalDescription(rtc::SdpType::Offer, *sdp, [this](bool ok, std::string error) {
            if (!ok) m_error = "local offer: " + error;
        });
    });
}

void GroupMember::onFrame(const QString& text)
{
    const auto msg = json::parseObject(text.toStdString());
    if (!msg) return;
    m_received.push_back(*msg);
    const std::string op = textOf(*msg, "op");
    if (op == "peers") {
        if (auto list = msg->find("peers"); list != msg->end() && list->is_array())
            for (const auto& e : *list) {
                const std::string id = textOf(e, "peer");
                if (id.empty() || m_remotes.count(id)) continue;
                remote(id, textOf(e, "name"));
                offerTo(id);
            }
    } else if (op == "joined") {
        remote(textOf(*msg, "peer"), textOf(*msg, "name"));
    } else if (op == "left") {
        drop(textOf(*msg, "peer"));
    } else if (op == "media") {
        auto it = m_remotes.find(textOf(*msg, "peer"));
        if (it != m_remotes.end()) {
            it->second.mic = msg->value("mic", Json(true)) == true;
            it->second.cam = msg->value("video", Json(true)) == true;
        }
    } else if (op == "signal") {
        auto data = msg->find("data");
        if (data != msg->end() && data->is_object()) onSignal(textOf(*msg, "from"), *data);
    }
    Q_EMIT changed();
}

void GroupMember::onSignal(const std::string& from, const Json& data)
{
    auto sdp = data.find("sdp");
    const bool hasSdp = sdp != data.end() && sdp->is_object();
    if (!m_remotes.count(from) && !(hasSdp && textOf(*sdp, "type") == "offer")) return;
    Remote& r = remote(from, {});
    if (hasSdp) {
        const bool offer = textOf(*sdp, "type") == "offer";
        r.pc->setRemoteDescription(offer ? rtc::SdpType::Offer : rtc::SdpType::Answer, textOf(*sdp, "sdp"),
                                   [this, from, offer](bool ok, std::string error) {
            auto it = m_remotes.find(from);
            if (it == m_remotes.end()) return;
            if (!ok) {
                m_error = "remote description: " + error;
                return;
            }
            Remote& r = it->second;
            r.remoteSet = true;
            for (const auto& c : r.pendingIce) r.pc->addIceCandidate(c);
            r.pendingIce.clear();
            if (!offer) return;
            r.pc->createAnswer({true, m_camera != nullptr}, [this, from](std::optional<std::string> answer, std::string error) {
                auto it = m_remotes.find(from);
                if (it == m_remotes.end()) return;
                if (!answer) {
                    m_error = "answer: " + error;
                    return;
                }
                send(Json{{"op", "signal"}, {"to", from}, {"data", Json{{"sdp", Json{{"type", "answer"}, {"sdp", *answer}}}}}});
                it->second.pc->setLocalDescription(rtc::SdpType::Answer, *answer, [this](bool ok, std::string error) {
                    if (!ok) m_error = "local answer: " + error;
                });
            });
        });
    }
    if (auto ice = data.find("ice"); ice != data.end() && ice->is_object()) {
        rtc::IceCandidate c;
        c.candidate = textOf(*ice, "candidate");
        if (auto mid = ice->find("sdpMid"); mid != ice->end() && mid->is_string()) c.sdpMid = mid->get<std::string>();
        if (auto index = ice->find("sdpMLineIndex"); index != ice->end() && index->is_number_integer())
            c.sdpMLineIndex = index->get<int>();
        if (r.remoteSet) r.pc->addIceCandidate(c);
        else r.pendingIce.push_back(c);
    }
}

void GroupMember::drop(const std::string& id)
{
    auto it = m_remotes.find(id);
    if (it == m_remotes.end()) return;
    std::unique_ptr<rtc::PeerConnection> pc = std::move(it->second.pc);
    m_remotes.erase(it);
    if (pc) {
        pc->onIceCandidate = nullptr;
        pc->onConnectionState = nullptr;
        pc->onRemoteTrack = nullptr;
        pc->close();
    }
}

uint64_t GroupMember::framesFrom(const std::string& peer) const
{
    auto it = m_remotes.find(peer);
    if (it == m_remotes.end()) return 0;
    uint64_t n = 0;
    for (auto* r : it->second.video) n += r->frameCount();
    return n;
}

std::string GroupMember::peerNamed(const std::string& name) const
{
    for (const auto& [id, r] : m_remotes)
        if (r.name == name) return id;
    return {};
}

void GroupMember::setMic(bool on)
{
    m_mic = on;
    for (auto& [id, r] : m_remotes) r.pc->setTrackEnabled(rtc::MediaKind::Audio, on);
    sendMedia();
}

void GroupMember::setCam(bool on)
{
    m_cam = on;
    for (auto& [id, r] : m_remotes) r.pc->setTrackEnabled(rtc::MediaKind::Video, on);
    sendMedia();
}

void GroupMember::leave()
{
    send(Json{{"op", "leave"}});
    closeAll();
}

void GroupMember::vanish()
{
    if (m_ws) {
        m_ws->disconnect(this);
        m_ws->abort();
    }
    closeAll();
}

void GroupMember::closeAll()
{
    std::vector<std::string> ids;
    for (const auto& [id, r] : m_remotes) ids.push_back(id);
    for (const auto& id : ids) drop(id);
    m_camera.reset();
    m_microphone.reset();
    if (m_ws) {
        // The socket goes once its close is done (a "leave" before it is sent first), or after 2 s.
        QWebSocket* ws = m_ws.release();
        ws->disconnect(this);
        connect(ws, &QWebSocket::disconnected, ws, &QObject::deleteLater);
        QTimer::singleShot(2000, ws, &QObject::deleteLater);
        ws->close();
    }
    m_open = false;
}

}  // namespace wdn::peer
