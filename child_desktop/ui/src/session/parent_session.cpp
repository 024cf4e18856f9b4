#include "session/parent_session.h"

#include "wdn/net/sdp_edit.h"
#include "wdn/net/signalling_socket.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>

namespace wdn::ui {

namespace {

// Objects whose own callbacks may be what ends the session are deleted once those return.
template <typename T>
void releaseLater(std::unique_ptr<T> object)
{
    if (!object) return;
    std::shared_ptr<T> held(std::move(object));
    if (auto* app = QCoreApplication::instance()) QMetaObject::invokeMethod(app, [held] {}, Qt::QueuedConnection);
}

}  // namespace

bool hasAudioSection(const std::string& sdp)
{
    return sdp.rfind("m=audio ", 0) == 0 || sdp.find("\nm=audio ") != std::string::npos;
}

ParentSession::ParentSession(QString offerPath, QString prefix, MediaSessionEnv env, QObject* parent)
    : QObject(parent), m_offerPath(std::move(offerPath)), m_prefix(std::move(prefix)), m_env(std::move(env))
{
}

ParentSession::~ParentSession()
{
    *m_alive = false;
    m_disposed = true;
    if (m_watch) m_watch->dispose();
    if (m_peer) {
        m_peer->onIceCandidate = nullptr;
        m_peer->onDataChannel = nullptr;
        m_peer->onConnectionState = nullptr;
        m_peer->onRemoteTrack = nullptr;
        m_peer->close();
    }
    if (m_socket) {
        m_socket->sendText(json::dump(envelope::end()));
        m_socket->close();
    }
    releaseLater(std::move(m_socket));
    releaseLater(std::move(m_pendingSocket));
    releaseLater(std::move(m_peer));
}

void ParentSession::print(const QString& text) const
{
    if (m_env.debugPrint) m_env.debugPrint(text);
    else qDebug().noquote() << text;
}

void ParentSession::notify()
{
    if (!m_disposed) emit changed();
}

void ParentSession::setConnected()
{
    if (m_connected) return;
    m_connected = true;
    notify();
}

void ParentSession::start()
{
    if (m_disposed || m_watch) return;
    std::weak_ptr<bool> alive = m_alive;
    m_watch = std::make_unique<DirWatch>(
        QFileInfo(m_offerPath).absolutePath(), std::set<QString>{QFileInfo(m_offerPath).fileName()},
        [this, alive](std::function<void()> done) {
            if (alive.expired()) return done();
            check(std::move(done));
        },
        [this, alive] { return !alive.expired() && m_offer.has_value(); }, kWatchFastMs, kWatchSlowMs, *m_env.timers,
        m_env.watches);
    m_watch->start();
}

void ParentSession::dispose()
{
    if (m_disposed) return;
    if (m_watch) m_watch->dispose();
    stop();
    m_disposed = true;
}

// ---------------------------------------------------------------------------------------
// The offer and the set-up

void ParentSession::check(std::function<void()> done)
{
    if (m_disposed) return done();
    if (!QFileInfo::exists(m_offerPath)) {
        if (m_offer) return stop(std::move(done));
        return done();
    }
    // A newer offer waits until this session has ended.
    if (m_offer) return done();
    // A file being replaced or not an offer is read again on the next change or poll.
    const auto offer = readOfferFile(m_offerPath);
    if (!offer || !offerAcceptable(*offer, m_seenSids, m_env.clock->now())) return done();
    // Taken once: a failed offer is not tried again.
    m_seenSids.insert(offer->sid);
    begin(*offer);
    done();
}

void ParentSession::begin(const RemoteOffer& offer)
{
    const uint64_t gen = ++m_generation;
    m_offer = offer;
    m_connected = false;
    notify();  // the banner shows before the session is up
    if (!current(gen)) return;

    m_pendingSocket = m_env.sockets ? m_env.sockets() : nullptr;
    if (!m_pendingSocket) return setupFailed(gen, QStringLiteral("no signalling socket"));
    SessionSocket* socket = m_pendingSocket.get();
    std::weak_ptr<bool> alive = m_alive;
    socket->onConnected = [this, alive, gen, socket] {
        if (alive.expired() || socket != m_pendingSocket.get()) return;
        if (!current(gen)) {
            // Obtained after the session went: let it go again.
            m_pendingSocket->close();
            releaseLater(std::move(m_pendingSocket));
            return;
        }
        connected(gen);
    };
    socket->onError = [this, alive, gen, socket](const QString& e) {
        if (alive.expired()) return;
        if (socket == m_pendingSocket.get()) return setupFailed(gen, e);
        if (socket == m_socket.get()) stopIf(gen);
    };
    socket->onClosed = [this, alive, gen, socket](int code, const QString& reason) {
        if (alive.expired()) return;
        if (socket == m_pendingSocket.get())
            return setupFailed(gen, QStringLiteral("the relay closed the socket (%1 %2)").arg(code).arg(reason));
        if (socket == m_socket.get()) stopIf(gen);
    };
    socket->open(sessionUrl(*m_offer));
}

void ParentSession::setupFailed(uint64_t gen, const QString& error)
{
    if (!current(gen)) return;
    // Error texts never carry the session URL's query.
    print(m_prefix + QStringLiteral(": ") + scrubUrlQuery(error, sessionUrl(*m_offer)));
    stop();
}

void ParentSession::connected(uint64_t gen)
{
    m_socket = std::move(m_pendingSocket);
    rtc::PeerConfig config;
    config.playRemoteAudio = true;
    if (m_offer->ice) config.iceServers = rtc::iceServersFromJson(*m_offer->ice);
    else config.iceServers = {rtc::IceServer{{m_env.stunServer}, {}, {}}};
    m_peer = rtcFactory().createPeerConnection(config);
    if (!m_peer) return setupFailed(gen, QStringLiteral("no peer connection"));
    rtc::PeerConnection* peer = m_peer.get();
    peer->onIceCandidate = [this, gen](const rtc::IceCandidate& c) {
        if (!current(gen) || c.candidate.empty()) return;
        sendSignal(envelope::ice(c.candidate, c.sdpMid, c.sdpMLineIndex));
    };
    peer->onConnectionState = [this, gen](rtc::ConnectionState state) {
        if (!current(gen)) return;
        if (state == rtc::ConnectionState::Connected) setConnected();
        if (state == rtc::ConnectionState::Failed || state == rtc::ConnectionState::Closed) stopIf(gen);
    };
    peerReady(*peer, gen);
    std::weak_ptr<bool> alive = m_alive;
    m_socket->onText = [this, alive, gen](const std::string& text) {
        if (!alive.expired()) onSignal(text, gen);
    };
}

// ---------------------------------------------------------------------------------------
// Signalling

void ParentSession::sendSignal(const Json& data)
{
    if (m_socket) m_socket->sendText(json::dump(envelope::signal(data)));
}

void ParentSession::onSignal(const std::string& text, uint64_t gen)
{
    if (!m_peer || !current(gen)) return;
    const auto in = envelope::parse(text);
    if (!in) return;
    if (in->op == envelope::Incoming::Op::end) return stop();
    if (in->op != envelope::Incoming::Op::signal) return;
    if (in->offer) return handleOffer(*in->offer, in->ice, gen);
    if (in->ice) addCandidate(*in->ice);
}

void ParentSession::addCandidate(const envelope::Candidate& c)
{
    if (!m_remoteSet) {
        m_pendingIce.push_back(c);
        return;
    }
    // An end-of-candidates marker (no text) has nothing to add.
    if (!c.candidate || c.candidate->empty() || !m_peer) return;
    m_peer->addIceCandidate(rtc::IceCandidate{*c.candidate, c.sdpMid, c.sdpMLineIndex});
}

void ParentSession::handleOffer(const std::string& sdp, std::optional<envelope::Candidate> ice, uint64_t gen)
{
    std::weak_ptr<bool> alive = m_alive;
    auto fail = [this](const std::string& error) { print(m_prefix + QStringLiteral(": ") + QString::fromStdString(error)); };
    m_peer->setRemoteDescription(rtc::SdpType::Offer, sdp, [this, alive, gen, ice, fail](bool ok, std::string error) {
        if (alive.expired() || !current(gen)) return;
        if (!ok) return fail(error);
        m_remoteSet = true;
        const auto queued = std::move(m_pendingIce);
        m_pendingIce.clear();
        for (const auto& c : queued) addCandidate(c);
        m_peer->createAnswer(answerOptions(), [this, alive, gen, ice, fail](std::optional<std::string> answer, std::string error) {
            if (alive.expired() || !current(gen)) return;
            if (!answer) return fail(error);
            const std::string local = dropsVideoCodecs() ? dropVideoCodecs(*answer) : *answer;
            m_peer->setLocalDescription(rtc::SdpType::Answer, local, [this, alive, gen, ice, local, fail](bool ok, std::string error) {
                if (alive.expired() || !current(gen)) return;
                if (!ok) return fail(error);
                sendSignal(envelope::answer("answer", local));
                // A candidate that came in the same frame follows its offer.
                if (ice) addCandidate(*ice);
                answered(gen);
            });
        });
    });
}

void ParentSession::stopIf(uint64_t gen)
{
    if (current(gen)) stop();
}

// ---------------------------------------------------------------------------------------
// End

void ParentSession::stop(std::function<void()> done)
{
    if (!m_offer && !m_socket && !m_pendingSocket) {
        if (done) done();
        return;
    }
    // Callbacks of what goes now find a newer generation and do nothing.
    ++m_generation;
    std::unique_ptr<SessionSocket> socket = std::move(m_socket);
    std::unique_ptr<rtc::PeerConnection> peer = std::move(m_peer);
    if (m_pendingSocket) {
        m_pendingSocket->close();
        releaseLater(std::move(m_pendingSocket));
    }
    m_pendingIce.clear();
    m_remoteSet = false;
    m_offer.reset();
    m_connected = false;
    releaseMedia();
    notify();
    stopped();
    // Devices and the peer connection go first, so nothing streams once the banner is gone.
    if (peer) {
        peer->close();
        releaseLater(std::move(peer));
    }
    if (!socket) {
        if (done) done();
        return;
    }
    if (!socket->isConnected()) {
        socket->close();
        releaseLater(std::move(socket));
        if (done) done();
        return;
    }
    // The end is said also when the relay itself said it; the close gets a bounded wait.
    struct Closing {
        std::unique_ptr<SessionSocket> socket;
        std::function<void()> done;
        TimerSource::Id timer = 0;
        bool finished = false;
    };
    auto closing = std::make_shared<Closing>();
    closing->socket = std::move(socket);
    closing->done = std::move(done);
    TimerSource* timers = m_env.timers;
    auto finish = [closing, timers] {
        if (closing->finished) return;
        closing->finished = true;
        if (closing->timer) timers->cancel(closing->timer);
        releaseLater(std::move(closing->socket));
        if (closing->done) closing->done();
    };
    closing->socket->onText = nullptr;
    closing->socket->onError = [finish](const QString&) { finish(); };
    closing->socket->onClosed = [finish](int, const QString&) { finish(); };
    closing->timer = timers->start(kSocketCloseWaitMs, [closing, finish] {
        closing->timer = 0;
        finish();
    });
    SessionSocket* s = closing->socket.get();
    s->sendText(json::dump(envelope::end()));
    s->close();
}

}  // namespace wdn::ui
