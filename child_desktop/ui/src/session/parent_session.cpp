#include "session/parent_session.h"

#include "perm/mac_perm.h"

#include "wdn/net/sdp_edit.h"

#include <QDebug>

namespace wdn::ui {

bool hasAudioSection(const std::string& sdp)
{
    return sdp.rfind("m=audio ", 0) == 0 || sdp.find("\nm=audio ") != std::string::npos;
}

ParentSession::ParentSession(QString offerPath, QString prefix, MediaSessionEnv env, QObject* parent)
    : OfferSession(std::move(offerPath), SessionShape{kWatchFastMs, kWatchSlowMs, 0, false}, env, parent),
      m_prefix(std::move(prefix)),
      m_media(std::move(env))
{
}

void ParentSession::print(const QString& text) const
{
    if (m_media.debugPrint) m_media.debugPrint(text);
    else qDebug().noquote() << text;
}

void ParentSession::askMicPermission(std::function<void(bool)> done) const
{
    if (m_media.micPermission) m_media.micPermission(std::move(done));
    else MacPerm::mic(std::move(done));
}

void ParentSession::setConnected()
{
    if (m_connected) return;
    m_connected = true;
    notify();
}

void ParentSession::configurePeer(rtc::PeerConfig& config)
{
    config.playRemoteAudio = true;
    // A parent whose program vanished gives the microphone, camera and speakers back.
    config.silenceFailMs = kParentSilenceMs;
}

std::optional<QString> ParentSession::peerCreated(const SetupPtr& setup, rtc::PeerConnection& peer)
{
    peerReady(peer, setup->generation);
    return std::nullopt;
}

void ParentSession::connectionState(rtc::ConnectionState state, const std::string&)
{
    if (state == rtc::ConnectionState::Connected) setConnected();
}

std::string ParentSession::editAnswer(const std::string& sdp) const
{
    return dropsVideoCodecs() ? dropVideoCodecs(sdp) : sdp;
}

void ParentSession::answered()
{
    answered(generation());
}

void ParentSession::signalError(const QString& error)
{
    print(m_prefix + QStringLiteral(": ") + error);
}

void ParentSession::setupFailed(const std::string&, const QString& error, std::function<void()> done)
{
    print(m_prefix + QStringLiteral(": ") + error);
    stop(std::move(done));
}

void ParentSession::stopping()
{
    m_connected = false;
    releaseMedia();
}

void ParentSession::afterStopNotified()
{
    stopped();
}

}  // namespace wdn::ui
