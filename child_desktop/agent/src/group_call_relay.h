#pragma once
// Family group calls: rings of the backend and the answers to the UI's "gcall-request.json"
// (start, join, decline) go into "gcall.json", which keeps the last value of each key.

#include "rate_limit.h"
#include "relay_files.h"

namespace wdn::agent {

class GroupCallRelay {
public:
    explicit GroupCallRelay(RelayContext& ctx);

    // Merges keys into the group-call state, stamps "at" and writes "gcall.json".
    void writeGcall(const Json& keys);
    // A group-call push: "ring", or "stop"/"end" of the ringing call.
    void applyGcall(const Json& push);
    // Takes "gcall-request.json" from the inbox, when there is one, and answers it.
    void handleGcallRequest() { m_run.run(); }

    const Json& state() const { return m_state; }

private:
    void handle(std::function<void()> done);
    Json ringCallId() const;

    RelayContext& m_ctx;
    Json m_state = Json::object();
    int64_t m_lastStampMs = 0;
    RateLimit m_limit{kGroupCallsPerMinute, QStringLiteral("yêu cầu gọi nhóm")};
    OneAtATime m_run;
    Liveness m_live;
};

}  // namespace wdn::agent
