#include "run_loop.h"

#include "log.h"

#include <memory>

namespace wdn::agent {

RunLoop::RunLoop(Clock& clock, TimerSource& timers, Tick tick, int64_t pauseMs)
    : m_clock(clock), m_timers(timers), m_tick(std::move(tick)), m_pauseMs(pauseMs)
{
}

RunLoop::~RunLoop() { stop(); }

void RunLoop::start()
{
    if (m_running) return;
    m_running = true;
    scheduleNext(0);
}

void RunLoop::stop()
{
    m_running = false;
    ++m_generation;
    m_timers.cancel(m_next);
    m_timers.cancel(m_slow);
    m_next = m_slow = 0;
    m_nextDueAtMs = -1;
    m_ticking = false;
    m_wakePending = false;
}

void RunLoop::wake(int64_t delayMs)
{
    if (!m_running) return;
    if (m_ticking) {
        m_wakeDelayMs = m_wakePending ? std::min(m_wakeDelayMs, delayMs) : delayMs;
        m_wakePending = true;
        return;
    }
    // Only bring the next tick forward, never push it back.
    if (m_nextDueAtMs >= 0 && m_clock.nowMs() + delayMs >= m_nextDueAtMs) return;
    scheduleNext(delayMs);
}

void RunLoop::scheduleNext(int64_t delayMs)
{
    m_timers.cancel(m_next);
    m_nextDueAtMs = m_clock.nowMs() + delayMs;
    m_next = m_timers.start(delayMs, [this] {
        m_next = 0;
        m_nextDueAtMs = -1;
        runTick();
    });
}

void RunLoop::runTick()
{
    if (!m_running || m_ticking) return;
    m_ticking = true;
    ++m_ticks;
    const uint64_t gen = m_generation;
    m_slow = m_timers.start(kSlowTickMs, [this] {
        m_slow = 0;
        logLine(QStringLiteral("Một vòng xử lý đã chạy quá 2 phút, vẫn đang chờ nó xong"));
    });
    auto once = std::make_shared<bool>(false);
    m_tick([this, gen, once] {
        if (*once) return;
        *once = true;
        if (gen != m_generation) return;
        m_timers.cancel(m_slow);
        m_slow = 0;
        m_ticking = false;
        if (!m_running) return;
        const int64_t delay = m_wakePending ? std::min(m_wakeDelayMs, m_pauseMs) : m_pauseMs;
        m_wakePending = false;
        scheduleNext(delay);
    });
}

}  // namespace wdn::agent
