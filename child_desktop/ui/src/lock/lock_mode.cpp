#include "lock/lock_mode.h"

#include <QFile>
#include <QPointer>

#include <algorithm>

namespace wdn::ui {

namespace {

constexpr int64_t kHoldPeriodMs = 2000;
constexpr int64_t kHeartbeatEveryMs = 4000;
constexpr QSize kLockMinimumSize{200, 200};
const QString kHeartbeatFile = QStringLiteral("lockscreen.json");
constexpr int64_t kBlurHoldMs = 400;
// Holds for a displaced lock screen come at most this often (while each one works).
constexpr int64_t kDisplacedSpacingMs = 150;
// A hold running when one is due: asked again this much later.
constexpr int64_t kDisplacedRetryMs = 50;

// Before any heartbeat: the first hold writes one.
QDateTime neverBeaten()
{
    return QDateTime(QDate(2000, 1, 1), QTime(0, 0), Qt::LocalTime);
}

}  // namespace

LockMode::LockMode(PageHost& page, Deps deps)
    : m_page(page), m_deps(std::move(deps)), m_holdTimer(m_deps.timers), m_blurTimer(m_deps.timers),
      m_displacedTimer(m_deps.timers), m_heartbeatAt(neverBeaten()), m_displacedHoldAt(neverBeaten())
{
}

void LockMode::dispose()
{
    m_disposed = true;
    m_holdTimer.cancel();
    m_blurTimer.cancel();
    m_displacedTimer.cancel();
}

void LockMode::windowFocusChanged(bool focused)
{
    m_windowFocused = focused;
    if (!focused && m_lockMode) m_blurTimer.once(kBlurHoldMs, [this] { holdLock(); });
}

void LockMode::windowDisplaced()
{
    if (!m_lockMode || m_disposed) return;
    if (m_deps.window.serverView().holdsScreen()) {
        m_displacedHeld = false;
        m_displacedFailures = 0;
        return;
    }
    if (m_displacedTimer.active()) return;
    // Each hold that did not bring the screen back doubles the spacing, up to the hold period:
    // a program fighting back (or a kiosk that cannot be had) costs little.
    const int64_t spacing = std::min(kDisplacedSpacingMs << std::min(m_displacedFailures, 4), kHoldPeriodMs);
    const int64_t sinceLast = std::max<int64_t>(m_displacedHoldAt.msecsTo(m_deps.clock.now()), 0);
    m_displacedTimer.once(sinceLast >= spacing ? 0 : spacing - sinceLast, [this] {
        if (!m_lockMode || m_deps.window.serverView().holdsScreen()) return;
        if (m_holding) {
            // That step may have looked before the window was moved: one more after it.
            m_displacedTimer.once(kDisplacedRetryMs, [this] { windowDisplaced(); });
            return;
        }
        if (m_displacedHeld) ++m_displacedFailures;
        m_displacedHeld = true;
        m_displacedHoldAt = m_deps.clock.now();
        holdLock();
    });
}

bool LockMode::shouldLock() const
{
    const auto& status = m_page.status();
    if (!status || m_page.unpaired()) return false;
    const Json& s = *status;
    return s.value("locked", Json()) == Json(true) && json::isMissing(s, "pausedUntil");
}

void LockMode::setStrips(bool on, int count)
{
    m_stripMode = on;
    m_stripCount = count;
    m_page.rebuild();
}

void LockMode::kioskMac(bool on, std::function<void(bool)> done)
{
    m_deps.hub.invoke("wdn/lock", "kiosk", on, [done = std::move(done)](const platform::ChannelResult& r) {
        done(r.isValue() && r.value.is_boolean() && r.value.get<bool>());
    });
}

void LockMode::applyLock(std::function<void()> done)
{
    const bool lock = shouldLock();
    if (lock && !m_lockMode)
        enterLock(std::move(done));
    else if (!lock && m_lockMode)
        leaveLock(std::move(done));
    else
        done();
}

void LockMode::enterLock(std::function<void()> done)
{
    auto& w = m_deps.window;
    m_visibleBeforeLock = w.isVisible();
    m_lockMode = true;
    if (m_deps.windowModeChanged) m_deps.windowModeChanged(WindowMode::Lock);
    m_page.rebuild();

    w.show();
    platform::WindowStyle style = w.style();
    style.titleBar = false;
    style.closable = false;
    style.minimizable = false;
    style.resizable = false;
    w.setStyle(style);
    w.setMinimumSize(kLockMinimumSize);
    w.setSkipTaskbar(true);

    QPointer<LockMode> self(this);
    holdLock([self, done = std::move(done)] {
        if (!self || self->m_disposed) return;
        if (self->m_lockMode) self->m_holdTimer.every(kHoldPeriodMs, [s = self.data()] { s->holdLock(); });
        done();
    });
}

void LockMode::holdLock(std::function<void()> done)
{
    if (!m_lockMode || m_holding || m_disposed) {
        if (done) done();
        return;
    }
    m_holding = true;
    auto& w = m_deps.window;
    if (w.isMinimized()) w.restore();
    // As the display server shows it: another program may have unmapped or covered it without
    // the toolkit noticing.
    const platform::ServerView view = w.serverView();
    if (!w.isVisible() || !view.viewable || !view.onTop) w.show();

    QPointer<LockMode> self(this);
    kioskMac(true, [self, done = std::move(done)](bool kiosk) {
        if (!self || self->m_disposed) return;
        self->m_holding = false;
        // The lock may have ended while the shell answered: then nothing more is held.
        if (self->m_lockMode) {
            auto& w = self->m_deps.window;
            if (!kiosk && !w.isFullScreen()) w.setFullScreen(true);
            w.setAlwaysOnTop(true);
            if (!self->m_windowFocused) w.focus();
            const QDateTime now = self->m_deps.clock.now();
            if (self->m_heartbeatAt.msecsTo(now) >= kHeartbeatEveryMs) {
                self->m_heartbeatAt = now;
                self->m_page.writeJson(kHeartbeatFile, Json{{"at", formatUtcIso(now)}});
            }
        }
        if (done) done();
    });
}

void LockMode::leaveLock(std::function<void()> done)
{
    m_lockMode = false;
    m_holdTimer.cancel();
    m_blurTimer.cancel();
    m_displacedTimer.cancel();
    QFile::remove(m_page.inboxPath(kHeartbeatFile));

    QPointer<LockMode> self(this);
    kioskMac(false, [self, done = std::move(done)](bool kiosk) {
        if (!self || self->m_disposed) return;
        auto& w = self->m_deps.window;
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
        if (self->m_deps.windowModeChanged) self->m_deps.windowModeChanged(WindowMode::Normal);
        self->m_page.rebuild();
        if (self->m_deps.left) self->m_deps.left();
        done();
    });
}

}  // namespace wdn::ui
