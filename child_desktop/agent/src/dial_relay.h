#pragma once
// Dialling a parent: the UI's "dial-request.json" goes to the backend, and the dial's state and
// the callable parents come back in "dial.json".

#include "rate_limit.h"
#include "relay_files.h"

#include "wdn/json.h"

namespace wdn::agent {

class DialRelay {
public:
    explicit DialRelay(RelayContext& ctx);

    // Starts from the parents of the "dial.json" written before a restart.
    void load();
    // Takes "dial-request.json" from the inbox, when there is one, and forwards it.
    void handleDialRequest() { m_run.run(); }
    // Merges keys into the dial state, stamps "at" and writes "dial.json" (a failed write is
    // logged, not retried).
    void writeDial(const Json& keys);
    // A dial message of the backend: "end" while ringing means the parent declined.
    void applyDial(const Json& message);
    // The parents the child may call, as the backend sent them.
    void setParents(const Json& parents);

    const Json& state() const { return m_state; }
    // "state" as text; empty when none was written.
    std::string dialState() const;

private:
    void handle(std::function<void()> done);

    RelayContext& m_ctx;
    Json m_state = Json::object();
    RateLimit m_rings{kRingsPerMinute, QStringLiteral("cuộc gọi")};
    RateLimit m_cancels{kDialCancelsPerMinute, QStringLiteral("lệnh huỷ gọi")};
    OneAtATime m_run;
    Liveness m_live;
};

}  // namespace wdn::agent
