#pragma once
// A cancellable one-shot or periodic timer over a TimerSource, cancelled when it goes away.

#include "wdn/time.h"

#include <functional>

namespace wdn::ui {

class UiTimer {
public:
    explicit UiTimer(TimerSource& timers) : m_timers(timers) {}
    ~UiTimer() { cancel(); }
    UiTimer(const UiTimer&) = delete;
    UiTimer& operator=(const UiTimer&) = delete;

    // Replaces whatever was armed.
    void once(int64_t delayMs, std::function<void()> fn);
    // Fires every periodMs until cancelled; the first time after one period.
    void every(int64_t periodMs, std::function<void()> fn);
    void cancel();
    bool active() const { return m_id != 0; }

private:
    void arm();

    TimerSource& m_timers;
    TimerSource::Id m_id = 0;
    int64_t m_periodMs = 0;
    bool m_periodic = false;
    std::function<void()> m_fn;
};

}  // namespace wdn::ui
