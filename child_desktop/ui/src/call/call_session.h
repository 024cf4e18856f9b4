#pragma once
// One call between the child and a parent. The call page decides when to take the offer in
// "call.json" (tryStart: the child answers a ring, or the parent answered the child's dial);
// the model then opens the session socket, answers the parent's offer with every section
// send-and-receive, opens the microphone and camera, trades the on/off state of both with the
// parent over the parent's data channel, and ends on the page's word, the relay's "end", the
// socket's loss or a failed connection. It also declines a ring without taking the call.

#include "remote/offer.h"
#include "remote/session_socket.h"

#include "wdn/json.h"
#include "wdn/rtc/rtc.h"
#include "wdn/time.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wdn::ui {

struct CallEnv {
    rtc::RtcFactory* rtc = nullptr;  // default: the GStreamer adapter (started on first use)
    const Clock* clock = nullptr;    // default: the system clock
    TimerSource* timers = nullptr;   // default: Qt timers
    SessionSocketFactory sockets = pinnedSessionSockets();
    // Asks for the microphone (the system prompt where undecided); default: MacPerm::mic.
    std::function<void(std::function<void(bool granted)>)> micAccess;
    // The ICE server used when an offer carries no list.
    std::string stunServer = WDN_STUN_SERVER;
    // Where failures are printed (the debug console by default).
    std::function<void(const QString&)> debugPrint;
};

class CallSession : public QObject {
    Q_OBJECT
public:
    static constexpr int64_t kDeclineConnectMs = 8'000;
    static constexpr int64_t kDeclineLingerMs = 300;
    static constexpr int64_t kSocketCloseWaitMs = 2'000;
    static constexpr int kWidth = 640, kHeight = 480, kFrameRate = 20;

    // offerPath: the shared folder's "call.json".
    explicit CallSession(QString offerPath, CallEnv env = {}, QObject* parent = nullptr);
    ~CallSession() override;

    // Takes the offer and begins the call; done(true) once the call is set up (or one is current
    // already), done(false) when there is no usable offer or the set-up failed (nothing of it is
    // left then). answeredSince: the child is dialling since then. withVideo false: audio only.
    void tryStart(std::optional<QDateTime> answeredSince, std::optional<bool> withVideo, std::function<void(bool)> done);
    // Tells the relay that the child does not take the ringing call (at most 8 s to connect).
    // Runs to its end even when the model goes meanwhile.
    void decline(std::function<void()> done = {});
    void setMic(bool on);
    void setCam(bool on);
    // Ends the call; nothing when none is current.
    void stop(bool sendEnd = true, std::function<void()> done = {});
    void dispose();

    const std::optional<RemoteOffer>& offer() const { return m_offer; }
    bool video() const { return m_video; }
    bool connected() const { return m_connected; }
    bool ended() const { return m_ended; }
    bool micOn() const { return m_micOn; }
    bool camOn() const { return m_camOn; }
    bool remoteCamOn() const { return m_remoteCamOn; }
    bool remoteVideo() const { return m_remoteVideo; }
    const std::optional<QString>& error() const { return m_error; }
    rtc::VideoRenderer* remoteRenderer() { return &m_remoteRenderer; }
    rtc::VideoRenderer* localRenderer() { return &m_localRenderer; }
    bool renderersReady() const { return m_renderersReady; }
    bool disposed() const { return m_disposed; }
    // Inspection: what the child sends now.
    bool sendingAudio() const { return m_localAudio; }
    bool sendingVideo() const { return m_localVideo; }
    bool hasSocket() const { return m_socket != nullptr; }
    bool hasPeer() const { return m_peer != nullptr; }
    // The state message as it goes to the parent.
    Json stateMessage() const;

signals:
    void changed();

private:
    struct Setup;
    void begin(const std::shared_ptr<Setup>& setup);
    void connectedSocket(const std::shared_ptr<Setup>& setup);
    void finishSetup(const std::shared_ptr<Setup>& setup, std::optional<QString> error);
    void onSignal(const std::string& text, const std::string& sid);
    void handleOffer(const std::string& sdp, std::optional<envelope::Candidate> ice);
    void addCandidate(const envelope::Candidate& c);
    void openMedia(uint64_t generation, std::function<void()> then);
    void chooseMedia(bool granted);
    void sendState();
    void send(const Json& data);
    void stopIf(const std::string& sid);
    void release(bool sendEnd, std::function<void()> done);
    bool current(uint64_t generation) const;
    void print(const QString& text) const;
    void notify();
    rtc::RtcFactory& rtcFactory() { return m_rtc ? *m_rtc : *(m_rtc = &rtc::gstRtcFactory()); }

    QString m_offerPath;
    CallEnv m_env;
    rtc::RtcFactory* m_rtc = nullptr;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

    std::optional<RemoteOffer> m_offer;
    bool m_video = true;
    bool m_connected = false;
    bool m_ended = false;
    bool m_micOn = true;
    bool m_camOn = true;
    bool m_remoteCamOn = true;
    bool m_remoteVideo = false;
    std::optional<QString> m_error;
    rtc::VideoRenderer m_remoteRenderer;
    rtc::VideoRenderer m_localRenderer;
    QMetaObject::Connection m_remoteFeed;
    bool m_renderersReady = false;
    std::unique_ptr<SessionSocket> m_socket;
    std::unique_ptr<rtc::PeerConnection> m_peer;
    std::shared_ptr<rtc::DataChannel> m_channel;
    bool m_localAudio = false;
    bool m_localVideo = false;
    std::vector<envelope::Candidate> m_pendingIce;
    bool m_remoteSet = false;
    bool m_disposed = false;
    std::shared_ptr<Setup> m_setup;
    // Bumped by each set-up and stop: callbacks of an older call compare it.
    uint64_t m_generation = 0;
};

}  // namespace wdn::ui
