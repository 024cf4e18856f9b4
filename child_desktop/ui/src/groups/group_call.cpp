#include "groups/group_call.h"

#include "chat/chat_files.h"
#include "perm/mac_perm.h"

#include <QDebug>

#include <algorithm>

namespace wdn::ui {

namespace {

bool isTrue(const Json& obj, const char* key)
{
    auto it = obj.find(key);
    return it != obj.end() && *it == true;
}

}  // namespace

QString ticketFailureReason(const QString& error)
{
    if (error.contains(QStringLiteral("409")) || error.contains(QStringLiteral("đủ"))) return QStringLiteral("full");
    if (error.contains(QStringLiteral("410")) || error.contains(QStringLiteral("kết thúc"))) return QStringLiteral("gone");
    return QStringLiteral("failed");
}

GroupCallController::GroupCallController(TicketFn ticket, ConnectFn connect, RingbackFn ringback, bool video,
                                         bool outgoing, GroupCallEnv env, QObject* parent)
    : QObject(parent),
      m_ticket(std::move(ticket)),
      m_connect(std::move(connect)),
      m_ringback(std::move(ringback)),
      m_video(video),
      m_outgoing(outgoing),
      m_env(std::move(env))
{
    m_rtc = m_env.rtc;
    if (!m_env.clock) m_env.clock = &systemClock();
    if (!m_env.timers) m_env.timers = &qtTimers();
    if (!m_env.micAccess) m_env.micAccess = [](std::function<void(bool)> done) { MacPerm::mic(std::move(done)); };
}

GroupCallController::~GroupCallController()
{
    dispose();
    *m_alive = false;
}

void GroupCallController::print(const QString& text) const
{
    if (m_env.debugPrint) m_env.debugPrint(text);
    else qDebug().noquote() << text;
}

void GroupCallController::notify()
{
    if (!m_closed) emit changed();
}

void GroupCallController::set(GroupCallPhase phase)
{
    m_phase = phase;
    notify();
}

const GroupCallPeer* GroupCallController::peer(const QString& id) const
{
    for (const auto& p : m_peers)
        if (p->peer == id) return p.get();
    return nullptr;
}

GroupCallPeer* GroupCallController::find(const QString& id) { return const_cast<GroupCallPeer*>(peer(id)); }

// ---------------------------------------------------------------------------------------
// Set-up: devices, ticket, socket

void GroupCallController::start()
{
    if (m_closed || active() || m_starting) return;
    m_starting = true;
    m_why.reset();
    m_localRenderer.clear();
    const uint64_t gen = ++m_generation;
    std::weak_ptr<bool> alive = m_alive;
    m_env.micAccess([this, alive, gen](bool granted) {
        // A page left while the prompt was up opens nothing.
        if (alive.expired() || gen != m_generation || m_closed) return;
        capture(gen, granted);
    });
}

void GroupCallController::capture(uint64_t generation, bool granted)
{
    if (granted) {
        // Echo cancellation (against every member's voice the call plays) and noise suppression.
        rtc::LocalSource mic = rtc::LocalSource::microphone();
        mic.voiceProcessing = true;
        m_microphone = rtcFactory().createSharedCapture(mic);
    }
    if (m_microphone && m_video) {
        m_camera = rtcFactory().createSharedCapture(rtc::LocalSource::camera({}, kWidth, kHeight, kFrameRate));
        // No camera: the call goes on with sound alone.
        if (!m_camera) {
            print(QStringLiteral("gcall: no camera, audio only"));
            m_cam = false;
        }
    }
    if (!m_microphone) {
        m_camera.reset();
        m_starting = false;
        print(QStringLiteral("gcall: ") + (granted ? QStringLiteral("cannot open the microphone")
                                                   : QStringLiteral("microphone not granted")));
        return fail(QStringLiteral("noMedia"));
    }
    if (m_video && m_cam && m_camera) m_camera->setPreview(&m_localRenderer);
    m_starting = false;
    set(GroupCallPhase::calling);
    std::weak_ptr<bool> alive = m_alive;
    m_ticket([this, alive, generation](std::optional<Json> ticket, const QString& error) {
        if (alive.expired()) return;
        withTicket(generation, std::move(ticket), error);
    });
}

void GroupCallController::withTicket(uint64_t generation, std::optional<Json> ticket, const QString& error)
{
    // The page was left meanwhile: everything was given back then; nothing more is opened.
    if (m_closed || generation != m_generation || m_phase != GroupCallPhase::calling) return;
    if (!ticket || !ticket->is_object()) {
        print(QStringLiteral("gcall: no ticket (") + error + QLatin1Char(')'));
        return fail(ticketFailureReason(error));
    }
    m_iceServers.clear();
    if (auto ice = ticket->find("ice"); ice != ticket->end() && ice->is_array()) m_iceServers = rtc::iceServersFromJson(*ice);
    m_socket = m_connect ? m_connect(textOf(*ticket, "token")) : nullptr;
    if (!m_socket) return fail(QStringLiteral("failed"));
    m_socketUp = false;
    SessionSocket* socket = m_socket.get();
    std::weak_ptr<bool> alive = m_alive;
    socket->onConnected = [this, alive, socket] {
        if (!alive.expired() && socket == m_socket.get()) m_socketUp = true;
    };
    socket->onText = [this, alive, socket](const std::string& text) {
        if (!alive.expired() && socket == m_socket.get()) onMessage(text);
    };
    socket->onError = [this, alive, socket](const QString& e) {
        if (alive.expired()) return;
        print(QStringLiteral("gcall: ") + e);
        onSocketDone(socket);
    };
    socket->onClosed = [this, alive, socket](int, const QString&) {
        if (!alive.expired()) onSocketDone(socket);
    };
    // Nobody there yet: the caller rings back; a joiner whom nobody meets (the others left
    // meanwhile) is bounded the same way, so the devices are not held for ever.
    const bool caller = m_outgoing && !isTrue(*ticket, "joined");
    if (caller || !m_outgoing) {
        if (caller) {
            m_ringing = true;
            if (m_ringback) m_ringback(true);
        }
        m_noAnswerTimer = m_env.timers->start(kNoAnswerMs, [this, alive] {
            if (alive.expired()) return;
            m_noAnswerTimer = 0;
            if (m_peers.empty() && active()) leave(QStringLiteral("noAnswer"));
        });
    }
}

void GroupCallController::onSocketDone(SessionSocket* socket)
{
    if (socket != m_socket.get() || !active()) return;
    // A socket that never opened is a failed call; one that dropped, a lost network.
    fail(m_socketUp ? QStringLiteral("network") : QStringLiteral("failed"));
}

// ---------------------------------------------------------------------------------------
// Relay messages

void GroupCallController::onMessage(const std::string& text)
{
    const auto msg = json::parseObject(text);
    if (!msg || !active()) return;
    const std::string op = textOf(*msg, "op").toStdString();
    if (op == "peers") {
        setConnectedAt(msg->value("connectedAt", Json()));
        if (auto list = msg->find("peers"); list != msg->end() && list->is_array()) {
            for (const auto& e : *list) {
                if (!e.is_object() || !active()) continue;
                const QString id = textOf(e, "peer");
                if (id.isEmpty() || find(id)) continue;
                GroupCallPeer* p = peerFor(id, textOf(e, "name"));
                if (!p) break;
                offer(*p);
            }
        }
        if (!m_peers.empty()) goLive();
    } else if (op == "joined") {
        setConnectedAt(msg->value("connectedAt", Json()));
        const QString id = textOf(*msg, "peer");
        if (id.isEmpty()) return;
        GroupCallPeer* p = peerFor(id, textOf(*msg, "name"));
        if (!p) return;
        emit event(QStringLiteral("joined"), p->name);
        goLive();
    } else if (op == "left") {
        const QString id = textOf(*msg, "peer");
        auto it = std::find_if(m_peers.begin(), m_peers.end(), [&](const auto& p) { return p->peer == id; });
        const bool known = it != m_peers.end();
        if (known) {
            std::unique_ptr<GroupCallPeer> gone = std::move(*it);
            m_peers.erase(it);
            emit event(QStringLiteral("left"), gone->name);
            drop(*gone);
        }
        if (m_peers.empty() && m_phase == GroupCallPhase::live) return leave(QStringLiteral("left"));
        if (known) notify();
    } else if (op == "declined") {
        emit event(QStringLiteral("declined"), textOf(*msg, "name"));
        if (isTrue(*msg, "all") && m_peers.empty() && m_phase == GroupCallPhase::calling) leave(QStringLiteral("declined"));
    } else if (op == "media") {
        // Only a real switch redraws: a member repeating its state cannot keep the page busy.
        GroupCallPeer* p = find(textOf(*msg, "peer"));
        const bool video = isTrue(*msg, "video");
        const bool mic = isTrue(*msg, "mic");
        if (p && (p->video != video || p->mic != mic)) {
            p->video = video;
            p->mic = mic;
            notify();
        }
    } else if (op == "signal") {
        auto data = msg->find("data");
        signal(textOf(*msg, "from"), data != msg->end() && data->is_object() ? *data : Json::object());
    }
}

GroupCallPeer* GroupCallController::peerFor(const QString& id, const QString& name)
{
    if (GroupCallPeer* known = find(id)) {
        if (!name.isEmpty() && name != known->name) {
            known->name = name;
            notify();
        }
        return known;
    }
    // Each connection is a media pipeline with its threads and descriptors: a relay cannot make
    // more than a call holds, nor many at once.
    const bool full = m_peers.size() >= kMaxPeers;
    if (full || m_connectionsThisTurn >= kMaxConnectionsPerTurn) {
        // One line and one notice a turn: a flood of refusals floods neither the log nor the page.
        if (!m_refusedThisTurn) {
            print(full ? QStringLiteral("gcall: the call is full, a participant was refused")
                       : QStringLiteral("gcall: too many participants at once, a participant was refused"));
            if (full) emit event(QStringLiteral("full"), name);
        }
        m_refusedThisTurn = true;
        countTurn();
        return nullptr;
    }
    ++m_connectionsThisTurn;
    countTurn();
    auto owned = std::make_unique<GroupCallPeer>();
    GroupCallPeer* p = owned.get();
    p->peer = id;
    p->name = name;
    m_peers.push_back(std::move(owned));

    rtc::PeerConfig config;
    config.playRemoteAudio = true;
    config.voiceCall = true;
    config.iceServers = m_iceServers.empty() ? std::vector<rtc::IceServer>{rtc::IceServer{{m_env.stunServer}, {}, {}}}
                                             : m_iceServers;
    // The connection is made in the same step as the entry, so no signal of the participant can
    // find it without one.
    p->pc = rtcFactory().createPeerConnection(config);
    if (!p->pc) {
        print(QStringLiteral("gcall: no peer connection"));
        notify();
        return p;
    }
    rtc::PeerConnection& pc = *p->pc;
    if (m_microphone && pc.setLocalSource(m_microphone->source())) pc.setTrackEnabled(rtc::MediaKind::Audio, m_mic);
    if (m_video && m_camera && pc.setLocalSource(m_camera->source())) pc.setTrackEnabled(rtc::MediaKind::Video, m_cam);

    std::weak_ptr<bool> alive = m_alive;
    std::weak_ptr<bool> peerAlive = p->alive;
    auto still = [alive, peerAlive] { return !alive.expired() && !peerAlive.expired(); };
    pc.onRemoteTrack = [this, p, still](rtc::MediaKind kind, rtc::VideoRenderer* renderer) {
        if (!still()) return;
        p->hasStream = true;
        if (kind == rtc::MediaKind::Video && renderer) {
            disconnect(p->feed);
            p->feed = connect(renderer, &rtc::VideoRenderer::frameChanged, this, [this, p, renderer, still] {
                if (!still()) return;
                p->renderer->present(renderer->frame());
                if (!p->hasFrame) {
                    p->hasFrame = true;
                    notify();
                }
            });
        }
        notify();
    };
    pc.onIceCandidate = [this, p, still](const rtc::IceCandidate& c) {
        if (!still() || c.candidate.empty()) return;
        Json ice{{"candidate", c.candidate}};
        ice["sdpMid"] = c.sdpMid ? Json(*c.sdpMid) : Json();
        ice["sdpMLineIndex"] = c.sdpMLineIndex ? Json(*c.sdpMLineIndex) : Json();
        signalTo(p->peer, Json{{"ice", ice}});
    };
    pc.onConnectionState = [this, p, still](rtc::ConnectionState state) {
        if (!still() || state != rtc::ConnectionState::Connected) return;
        p->connected = true;
        goLive();
        sendMedia();
        notify();
    };
    notify();
    return p;
}

void GroupCallController::countTurn()
{
    if (m_turnCounted) return;
    m_turnCounted = true;
    QMetaObject::invokeMethod(this, [this] {
        m_turnCounted = false;
        m_connectionsThisTurn = 0;
        m_refusedThisTurn = false;
    }, Qt::QueuedConnection);
}

void GroupCallController::offer(GroupCallPeer& p)
{
    if (!p.pc) return;
    rtc::PeerConnection& pc = *p.pc;
    pc.addTransceiver(rtc::MediaKind::Audio, rtc::Direction::SendRecv, {"OPUS"});
    // Without a camera the others' video is still asked for.
    if (m_video) pc.addTransceiver(rtc::MediaKind::Video, m_camera ? rtc::Direction::SendRecv : rtc::Direction::RecvOnly, {"VP8"});
    std::weak_ptr<bool> alive = m_alive;
    std::weak_ptr<bool> peerAlive = p.alive;
    GroupCallPeer* peer = &p;
    pc.createOffer([this, alive, peerAlive, peer](std::optional<std::string> sdp, std::string error) {
        if (alive.expired() || peerAlive.expired() || !peer->pc) return;
        if (!sdp) return print(QStringLiteral("gcall: offer: ") + QString::fromStdString(error));
        // The offer goes out before gathering starts, so no candidate overtakes it.
        signalTo(peer->peer, Json{{"sdp", Json{{"type", "offer"}, {"sdp", *sdp}}}});
        peer->pc->setLocalDescription(rtc::SdpType::Offer, *sdp, [this](bool ok, std::string error) {
            if (!ok) print(QStringLiteral("gcall: local offer: ") + QString::fromStdString(error));
        });
    });
}

void GroupCallController::signal(const QString& from, const Json& data)
{
    GroupCallPeer* p = find(from);
    auto sdp = data.find("sdp");
    const bool hasSdp = sdp != data.end() && sdp->is_object();
    if (!p) {
        if (!hasSdp || sdp->value("type", Json()) != "offer") return;
        p = peerFor(from, {});
    }
    if (!p || !p->pc) return;
    std::weak_ptr<bool> alive = m_alive;
    std::weak_ptr<bool> peerAlive = p->alive;
    auto still = [alive, peerAlive] { return !alive.expired() && !peerAlive.expired(); };
    if (hasSdp) {
        const std::string type = textOf(*sdp, "type").toStdString();
        const std::string text = textOf(*sdp, "sdp").toStdString();
        const bool isOffer = type == "offer";
        if (!isOffer && type != "answer") return;
        p->pc->setRemoteDescription(isOffer ? rtc::SdpType::Offer : rtc::SdpType::Answer, text,
                                    [this, p, still, isOffer](bool ok, std::string error) {
            if (!still() || !p->pc) return;
            if (!ok) return print(QStringLiteral("gcall: remote description: ") + QString::fromStdString(error));
            p->remoteSet = true;
            auto flush = [p] {
                const auto queued = std::move(p->pendingIce);
                p->pendingIce.clear();
                for (const auto& c : queued) p->pc->addIceCandidate(c);
            };
            if (!isOffer) return flush();
            rtc::AnswerOptions options{m_microphone != nullptr, m_video && m_camera != nullptr};
            p->pc->createAnswer(options, [this, p, still, flush](std::optional<std::string> answer, std::string error) {
                if (!still() || !p->pc) return;
                if (!answer) return print(QStringLiteral("gcall: answer: ") + QString::fromStdString(error));
                signalTo(p->peer, Json{{"sdp", Json{{"type", "answer"}, {"sdp", *answer}}}});
                p->pc->setLocalDescription(rtc::SdpType::Answer, *answer, [this](bool ok, std::string error) {
                    if (!ok) print(QStringLiteral("gcall: local answer: ") + QString::fromStdString(error));
                });
                flush();
            });
        });
    }
    auto ice = data.find("ice");
    if (ice != data.end() && ice->is_object()) {
        rtc::IceCandidate c;
        c.candidate = textOf(*ice, "candidate").toStdString();
        if (auto mid = ice->find("sdpMid"); mid != ice->end() && mid->is_string()) c.sdpMid = mid->get<std::string>();
        if (auto index = ice->find("sdpMLineIndex"); index != ice->end() && index->is_number())
            c.sdpMLineIndex = static_cast<int>(json::numberAsInt(*index).value_or(0));
        addCandidate(*p, c);
    }
}

void GroupCallController::addCandidate(GroupCallPeer& p, const rtc::IceCandidate& c)
{
    if (c.candidate.empty()) return;
    if (p.remoteSet && p.pc) p.pc->addIceCandidate(c);
    // A participant that never sends its description cannot make the queue grow for ever.
    else if (p.pendingIce.size() < kMaxPendingIce) p.pendingIce.push_back(c);
}

void GroupCallController::goLive()
{
    if (m_noAnswerTimer) m_env.timers->cancel(m_noAnswerTimer);
    m_noAnswerTimer = 0;
    if (m_ringing) {
        m_ringing = false;
        if (m_ringback) m_ringback(false);
    }
    if (!m_connectedAt) m_connectedAt = m_env.clock->now();
    if (m_phase == GroupCallPhase::calling) set(GroupCallPhase::live);
}

void GroupCallController::setConnectedAt(const Json& value)
{
    if (m_connectedAt || !value.is_string()) return;
    QDateTime at = QDateTime::fromString(QString::fromStdString(value.get<std::string>()), Qt::ISODateWithMs);
    if (!at.isValid()) return;
    const QDateTime now = m_env.clock->now();
    at = at.toLocalTime();
    m_connectedAt = at > now ? now : at;
}

// ---------------------------------------------------------------------------------------
// Sending

void GroupCallController::send(const Json& message)
{
    if (m_socket) m_socket->sendText(json::dump(message));
}

void GroupCallController::signalTo(const QString& id, const Json& data)
{
    send(Json{{"op", "signal"}, {"to", id.toStdString()}, {"data", data}});
}

void GroupCallController::sendMedia()
{
    send(Json{{"op", "media"}, {"video", m_video ? m_cam : false}, {"mic", m_mic}});
}

void GroupCallController::setMic(bool on)
{
    m_mic = on;
    for (auto& p : m_peers)
        if (p->pc) p->pc->setTrackEnabled(rtc::MediaKind::Audio, on);
    sendMedia();
    notify();
}

void GroupCallController::setCam(bool on)
{
    if (!m_camera) return;
    m_cam = on;
    for (auto& p : m_peers)
        if (p->pc) p->pc->setTrackEnabled(rtc::MediaKind::Video, on);
    sendMedia();
    notify();
}

// ---------------------------------------------------------------------------------------
// The end

void GroupCallController::leave(const QString& reason)
{
    if (!active()) return;
    send(Json{{"op", "leave"}});
    const bool normal = reason == QStringLiteral("ended") || reason == QStringLiteral("left");
    close(normal ? GroupCallPhase::ended : GroupCallPhase::failed, reason);
}

void GroupCallController::drop(GroupCallPeer& p)
{
    *p.alive = false;
    p.alive = std::make_shared<bool>(false);
    disconnect(p.feed);
    if (p.pc) {
        p.pc->close();
        // Its handler may be what runs now.
        releaseWhenIdle(std::move(p.pc));
    }
    p.pendingIce.clear();
    p.renderer->clear();
}

void GroupCallController::close(GroupCallPhase phase, const QString& reason)
{
    ++m_generation;
    m_starting = false;
    m_why = reason;
    if (m_noAnswerTimer) m_env.timers->cancel(m_noAnswerTimer);
    m_noAnswerTimer = 0;
    m_ringing = false;
    if (m_ringback) m_ringback(false);
    // Devices and connections go first, so nothing is captured or sent any more; the socket
    // then gets a bounded wait for its close.
    auto peers = std::move(m_peers);
    m_peers.clear();
    for (auto& p : peers) drop(*p);
    if (m_camera) m_camera->setPreview(nullptr);
    m_camera.reset();
    m_microphone.reset();
    if (!m_closed) m_localRenderer.clear();
    closeSessionSocket(std::move(m_socket), false, *m_env.timers, kSocketCloseWaitMs);
    m_socketUp = false;
    set(phase);
}

void GroupCallController::dispose()
{
    if (m_closed) return;
    if (active()) leave(QStringLiteral("ended"));
    m_closed = true;
    // A set-up still waiting (the microphone prompt) opens nothing when it comes back.
    ++m_generation;
    m_starting = false;
    m_camera.reset();
    m_microphone.reset();
    m_localRenderer.clear();
}

}  // namespace wdn::ui
