#pragma once
// The child's side of one family group call: a full mesh in which the child holds one peer
// connection per other participant, all sending one shared capture of the microphone (and the
// camera for a video call), with a socket to the group-call relay that routes the offers,
// answers and candidates and says who joins, leaves, declines or switches a device. The one who
// joins makes the offers; those already in the call answer. The caller hears a ringback until
// somebody comes and gives up after 55 s. The group call page owns the controller.

#include "session/session_socket.h"

#include "wdn/json.h"
#include "wdn/rtc/rtc.h"
#include "wdn/time.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace wdn::ui {

enum class GroupCallPhase { idle, calling, live, ended, failed };

// One other participant.
struct GroupCallPeer {
    QString peer;
    QString name;
    std::unique_ptr<rtc::PeerConnection> pc;
    std::unique_ptr<rtc::VideoRenderer> renderer = std::make_unique<rtc::VideoRenderer>();
    bool hasStream = false;  // a track of the participant arrived
    bool video = true;       // its camera is on (its "media" messages)
    bool mic = true;
    bool hasFrame = false;
    bool connected = false;
    bool remoteSet = false;
    std::vector<rtc::IceCandidate> pendingIce;  // before the remote description
    // Handlers of the connection act only while this is alive.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    QMetaObject::Connection feed;
};

struct GroupCallEnv {
    rtc::RtcFactory* rtc = nullptr;  // default: the GStreamer adapter
    const Clock* clock = nullptr;    // default: the system clock
    TimerSource* timers = nullptr;   // default: Qt timers
    // Asks for the microphone (the system prompt where undecided); default: MacPerm::mic.
    std::function<void(std::function<void(bool granted)>)> micAccess;
    // The ICE server used when the ticket lists none.
    std::string stunServer = WDN_STUN_SERVER;
    std::function<void(const QString&)> debugPrint;  // default: the debug console
};

class GroupCallController : public QObject {
    Q_OBJECT
public:
    static constexpr int64_t kNoAnswerMs = 55'000;
    static constexpr int64_t kSocketCloseWaitMs = 2'000;
    static constexpr int kWidth = 320, kHeight = 240, kFrameRate = 15;
    static constexpr size_t kMaxPendingIce = 200;
    // The backend decides when a call is full (409); this cap stands only against a relay that
    // announces without bound, above any family's call: twelve people, the child and eleven
    // others. Participants beyond them (with a log line and the page's "full" notice), and
    // connections beyond that many made in one turn of the event loop (a burst of joins and
    // leaves), are refused.
    static constexpr size_t kMaxPeers = 11;
    static constexpr int kMaxConnectionsPerTurn = 11;

    // The ticket's outcome: the ticket map, or none with an error text.
    using TicketDone = std::function<void(std::optional<Json> ticket, const QString& error)>;
    using TicketFn = std::function<void(TicketDone done)>;
    // Opens the relay socket with the ticket's token; none when it cannot be opened.
    using ConnectFn = std::function<std::unique_ptr<SessionSocket>(const QString& token)>;
    using RingbackFn = std::function<void(bool on)>;

    GroupCallController(TicketFn ticket, ConnectFn connect, RingbackFn ringback, bool video, bool outgoing,
                        GroupCallEnv env = {}, QObject* parent = nullptr);
    ~GroupCallController() override;

    void start();
    // In a running call: says "leave" to the relay and ends ("ended"/"left": ended, else failed).
    void leave(const QString& reason = QStringLiteral("ended"));
    void setMic(bool on);
    void setCam(bool on);
    void dispose();

    GroupCallPhase phase() const { return m_phase; }
    bool active() const { return m_phase == GroupCallPhase::calling || m_phase == GroupCallPhase::live; }
    const std::optional<QString>& why() const { return m_why; }
    const std::vector<std::unique_ptr<GroupCallPeer>>& peers() const { return m_peers; }
    const GroupCallPeer* peer(const QString& id) const;
    rtc::VideoRenderer* localRenderer() { return &m_localRenderer; }
    bool video() const { return m_video; }
    bool outgoing() const { return m_outgoing; }
    bool mic() const { return m_mic; }
    bool cam() const { return m_cam; }
    bool hasCamera() const { return m_camera != nullptr; }
    // Inspection: the devices held now.
    bool capturing() const { return m_microphone != nullptr || m_camera != nullptr; }
    bool hasSocket() const { return m_socket != nullptr; }
    const std::optional<QDateTime>& connectedAt() const { return m_connectedAt; }
    bool closed() const { return m_closed; }

signals:
    void changed();
    // "joined", "left" and "declined" notices, with the participant's name.
    void event(const QString& kind, const QString& name);

private:
    void capture(uint64_t generation, bool granted);
    void withTicket(uint64_t generation, std::optional<Json> ticket, const QString& error);
    void set(GroupCallPhase phase);
    void notify();
    void fail(const QString& reason) { close(GroupCallPhase::failed, reason); }
    void close(GroupCallPhase phase, const QString& reason);
    void goLive();
    // The participant of id, made when new; none when refused.
    GroupCallPeer* peerFor(const QString& id, const QString& name);
    void countTurn();
    void offer(GroupCallPeer& p);
    void signal(const QString& from, const Json& data);
    void addCandidate(GroupCallPeer& p, const rtc::IceCandidate& c);
    void signalTo(const QString& id, const Json& data);
    void send(const Json& message);
    void sendMedia();
    void drop(GroupCallPeer& p);
    void setConnectedAt(const Json& value);
    void onMessage(const std::string& text);
    void onSocketDone(SessionSocket* socket);
    GroupCallPeer* find(const QString& id);
    void print(const QString& text) const;
    rtc::RtcFactory& rtcFactory() { return m_rtc ? *m_rtc : *(m_rtc = &rtc::gstRtcFactory()); }

    TicketFn m_ticket;
    ConnectFn m_connect;
    RingbackFn m_ringback;
    bool m_video;
    bool m_outgoing;
    GroupCallEnv m_env;
    rtc::RtcFactory* m_rtc = nullptr;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

    GroupCallPhase m_phase = GroupCallPhase::idle;
    std::optional<QString> m_why;
    std::vector<std::unique_ptr<GroupCallPeer>> m_peers;
    rtc::VideoRenderer m_localRenderer;
    bool m_mic = true;
    bool m_cam = true;
    std::optional<QDateTime> m_connectedAt;
    std::unique_ptr<rtc::SharedCapture> m_microphone;
    std::unique_ptr<rtc::SharedCapture> m_camera;
    std::unique_ptr<SessionSocket> m_socket;
    bool m_socketUp = false;
    std::vector<rtc::IceServer> m_iceServers;
    TimerSource::Id m_noAnswerTimer = 0;
    bool m_ringing = false;
    bool m_starting = false;
    bool m_closed = false;
    // Connections made in this turn of the event loop; countTurn clears them at the next.
    int m_connectionsThisTurn = 0;
    bool m_refusedThisTurn = false;
    bool m_turnCounted = false;
    // Bumped by each start and end: the waits of an older set-up compare it.
    uint64_t m_generation = 0;
};

// The reason an ended or failed call shows, from a ticket error text.
QString ticketFailureReason(const QString& error);

}  // namespace wdn::ui
