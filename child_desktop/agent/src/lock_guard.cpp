#include "lock_guard.h"

#include "log.h"
#include "reports.h"

namespace wdn::agent {

LockScreenGuard::LockScreenGuard(SystemTools& system, QString inbox, Clock& clock, TimerSource& timers)
    : m_system(system), m_inbox(std::move(inbox)), m_clock(clock), m_timers(timers), m_losses(system.uiLosses())
{
}

LockScreenGuard::~LockScreenGuard()
{
    stop();
    *m_alive = false;
}

void LockScreenGuard::stop()
{
    m_timers.cancel(m_lookTimer);
    m_lookTimer = 0;
}

void LockScreenGuard::tick(bool locked)
{
    const int64_t now = m_clock.nowMs();
    if (locked != m_locked) {
        m_locked = locked;
        m_failures = 0;
        m_stage = Stage::Watching;
        m_unseenSinceMs.reset();
        m_sight = LockSight::Unknown;
        stop();
    }
    if (locked && !m_lookTimer) m_lookTimer = m_timers.start(kLockLookMs, [this] { look(); });
    m_system.ensureUi(locked);
    if (!locked) {
        m_losses = m_system.uiLosses();
        return;
    }
    keep(now);
    judge(now);
}

// Every few seconds while locked: the app the agent started must run (not stopped) and its
// window must be seen where the system can look.
void LockScreenGuard::look()
{
    m_lookTimer = m_timers.start(kLockLookMs, [this] { look(); });
    m_system.ensureUi(true);
    keep(m_clock.nowMs());
    if (m_looking) return;
    m_looking = true;
    std::weak_ptr<bool> alive = m_alive;
    m_system.lookAtLockScreen([this, alive, round = m_round](LockSight sight) {
        if (alive.expired()) return;
        m_looking = false;
        if (!m_locked || round != m_round) return;
        m_sight = sight;
        // Where nothing can be seen, the heartbeat is judged at the ticks, as it always was.
        if (sight != LockSight::Unknown) judge(m_clock.nowMs());
    });
}

// The app the agent started ended or was stopped: the system layer starts it again at once;
// it still counts as a failure of the lock screen.
void LockScreenGuard::keep(int64_t nowMs)
{
    const int losses = m_system.uiLosses();
    const int fresh = losses - m_losses;
    m_losses = losses;
    if (fresh <= 0) return;
    logLine(QStringLiteral("Ứng dụng của màn hình khoá đã thoát hoặc bị dừng khi máy đang khoá"));
    fail(nowMs, false);
}

void LockScreenGuard::judge(int64_t nowMs)
{
    const bool reported = lockScreenAlive(m_inbox, m_clock.now());
    const bool up = reported && m_sight != LockSight::Hidden;
    if (up) {
        if (m_stage != Stage::Watching) logLine(QStringLiteral("Màn hình khoá đã hiện trở lại"));
        m_stage = Stage::Watching;
        m_unseenSinceMs.reset();
        return;
    }
    // The app gets the report's own window to put the lock screen up.
    if (!m_unseenSinceMs || nowMs < *m_unseenSinceMs) m_unseenSinceMs = nowMs;
    const int64_t since = nowMs - (m_stage == Stage::Watching ? *m_unseenSinceMs : m_stepMs);
    switch (m_stage) {
    case Stage::Watching:
        if (since < kLockScreenFreshMs) return;
        logLine(reported ? QStringLiteral("Máy đang khoá nhưng màn hình khoá không hiện trên màn hình, khởi động lại ứng dụng")
                    : QStringLiteral("Máy đang khoá nhưng màn hình khoá không báo về, khởi động lại ứng dụng"));
        fail(nowMs, true);
        break;
    case Stage::UiRestarted:
        if (since < kLockScreenFreshMs) return;
        logLine(QStringLiteral("Ứng dụng vẫn không hiện màn hình khoá, khoá phiên của người dùng"));
        ++m_failures;
        m_system.lockSession();
        m_stage = Stage::SessionLocked;
        m_stepMs = nowMs;
        break;
    case Stage::SessionLocked:
        if (since < kLockGuardRoundMs) return;
        logLine(QStringLiteral("Màn hình khoá vẫn không hiện, khởi động lại ứng dụng"));
        m_system.restartUi();
        restarted();
        m_stage = Stage::UiRestarted;
        m_stepMs = nowMs;
        break;
    }
}

void LockScreenGuard::fail(int64_t nowMs, bool restart)
{
    ++m_failures;
    if (restart) m_system.restartUi();
    restarted();
    if (m_failures >= 2) {
        logLine(QStringLiteral("Màn hình khoá hỏng lần thứ %1 trong lần khoá này, khoá phiên của người dùng").arg(m_failures));
        m_system.lockSession();
        m_stage = Stage::SessionLocked;
    } else {
        m_stage = Stage::UiRestarted;
    }
    m_stepMs = nowMs;
}

// Nothing of the new app has been seen yet where the system can look.
void LockScreenGuard::restarted()
{
    ++m_round;
    if (m_sight != LockSight::Unknown) m_sight = LockSight::Hidden;
}

}  // namespace wdn::agent
