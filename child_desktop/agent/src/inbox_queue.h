#pragma once
// The queued requests of the inbox (chat and group chat messages): files of one prefix, sent one
// after the other in name order (oldest first). The backend's answer decides each file's fate:
// success or a refusal below 500 deletes it; 500 and above or no answer keeps it and ends the
// run, so the order holds. A file that cannot be read or decoded is left for its writer and
// deleted once it is older than a minute.

#include "rate_limit.h"
#include "relay_files.h"

#include <optional>

namespace wdn::agent {

inline constexpr int64_t kUndecodableRequestMs = 60'000;

// A request file that cannot be read or decoded may still be being written; one that stays so
// for longer than kUndecodableRequestMs is deleted (logged). True when it was deleted.
bool dropUndecodable(const RelayContext& ctx, const QString& path);

// What one request file becomes: a body to post, a refusal here (an HTTP-like status: 413 too
// large, 429 too many), or neither: nothing to send.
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
    // The backend refused the request for good (the file name, its request and the HTTP status):
    // the UI must learn that its message was not sent.
    using Refused = std::function<void(const QString& name, const Json& request, int status)>;

    // At most perMinute requests are posted in a minute; the rest are refused with 429.
    InboxQueue(RelayContext& ctx, QString prefix, QString backendPath, int perMinute, QString what, Build build,
               Sent sent, Refused refused = {});

    // One pass over the inbox; never overlaps another.
    void run() { m_run.run(); }
    // The same over names of an inbox listing already made.
    void run(const QStringList& inboxNames);

private:
    void pass(std::function<void()> done);
    void next(std::shared_ptr<QStringList> names, std::function<void()> done);
    void refuse(const QString& name, const QString& path, const Json& request, int status);

    RelayContext& m_ctx;
    QString m_prefix;
    QString m_path;
    Build m_build;
    Sent m_sent;
    Refused m_refused;
    RateLimit m_limit;
    std::optional<QStringList> m_given;  // the names for the next pass, when listed already
    OneAtATime m_run;
    Liveness m_live;
};

}  // namespace wdn::agent
