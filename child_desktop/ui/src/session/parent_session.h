#pragma once
// The life that the talk and camera sessions share: follow the agent's offer file, take a fresh
// offer whose sid this process has not taken, open the pinned signalling socket, answer the
// parent's WebRTC offer, and stop on every path once (offer file gone, the relay's "end", socket
// or peer connection lost, failed set-up, disposal) giving back every device and connection.
// A kind keeps only what is its own: its channel, its media and the answer it makes.

#include "remote/offer.h"
#include "remote/session_socket.h"

#include "wdn/json.h"
#include "wdn/platform/volume_control.h"
#include "wdn/rtc/rtc.h"
#include "wdn/time.h"
#include "wdn/ui/dir_watch.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace wdn::ui {

// What the sessions run on; defaults are the real ones.
struct MediaSessionEnv {
    rtc::RtcFactory* rtc = nullptr;  // default: the GStreamer adapter, started with the first session
    Clock* clock = &systemClock();
    TimerSource* timers = &qtTimers();
    FolderWatchFactory watches = inotifyWatches();
    SessionSocketFactory sockets = pinnedSessionSockets();
    // Asks for the microphone permission (MacPerm.mic unless replaced).
    std::function<void(std::function<void(bool granted)>)> micPermission;
    platform::VolumeControl* volume = nullptr;  // default: systemVolumeControl()
    // The ICE server used when an offer carries no list.
    std::string stunServer = WDN_STUN_SERVER;
    // Where failures go (the debug console by default).
    std::function<void(const QString&)> debugPrint;
};

// Whether an SDP text has an audio media section.
bool hasAudioSection(const std::string& sdp);

class ParentSession : public QObject {
    Q_OBJECT
public:
    static constexpr int64_t kWatchFastMs = 700;
    static constexpr int64_t kWatchSlowMs = 1'000;
    static constexpr int64_t kSocketCloseWaitMs = 2'000;

    ~ParentSession() override;

    // Starts following the offer file.
    void start();
    // Ends the session (done, when given, once the socket is closed or given up).
    void stop(std::function<void()> done = {});
    // Stops following the file and ends the session; no notification after it.
    void dispose();

    const std::optional<RemoteOffer>& offer() const { return m_offer; }
    bool connected() const { return m_connected; }
    bool hasSocket() const { return m_socket != nullptr; }

signals:
    void changed();

protected:
    // prefix: the start of the lines printed for failures ("talk", "camera").
    ParentSession(QString offerPath, QString prefix, MediaSessionEnv env, QObject* parent);

    // What the answer sends, and whether its SDP loses the AV1 video codec first.
    virtual rtc::AnswerOptions answerOptions() const = 0;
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
    void notify();
    bool current(uint64_t generation) const { return !m_disposed && generation == m_generation && m_offer; }
    uint64_t generation() const { return m_generation; }
    rtc::PeerConnection* peer() const { return m_peer.get(); }
    bool disposed() const { return m_disposed; }
    const MediaSessionEnv& env() const { return m_env; }
    std::weak_ptr<bool> aliveToken() const { return m_alive; }
    // The media engine starts with the first session, not with the UI.
    rtc::RtcFactory& rtcFactory() { return m_env.rtc ? *m_env.rtc : *(m_env.rtc = &rtc::gstRtcFactory()); }

private:
    void check(std::function<void()> done);
    void begin(const RemoteOffer& offer);
    void setupFailed(uint64_t generation, const QString& error);
    void connected(uint64_t generation);
    void onSignal(const std::string& text, uint64_t generation);
    void handleOffer(const std::string& sdp, std::optional<envelope::Candidate> ice, uint64_t generation);
    void addCandidate(const envelope::Candidate& c);
    void sendSignal(const Json& data);
    void stopIf(uint64_t generation);

    QString m_offerPath;
    QString m_prefix;
    MediaSessionEnv m_env;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    bool m_disposed = false;

    std::optional<RemoteOffer> m_offer;
    bool m_connected = false;
    std::set<std::string> m_seenSids;
    std::unique_ptr<DirWatch> m_watch;
    std::unique_ptr<SessionSocket> m_socket;
    std::unique_ptr<SessionSocket> m_pendingSocket;  // connecting during the set-up
    std::unique_ptr<rtc::PeerConnection> m_peer;
    std::vector<envelope::Candidate> m_pendingIce;
    bool m_remoteSet = false;
    // Bumped by each set-up and stop: callbacks of an older session compare it.
    uint64_t m_generation = 0;
};

}  // namespace wdn::ui
