#pragma once
// ISO-8601 texts and the injectable clock and timers that all periodic logic uses, so that
// time rules are tested in virtual time rather than by sleeping.

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace wdn {

// Parses a date, an optional time ("T" or space) with optional fraction, and an optional
// zone ("Z" or an offset). A text without zone is local time; one inside a spring gap is
// the first time after it (atWallClock). nullopt when unparsable.
std::optional<QDateTime> parseIso(std::string_view text);
// The wall-clock date and time in the time zone of like. A time that the zone skips (a
// daylight-saving gap) becomes the first minute after the gap; one the clocks show twice
// (autumn) is the later, in standard time.
QDateTime atWallClock(const QDateTime& like, QDate date, QTime time);
// UTC with milliseconds: 2026-12-16T12:00:00.000Z.
std::string formatUtcIso(const QDateTime& t);
// Local wall-clock time without zone designator: 2026-12-16T13:00:00.000.
std::string formatLocalIso(const QDateTime& t);

// Time as the program sees it.
class Clock {
public:
    virtual ~Clock() = default;
    // Current moment, in local time.
    virtual QDateTime now() const = 0;
    int64_t nowMs() const { return now().toMSecsSinceEpoch(); }
    // Microseconds since the epoch, for names that must not repeat within one millisecond;
    // a clock without finer resolution answers whole milliseconds.
    virtual int64_t nowUs() const { return nowMs() * 1000; }
};

// The real clock.
Clock& systemClock();

// One-shot timers. Callbacks run on the thread that owns the event loop (or inside
// VirtualTime::advance for the virtual source).
class TimerSource {
public:
    using Id = uint64_t;
    virtual ~TimerSource() = default;
    virtual Id start(int64_t delayMs, std::function<void()> fn) = 0;
    // Cancelling an id that already fired or was cancelled does nothing.
    virtual void cancel(Id id) = 0;
};

// Real timers on the Qt event loop of the calling thread. A timer of a second or more ends on a
// round step, at most 5 % late and never early, together with the others due on that step, so
// periodic checks share their wake-ups.
TimerSource& qtTimers();
// When such a timer armed at nowMs (a monotonic clock's) for delayMs ends.
int64_t timerEndMs(int64_t nowMs, int64_t delayMs);

// A clock and timer source that move only when told to; for tests.
class VirtualTime : public Clock, public TimerSource {
public:
    explicit VirtualTime(QDateTime start = QDateTime::fromMSecsSinceEpoch(1'800'000'000'000));
    QDateTime now() const override { return m_now; }
    Id start(int64_t delayMs, std::function<void()> fn) override;
    void cancel(Id id) override;
    // Moves time forward, firing due timers in time order (timers they start fire too).
    void advance(int64_t ms);
    // Sets the clock without firing anything (a jump of the wall clock).
    void set(const QDateTime& t) { m_now = t; }
    size_t pending() const { return m_timers.size(); }

private:
    struct Entry {
        int64_t dueMs;
        Id id;
        bool operator<(const Entry& o) const { return dueMs != o.dueMs ? dueMs < o.dueMs : id < o.id; }
    };
    QDateTime m_now;
    Id m_next = 1;
    std::map<Entry, std::function<void()>> m_timers;
};

}  // namespace wdn
