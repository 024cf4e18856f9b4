// Lock mode of the status page: the lock rule, entering and leaving, and the hold step that
// keeps the lock screen in front and tells the agent it is up.

#include "status/status_page.h"

#include <QFile>

namespace wdn::ui {

namespace {

constexpr int64_t kHoldPeriodMs = 2000;
constexpr int64_t kHeartbeatEveryMs = 4000;
constexpr QSize kLockMinimumSize{200, 200};
const QString kHeartbeatFile = QStringLiteral("lockscreen.json");

}  // namespace

bool StatusPageState::shouldLock() const
{
    if (!m_status || unpaired()) return false;
    const Json& s = *m_status;
    return s.value("locked", Json()) == Json(true) && json::isMissing(s, "pausedUntil");
}

void StatusPageState::setStrips(bool on, int count)
{
    m_stripMode = on;
    m_stripCount = count;
    rebuild();
}

void StatusPageState::kioskMac(bool on, std::function<void(bool)> done)
{
    m_env.hub.invoke("wdn/lock", "kiosk", on, [done = std::move(done)](const platform::ChannelResult& r) {
        done(r.isValue() && r.value.is_boolean() && r.value.get<bool>());
    });
}

void StatusPageState::applyLock(std::function<void()> done)
{
    const bool lock = shouldLock();
    if (lock && !m_lockMode)
        enterLock(std::move(done));
    else if (!lock && m_lockMode)
        leaveLock(std::move(done));
    else
        done();
}

void StatusPageState::enterLock(std::function<void()> done)
{
    auto& w = m_env.window;
    m_visibleBeforeLock = w.isVisible();
    m_lockMode = true;
    if (m_env.windowModeChanged) m_env.windowModeChanged(WindowMode::Lock);
    rebuild();

    w.show();
    platform::WindowStyle style = w.style();
    style.titleBar = false;
    style.closable = false;
    style.minimizable = false;
    style.resizable = false;
    w.setStyle(style);
    w.setMinimumSize(kLockMinimumSize);
    w.setSkipTaskbar(true);

    QPointer<StatusPageState> self(this);
    holdLock([self, done = std::move(done)] {
        if (!self || self->m_disposed) return;
        if (self->m_lockMode) self->m_holdTimer.every(kHoldPeriodMs, [s = self.data()] { s->holdLock(); });
        done();
    });
}

void StatusPageState::holdLock(std::function<void()> done)
{
    if (!m_lockMode || m_holding || m_disposed) {
        if (done) done();
        return;
    }
    m_holding = true;
    auto& w = m_env.window;
    if (w.isMinimized()) w.restore();
    if (!w.isVisible()) w.show();

    QPointer<StatusPageState> self(this);
    kioskMac(true, [self, done = std::move(done)](bool kiosk) {
        if (!self || self->m_disposed) return;
        self->m_holding = false;
        // The lock may have ended while the shell answered: then nothing more is held.
        if (self->m_lockMode) {
            auto& w = self->m_env.window;
            if (!kiosk && !w.isFullScreen()) w.setFullScreen(true);
            w.setAlwaysOnTop(true);
            if (!self->m_windowFocused) w.focus();
            const QDateTime now = self->m_env.clock->now();
            if (self->m_heartbeatAt.msecsTo(now) >= kHeartbeatEveryMs) {
                self->m_heartbeatAt = now;
                self->writeJson(kHeartbeatFile, Json{{"at", formatUtcIso(now)}});
            }
        }
        if (done) done();
    });
}

void StatusPageState::leaveLock(std::function<void()> done)
{
    m_lockMode = false;
    m_holdTimer.cancel();
    m_blurTimer.cancel();
    QFile::remove(inboxPath(kHeartbeatFile));

    QPointer<StatusPageState> self(this);
    kioskMac(false, [self, done = std::move(done)](bool kiosk) {
        if (!self || self->m_disposed) return;
        auto& w = self->m_env.window;
        // Also when the kiosk let go but a fallback full screen from the lock is still on.
        if (!kiosk || w.isFullScreen()) w.setFullScreen(false);
        w.setSkipTaskbar(false);
        w.setAlwaysOnTop(false);
        w.setStyle(platform::WindowStyle{});
        w.setMinimumSize(kNormalMinimumSize);
        w.setSize(kNormalSize);
        w.center();
        if (!self->m_visibleBeforeLock) w.hide();
        self->m_stripMode = false;
        self->m_stripCount = 0;
        if (self->m_env.windowModeChanged) self->m_env.windowModeChanged(WindowMode::Normal);
        self->rebuild();
        if (self->m_hooks.onRemote) self->m_hooks.onRemote();
        done();
    });
}

}  // namespace wdn::ui
