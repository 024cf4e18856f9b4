#include "session/offer_session.h"

#include "wdn/net/signalling_socket.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace wdn::ui {

OfferSession::OfferSession(QString offerPath, SessionShape shape, SessionEnv env, QObject* parent)
    : QObject(parent), m_env(std::move(env)), m_offerPath(std::move(offerPath)), m_shape(shape)
{
}

OfferSession::~OfferSession()
{
    markGone();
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
    releaseWhenIdle(std::move(m_socket));
    releaseWhenIdle(std::move(m_pendingSocket));
    releaseWhenIdle(std::move(m_peer));
}

void OfferSession::markGone()
{
    *m_alive = false;
    m_disposed = true;
}

QString OfferSession::sharedFolder() const
{
    return QFileInfo(m_offerPath).absolutePath();
}

rtc::RtcFactory& OfferSession::rtcFactory()
{
    if (!m_env.rtc) m_env.rtc = &rtc::gstRtcFactory();
    return *m_env.rtc;
}

void OfferSession::notify()
{
    if (!m_disposed) emit changed();
}

void OfferSession::start()
{
    if (m_disposed || m_watch) return;
    starting();
    std::weak_ptr<bool> alive = m_alive;
    std::set<QString> names = extraWatchedNames();
    names.insert(QFileInfo(m_offerPath).fileName());
    m_watch = std::make_unique<DirWatch>(
        sharedFolder(), names,
        [this, alive](std::function<void()> done) {
            if (alive.expired()) return done();
            check(std::move(done));
        },
        [this, alive] { return !alive.expired() && m_offer.has_value(); }, m_shape.watchFastMs, m_shape.watchSlowMs,
        *m_env.timers, m_env.watches);
    m_watch->start();
}

void OfferSession::dispose()
{
    if (m_disposed) return;
    if (m_watch) m_watch->dispose();
    stop();
    m_disposed = true;
}

// ---------------------------------------------------------------------------------------
// The offer and the set-up

void OfferSession::check(std::function<void()> done)
{
    if (m_disposed) return done();
    if (!QFileInfo::exists(m_offerPath)) {
        if (m_offer) return stop(std::move(done));
        return done();
    }
    // A running session's offer is looked at again only after it ended.
    if (m_offer) return checkRunning(std::move(done));
    if (!mayTakeOffer()) return done();
    QString error;
    const auto offer = readOfferFile(m_offerPath, &error);
    if (!offer) {
        offerUnreadable(error);
        return done();
    }
    if (!offerAcceptable(*offer, m_seenSids, m_env.clock->now())) return done();
    const std::string sid = offer->sid;
    m_seenSids.insert(sid);
    offerTaken(*offer);
    m_offer = offer;
    notify();  // the banner shows before the session is up
    if (!m_offer || m_offer->sid != sid) return done();

    auto setup = std::make_shared<Setup>();
    setup->sid = sid;
    setup->generation = ++m_generation;
    std::function<void()> checked;
    if (m_shape.checksWaitForSetup) setup->done = std::move(done);
    else checked = std::move(done);
    begin(setup);
    if (checked) checked();
}

void OfferSession::takeOffer(const RemoteOffer& offer, std::function<void(bool)> done)
{
    if (!done) done = [](bool) {};
    if (m_disposed || m_offer) return done(false);
    const std::string sid = offer.sid;
    m_offer = offer;
    notify();
    if (!m_offer || m_offer->sid != sid) return done(false);
    auto setup = std::make_shared<Setup>();
    setup->sid = sid;
    setup->generation = ++m_generation;
    setup->outcome = std::move(done);
    begin(setup);
}

bool OfferSession::setupCurrent(const SetupPtr& setup) const
{
    return !setup->finished && !m_disposed && setup->generation == m_generation && m_offer &&
           m_offer->sid == setup->sid;
}

void OfferSession::failSetup(const SetupPtr& setup, const QString& error)
{
    finishSetup(setup, error);
}

void OfferSession::finishSetup(const SetupPtr& setup, std::optional<QString> error)
{
    if (setup->finished) return;
    setup->finished = true;
    if (m_setup == setup) m_setup.reset();
    if (setup->limit) m_env.timers->cancel(setup->limit);
    setup->limit = 0;
    auto done = std::move(setup->done);
    setup->done = nullptr;
    if (!done) done = [] {};
    if (auto outcome = std::move(setup->outcome)) {
        setup->outcome = nullptr;
        const bool ok = !error.has_value();
        done = [outcome = std::move(outcome), done = std::move(done), ok] {
            outcome(ok);
            done();
        };
    }
    if (!error) return done();
    // Error texts never carry the session URL's query.
    if (m_offer) *error = scrubUrlQuery(*error, sessionUrl(*m_offer));
    if (m_disposed) return done();
    setupFailed(setup->sid, *error, std::move(done));
}

void OfferSession::setupFailed(const std::string& sid, const QString& error, std::function<void()> done)
{
    log(QStringLiteral("phiên %1: không bắt đầu được: %2").arg(QString::fromStdString(sid), error));
    stop(std::move(done));
}

void OfferSession::begin(const SetupPtr& setup)
{
    std::weak_ptr<bool> alive = m_alive;
    m_setup = setup;
    if (m_shape.setupLimitMs > 0) {
        setup->limit = m_env.timers->start(m_shape.setupLimitMs, [this, alive, setup] {
            if (alive.expired()) return;
            setup->limit = 0;
            failSetup(setup, QStringLiteral("quá thời gian chuẩn bị phiên (%1 s)").arg(m_shape.setupLimitMs / 1000));
        });
    }
    prepare(setup, [this, alive, setup] {
        if (alive.expired() || setup->finished) return;
        if (!setupCurrent(setup)) return failSetup(setup, QStringLiteral("phiên đã dừng"));
        if (m_shape.peerBeforeSocket && !createPeer(setup)) return;
        openSocket(setup);
    });
}

void OfferSession::openSocket(const SetupPtr& setup)
{
    // The signalling socket, with the token as the URL's only query.
    m_pendingSocket = m_env.sockets ? m_env.sockets() : nullptr;
    if (!m_pendingSocket) return failSetup(setup, QStringLiteral("không mở được kết nối máy chủ"));
    SessionSocket* socket = m_pendingSocket.get();
    std::weak_ptr<bool> alive = m_alive;
    socket->onConnected = [this, alive, setup, socket] {
        if (alive.expired() || socket != m_pendingSocket.get()) return;
        if (!setupCurrent(setup)) {
            // Obtained after the session went: let it go again.
            m_pendingSocket->close();
            releaseWhenIdle(std::move(m_pendingSocket));
            return failSetup(setup, QStringLiteral("phiên đã dừng"));
        }
        socketConnected(setup);
    };
    socket->onError = [this, alive, setup, socket](const QString& e) {
        if (alive.expired()) return;
        if (socket == m_pendingSocket.get()) return failSetup(setup, e);
        if (socket != m_socket.get() || !m_offer) return;
        log(QStringLiteral("phiên %1: lỗi kết nối máy chủ: %2").arg(QString::fromStdString(setup->sid), e));
        socketLost(setup->sid, e);
        stopIf(setup->sid, m_peer.get());
    };
    socket->onClosed = [this, alive, setup, socket](int code, const QString& reason) {
        if (alive.expired()) return;
        if (socket == m_pendingSocket.get())
            return failSetup(setup, QStringLiteral("máy chủ đóng kết nối (%1 %2)").arg(code).arg(reason));
        if (socket != m_socket.get()) return;
        log(QStringLiteral("phiên %1: máy chủ đóng kết nối (%2 %3)")
                .arg(QString::fromStdString(setup->sid))
                .arg(code)
                .arg(reason));
        socketLost(setup->sid, QStringLiteral("closed (%1 %2)").arg(code).arg(reason));
        stopIf(setup->sid, m_peer.get());
    };
    socket->open(sessionUrl(*m_offer));
}

void OfferSession::socketConnected(const SetupPtr& setup)
{
    m_socket = std::move(m_pendingSocket);
    log(QStringLiteral("phiên %1: đã kết nối máy chủ").arg(QString::fromStdString(setup->sid)));
    if (!m_shape.peerBeforeSocket && !createPeer(setup)) return;
    // Frames of the relay.
    std::weak_ptr<bool> alive = m_alive;
    rtc::PeerConnection* peer = m_peer.get();
    m_socket->onText = [this, alive, peer](const std::string& text) {
        if (!alive.expired()) onSocketText(text, peer);
    };
    setupDone(setup);
    finishSetup(setup, std::nullopt);
}

bool OfferSession::createPeer(const SetupPtr& setup)
{
    // The peer connection, on the offer's ICE servers or the default STUN server.
    rtc::PeerConfig config;
    if (m_offer->ice) config.iceServers = rtc::iceServersFromJson(*m_offer->ice);
    else config.iceServers = {rtc::IceServer{{m_env.stunServer}, {}, {}}};
    configurePeer(config);
    m_peer = rtcFactory().createPeerConnection(config);
    if (!m_peer) {
        failSetup(setup, QStringLiteral("không tạo được kết nối WebRTC"));
        return false;
    }
    rtc::PeerConnection* peer = m_peer.get();

    // Handlers, bound to this set-up's sid and peer connection.
    const std::string sid = setup->sid;
    const uint64_t gen = setup->generation;
    peer->onIceCandidate = [this, gen](const rtc::IceCandidate& c) {
        if (!current(gen) || c.candidate.empty()) return;
        sendSignal(envelope::ice(c.candidate, c.sdpMid, c.sdpMLineIndex));
    };
    peer->onDataChannel = [this, gen](std::shared_ptr<rtc::DataChannel> channel) {
        if (!current(gen) || !channel) return;
        dataChannel(std::move(channel), gen);
    };
    peer->onConnectionState = [this, gen, sid, peer](rtc::ConnectionState state) {
        if (!current(gen)) return;
        log(QStringLiteral("phiên %1: WebRTC %2").arg(QString::fromStdString(sid), rtc::connectionStateName(state)));
        connectionState(state, sid);
        if (state == rtc::ConnectionState::Failed || state == rtc::ConnectionState::Closed) stopIf(sid, peer);
    };
    if (auto error = peerCreated(setup, *peer)) {
        failSetup(setup, *error);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// Signalling

void OfferSession::sendSocket(const Json& frame)
{
    if (m_socket) m_socket->sendText(json::dump(frame));
}

void OfferSession::sendSignal(const Json& data)
{
    sendSocket(envelope::signal(data));
}

void OfferSession::onSocketText(const std::string& text, const rtc::PeerConnection* peer)
{
    if (!m_peer || peer != m_peer.get()) return;
    const auto in = envelope::parse(text);
    if (!in) return;
    if (in->op == envelope::Incoming::Op::end) {
        log(QStringLiteral("phiên: máy chủ báo kết thúc (%1)").arg(QString::fromStdString(json::textForm(in->reason))));
        relayEnded(in->reason);
        return;
    }
    if (in->op != envelope::Incoming::Op::signal) return;
    if (in->offer) return handleOffer(*in->offer, in->ice, peer);
    if (in->ice) addCandidate(*in->ice);
}

void OfferSession::addCandidate(const envelope::Candidate& c)
{
    if (!m_remoteSet) {
        // A parent that never sends its offer cannot make the queue grow for ever.
        if (m_pendingIce.size() < kMaxPendingIce) m_pendingIce.push_back(c);
        return;
    }
    // An end-of-candidates marker (no text) has nothing to add.
    if (!c.candidate || c.candidate->empty() || !m_peer) return;
    m_peer->addIceCandidate(rtc::IceCandidate{*c.candidate, c.sdpMid, c.sdpMLineIndex});
}

void OfferSession::handleOffer(const std::string& sdp, std::optional<envelope::Candidate> ice,
                               const rtc::PeerConnection* peer)
{
    const uint64_t gen = m_generation;
    std::weak_ptr<bool> alive = m_alive;
    auto live = [this, alive, gen, peer] { return !alive.expired() && current(gen) && m_peer.get() == peer; };
    m_peer->setRemoteDescription(rtc::SdpType::Offer, sdp, [this, live, ice, sdp](bool ok, std::string error) {
        if (!live()) return;
        if (!ok) return signalError(QString::fromStdString(error));
        m_remoteSet = true;
        m_remoteSdp = sdp;
        const auto queued = std::move(m_pendingIce);
        m_pendingIce.clear();
        for (const auto& c : queued) addCandidate(c);
        beforeAnswer([this, live, ice] {
            if (!live()) return;
            m_peer->createAnswer(answerOptions(), [this, live, ice](std::optional<std::string> answer, std::string error) {
                if (!live()) return;
                if (!answer) return answerFailed(QString::fromStdString(error));
                const std::string edited = editAnswer(*answer);
                m_peer->setLocalDescription(rtc::SdpType::Answer, edited, [this, live, ice, edited](bool ok, std::string error) {
                    if (!live()) return;
                    if (!ok) return signalError(QString::fromStdString(error));
                    sendSignal(envelope::answer("answer", edited));
                    answered();
                    // A candidate that came in the same frame follows its offer.
                    if (ice) addCandidate(*ice);
                });
            });
        });
    });
}

void OfferSession::stopIf(const std::string& sid, const rtc::PeerConnection* peer)
{
    if (m_offer && m_offer->sid == sid && peer == m_peer.get()) stop();
}

// ---------------------------------------------------------------------------------------
// End

void OfferSession::stop(std::function<void()> done)
{
    stopSession(true, std::move(done));
}

void OfferSession::stopSession(bool sendEnd, std::function<void()> done)
{
    // A stop asked for while one is under way (a listener that disposes the model when it
    // hears of the end) is that stop: it must not send the "end" this one leaves out.
    if ((!m_offer && !m_socket) || m_stopping) {
        if (done) done();
        return;
    }
    m_stopping = true;
    m_offer.reset();
    stopping();
    // An offer taken by the kind whose set-up is still under way ends as failed.
    if (m_setup && m_setup->outcome && !m_setup->finished) {
        SetupPtr setup = std::move(m_setup);
        setup->finished = true;
        if (setup->limit) m_env.timers->cancel(setup->limit);
        setup->limit = 0;
        auto outcome = std::move(setup->outcome);
        auto checked = std::move(setup->done);
        outcome(false);
        if (checked) checked();
    }
    notify();
    afterStopNotified();
    const bool hadSocket = m_socket != nullptr;
    std::weak_ptr<bool> alive = m_alive;
    m_stopping = false;
    teardown(
        [this, alive, hadSocket, done = std::move(done)] {
            if (!alive.expired()) stopped(hadSocket);
            if (done) done();
        },
        sendEnd);
}

void OfferSession::teardown(std::function<void()> done, bool sendEnd)
{
    // Callbacks of what goes now find a newer generation and do nothing.
    ++m_generation;
    std::unique_ptr<SessionSocket> socket = std::move(m_socket);
    std::unique_ptr<rtc::PeerConnection> peer = std::move(m_peer);
    m_pendingIce.clear();
    m_remoteSet = false;
    m_remoteSdp.clear();
    // Handlers are left in place (one of them may be running now); each checks that its
    // session is still the current one.
    release();
    if (m_pendingSocket) {
        m_pendingSocket->close();
        releaseWhenIdle(std::move(m_pendingSocket));
    }
    // Capture and peer connection go first, so nothing streams once the banner is gone.
    if (peer) {
        peer->close();
        releaseWhenIdle(std::move(peer));
    }
    if (!socket) {
        if (done) done();
        return;
    }
    if (sendEnd) log(QStringLiteral("đóng phiên phía máy con (gửi \"end\" cho máy chủ)"));
    // "end", then the close handshake with a bounded wait.
    closeSessionSocket(std::move(socket), sendEnd, *m_env.timers, kSocketCloseWaitMs, std::move(done));
}

}  // namespace wdn::ui
