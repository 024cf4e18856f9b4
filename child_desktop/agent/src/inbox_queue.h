#pragma once
// The queued requests of the inbox (chat and group chat messages): files of one prefix, sent one
// after the other in name order (oldest first). The backend's answer decides each file's fate:
// success or a refusal below 500 deletes it; 500 and above or no answer keeps it and ends the
// run, so the order holds. A message over the per-minute limit waits, and what follows it waits
// behind it. A file that cannot be read or decoded is left for its writer and deleted once it is
// older than a minute. A backlog no hand could write is cut, oldest first.

#include "log.h"
#include "rate_limit.h"
#include "relay_files.h"

#include <optional>

namespace wdn::agent {

inline constexpr int64_t kUndecodableRequestMs = 60'000;
// Messages of one kind waiting for the backend: far more than a child types while the backend
// is away for an hour. The oldest beyond them are cut (and shown as not sent).
inline constexpr qsizetype kMaxWaitingMessages = 100;
// The status the UI sees for a message cut from such a backlog.
inline constexpr int kTooManyStatus = 429;
// Work of one turn of the event loop: a pass over a flooded inbox yields after this long (on the
// agent's clock), and cuts at most this many files per pass, so the status and a stop never wait.
inline constexpr int64_t kInboxTurnMs = 50;
inline constexpr int kCutsPerPass = 20'000;
inline constexpr int64_t kCutBudgetMs = 150;  // a backlog's cut, on a disk slow to delete

// A request file that cannot be read or decoded may still be being written; one that stays so
// for longer than kUndecodableRequestMs is deleted. True when it was deleted (the caller logs).
bool dropUndecodable(const RelayContext& ctx, const QString& path);

// What one request file becomes: a body to post, a refusal here (an HTTP-like status: 413 too
// large), or neither: nothing to send.
struct Outgoing {
    std::optional<Json> body;
    int refusal = 0;
};

class InboxQueue {
public:
    // The backend call of one request file; without a body the file is deleted.
    using Build = std::function<Outgoing(const Json& request)>;
    // The backend accepted the request and answered.
    using Sent = std::function<void(const Json& request, const Json& answer)>;
    // A request that will not go (the file name, its request and the HTTP-like status): refused
    // here or by the backend, or cut from a flood. The UI must learn that its message was not
    // sent: noted here, written by Flush once at the end of the pass, whatever the count.
    using Refused = std::function<void(const QString& name, const Json& request, int status)>;
    using Flush = std::function<void()>;

    // At most perMinute requests reach the backend in a minute; the rest wait.
    InboxQueue(RelayContext& ctx, QString prefix, QString backendPath, int perMinute, QString what, Build build,
               Sent sent, Refused refused = {}, Flush flush = {});

    // One pass over the inbox; never overlaps another.
    void run() { m_run.run(); }
    // The same over names of an inbox listing already made.
    void run(const QStringList& inboxNames);

private:
    void pass(std::function<void()> done);
    void cut(QStringList& names);
    void next(std::shared_ptr<QStringList> names, std::function<void()> done);
    void refuse(const QString& name, const QString& path, const Json& request, int status);
    void finish(const std::function<void()>& done);

    RelayContext& m_ctx;
    QString m_prefix;
    QString m_path;
    Build m_build;
    Sent m_sent;
    Refused m_refused;
    Flush m_flush;
    RateLimit m_limit;
    bool m_noted = false;  // refusals noted since the last flush
    PassLines m_undecodable;
    PassLines m_cut;
    std::optional<QStringList> m_given;  // the names for the next pass, when listed already
    OneAtATime m_run;
    Liveness m_live;
};

}  // namespace wdn::agent
