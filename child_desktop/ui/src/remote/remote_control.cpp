// The remote-control steps of the session life: offer, set-up within 25 s (capture before the
// socket), the answer, quality, end and the session log.
#include "remote/remote_control.h"

#include "remote/received_files.h"
#include "user_paths.h"

#include "wdn/net/sdp_edit.h"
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

RemoteControl::RemoteControl(QString offerPath, bool host, RemoteControlEnv env, QObject* parent)
    : OfferSession(std::move(offerPath), SessionShape{kWatchMs, kWatchMs, kSetupLimitMs, true, true}, env, parent),
      m_host(host),
      m_rc(std::move(env))
{
    m_clipboard = m_rc.clipboard ? m_rc.clipboard : &platform::systemClipboard();
    if (m_rc.receivedDir.isEmpty()) m_rc.receivedDir = receivedFilesDir();
    if (m_rc.homeDir.isEmpty()) m_rc.homeDir = homeFolder();
    m_perms = m_rc.perms ? *m_rc.perms : macPermissions();
}

RemoteControl::~RemoteControl()
{
    markGone();
    if (m_tickTimer) m_env.timers->cancel(m_tickTimer);
    if (m_heartbeat) m_env.timers->cancel(m_heartbeat);
    if (m_link) m_link->close();
    if (m_injector) m_injector->endSession();
    for (auto& ch : m_channels) {
        ch->onText = nullptr;
        ch->onBinary = nullptr;
        ch->onOpen = nullptr;
        ch->onBufferedAmountLow = nullptr;
    }
    // The base closes the peer connection and the socket.
}

QString RemoteControl::outboxFolder() const
{
    return sharedFolder() + QStringLiteral("/inbox/outbox");
}

QString RemoteControl::logPath() const
{
    if (!m_rc.logPath.isEmpty()) return m_rc.logPath;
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
    if (m_rc.debugPrint) m_rc.debugPrint(text);
    else qDebug().noquote() << text;
}

// ---------------------------------------------------------------------------------------
// The offer

std::set<QString> RemoteControl::extraWatchedNames() const
{
    return {kStateName};
}

bool RemoteControl::mayTakeOffer() const
{
    // A host process serves one session; a later offer is for the next host.
    return !(m_host && !seenSids().empty());
}

void RemoteControl::offerTaken(const RemoteOffer& offer)
{
    log(QStringLiteral("phiên %1: nhận lời mời (host=%2)").arg(QString::fromStdString(offer.sid), boolText(m_host)));
}

void RemoteControl::checkRunning(std::function<void()> done)
{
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

void RemoteControl::setupFailed(const std::string& sid, const QString& error, std::function<void()> done)
{
    print(QStringLiteral("remote: ") + error);
    log(QStringLiteral("phiên %1: không bắt đầu được: %2").arg(QString::fromStdString(sid), error));
    std::weak_ptr<bool> alive = aliveToken();
    teardown([this, alive, done = std::move(done)] {
        if (alive.expired()) return done();
        // A UI keeps the offer and its banner: the host-gone rule or the file's removal ends it.
        if (m_host) return stop(done);
        done();
    });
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

void RemoteControl::prepare(const SetupPtr& setup, std::function<void()> next)
{
    // 1. The injector lives as long as the model.
    if (!m_injector) {
        m_injector = m_rc.makeInjector ? m_rc.makeInjector() : nullptr;
        if (!m_injector) return failSetup(setup, QStringLiteral("không có bộ điều khiển chuột và bàn phím"));
    }
    // 2. Permissions: the system prompts show now.
    m_sentPerm.reset();
    std::weak_ptr<bool> alive = aliveToken();
    auto afterPerm = [this, alive, setup, next = std::move(next)](PermStatus perm) {
        if (alive.expired() || setup->finished) return;
        if (!setupCurrent(setup)) return failSetup(setup, QStringLiteral("phiên đã dừng"));
        m_perm = perm;
        // 3. The screen to capture.
        std::string error;
        if (!chooseScreen(std::nullopt, &error)) return failSetup(setup, QString::fromStdString(error));
        // 4. to 6. The base makes the peer connection (with the capture, below) before it opens
        // the socket, so capture and encoder run by the time the parent's offer comes.
        next();
    };
    if (m_perms.ensure) m_perms.ensure(afterPerm);
    else afterPerm(PermStatus{});
}

void RemoteControl::configurePeer(rtc::PeerConfig& config)
{
    config.playRemoteAudio = false;
}

std::optional<QString> RemoteControl::peerCreated(const SetupPtr& setup, rtc::PeerConnection& peer)
{
    // The screen as the one video track.
    if (!peer.setLocalSource(screenSource(*m_screenId)))
        return QStringLiteral("không chụp được màn hình ") + QString::fromStdString(*m_screenId);
    m_videoSender = true;
    log(QStringLiteral("phiên %1: đã chụp màn hình %2")
            .arg(QString::fromStdString(setup->sid), QString::fromStdString(*m_screenId)));
    return std::nullopt;
}

void RemoteControl::setupDone(const SetupPtr&)
{
    // A host publishes its banner state every 10 s while it holds the socket.
    if (m_host) {
        if (m_heartbeat) m_env.timers->cancel(m_heartbeat);
        std::weak_ptr<bool> alive = aliveToken();
        std::shared_ptr<std::function<void()>> beat = std::make_shared<std::function<void()>>();
        *beat = [this, alive, beat] {
            if (alive.expired()) return;
            if (m_socket) writeBanner(true);
            m_heartbeat = m_env.timers->start(kHeartbeatMs, *beat);
        };
        m_heartbeat = m_env.timers->start(kHeartbeatMs, *beat);
    }
    writeBanner();
}

void RemoteControl::dataChannel(std::shared_ptr<rtc::DataChannel> channel, uint64_t gen)
{
    m_channels.push_back(channel);
    if (channel->label() == "ctl") return openCtl(channel);
    std::weak_ptr<bool> alive = aliveToken();
    channel->onText = [this, alive, gen](const std::string& text) {
        if (!alive.expired() && current(gen)) onInput(text);
    };
    channel->onBinary = nullptr;  // binary input messages are dropped
}

// ---------------------------------------------------------------------------------------
// Signalling

rtc::AnswerOptions RemoteControl::answerOptions() const
{
    rtc::AnswerOptions options;
    options.sendVideo = true;
    return options;
}

std::string RemoteControl::editAnswer(const std::string& sdp) const
{
    return dropVideoCodecs(sdp);
}

void RemoteControl::answered()
{
    applyQuality();
}

void RemoteControl::signalError(const QString& error)
{
    print(QStringLiteral("remote: ") + error);
}

void RemoteControl::answerFailed(const QString& error)
{
    // No answer (no video codec in common): the parent hears "end" rather than keeping a black
    // screen.
    print(QStringLiteral("remote: ") + error);
    if (m_offer)
        log(QStringLiteral("phiên %1: không gửi được màn hình: %2").arg(QString::fromStdString(m_offer->sid), error));
    stop();
}

void RemoteControl::applyQuality()
{
    if (!m_peer || !m_videoSender) return;
    m_peer->setVideoQuality(presetFor(m_quality));
}

// ---------------------------------------------------------------------------------------
// End

void RemoteControl::stopping()
{
    if (m_heartbeat) m_env.timers->cancel(m_heartbeat);
    m_heartbeat = 0;
    m_banner = Json::object();
    m_notice.reset();
    m_pickCount = 0;
}

void RemoteControl::release()
{
    m_videoSender = false;
    m_ctl.reset();
    m_ctlOpened = false;
    if (m_tickTimer) m_env.timers->cancel(m_tickTimer);
    m_tickTimer = 0;
    if (m_link) m_link->close();
    releaseWhenIdle(std::move(m_link));
    m_transfers.clear();
    m_transferOrder.clear();
    m_outboxBusy = false;
    // Channel handlers are left in place (one of them may be running now); each checks that
    // its session is still the current one.
    m_channels.clear();
    // A button the parent held down must not stay pressed.
    if (m_injector) m_injector->endSession();
}

void RemoteControl::stopped(bool hadSocket)
{
    if (m_host && hadSocket) QFile::remove(QDir(sharedFolder()).filePath(kStateName));
}

}  // namespace wdn::ui
