// The life of a remote-control session: offer, set-up within 25 s, signalling, quality, end
// and the session log.
#include "remote/remote_control.h"

#include "remote/received_files.h"
#include "user_paths.h"

#include "wdn/net/sdp_edit.h"
#include "wdn/net/signalling_socket.h"
#include "wdn/private_temp.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace wdn::ui {

namespace {

const QString kOfferName = QStringLiteral("remote.json");
const QString kStateName = QStringLiteral("rc_state.json");

rtc::VideoQuality presetFor(const std::string& quality)
{
    if (quality == "low") return {2.0, 10, 600'000};
    if (quality == "high") return {1.0, 30, 8'000'000};
    return {1.0, 24, 2'500'000};
}

QString boolText(bool v)
{
    return v ? QStringLiteral("true") : QStringLiteral("false");
}

}  // namespace

RcPermissions macPermissions()
{
    RcPermissions p;
    p.ensure = [](std::function<void(PermStatus)> done) { MacPerm::ensure(true, std::move(done)); };
    p.status = [](std::function<void(PermStatus)> done) { MacPerm::status(std::move(done)); };
    p.relaunchNow = [] { return MacPerm::relaunchNow(); };
    p.resetStale = [](std::function<void(bool)> done) { MacPerm::resetStale(std::move(done)); };
    return p;
}

struct RemoteControl::Setup {
    std::string sid;
    uint64_t generation = 0;
    bool finished = false;
    TimerSource::Id limit = 0;
    std::function<void(std::optional<QString>)> done;
};

RemoteControl::RemoteControl(QString offerPath, bool host, RemoteControlEnv env, QObject* parent)
    : QObject(parent), m_offerPath(std::move(offerPath)), m_host(host), m_env(std::move(env))
{
    m_rtc = m_env.rtc;
    m_clipboard = m_env.clipboard ? m_env.clipboard : &platform::systemClipboard();
    if (m_env.receivedDir.isEmpty()) m_env.receivedDir = receivedFilesDir();
    if (m_env.homeDir.isEmpty()) m_env.homeDir = homeFolder();
    m_perms = m_env.perms ? *m_env.perms : macPermissions();
}

RemoteControl::~RemoteControl()
{
    *m_alive = false;
    m_disposed = true;
    if (m_watch) m_watch->dispose();
    if (m_tickTimer) m_env.timers->cancel(m_tickTimer);
    if (m_heartbeat) m_env.timers->cancel(m_heartbeat);
    if (m_link) m_link->close();
    if (m_injector) m_injector->endSession();
    if (m_peer) {
        m_peer->onIceCandidate = nullptr;
        m_peer->onDataChannel = nullptr;
        m_peer->onConnectionState = nullptr;
        m_peer->close();
    }
    for (auto& ch : m_channels) {
        ch->onText = nullptr;
        ch->onBinary = nullptr;
        ch->onOpen = nullptr;
        ch->onBufferedAmountLow = nullptr;
    }
    if (m_socket) {
        m_socket->sendText(json::dump(envelope::end()));
        m_socket->close();
    }
    releaseWhenIdle(std::move(m_socket));
    releaseWhenIdle(std::move(m_pendingSocket));
    releaseWhenIdle(std::move(m_peer));
}

QString RemoteControl::sharedFolder() const
{
    return QFileInfo(m_offerPath).absolutePath();
}

QString RemoteControl::outboxFolder() const
{
    return sharedFolder() + QStringLiteral("/inbox/outbox");
}

QString RemoteControl::logPath() const
{
    if (!m_env.logPath.isEmpty()) return m_env.logPath;
    if (m_host) return QDir(sharedFolder()).filePath(QStringLiteral("rc_host.log"));
    const auto temp = privateTempFolder();
    return temp ? QDir(*temp).filePath(QStringLiteral("wdn_rc_ui.log")) : QString();
}

void RemoteControl::log(const QString& text) const
{
    const QString path = logPath();
    if (path.isEmpty()) return;
    QFile f(path);
    if (QFileInfo(path).size() > kLogCapBytes) {
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
        f.close();
    }
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append)) return;
    const QString line = QString::fromStdString(formatLocalIso(m_env.clock->now())) + QStringLiteral(" [") +
                         QString::number(QCoreApplication::applicationPid()) + QStringLiteral("] ") + text +
                         QLatin1Char('\n');
    f.write(line.toUtf8());
    f.flush();
}

void RemoteControl::print(const QString& text) const
{
    if (m_env.debugPrint) m_env.debugPrint(text);
    else qDebug().noquote() << text;
}

void RemoteControl::notify()
{
    if (!m_disposed) emit changed();
}

bool RemoteControl::alive(uint64_t generation) const
{
    return !m_disposed && generation == m_generation;
}

void RemoteControl::start()
{
    if (m_disposed || m_watch) return;
    std::weak_ptr<bool> alive = m_alive;
    m_watch = std::make_unique<DirWatch>(
        sharedFolder(), std::set<QString>{QFileInfo(m_offerPath).fileName(), kStateName},
        [this, alive](std::function<void()> done) {
            if (alive.expired()) return done();
            check(std::move(done));
        },
        [this, alive] { return !alive.expired() && m_offer.has_value(); }, kWatchMs, kWatchMs, *m_env.timers,
        m_env.watches);
    m_watch->start();
}

void RemoteControl::dispose()
{
    if (m_disposed) return;
    if (m_watch) m_watch->dispose();
    stop();
    m_disposed = true;
}

// ---------------------------------------------------------------------------------------
// The offer

void RemoteControl::check(std::function<void()> done)
{
    if (m_disposed) return done();
    if (!QFileInfo::exists(m_offerPath)) {
        if (m_offer) return stop(std::move(done));
        return done();
    }
    if (!m_offer) {
        // A host process serves one session; a later offer is for the next host.
        if (m_host && !m_seenSids.empty()) return done();
        const auto offer = readOfferFile(m_offerPath);
        if (!offer || !offerAcceptable(*offer, m_seenSids, m_env.clock->now())) return done();
        const std::string sid = offer->sid;
        m_seenSids.insert(sid);
        log(QStringLiteral("phiên %1: nhận lời mời (host=%2)").arg(QString::fromStdString(sid), boolText(m_host)));
        m_offer = offer;
        notify();  // the banner shows before the session is up
        if (!m_offer || m_offer->sid != sid) return done();

        auto setup = std::make_shared<Setup>();
        setup->sid = sid;
        setup->generation = ++m_generation;
        std::weak_ptr<bool> alive = m_alive;
        setup->done = [this, alive, sid, done](std::optional<QString> error) {
            if (alive.expired()) return done();
            if (!error) return done();
            print(QStringLiteral("remote: ") + *error);
            log(QStringLiteral("phiên %1: không bắt đầu được: %2").arg(QString::fromStdString(sid), *error));
            teardown([this, alive, done] {
                if (alive.expired()) return done();
                // A UI keeps the offer and its banner: the host-gone rule or the file's removal ends it.
                if (m_host) return stop(done);
                done();
            });
        };
        setup->limit = m_env.timers->start(kSetupLimitMs, [this, alive, setup] {
            if (alive.expired()) return;
            setup->limit = 0;
            finishSetup(setup, QStringLiteral("quá thời gian chuẩn bị phiên (%1 s)").arg(kSetupLimitMs / 1000));
        });
        begin(setup);
        return;
    }
    if (!m_socket && !m_host) {
        readBannerState();
        if (hostGone()) {
            log(QStringLiteral("phiên %1: phần SYSTEM không còn giữ phiên, tắt thanh thông báo")
                    .arg(QString::fromStdString(m_offer->sid)));
            return stop(std::move(done));
        }
    }
    done();
}

bool RemoteControl::setupCurrent(const std::shared_ptr<Setup>& setup) const
{
    return !setup->finished && !m_disposed && setup->generation == m_generation && m_offer &&
           m_offer->sid == setup->sid;
}

void RemoteControl::finishSetup(const std::shared_ptr<Setup>& setup, std::optional<QString> error)
{
    if (setup->finished) return;
    setup->finished = true;
    if (setup->limit) m_env.timers->cancel(setup->limit);
    setup->limit = 0;
    // Error texts never carry the session URL's query.
    if (error && m_offer) *error = scrubUrlQuery(*error, sessionUrl(*m_offer));
    setup->done(std::move(error));
}

std::optional<rtc::ScreenInfo> RemoteControl::chooseScreen(const std::optional<std::string>& id, std::string* error)
{
    const std::vector<rtc::ScreenInfo> screens = rtcFactory().screens();
    if (screens.empty()) {
        if (error) *error = "không có màn hình";
        return std::nullopt;
    }
    const rtc::ScreenInfo* chosen = &screens.front();
    if (id)
        for (const auto& s : screens)
            if (s.id == *id) chosen = &s;
    m_screenId = chosen->id;
    // With one screen the injector works on the main display.
    if (m_injector) m_injector->setScreen(screens.size() >= 2 ? std::optional(chosen->id) : std::nullopt);
    return *chosen;
}

int RemoteControl::frameRateFor(const std::string& quality)
{
    if (quality == "high") return 30;
    if (quality == "low") return 10;
    return 24;
}

rtc::LocalSource RemoteControl::screenSource(const std::string& id) const
{
    rtc::LocalSource source = rtc::LocalSource::screen(id);
    source.frameRate = frameRateFor(m_quality);
    return source;
}

void RemoteControl::begin(const std::shared_ptr<Setup>& setup)
{
    // 1. The injector lives as long as the model.
    if (!m_injector) {
        m_injector = m_env.makeInjector ? m_env.makeInjector() : nullptr;
        if (!m_injector) return finishSetup(setup, QStringLiteral("không có bộ điều khiển chuột và bàn phím"));
    }
    // 2. Permissions: the system prompts show now.
    m_sentPerm.reset();
    std::weak_ptr<bool> alive = m_alive;
    auto afterPerm = [this, alive, setup](PermStatus perm) {
        if (alive.expired() || setup->finished) return;
        if (!setupCurrent(setup)) return finishSetup(setup, QStringLiteral("phiên đã dừng"));
        m_perm = perm;
        setupStep2(setup);
    };
    if (m_perms.ensure) m_perms.ensure(afterPerm);
    else afterPerm(PermStatus{});
}

void RemoteControl::setupStep2(const std::shared_ptr<Setup>& setup)
{
    // 3. The screen to capture.
    std::string error;
    if (!chooseScreen(std::nullopt, &error)) return finishSetup(setup, QString::fromStdString(error));
    const QString sid = QString::fromStdString(setup->sid);
    // The capture runs in the peer connection's pipeline: made now, so that capture and encoder
    // are running before the socket is up and the parent's offer comes.
    rtc::PeerConfig config;
    config.playRemoteAudio = false;
    if (m_offer->ice) config.iceServers = rtc::iceServersFromJson(*m_offer->ice);
    else config.iceServers = {rtc::IceServer{{m_env.stunServer}, {}, {}}};
    m_peer = rtcFactory().createPeerConnection(config);
    if (!m_peer) return finishSetup(setup, QStringLiteral("không tạo được kết nối WebRTC"));
    // 6. The screen as the one video track.
    if (!m_peer->setLocalSource(screenSource(*m_screenId)))
        return finishSetup(setup, QStringLiteral("không chụp được màn hình ") + QString::fromStdString(*m_screenId));
    m_videoSender = true;
    log(QStringLiteral("phiên %1: đã chụp màn hình %2").arg(sid, QString::fromStdString(*m_screenId)));

    // 4. The signalling socket, with the token as the URL's only query.
    m_pendingSocket = m_env.sockets ? m_env.sockets() : nullptr;
    if (!m_pendingSocket) return finishSetup(setup, QStringLiteral("không mở được kết nối máy chủ"));
    SessionSocket* socket = m_pendingSocket.get();
    std::weak_ptr<bool> alive = m_alive;
    socket->onConnected = [this, alive, setup, socket] {
        if (alive.expired() || socket != m_pendingSocket.get()) return;
        if (!setupCurrent(setup)) {
            // Obtained after the session went: let it go again.
            m_pendingSocket->close();
            releaseWhenIdle(std::move(m_pendingSocket));
            return finishSetup(setup, QStringLiteral("phiên đã dừng"));
        }
        setupConnected(setup);
    };
    socket->onError = [this, alive, setup, socket](const QString& e) {
        if (alive.expired()) return;
        if (socket == m_pendingSocket.get()) return finishSetup(setup, e);
        if (socket != m_socket.get() || !m_offer) return;
        log(QStringLiteral("phiên %1: lỗi kết nối máy chủ: %2").arg(QString::fromStdString(setup->sid), e));
        stopIf(setup->sid, m_peer.get());
    };
    socket->onClosed = [this, alive, setup, socket](int code, const QString& reason) {
        if (alive.expired()) return;
        if (socket == m_pendingSocket.get())
            return finishSetup(setup, QStringLiteral("máy chủ đóng kết nối (%1 %2)").arg(code).arg(reason));
        if (socket != m_socket.get()) return;
        log(QStringLiteral("phiên %1: máy chủ đóng kết nối (%2 %3)").arg(QString::fromStdString(setup->sid)).arg(code).arg(reason));
        stopIf(setup->sid, m_peer.get());
    };
    socket->open(sessionUrl(*m_offer));
}

void RemoteControl::setupConnected(const std::shared_ptr<Setup>& setup)
{
    m_socket = std::move(m_pendingSocket);
    const QString sid = QString::fromStdString(setup->sid);
    log(QStringLiteral("phiên %1: đã kết nối máy chủ").arg(sid));

    // 5. and 6. The peer connection with the screen's track came before the socket.
    rtc::PeerConnection* peer = m_peer.get();

    // 7. Handlers, bound to this set-up's sid and peer connection.
    const std::string sidText = setup->sid;
    const uint64_t gen = setup->generation;
    peer->onIceCandidate = [this, gen](const rtc::IceCandidate& c) {
        if (!alive(gen) || c.candidate.empty()) return;
        sendSignal(envelope::ice(c.candidate, c.sdpMid, c.sdpMLineIndex));
    };
    peer->onDataChannel = [this, gen](std::shared_ptr<rtc::DataChannel> channel) {
        if (!alive(gen) || !channel) return;
        m_channels.push_back(channel);
        if (channel->label() == "ctl") return openCtl(channel);
        std::weak_ptr<bool> alive = m_alive;
        channel->onText = [this, alive, gen](const std::string& text) {
            if (!alive.expired() && this->alive(gen)) onInput(text);
        };
        channel->onBinary = nullptr;  // binary input messages are dropped
    };
    peer->onConnectionState = [this, gen, sidText, peer](rtc::ConnectionState state) {
        if (!alive(gen)) return;
        log(QStringLiteral("phiên %1: WebRTC %2").arg(QString::fromStdString(sidText), rtc::connectionStateName(state)));
        if (state == rtc::ConnectionState::Failed || state == rtc::ConnectionState::Closed) stopIf(sidText, peer);
    };

    // 8. A host publishes its banner state every 10 s while it holds the socket.
    if (m_host) {
        if (m_heartbeat) m_env.timers->cancel(m_heartbeat);
        std::weak_ptr<bool> alive = m_alive;
        std::shared_ptr<std::function<void()>> beat = std::make_shared<std::function<void()>>();
        *beat = [this, alive, beat] {
            if (alive.expired()) return;
            if (m_socket) writeBanner(true);
            m_heartbeat = m_env.timers->start(kHeartbeatMs, *beat);
        };
        m_heartbeat = m_env.timers->start(kHeartbeatMs, *beat);
    }

    // 9. Frames of the relay.
    std::weak_ptr<bool> alive = m_alive;
    m_socket->onText = [this, alive, peer](const std::string& text) {
        if (!alive.expired()) onSocketText(text, peer);
    };

    // 10.
    writeBanner();
    finishSetup(setup, std::nullopt);
}

// ---------------------------------------------------------------------------------------
// Signalling

void RemoteControl::sendSignal(const Json& data)
{
    if (m_socket) m_socket->sendText(json::dump(envelope::signal(data)));
}

void RemoteControl::onSocketText(const std::string& text, const rtc::PeerConnection* peer)
{
    if (!m_peer || peer != m_peer.get()) return;
    const auto in = envelope::parse(text);
    if (!in) return;
    if (in->op == envelope::Incoming::Op::end) {
        log(QStringLiteral("phiên: máy chủ báo kết thúc (%1)").arg(QString::fromStdString(json::textForm(in->reason))));
        stop();
        return;
    }
    if (in->op != envelope::Incoming::Op::signal) return;
    if (in->offer) return handleOffer(*in->offer, in->ice, peer);
    if (in->ice) addCandidate(*in->ice);
}

void RemoteControl::addCandidate(const envelope::Candidate& c)
{
    if (!m_remoteSet) {
        m_pendingIce.push_back(c);
        return;
    }
    // An end-of-candidates marker (no text) has nothing to add.
    if (!c.candidate || c.candidate->empty() || !m_peer) return;
    m_peer->addIceCandidate(rtc::IceCandidate{*c.candidate, c.sdpMid, c.sdpMLineIndex});
}

void RemoteControl::handleOffer(const std::string& sdp, std::optional<envelope::Candidate> ice,
                                const rtc::PeerConnection* peer)
{
    const uint64_t gen = m_generation;
    std::weak_ptr<bool> alive = m_alive;
    auto current = [this, alive, gen, peer] { return !alive.expired() && this->alive(gen) && m_peer.get() == peer; };
    m_peer->setRemoteDescription(rtc::SdpType::Offer, sdp, [this, current, ice](bool ok, std::string error) {
        if (!current()) return;
        if (!ok) return print(QStringLiteral("remote: ") + QString::fromStdString(error));
        m_remoteSet = true;
        const auto queued = std::move(m_pendingIce);
        m_pendingIce.clear();
        for (const auto& c : queued) addCandidate(c);
        rtc::AnswerOptions options;
        options.sendVideo = true;
        m_peer->createAnswer(options, [this, current, ice](std::optional<std::string> answer, std::string error) {
            if (!current()) return;
            if (!answer) {
                // No answer (no video codec in common): the parent hears "end" rather than
                // keeping a black screen.
                print(QStringLiteral("remote: ") + QString::fromStdString(error));
                if (m_offer)
                    log(QStringLiteral("phiên %1: không gửi được màn hình: %2")
                            .arg(QString::fromStdString(m_offer->sid), QString::fromStdString(error)));
                return stop();
            }
            const std::string edited = dropVideoCodecs(*answer);
            m_peer->setLocalDescription(rtc::SdpType::Answer, edited, [this, current, ice, edited](bool ok, std::string error) {
                if (!current()) return;
                if (!ok) return print(QStringLiteral("remote: ") + QString::fromStdString(error));
                sendSignal(envelope::answer("answer", edited));
                applyQuality();
                // A candidate that came in the same frame follows its offer.
                if (ice) addCandidate(*ice);
            });
        });
    });
}

void RemoteControl::applyQuality()
{
    if (!m_peer || !m_videoSender) return;
    m_peer->setVideoQuality(presetFor(m_quality));
}

void RemoteControl::stopIf(const std::string& sid, const rtc::PeerConnection* peer)
{
    if (m_offer && m_offer->sid == sid && peer == m_peer.get()) stop();
}

// ---------------------------------------------------------------------------------------
// End

void RemoteControl::stop(std::function<void()> done)
{
    if (!m_offer && !m_socket) {
        if (done) done();
        return;
    }
    m_offer.reset();
    if (m_heartbeat) m_env.timers->cancel(m_heartbeat);
    m_heartbeat = 0;
    m_banner = Json::object();
    m_notice.reset();
    m_pickCount = 0;
    notify();
    const bool hadSocket = m_socket != nullptr;
    std::weak_ptr<bool> alive = m_alive;
    teardown([this, alive, hadSocket, done = std::move(done)] {
        if (!alive.expired() && m_host && hadSocket) QFile::remove(QDir(sharedFolder()).filePath(kStateName));
        if (done) done();
    });
}

void RemoteControl::teardown(std::function<void()> done)
{
    // Callbacks of what goes now find a newer generation and do nothing.
    ++m_generation;
    std::unique_ptr<SessionSocket> socket = std::move(m_socket);
    std::unique_ptr<rtc::PeerConnection> peer = std::move(m_peer);
    m_videoSender = false;
    m_ctl.reset();
    m_ctlOpened = false;
    if (m_tickTimer) m_env.timers->cancel(m_tickTimer);
    m_tickTimer = 0;
    if (m_link) m_link->close();
    releaseWhenIdle(std::move(m_link));
    m_transfers.clear();
    m_transferOrder.clear();
    m_pendingIce.clear();
    m_remoteSet = false;
    m_outboxBusy = false;
    // Handlers are left in place (one of them may be running now); each checks that its
    // session is still the current one.
    m_channels.clear();
    if (m_pendingSocket) {
        m_pendingSocket->close();
        releaseWhenIdle(std::move(m_pendingSocket));
    }
    // A button the parent held down must not stay pressed.
    if (m_injector) m_injector->endSession();
    // Capture and peer connection go first, so the screen stops streaming at once.
    if (peer) {
        peer->close();
        releaseWhenIdle(std::move(peer));
    }
    if (!socket) {
        if (done) done();
        return;
    }
    log(QStringLiteral("đóng phiên phía máy con (gửi \"end\" cho máy chủ)"));
    // "end", then the close handshake with a bounded wait.
    closeSessionSocket(std::move(socket), true, *m_env.timers, kSocketCloseWaitMs, std::move(done));
}

}  // namespace wdn::ui
