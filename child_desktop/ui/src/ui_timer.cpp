#include "wdn/ui/ui_timer.h"

namespace wdn::ui {

void UiTimer::once(int64_t delayMs, std::function<void()> fn)
{
    cancel();
    m_periodic = false;
    m_periodMs = delayMs;
    m_fn = std::move(fn);
    arm();
}

void UiTimer::every(int64_t periodMs, std::function<void()> fn)
{
    cancel();
    m_periodic = true;
    m_periodMs = periodMs;
    m_fn = std::move(fn);
    arm();
}

void UiTimer::cancel()
{
    if (m_id) m_timers.cancel(m_id);
    m_id = 0;
}

void UiTimer::arm()
{
    m_id = m_timers.start(m_periodMs, [this] {
        m_id = 0;
        // The callback may cancel, re-arm or destroy this timer: take what it needs first.
        auto fn = m_fn;
        if (m_periodic) arm();
        if (fn) fn();
    });
}

}  // namespace wdn::ui
