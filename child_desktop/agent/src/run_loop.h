#pragma once
// The agent's main loop: a tick, then a pause of at most the tick interval, over and over.
// A tick may finish later (network calls); the next one never starts before it ends. A tick
// that runs over 2 minutes is logged and still awaited.

#include "wdn/time.h"

#include <functional>

namespace wdn::agent {

inline constexpr int64_t kTickPauseMs = 10'000;
inline constexpr int64_t kSlowTickMs = 120'000;

class RunLoop {
public:
    // tick is given a function to call exactly once when it is done.
    using Tick = std::function<void(std::function<void()> done)>;
    RunLoop(Clock& clock, TimerSource& timers, Tick tick, int64_t pauseMs = kTickPauseMs);
    ~RunLoop();

    void start();
    void stop();
    // Runs the next tick within delayMs (or right after the running one ends).
    void wake(int64_t delayMs);
    bool ticking() const { return m_ticking; }
    uint64_t ticks() const { return m_ticks; }

private:
    void runTick();
    void scheduleNext(int64_t delayMs);

    Clock& m_clock;
    TimerSource& m_timers;
    Tick m_tick;
    int64_t m_pauseMs;
    bool m_running = false;
    bool m_ticking = false;
    bool m_wakePending = false;
    int64_t m_wakeDelayMs = 0;
    uint64_t m_ticks = 0;
    uint64_t m_generation = 0;
    TimerSource::Id m_next = 0;
    TimerSource::Id m_slow = 0;
    int64_t m_nextDueAtMs = -1;  // when the scheduled tick runs, -1 when none is scheduled
};

}  // namespace wdn::agent
