#pragma once
// The life every parent session of the UI shares: follow the agent's offer file, take a fresh
// offer whose sid this process has not taken, open the pinned session socket, answer the
// parent's WebRTC offer, and end on every path exactly once, giving back the socket and the
// peer connection. A session kind (remote control, file browsing, ...) derives from it and
// keeps only what is its own: its set-up steps, its channels, its media and its banner state.

#include "session/offer.h"
#include "session/session_socket.h"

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

struct SessionEnv {
    rtc::RtcFactory* rtc = nullptr;  // default: the GStreamer adapter, made with the first session
    Clock* clock = &systemClock();
    TimerSource* timers = &qtTimers();
    FolderWatchFactory watches = inotifyWatches();
    SessionSocketFactory sockets = pinnedSessionSockets();
    // The ICE server used when an offer carries no list.
    std::string stunServer = WDN_STUN_SERVER;
};

// Fixed settings of a session kind.
struct SessionShape {
    int64_t watchFastMs = 1'000;  // offer-file checks while a session runs
    int64_t watchSlowMs = 1'000;  // and while none does
    int64_t setupLimitMs = 0;     // 0: the set-up has no time limit of its own
    // Whether the offer file's checks wait for a set-up to end; when not, a check during the
    // set-up sees the offer taken (or the file gone) at once.
    bool checksWaitForSetup = false;
    // Whether the peer connection (and what peerCreated adds, such as a capture) is made before
    // the socket opens rather than once it is connected: media that takes long to start is
    // running by the time the parent's offer comes.
    bool peerBeforeSocket = false;
};

class OfferSession : public QObject {
    Q_OBJECT
public:
    static constexpr int64_t kSocketCloseWaitMs = 2'000;
    // The parent's candidates kept while its offer has not come.
    static constexpr size_t kMaxPendingIce = 200;
    // A media session whose parent is heard no more (no media, no reports, no data) for this
    // long ends as a failed connection. The parent's reports alone come at least every 7.5 s.
    static constexpr int64_t kParentSilenceMs = 15'000;

    OfferSession(QString offerPath, SessionShape shape, SessionEnv env, QObject* parent = nullptr);
    ~OfferSession() override;

    // Starts following the offer file.
    void start();
    // Ends the session (done, when given, after the teardown). Nothing without an offer or socket.
    void stop(std::function<void()> done = {});
    // Stops following the file and ends the session; no notification after it.
    void dispose();

    const QString& offerPath() const { return m_offerPath; }
    QString sharedFolder() const;
    const std::optional<RemoteOffer>& offer() const { return m_offer; }
    bool hasSocket() const { return m_socket != nullptr; }
    bool disposed() const { return m_disposed; }
    const std::set<std::string>& seenSids() const { return m_seenSids; }

signals:
    void changed();

protected:
    // One set-up of a session, from the taken offer to the installed handlers.
    struct Setup {
        std::string sid;
        uint64_t generation = 0;
        bool finished = false;
        TimerSource::Id limit = 0;
        std::function<void()> done;  // the check's, given back when the set-up ends
        // For an offer the kind took itself: told whether the set-up completed (false also when
        // the session stopped first).
        std::function<void(bool)> outcome;
    };
    using SetupPtr = std::shared_ptr<Setup>;

    // --- What a kind adds (defaults: nothing) ---
    // At start, before the watch.
    virtual void starting() {}
    // Names besides the offer file whose changes run a check.
    virtual std::set<QString> extraWatchedNames() const { return {}; }
    // Whether a new offer may be looked at now.
    virtual bool mayTakeOffer() const { return true; }
    // The offer file exists but could not be read or decoded.
    virtual void offerUnreadable(const QString& error) { (void)error; }
    virtual void offerTaken(const RemoteOffer& offer) { (void)offer; }
    // A check while a session runs and its offer file still exists.
    virtual void checkRunning(std::function<void()> done) { done(); }
    // Steps before the socket opens; calls next() to go on, or failSetup.
    virtual void prepare(const SetupPtr& setup, std::function<void()> next)
    {
        (void)setup;
        next();
    }
    virtual void configurePeer(rtc::PeerConfig& config) { (void)config; }
    // Right after the peer connection exists and has the shared handlers: local sources, the
    // kind's own handlers, kind state. An error fails the set-up.
    virtual std::optional<QString> peerCreated(const SetupPtr& setup, rtc::PeerConnection& peer)
    {
        (void)setup;
        (void)peer;
        return std::nullopt;
    }
    // The set-up is complete.
    virtual void setupDone(const SetupPtr& setup) { (void)setup; }
    // A set-up failed (after its time limit, a failed step, or the session having gone). The
    // default logs it and stops.
    virtual void setupFailed(const std::string& sid, const QString& error, std::function<void()> done);
    virtual void dataChannel(std::shared_ptr<rtc::DataChannel> channel, uint64_t generation)
    {
        (void)channel;
        (void)generation;
    }
    virtual void connectionState(rtc::ConnectionState state, const std::string& sid)
    {
        (void)state;
        (void)sid;
    }
    // After the parent's offer is applied and before the answer is made (then() goes on): what
    // the answer sends may be opened here.
    virtual void beforeAnswer(std::function<void()> then) { then(); }
    virtual rtc::AnswerOptions answerOptions() const { return {}; }
    virtual std::string editAnswer(const std::string& sdp) const { return sdp; }
    virtual void answered() {}
    // Signalling failures after the set-up (remote description, answer).
    virtual void signalError(const QString& error) { log(error); }
    // No answer could be made for the parent's offer (for example no codec in common).
    virtual void answerFailed(const QString& error) { signalError(error); }
    virtual void socketLost(const std::string& sid, const QString& why)
    {
        (void)sid;
        (void)why;
    }
    // The relay said "end".
    virtual void relayEnded(const Json& reason)
    {
        (void)reason;
        stop();
    }
    // Inside stop, before the notification: the kind clears its session state.
    virtual void stopping() {}
    // Inside stop, right after the notification and before the connections close.
    virtual void afterStopNotified() {}
    // Inside every teardown, before the peer connection closes: the kind lets go of its
    // channels, links and timers of the session.
    virtual void release() {}
    // After the teardown of a stop.
    virtual void stopped(bool hadSocket) { (void)hadSocket; }
    virtual void log(const QString& text) const { (void)text; }

    // --- For the kinds ---
    void notify();
    // The callbacks of session `generation` may act.
    bool current(uint64_t generation) const { return !m_disposed && generation == m_generation; }
    uint64_t generation() const { return m_generation; }
    std::weak_ptr<bool> aliveToken() const { return m_alive; }
    bool setupCurrent(const SetupPtr& setup) const;
    // The parent's offer as it was applied; empty before that.
    const std::string& remoteSdp() const { return m_remoteSdp; }
    void failSetup(const SetupPtr& setup, const QString& error);
    void sendSignal(const Json& data);
    // Sends a frame on the session socket, when there is one.
    void sendSocket(const Json& frame);
    // Stops when the session of sid (and this peer connection) is still the current one.
    void stopIf(const std::string& sid, const rtc::PeerConnection* peer);
    // stop, with or without the "end" to the relay.
    void stopSession(bool sendEnd, std::function<void()> done);
    // Takes an offer the kind chose itself (rather than its watch) and begins its set-up, as a
    // check would. done(true) once the set-up is complete, done(false) when it failed or the
    // session stopped first.
    void takeOffer(const RemoteOffer& offer, std::function<void(bool)> done);
    // Ends the current session's connections (socket and peer) without clearing its offer.
    void teardown(std::function<void()> done, bool sendEnd = true);
    // The media engine starts with the first session, not with the UI.
    rtc::RtcFactory& rtcFactory();
    // Marks the model gone: every pending callback does nothing.
    void markGone();

    SessionEnv m_env;
    std::optional<RemoteOffer> m_offer;
    std::unique_ptr<SessionSocket> m_socket;
    std::unique_ptr<rtc::PeerConnection> m_peer;

private:
    void check(std::function<void()> done);
    void begin(const SetupPtr& setup);
    bool createPeer(const SetupPtr& setup);
    void openSocket(const SetupPtr& setup);
    void socketConnected(const SetupPtr& setup);
    void finishSetup(const SetupPtr& setup, std::optional<QString> error);
    void onSocketText(const std::string& text, const rtc::PeerConnection* peer);
    void handleOffer(const std::string& sdp, std::optional<envelope::Candidate> ice, const rtc::PeerConnection* peer);
    void addCandidate(const envelope::Candidate& c);

    QString m_offerPath;
    SessionShape m_shape;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    bool m_disposed = false;
    bool m_stopping = false;  // between a stop's start and its teardown
    std::set<std::string> m_seenSids;
    std::unique_ptr<DirWatch> m_watch;
    std::unique_ptr<SessionSocket> m_pendingSocket;  // connecting during the set-up
    std::vector<envelope::Candidate> m_pendingIce;
    bool m_remoteSet = false;
    std::string m_remoteSdp;
    SetupPtr m_setup;  // the set-up under way, if any
    // Bumped by each set-up and teardown: callbacks of an older session compare it.
    uint64_t m_generation = 0;
};

}  // namespace wdn::ui
