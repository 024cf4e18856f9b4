#pragma once
// The talk and camera sessions' side of the one session life (OfferSession): the peer
// connection plays the parent's sound, failures are printed under the kind's name, and each kind
// keeps only what is its own: its channel, its media and the answer it makes.

#include "session/offer_session.h"

#include "wdn/json.h"
#include "wdn/platform/volume_control.h"

#include <QString>

#include <functional>
#include <optional>
#include <string>

namespace wdn::ui {

// What the sessions run on; defaults are the real ones.
struct MediaSessionEnv : SessionEnv {
    // Asks for the microphone permission (MacPerm.mic unless replaced).
    std::function<void(std::function<void(bool granted)>)> micPermission;
    platform::VolumeControl* volume = nullptr;  // default: systemVolumeControl()
    // Where failures go (the debug console by default).
    std::function<void(const QString&)> debugPrint;
};

// Whether an SDP text has an audio media section.
bool hasAudioSection(const std::string& sdp);

class ParentSession : public OfferSession {
    Q_OBJECT
public:
    static constexpr int64_t kWatchFastMs = 700;
    static constexpr int64_t kWatchSlowMs = 1'000;

    bool connected() const { return m_connected; }

protected:
    // prefix: the start of the lines printed for failures ("talk", "camera").
    ParentSession(QString offerPath, QString prefix, MediaSessionEnv env, QObject* parent);

    // What the answer sends, and whether its SDP loses the AV1 video codec first.
    rtc::AnswerOptions answerOptions() const override = 0;
    virtual bool dropsVideoCodecs() const { return false; }
    // The peer connection of a new session: the kind sets its remote-track and data-channel
    // handlers, which act only while current(generation).
    virtual void peerReady(rtc::PeerConnection& peer, uint64_t generation) = 0;
    // The answer went out.
    virtual void answered(uint64_t /*generation*/) {}
    // The session ends: release the kind's devices and clear its state (before listeners hear it).
    virtual void releaseMedia() = 0;
    // After the listeners heard of the end.
    virtual void stopped() {}

    void setConnected();
    void print(const QString& text) const;
    // Asks for the microphone: the environment's question, else the system's (MacPerm.mic).
    void askMicPermission(std::function<void(bool granted)> done) const;
    // A session's callbacks act while it is the current one and has its offer.
    bool current(uint64_t generation) const { return OfferSession::current(generation) && offer().has_value(); }
    rtc::PeerConnection* peer() const { return m_peer.get(); }
    const MediaSessionEnv& env() const { return m_media; }

    // The shared life's steps.
    void configurePeer(rtc::PeerConfig& config) override;
    std::optional<QString> peerCreated(const SetupPtr& setup, rtc::PeerConnection& peer) override;
    void connectionState(rtc::ConnectionState state, const std::string& sid) override;
    std::string editAnswer(const std::string& sdp) const override;
    void answered() override;
    void signalError(const QString& error) override;
    void setupFailed(const std::string& sid, const QString& error, std::function<void()> done) override;
    void stopping() override;
    void afterStopNotified() override;

private:
    QString m_prefix;
    MediaSessionEnv m_media;
    bool m_connected = false;
};

}  // namespace wdn::ui
