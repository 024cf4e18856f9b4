#pragma once
// What the relays share: where they write, how they reach the backend, and the one way a relay
// file is written. Offer files, "dial.json", "chat.json", "groups.json" and "gcall.json" carry
// relay tokens, ICE credentials and private messages, so they are readable only by root and
// the console user, unlike "status.json".

#include "backend.h"
#include "settings.h"

#include "wdn/atomic_file.h"
#include "wdn/json.h"
#include "wdn/time.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sys/types.h>

namespace wdn::agent {

inline constexpr int64_t kConsoleUidCacheMs = 10'000;

struct RelayContext {
    AgentPaths paths;
    QUrl origin;
    std::string deviceId;
    Clock& clock;
    TimerSource& timers;
    Backend& backend;
    // The user at the screen, who runs the UI; nullopt when nobody is logged in.
    std::function<std::optional<uint>()> consoleUid;
    // Whether the agent runs as root (only root can hand a file to another user).
    bool runsAsRoot = false;

    // The console user asked at most every kConsoleUidCacheMs (asking runs a system tool).
    std::optional<uint> cachedConsoleUid() const;
    mutable std::optional<uint> lastConsoleUid = std::nullopt;
    mutable int64_t lastConsoleAskMs = -1;

    QString sharedFile(const QString& name) const { return paths.shared + QLatin1Char('/') + name; }
    QString inboxFile(const QString& name) const { return paths.inbox + QLatin1Char('/') + name; }
    // Now as UTC ISO-8601 text.
    std::string nowIso() const;

    // Now as UTC ISO-8601 text, but always later than the last stamp of the same file: readers
    // take a file as new only when its stamp differs, so two writes in one millisecond must not
    // share one.
    std::string freshStamp(int64_t& lastMs) const;
};

// Mode 0600; owned by the console user when the agent is root and somebody is logged in.
AtomicWriteOptions relayFileOptions(const RelayContext& ctx);

// Writes a relay file of the shared folder whole (".tmp", then a rename). False with error
// on failure; the old file is untouched then.
bool writeRelayFile(const RelayContext& ctx, const QString& name, const Json& value, QString* error = nullptr);

// Hands the relay files of the shared folder that exist to uid (to the agent itself when
// nullopt: nobody is logged in), owner-only. False when one could not be handed over.
bool handRelayFiles(const RelayContext& ctx, const QStringList& names, std::optional<uint> uid);

// One of the relay files the agent wrote before (it may have been altered by its reader, so it
// is read with the inbox's caution); nullopt when missing or not one JSON object.
std::optional<Json> readRelayFile(const RelayContext& ctx, const QString& name);

// The request outcome rule of the queued inbox requests: a refusal below 500 drops the request,
// 500 and above or no answer keeps it for the next run.
inline bool droppedByBackend(const BackendResult& r) { return r.kind == BackendResult::Kind::Http && r.status < 500; }
// The attempt reached the backend (taken, or refused below 500): only such attempts count
// against a limit; one that failed on the network or with 500 or more gives its place back.
inline bool reachedBackend(const BackendResult& r) { return r.ok() || droppedByBackend(r); }

// Lets a callback that may outlive its object (a backend answer, a timer) see that it is gone.
class Liveness {
public:
    std::weak_ptr<int> token() const { return m_alive; }

private:
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

// Runs a job one at a time. A run asked for while one is going is not overlapped; it runs once
// more right after, so a request that arrives meanwhile does not wait for the next tick.
class OneAtATime {
public:
    using Job = std::function<void(std::function<void()> done)>;
    explicit OneAtATime(Job job) : m_job(std::move(job)) {}
    void run();
    bool busy() const { return m_busy; }

private:
    Job m_job;
    bool m_busy = false;
    bool m_again = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// GETs a path of the backend and hands its answer object to got; a failure is logged with what
// (nothing changes then). Nothing happens after the owner of alive is gone.
void fetchFromBackend(RelayContext& ctx, const char* path, const QString& what, std::weak_ptr<int> alive,
                      std::function<void(const Json& answer)> got);

// Chat lists keep at most this many messages per conversation.
inline constexpr size_t kMaxMessages = 100;
// Chat files name at most this many of the child's messages that the backend refused.
inline constexpr size_t kMaxRefused = 20;

// Notes a message request the backend refused, {"request": its file name, "text", "status",
// "at"} plus extra keys, keeping the last kMaxRefused: the UI shows its message as not sent.
void noteRefused(std::vector<Json>& refused, const QString& name, const std::string& text, int status,
                 const std::string& at, const Json& extra = Json::object());

// The "id" of a backend message as a number (absent or not a number: 0).
int64_t messageId(const Json& message);
// Adds the message unless one with the same id is listed, keeping the list sorted by id
// (messages of equal id keep their order); true when it was added.
bool insertMessage(std::vector<Json>& messages, const Json& message);
// The objects of a message list read from outside, sorted by id with one message per id (the
// first given), as insertMessage one by one would give, in n log n rather than n squared.
std::vector<Json> messagesFrom(const Json& list);
// The ids of a message list.
std::set<int64_t> messageIds(const std::vector<Json>& messages);
// Adds to a history fetched from the backend the messages listed now that were not listed when
// the fetch went out (heldBefore): a push or an answer that overtook the fetch is kept.
void keepArrivedMeanwhile(std::vector<Json>& history, const std::vector<Json>& now, const std::set<int64_t>& heldBefore);
// Drops the oldest messages beyond max.
void trimMessages(std::vector<Json>& messages, size_t max = kMaxMessages);

}  // namespace wdn::agent
