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

namespace {

// The session settings of a call: its own clock and timers when given, no offer-file watch
// (the page takes the offer).
SessionEnv sessionEnv(const CallEnv& env)
{
    SessionEnv s;
    s.rtc = env.rtc;
    if (env.clock) s.clock = env.clock;
    if (env.timers) s.timers = env.timers;
    s.watches = nullptr;
    s.sockets = env.sockets;
    s.stunServer = env.stunServer;
    return s;
}

}  // namespace

CallSession::CallSession(QString offerPath, CallEnv env, QObject* parent)
    : OfferSession(std::move(offerPath), SessionShape{}, sessionEnv(env), parent), m_call(std::move(env))
{
    if (!m_call.micAccess) m_call.micAccess = [](std::function<void(bool)> done) { MacPerm::mic(std::move(done)); };
}

std::optional<QString> CallSession::error() const
{
    if (!m_errorKey) return std::nullopt;
    return callText(*m_errorKey);
}

CallSession::~CallSession()
{
    dispose();
}

void CallSession::print(const QString& text) const
{
    if (m_call.debugPrint) m_call.debugPrint(text);
    else qDebug().noquote() << text;
}

bool CallSession::current(uint64_t generation) const
{
    return OfferSession::current(generation) && m_offer.has_value() && m_peer != nullptr;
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
    m_failedToStart = false;
    if (disposed() || !QFileInfo::exists(offerPath())) return answer(false);
    std::optional<Json> file;
    std::optional<RemoteOffer> offer;
    if (const auto bytes = readSharedFile(offerPath())) file = json::parseObject(bytes->toStdString());
    if (file) offer = RemoteOffer::fromJson(*file);
    if (!offer) {
        print(QStringLiteral("call: ") + (file ? QStringLiteral("not a call offer") : QStringLiteral("cannot read ") + offerPath()));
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
    m_ended = false;
    m_lost = false;
    m_errorKey.reset();
    // The socket, the peer connection and the answer follow in the shared session life.
    takeOffer(*offer, answer);
}

void CallSession::configurePeer(rtc::PeerConfig& config)
{
    config.playRemoteAudio = true;
    // The parent's voice plays where the microphone's echo canceller hears it.
    config.voiceCall = true;
    // A parent whose program vanished ends the call as a lost connection.
    config.silenceFailMs = kParentSilenceMs;
}

std::optional<QString> CallSession::peerCreated(const SetupPtr& setup, rtc::PeerConnection& peer)
{
    const uint64_t gen = setup->generation;
    std::weak_ptr<bool> alive = aliveToken();
    // Every handler checks the model first: the peer connection may outlive it by a moment.
    peer.onRemoteTrack = [this, gen, alive](rtc::MediaKind kind, rtc::VideoRenderer* renderer) {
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
    return std::nullopt;
}

void CallSession::dataChannel(std::shared_ptr<rtc::DataChannel> channel, uint64_t gen)
{
    if (!current(gen)) return;
    std::weak_ptr<bool> alive = aliveToken();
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
}

void CallSession::connectionState(rtc::ConnectionState state, const std::string&)
{
    // The stop that follows ends the call as a lost connection.
    if (state == rtc::ConnectionState::Failed && m_offer) m_lost = true;
    if (state != rtc::ConnectionState::Connected || !m_offer) return;
    m_connected = true;
    notify();
}

void CallSession::setupFailed(const std::string&, const QString& error, std::function<void()> done)
{
    print(QStringLiteral("call: ") + error);
    // Nothing of a failed set-up stays: no offer held, no socket, no peer; and no call ended
    // either, since none began. The page hears of the failure at once (also a page that an
    // earlier "already current" answer turned to the call), the socket closes on its own.
    m_failedToStart = true;
    if (m_offer) {
        m_offer.reset();
        teardown({}, false);
        notify();
    }
    done();
}

// ---------------------------------------------------------------------------------------
// Signalling

void CallSession::beforeAnswer(std::function<void()> then)
{
    // The devices are chosen before the answer is made, so the answer's sending branches start
    // on them rather than swapping a placeholder out under a running pipeline.
    const uint64_t gen = generation();
    std::weak_ptr<bool> alive = aliveToken();
    m_call.micAccess([this, alive, gen, then = std::move(then)](bool granted) {
        // A call that ended while the prompt was up opens nothing.
        if (alive.expired() || !current(gen)) return;
        chooseMedia(granted);
        then();
    });
}

rtc::AnswerOptions CallSession::answerOptions() const
{
    // Every offered section is answered send-and-receive.
    return {true, true};
}

std::string CallSession::editAnswer(const std::string& sdp) const
{
    return dropVideoCodecs(sdp);
}

void CallSession::answered()
{
    sendState();
}

void CallSession::socketLost(const std::string&, const QString&)
{
    if (m_offer) m_lost = true;
}

void CallSession::signalError(const QString& error)
{
    print(QStringLiteral("call: ") + error);
}

void CallSession::relayEnded(const Json&)
{
    // The relay's end needs no "end" back.
    stop(false);
}

// ---------------------------------------------------------------------------------------
// The child's microphone and camera

void CallSession::chooseMedia(bool granted)
{
    rtc::PeerConnection& peer = *m_peer;
    // Echo cancellation and noise suppression, as the call's media constraints ask.
    rtc::LocalSource mic = rtc::LocalSource::microphone();
    mic.voiceProcessing = true;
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
        m_errorKey = "noMedia";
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

void CallSession::stop(bool sendEnd, std::function<void()> done)
{
    stopSession(sendEnd, std::move(done));
}

void CallSession::stopping()
{
    m_connected = false;
    m_ended = true;
    disconnect(m_remoteFeed);
    m_remoteRenderer.clear();
    m_localRenderer.clear();
}

void CallSession::release()
{
    // Handlers stay in place (one may be running now); each checks the call is still current.
    m_channel.reset();
    m_localAudio = m_localVideo = false;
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
    d->print = [print = m_call.debugPrint](const QString& text) {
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
    const auto offer = readOfferFile(offerPath());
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
