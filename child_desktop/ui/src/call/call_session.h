#pragma once
// One call between the child and a parent, on the shared session life (OfferSession). The call
// page decides when to take the offer in "call.json" (tryStart: the child answers a ring, or the
// parent answered the child's dial); the model then opens the session socket, answers the
// parent's offer with every section send-and-receive, opens the microphone and camera, trades
// the on/off state of both with the parent over the parent's data channel, and ends on the
// page's word, the relay's "end", the socket's loss or a failed connection. It also declines a
// ring without taking the call.

#include "session/offer_session.h"

#include "wdn/json.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wdn::ui {

struct CallEnv {
    rtc::RtcFactory* rtc = nullptr;  // default: the GStreamer adapter (started on first use)
    Clock* clock = nullptr;          // default: the system clock
    TimerSource* timers = nullptr;   // default: Qt timers
    SessionSocketFactory sockets = pinnedSessionSockets();
    // Asks for the microphone (the system prompt where undecided); default: MacPerm::mic.
    std::function<void(std::function<void(bool granted)>)> micAccess;
    // The ICE server used when an offer carries no list.
    std::string stunServer = WDN_STUN_SERVER;
    // Where failures are printed (the debug console by default).
    std::function<void(const QString&)> debugPrint;
};

class CallSession : public OfferSession {
    Q_OBJECT
public:
    static constexpr int64_t kDeclineConnectMs = 8'000;
    static constexpr int64_t kDeclineLingerMs = 300;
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

    bool video() const { return m_video; }
    bool connected() const { return m_connected; }
    bool ended() const { return m_ended; }
    // The set-up of the call last taken failed (cleared by the next start without a current call).
    bool failedToStart() const { return m_failedToStart; }
    // The call ended because the connection to the parent was lost (the peer connection
    // failed, or the socket closed or failed), not by the child's or the relay's word.
    bool lostConnection() const { return m_lost; }
    bool micOn() const { return m_micOn; }
    bool camOn() const { return m_camOn; }
    bool remoteCamOn() const { return m_remoteCamOn; }
    bool remoteVideo() const { return m_remoteVideo; }
    // What went wrong, in the current language (a language change re-words it).
    std::optional<QString> error() const;
    rtc::VideoRenderer* remoteRenderer() { return &m_remoteRenderer; }
    rtc::VideoRenderer* localRenderer() { return &m_localRenderer; }
    // Inspection: what the child sends now.
    bool sendingAudio() const { return m_localAudio; }
    bool sendingVideo() const { return m_localVideo; }
    bool hasPeer() const { return m_peer != nullptr; }
    // The state message as it goes to the parent.
    Json stateMessage() const;

protected:
    // The session life's steps of a call.
    void configurePeer(rtc::PeerConfig& config) override;
    std::optional<QString> peerCreated(const SetupPtr& setup, rtc::PeerConnection& peer) override;
    void setupFailed(const std::string& sid, const QString& error, std::function<void()> done) override;
    void dataChannel(std::shared_ptr<rtc::DataChannel> channel, uint64_t generation) override;
    void connectionState(rtc::ConnectionState state, const std::string& sid) override;
    void beforeAnswer(std::function<void()> then) override;
    rtc::AnswerOptions answerOptions() const override;
    std::string editAnswer(const std::string& sdp) const override;
    void answered() override;
    void signalError(const QString& error) override;
    void socketLost(const std::string& sid, const QString& why) override;
    void relayEnded(const Json& reason) override;
    void stopping() override;
    void release() override;

private:
    void chooseMedia(bool granted);
    void sendState();
    // A callback of call `generation` acts while that call is current and has its peer.
    bool current(uint64_t generation) const;
    void print(const QString& text) const;

    CallEnv m_call;

    bool m_video = true;
    bool m_connected = false;
    bool m_ended = false;
    bool m_failedToStart = false;
    bool m_lost = false;
    bool m_micOn = true;
    bool m_camOn = true;
    bool m_remoteCamOn = true;
    bool m_remoteVideo = false;
    // The call text of what went wrong; none while all is well.
    std::optional<std::string_view> m_errorKey;
    rtc::VideoRenderer m_remoteRenderer;
    rtc::VideoRenderer m_localRenderer;
    QMetaObject::Connection m_remoteFeed;
    std::shared_ptr<rtc::DataChannel> m_channel;
    bool m_localAudio = false;
    bool m_localVideo = false;
};

}  // namespace wdn::ui
