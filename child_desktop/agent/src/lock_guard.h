#pragma once
// While the computer is locked, the lock screen must be up on the child's screen. The app's
// heartbeat only claims it; where the system layer can look (the app the agent started, its
// window on the session's screen) the agent looks too, every few seconds. The first failure in
// a lock starts the app again; a second one locks the session as well; while the lock screen
// stays away the round is repeated every minute.

#include "system.h"

#include "wdn/time.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace wdn::agent {

inline constexpr int64_t kLockLookMs = 3'000;
// While the session is locked and the lock screen still does not show, the app is started
// again this often.
inline constexpr int64_t kLockGuardRoundMs = 60'000;

class LockScreenGuard {
public:
    LockScreenGuard(SystemTools& system, QString inbox, Clock& clock, TimerSource& timers);
    ~LockScreenGuard();
    LockScreenGuard(const LockScreenGuard&) = delete;
    LockScreenGuard& operator=(const LockScreenGuard&) = delete;

    // Each tick: keeps the app running, then judges the lock screen while locked.
    void tick(bool locked);
    void stop();

private:
    void look();
    void keep(int64_t nowMs);
    void judge(int64_t nowMs);
    void fail(int64_t nowMs, bool restart);
    void restarted();

    enum class Stage { Watching, UiRestarted, SessionLocked };
    SystemTools& m_system;
    const QString m_inbox;
    Clock& m_clock;
    TimerSource& m_timers;
    bool m_locked = false;
    TimerSource::Id m_lookTimer = 0;
    bool m_looking = false;
    uint64_t m_round = 0;  // raised when the app is started again: older looks saw another app
    LockSight m_sight = LockSight::Unknown;
    int m_losses = 0;    // the system layer's count when last read
    int m_failures = 0;  // in this lock
    Stage m_stage = Stage::Watching;
    std::optional<int64_t> m_unseenSinceMs;  // locked, and the lock screen not up since
    int64_t m_stepMs = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);  // for looks that answer late
};

}  // namespace wdn::agent
