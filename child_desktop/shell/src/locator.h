#pragma once
// Answers "locate": a recent cached fix at once, else one request to the location service with
// a 30 s limit; callers that arrive meanwhile share the same answer.

#include "wdn/json.h"
#include "wdn/platform/location_provider.h"
#include "wdn/time.h"

#include <functional>
#include <optional>
#include <vector>

namespace wdn::shell {

class Locator {
public:
    using Callback = std::function<void(const Json&)>;
    static constexpr int64_t kTimeoutMs = 30'000;
    static constexpr int64_t kFreshMs = 120'000;

    Locator(platform::LocationProvider& provider, Clock& clock, TimerSource& timers);
    ~Locator();
    Locator(const Locator&) = delete;
    Locator& operator=(const Locator&) = delete;

    void locate(Callback callback);
    // Ends the current search: every waiting caller gets {"lat","lon","acc"} or null.
    void finish(const std::optional<platform::LocationFix>& fix);

    size_t waiting() const { return m_pending.size(); }

private:
    platform::LocationProvider& m_provider;
    Clock& m_clock;
    TimerSource& m_timers;
    std::vector<Callback> m_pending;
    std::optional<TimerSource::Id> m_timer;
};

// The channel's answer for a fix.
Json locationAnswer(const std::optional<platform::LocationFix>& fix);

}  // namespace wdn::shell
