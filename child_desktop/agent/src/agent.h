#pragma once
// The paired agent: its main loop and state, the exchanges with the backend (sync, pushes,
// requests, locations, screenshots) and with the UI (status document, answers, reports).

#include "backend.h"
#include "inbox.h"
#include "lock_guard.h"
#include "log.h"
#include "rate_limit.h"
#include "public_status.h"
#include "relay_files.h"
#include "run_loop.h"
#include "screenshots.h"
#include "settings.h"
#include "system.h"

#include "wdn/device_records.h"
#include "wdn/engine.h"
#include "wdn/json.h"
#include "wdn/policy.h"
#include "wdn/time.h"

#include <QObject>
#include <QUrl>

#include <deque>
#include <memory>
#include <optional>
#include <set>

class QFileSystemWatcher;

namespace wdn::agent {

class Relays;

struct AgentEnv {
    AgentPaths paths;
    QUrl origin;
    DeviceConfig device;
    Clock& clock;
    TimerSource& timers;
    Backend& backend;
    SystemTools& system;
    int64_t tickPauseMs = kTickPauseMs;
    bool useDeviceSocket = true;  // unit tests hand pushes in themselves
    bool watchInbox = true;
    std::string installerLanguage;
    std::string platformLocale;
};

inline constexpr int64_t kSyncEveryMs = 60'000;
inline constexpr int64_t kLocationWakeMs = 400;
inline constexpr int64_t kUnreadableRequestMs = 5'000;
inline constexpr int64_t kUnreadableLocationMs = 10'000;
inline constexpr int64_t kLocationTmpMaxAgeMs = 10 * 60'000;
inline constexpr int kWrongPasswordsBeforeLockout = 5;
inline constexpr int64_t kPasswordLockoutMs = 5 * 60'000;
inline constexpr int64_t kGapMinMs = 5 * 60'000;  // a longer silence of the agent is reported
// The inbox work of one tick is bounded and runs in turns of the event loop after the status,
// so a flood of requests holds up neither the status, nor a push, nor a stop.
inline constexpr int kInboxReadsPerTick = 5'000;
inline constexpr int kInboxSweepsPerTick = 5'000;
inline constexpr int64_t kInboxBudgetMs = 200;  // for the reads, and for the sweep
// Requests and locations waiting for the backend: far more than a child sends by hand while the
// backend is away; the oldest beyond them are a flood, cut with one log line.
inline constexpr size_t kMaxWaitingRequests = 20;
inline constexpr size_t kMaxWaitingLocations = 20;
inline constexpr size_t kMaxInboxPosts = 8;                // request and location posts under way
inline constexpr int64_t kInboxScanGapMs = 250;            // the inbox watch looks at most this often
// ... and its listings take at most this share of the time: a listing of a flooded inbox that
// took 10 ms waits 400 ms for the next (2.5 % of a core, however full the inbox).
inline constexpr int64_t kInboxScanCostShare = 40;

// The agent's own state in "state.json".
struct AgentState {
    Policy policy;
    UsageDay usage;
    std::optional<QDateTime> pauseUntil;
    std::optional<QDateTime> pauseNotedEnd;  // the policy's pauseEnd when the pause began
    std::optional<std::string> lastCommandId;
    std::deque<std::string> recentCommands;  // ids already carried out, newest last
    std::optional<std::string> locateAt;
    std::optional<AgentGap> lastGap;
    Json toJson() const;
    // Broken parts fall back to their defaults, each on its own.
    static AgentState fromJson(const Json& j, const QDateTime& now);
};

// A newly found application must wait for the parents (display name, bundle creation time).
bool installVerdict(const Policy& policy, const std::string& displayName, const std::optional<QDateTime>& createdAt);
// Records every domain seen as a visit and a browsed site of today; the domains the policy
// names count whatever else the day holds.
void collectDomains(UsageDay& usage, const std::set<std::string>& domains, const QDateTime& now, const Policy& policy);

class Agent : public QObject {
    Q_OBJECT
public:
    explicit Agent(AgentEnv env, QObject* parent = nullptr);
    ~Agent() override;

    void start();
    void stop();
    RunLoop& loop() { return *m_loop; }
    // Session offers, dialling, chat, groups and group calls between the backend and the UI.
    Relays& relays() { return *m_relays; }
    const AgentState& state() const { return m_state; }
    bool paused() const;

    // A message of the device socket.
    void onPush(const Json& message);
    // _applyUpdate: a policy, location marker, uninstall key or commands from the backend.
    void applyUpdate(const Json& update);
    // _runCommand
    void runCommand(const Json& command);

    // Agent.verifyParentPassword: empty when right, else the text key of the refusal.
    std::string verifyParentPassword(const std::string& password);

private:
    void tick(std::function<void()> done);
    void rollDay(const QDateTime& now);
    void accountUsage(const QDateTime& now, const std::optional<std::string>& foreground);
    Evaluation currentVerdict(const QDateTime& now) const;
    void writePublicStatus(const QDateTime& now);
    void readInbox(std::vector<FolderEntry>& entries, const QDateTime& now);
    void handleParentAuth(const QString& path, const QString& name, const Json& request, const QDateTime& now);
    void handleMoreTime(const QString& path, const Json& request, const QDateTime& now);
    void handleLocation(const FolderEntry& entry, const QDateTime& now);
    void sync(const QDateTime& now);
    DeviceStatus buildStatusReport(const QDateTime& now) const;
    void applyLanguage();
    void saveState();
    void noteAlive(const QDateTime& now);
    void onInboxChanged();
    void scanInbox();
    // Runs each step in a turn of the event loop of its own, then done (nothing after a stop).
    void inTurns(std::deque<std::function<void()>> steps, std::function<void()> done);

    AgentEnv m_env;
    AgentState m_state;
    std::unique_ptr<RunLoop> m_loop;
    std::unique_ptr<DeviceSocket> m_socket;
    std::unique_ptr<ScreenshotUploader> m_shots;
    std::unique_ptr<Relays> m_relays;
    StatusWriter m_status;
    QFileSystemWatcher* m_watcher = nullptr;

    Evaluation m_verdict;
    bool m_haveVerdict = false;
    std::optional<int64_t> m_lastTickMs;
    int64_t m_creditMs = 0;
    std::optional<int64_t> m_lastSyncMs;
    bool m_syncBusy = false;
    bool m_syncSoon = true;
    // Update pushes so far: tells a fetch's answer whether a push overtook it.
    uint64_t m_updatePushes = 0;
    std::string m_lastStateText;
    std::optional<int64_t> m_lastAliveMs;
    std::set<QString> m_inFlight;  // inbox files whose post is under way
    TimerSource::Id m_inboxScan = 0;
    std::optional<int64_t> m_lastInboxScanMs;
    int64_t m_lastInboxScanCostMs = 0;  // time the last listing of the watch took
    TimerSource::Id m_inboxTurn = 0;    // the next turn of the tick's inbox work
    bool m_stopped = false;
    PassLines m_cutRequests{QStringLiteral("Quá nhiều yêu cầu đang chờ, bỏ những cái cũ nhất")};
    PassLines m_cutLocations{QStringLiteral("Quá nhiều tệp vị trí đang chờ, bỏ những cái cũ nhất")};
    RateLimit m_moreTime{kMoreTimePerMinute, QStringLiteral("yêu cầu thêm thời gian")};
    RateLimit m_locations{kLocationsPerMinute, QStringLiteral("tệp vị trí")};
    int64_t m_inboxChangedMs = 0;
    std::set<QString> m_seenLocations;
    int m_wrongPasswords = 0;
    std::optional<int64_t> m_lockoutUntilMs;
    std::vector<std::string> m_warnings;
    std::vector<RunningApp> m_running;
    bool m_inUse = false;
    std::optional<std::string> m_lastDiag;
    std::optional<int64_t> m_lastDiagMs;
    std::unique_ptr<LockScreenGuard> m_lockGuard;
    Liveness m_live;
};

}  // namespace wdn::agent
