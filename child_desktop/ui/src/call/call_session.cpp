#include "call/call_session.h"

#include "call/call_texts.h"
#include "perm/mac_perm.h"

#include "wdn/net/sdp_edit.h"
#include "wdn/net/signalling_socket.h"
#include "wdn/ui/shared_folder.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

namespace wdn::ui {

struct CallSession::Setup {
    uint64_t generation = 0;
    std::string sid;
    bool finished = false;
    std::function<void(bool)> done;
};

CallSession::CallSession(QString offerPath, CallEnv env, QObject* parent)
    : QObject(parent), m_offerPath(std::move(offerPath)), m_env(std::move(env))
{
    m_rtc = m_env.rtc;
    if (!m_env.clock) m_env.clock = &systemClock();
    if (!m_env.timers) m_env.timers = &qtTimers();
    if (!m_env.micAccess) m_env.micAccess = [](std::function<void(bool)> done) { MacPerm::mic(std::move(done)); };
}

CallSession::~CallSession()
{
    dispose();
    *m_alive = false;
}

void CallSession::print(const QString& text) const
{
    if (m_env.debugPrint) m_env.debugPrint(text);
    else qDebug().noquote() << text;
}

void CallSession::notify()
{
    if (!m_disposed) emit changed();
}

bool CallSession::current(uint64_t generation) const
{
    return generation == m_generation && m_offer.has_value() && m_peer != nullptr;
}

Json CallSession::stateMessage() const
{
    return Json{{"video", m_video ? m_camOn : false}, {"mic", m_micOn}};
}

// ---------------------------------------------------------------------------------------
// Taking the offer

void CallSession::tryStart(std::optional<QDateTime> answeredSince, std::optional<bool> withVideo, std::function<void(bool)> done)
{
    auto answer = [done](bool ok) {
        if (done) done(ok);
    };
    if (m_offer) return answer(true);
    if (m_disposed || !QFileInfo::exists(m_offerPath)) return answer(false);
    std::optional<Json> file;
    std::optional<RemoteOffer> offer;
    if (const auto bytes = readSharedFile(m_offerPath)) file = json::parseObject(bytes->toStdString());
    if (file) offer = RemoteOffer::fromJson(*file);
    if (!offer) {
        print(QStringLiteral("call: ") + (file ? QStringLiteral("not a call offer") : QStringLiteral("cannot read ") + m_offerPath));
        return answer(false);
    }
    // Under 2 whole minutes old, or dated ahead.
    if (!offerFresh(*offer, m_env.clock->now())) return answer(false);
    const auto incoming = file->find("incoming");
    if (answeredSince) {
        // A parent's own call is not the answer to the child's dial, nor is an older offer.
        if (incoming != file->end() && *incoming == true) return answer(false);
        if (offer->at < answeredSince->addMSecs(-1000)) return answer(false);
    }
    const auto video = file->find("video");
    m_video = !((video != file->end() && *video == false) || withVideo == false);

    auto setup = std::make_shared<Setup>();
    setup->generation = ++m_generation;
    setup->sid = offer->sid;
    setup->done = answer;
    m_setup = setup;
    m_offer = offer;
    begin(setup);
}

void CallSession::begin(const std::shared_ptr<Setup>& setup)
{
    m_ended = false;
    m_error.reset();
    m_renderersReady = true;
    notify();
    if (!m_offer || setup->finished) return;

    // The socket is held from now on, so a stop during the connection closes it.
    m_socket = m_env.sockets ? m_env.sockets() : nullptr;
    if (!m_socket) return finishSetup(setup, QStringLiteral("no session socket"));
    SessionSocket* socket = m_socket.get();
    const std::string sid = setup->sid;
    std::weak_ptr<bool> alive = m_alive;
    socket->onConnected = [this, alive, setup] {
        if (alive.expired() || setup->finished) return;
        connectedSocket(setup);
    };
    socket->onError = [this, alive, setup, socket, sid](const QString& e) {
        if (alive.expired()) return;
        if (!setup->finished) return finishSetup(setup, e);
        if (socket == m_socket.get()) stopIf(sid);
    };
    socket->onClosed = [this, alive, setup, socket, sid](int code, const QString& reason) {
        if (alive.expired()) return;
        if (!setup->finished) return finishSetup(setup, QStringLiteral("socket closed (%1 %2)").arg(code).arg(reason));
        if (socket == m_socket.get()) stopIf(sid);
    };
    socket->onText = [this, alive, sid](const std::string& text) {
        if (!alive.expired()) onSignal(text, sid);
    };
    socket->open(sessionUrl(*m_offer));
}

void CallSession::connectedSocket(const std::shared_ptr<Setup>& setup)
{
    rtc::PeerConfig config;
    config.playRemoteAudio = true;
    if (m_offer->ice) config.iceServers = rtc::iceServersFromJson(*m_offer->ice);
    else config.iceServers = {rtc::IceServer{{m_env.stunServer}, {}, {}}};
    m_peer = rtcFactory().createPeerConnection(config);
    if (!m_peer) return finishSetup(setup, QStringLiteral("no peer connection"));

    const uint64_t gen = setup->generation;
    std::weak_ptr<bool> alive = m_alive;
    const std::string sid = setup->sid;
    // Every handler checks the model first: the peer connection may outlive it by a moment.
    m_peer->onIceCandidate = [this, gen, alive](const rtc::IceCandidate& c) {
        if (!alive.expired() && current(gen) && !c.candidate.empty()) send(envelope::ice(c.candidate, c.sdpMid, c.sdpMLineIndex));
    };
    m_peer->onRemoteTrack = [this, gen, alive](rtc::MediaKind kind, rtc::VideoRenderer* renderer) {
        if (alive.expired() || !current(gen)) return;
        if (kind == rtc::MediaKind::Video && renderer) {
            disconnect(m_remoteFeed);
            m_remoteFeed = connect(renderer, &rtc::VideoRenderer::frameChanged, this, [this, renderer] {
                m_remoteRenderer.present(renderer->frame());
            });
            m_remoteVideo = true;
        }
        notify();
    };
    m_peer->onDataChannel = [this, gen, alive](std::shared_ptr<rtc::DataChannel> channel) {
        if (alive.expired() || !current(gen) || !channel) return;
        m_channel = channel;
        channel->onOpen = [this, gen, alive] {
            if (!alive.expired() && current(gen)) sendState();
        };
        channel->onText = [this, gen, alive](const std::string& text) {
            if (alive.expired() || !current(gen)) return;
            const auto msg = json::parseObject(text);
            if (!msg) return;
            if (auto v = msg->find("video"); v != msg->end() && v->is_boolean()) m_remoteCamOn = v->get<bool>();
            notify();
        };
        // A channel the parent opened comes open.
        if (channel->state() == rtc::ChannelState::Open) sendState();
    };
    m_peer->onConnectionState = [this, gen, alive](rtc::ConnectionState state) {
        if (alive.expired() || !current(gen)) return;
        if (state == rtc::ConnectionState::Connected) {
            m_connected = true;
            notify();
        } else if (state == rtc::ConnectionState::Failed) {
            stop();
        }
    };
    finishSetup(setup, std::nullopt);
}

void CallSession::finishSetup(const std::shared_ptr<Setup>& setup, std::optional<QString> error)
{
    if (setup->finished) return;
    setup->finished = true;
    if (m_setup == setup) m_setup.reset();
    if (!error) return setup->done(true);
    // The error never carries the session URL's query.
    if (m_offer) *error = scrubUrlQuery(*error, sessionUrl(*m_offer));
    print(QStringLiteral("call: ") + *error);
    // Nothing of a failed set-up stays: no offer held, no socket, no peer.
    if (setup->generation == m_generation && m_offer) {
        ++m_generation;
        m_offer.reset();
        std::unique_ptr<rtc::PeerConnection> peer = std::move(m_peer);
        if (peer) {
            peer->close();
            releaseWhenIdle(std::move(peer));
        }
        closeSessionSocket(std::move(m_socket), false, *m_env.timers, kSocketCloseWaitMs);
        notify();
    }
    setup->done(false);
}

// ---------------------------------------------------------------------------------------
// Signalling

void CallSession::send(const Json& data)
{
    if (m_socket) m_socket->sendText(json::dump(envelope::signal(data)));
}

void CallSession::onSignal(const std::string& text, const std::string& sid)
{
    if (!m_peer || !m_offer || m_offer->sid != sid) return;
    const auto in = envelope::parse(text);
    if (!in) return;
    if (in->op == envelope::Incoming::Op::end) return stop(false);
    if (in->op != envelope::Incoming::Op::signal) return;
    if (in->offer) return handleOffer(*in->offer, in->ice);
    if (in->ice) addCandidate(*in->ice);
}

void CallSession::addCandidate(const envelope::Candidate& c)
{
    if (!m_remoteSet) {
        m_pendingIce.push_back(c);
        return;
    }
    if (!c.candidate || c.candidate->empty() || !m_peer) return;
    m_peer->addIceCandidate(rtc::IceCandidate{*c.candidate, c.sdpMid, c.sdpMLineIndex});
}

void CallSession::handleOffer(const std::string& sdp, std::optional<envelope::Candidate> ice)
{
    const uint64_t gen = m_generation;
    std::weak_ptr<bool> alive = m_alive;
    auto still = [this, alive, gen] { return !alive.expired() && current(gen); };
    m_peer->setRemoteDescription(rtc::SdpType::Offer, sdp, [this, still, gen, ice](bool ok, std::string error) {
        if (!still()) return;
        if (!ok) return print(QStringLiteral("call: ") + QString::fromStdString(error));
        m_remoteSet = true;
        const auto queued = std::move(m_pendingIce);
        m_pendingIce.clear();
        for (const auto& c : queued) addCandidate(c);
        // The devices are chosen before the answer is made, so the answer's sending branches
        // start on them rather than swapping a placeholder out under a running pipeline.
        openMedia(gen, [this, still, ice] {
            if (!still()) return;
            // Every offered section is answered send-and-receive.
            m_peer->createAnswer({true, true}, [this, still, ice](std::optional<std::string> answer, std::string error) {
                if (!still()) return;
                if (!answer) return print(QStringLiteral("call: ") + QString::fromStdString(error));
                const std::string edited = dropVideoCodecs(*answer);
                m_peer->setLocalDescription(rtc::SdpType::Answer, edited, [this, still, ice, edited](bool ok, std::string error) {
                    if (!still()) return;
                    if (!ok) return print(QStringLiteral("call: ") + QString::fromStdString(error));
                    send(envelope::answer("answer", edited));
                    if (ice) addCandidate(*ice);
                    sendState();
                });
            });
        });
    });
}

// ---------------------------------------------------------------------------------------
// The child's microphone and camera

void CallSession::openMedia(uint64_t generation, std::function<void()> then)
{
    std::weak_ptr<bool> alive = m_alive;
    m_env.micAccess([this, alive, generation, then](bool granted) {
        // A call that ended while the prompt was up opens nothing.
        if (alive.expired() || !current(generation)) return;
        chooseMedia(granted);
        then();
    });
}

void CallSession::chooseMedia(bool granted)
{
    rtc::PeerConnection& peer = *m_peer;
    const rtc::LocalSource mic = rtc::LocalSource::microphone();
    const rtc::LocalSource cam = rtc::LocalSource::camera({}, kWidth, kHeight, kFrameRate);
    bool audio = false, video = false;
    QString failure;
    if (!granted) {
        failure = QStringLiteral("microphone not granted");
    } else {
        audio = peer.setLocalSource(mic);
        if (!audio) failure = QStringLiteral("cannot open the microphone");
        else if (m_video && !(video = peer.setLocalSource(cam))) failure = QStringLiteral("cannot open the camera");
    }
    if (!failure.isEmpty()) {
        print(QStringLiteral("call media: ") + failure);
        // A video call falls back to sound alone; the permission is not asked again.
        if (m_video) {
            video = false;
            if (!audio) audio = peer.setLocalSource(mic);
            if (audio) m_camOn = false;
        } else {
            audio = false;
        }
    }
    m_localAudio = audio;
    m_localVideo = video;
    if (!audio && !video) {
        // Receive-only: the child hears and sees the parent but sends nothing of its own.
        m_error = callText("noMedia");
    } else {
        if (video) peer.setLocalPreview(&m_localRenderer);
    }
    // What is not captured, or is switched off, sends nothing.
    peer.setTrackEnabled(rtc::MediaKind::Audio, audio && m_micOn);
    peer.setTrackEnabled(rtc::MediaKind::Video, video && m_camOn);
    notify();
}

void CallSession::setMic(bool on)
{
    m_micOn = on;
    if (m_peer && m_localAudio) m_peer->setTrackEnabled(rtc::MediaKind::Audio, on);
    sendState();
    notify();
}

void CallSession::setCam(bool on)
{
    m_camOn = on;
    if (m_peer && m_localVideo) m_peer->setTrackEnabled(rtc::MediaKind::Video, on);
    sendState();
    notify();
}

void CallSession::sendState()
{
    if (m_channel && m_channel->state() == rtc::ChannelState::Open) m_channel->sendText(json::dump(stateMessage()));
}

// ---------------------------------------------------------------------------------------
// The end

void CallSession::stopIf(const std::string& sid)
{
    if (m_offer && m_offer->sid == sid) stop();
}

void CallSession::stop(bool sendEnd, std::function<void()> done)
{
    if (!m_offer && !m_socket) {
        if (done) done();
        return;
    }
    ++m_generation;
    std::unique_ptr<SessionSocket> socket = std::move(m_socket);
    std::unique_ptr<rtc::PeerConnection> peer = std::move(m_peer);
    // Handlers stay in place (one may be running now); each checks the call is still current.
    m_channel.reset();
    m_localAudio = m_localVideo = false;
    m_pendingIce.clear();
    m_remoteSet = false;
    m_offer.reset();
    m_connected = false;
    m_ended = true;
    disconnect(m_remoteFeed);
    m_remoteRenderer.clear();
    m_localRenderer.clear();
    // A set-up still waiting for its socket ends as failed.
    if (auto setup = std::move(m_setup)) {
        setup->finished = true;
        setup->done(false);
    }
    notify();
    // Devices and the peer connection go first, so nothing is captured or sent any more; the
    // socket then gets a bounded wait for its close.
    if (peer) {
        peer->close();
        releaseWhenIdle(std::move(peer));
    }
    closeSessionSocket(std::move(socket), sendEnd, *m_env.timers, kSocketCloseWaitMs, std::move(done));
}

void CallSession::dispose()
{
    if (m_disposed) return;
    m_disposed = true;
    stop();
}

// ---------------------------------------------------------------------------------------
// Declining a ring

void CallSession::decline(std::function<void()> done)
{
    // Bound to nothing of the model: the page may close it at once.
    struct Decline {
        std::unique_ptr<SessionSocket> socket;
        TimerSource* timers;
        std::function<void(const QString&)> print;
        std::function<void()> done;
        TimerSource::Id timer = 0;
        bool finished = false;
    };
    auto d = std::make_shared<Decline>();
    d->timers = m_env.timers;
    d->print = [print = m_env.debugPrint](const QString& text) {
        if (print) print(text);
        else qDebug().noquote() << text;
    };
    d->done = std::move(done);
    auto fail = [d](const QString& error) {
        if (d->finished) return;
        d->finished = true;
        if (d->timer) d->timers->cancel(d->timer);
        d->timer = 0;
        d->print(QStringLiteral("call decline: ") + error);
        if (d->socket) {
            // The handlers stay (one may be running now); each sees the decline finished.
            d->socket->close();
            releaseWhenIdle(std::move(d->socket));
        }
        if (d->done) d->done();
    };
    const auto offer = readOfferFile(m_offerPath);
    if (!offer) return fail(QStringLiteral("cannot read the offer"));
    const QUrl url = sessionUrl(*offer);
    d->socket = m_env.sockets ? m_env.sockets() : nullptr;
    if (!d->socket) return fail(QStringLiteral("no session socket"));
    d->timer = d->timers->start(kDeclineConnectMs, [d, fail] {
        d->timer = 0;
        fail(QStringLiteral("no connection within 8 s"));
    });
    d->socket->onError = [fail, url](const QString& e) { fail(scrubUrlQuery(e, url)); };
    d->socket->onClosed = [fail](int code, const QString& reason) { fail(QStringLiteral("socket closed (%1 %2)").arg(code).arg(reason)); };
    d->socket->onConnected = [d] {
        if (d->finished) return;
        d->finished = true;
        d->timers->cancel(d->timer);
        d->socket->sendText(json::dump(envelope::end()));
        // A moment for the "end" to leave before the close.
        d->timer = d->timers->start(kDeclineLingerMs, [d] {
            d->timer = 0;
            closeSessionSocket(std::move(d->socket), false, *d->timers, kSocketCloseWaitMs, std::move(d->done));
        });
    };
    d->socket->open(url);
}

}  // namespace wdn::ui
