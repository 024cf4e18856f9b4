#include "wdn/time.h"

#include <QObject>
#include <QTimeZone>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <regex>
#include <unordered_map>
#include <vector>

namespace wdn {

namespace {
constexpr size_t kMaxIsoChars = 64;
}  // namespace

QDateTime atWallClock(const QDateTime& like, QDate date, QTime time)
{
    auto make = [&](QDate d, QTime t) {
        switch (like.timeSpec()) {
        case Qt::UTC: return QDateTime(d, t, Qt::UTC);
        case Qt::OffsetFromUTC: return QDateTime(d, t, Qt::OffsetFromUTC, like.offsetFromUtc());
        case Qt::TimeZone: return QDateTime(d, t, like.timeZone());
        case Qt::LocalTime: break;
        }
        return QDateTime(d, t, Qt::LocalTime);
    };
    QDateTime out = make(date, time);
    // Gaps are at most a few hours; step over them minute by minute.
    QDateTime naive(date, time, Qt::UTC);
    for (int i = 0; !out.isValid() && i < 24 * 60; ++i) {
        naive = naive.addSecs(60);
        out = make(naive.date(), QTime(naive.time().hour(), naive.time().minute(), time.second(), time.msec()));
    }
    return out;
}

std::optional<QDateTime> parseIso(std::string_view text)
{
    // The longest time this reads is under 50 characters. std::regex recurses once per
    // character it matches, so a long text from a file would overflow the stack.
    if (text.size() > kMaxIsoChars) return std::nullopt;
    static const std::regex re(
        R"(^\s*([+-]?\d{4,6})-(\d{2})-(\d{2})(?:[Tt ](\d{2})(?::?(\d{2})(?::?(\d{2})(?:[.,](\d{1,9}))?)?)?)?\s*(Z|z|[+-]\d{2}(?::?\d{2})?)?\s*$)");
    std::cmatch m;
    if (!std::regex_match(text.data(), text.data() + text.size(), m, re)) return std::nullopt;
    auto num = [&](int i) { return m[i].matched ? std::stoi(m[i].str()) : 0; };
    const QDate date(num(1), num(2), num(3));
    if (!date.isValid()) return std::nullopt;
    int ms = 0;
    if (m[7].matched) {
        std::string frac = m[7].str();
        frac.resize(3, '0');
        ms = std::stoi(frac.substr(0, 3));
    }
    const int h = num(4), mi = num(5), s = num(6);
    if (h > 24 || mi > 59 || s > 59) return std::nullopt;
    QTime time(h == 24 ? 0 : h, mi, s, ms);
    if (!time.isValid()) return std::nullopt;
    // 24:00 is midnight at the end of the day.
    const QDate day = h == 24 ? date.addDays(1) : date;
    QDateTime out;
    if (m[8].matched) {
        const std::string z = m[8].str();
        if (z == "Z" || z == "z") {
            out = QDateTime(day, time, Qt::UTC);
        } else {
            const int sign = z[0] == '-' ? -1 : 1;
            const int oh = std::stoi(z.substr(1, 2));
            int om = 0;
            if (z.size() > 3) om = std::stoi(z.substr(z.size() - 2));
            if (oh > 23 || om > 59) return std::nullopt;
            out = QDateTime(day, time, Qt::UTC).addSecs(-sign * (oh * 3600 + om * 60));
        }
    } else {
        // Local time; a time the clocks skip in spring is the first one after the gap (the
        // engine reads schedule times so too), never no time at all.
        out = atWallClock(QDateTime(day, QTime(12, 0)), day, time);
    }
    if (!out.isValid()) return std::nullopt;
    return out;
}

std::string formatUtcIso(const QDateTime& t)
{
    return t.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ")).toStdString();
}

std::string formatLocalIso(const QDateTime& t)
{
    return t.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")).toStdString();
}

namespace {

class SystemClock : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
    int64_t nowUs() const override
    {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }
};

// Timers of a second or more end on a round step of the monotonic clock (50 ms for a second, up
// to a second for 20 s and more), at most 5 % late and never early, and the timers of one step
// share one Qt timer: an idle program's periodic checks, re-armed one after the other in one pass
// of the loop, keep waking it once, not once each.
constexpr int64_t kAlignedFromMs = 1000;

int64_t steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

class QtTimerSource : public TimerSource {
public:
    Id start(int64_t delayMs, std::function<void()> fn) override
    {
        const Id id = m_next++;
        if (delayMs >= kAlignedFromMs) {
            const int64_t dueMs = timerEndMs(steadyMs(), delayMs);
            m_aligned.emplace(id, Aligned{dueMs, std::move(fn)});
            m_dues.emplace(dueMs, id);
            rearm();
            return id;
        }
        auto* timer = new QTimer();
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer, &QTimer::timeout, timer, [this, id, fn = std::move(fn)] {
            finish(id);
            fn();
        });
        m_timers[id] = timer;
        timer->start(static_cast<int>(std::clamp<int64_t>(delayMs, 0, INT32_MAX)));
        return id;
    }

    void cancel(Id id) override
    {
        finish(id);
        auto it = m_aligned.find(id);
        if (it == m_aligned.end()) return;
        eraseDue(it->second.dueMs, id);
        m_aligned.erase(it);
        rearm();
    }

private:
    struct Aligned {
        int64_t dueMs;
        std::function<void()> fn;
    };

    void finish(Id id)
    {
        auto it = m_timers.find(id);
        if (it == m_timers.end()) return;
        it->second->stop();
        it->second->deleteLater();
        m_timers.erase(it);
    }

    void eraseDue(int64_t dueMs, Id id)
    {
        auto [from, to] = m_dues.equal_range(dueMs);
        for (auto it = from; it != to; ++it) {
            if (it->second == id) {
                m_dues.erase(it);
                return;
            }
        }
    }

    void rearm()
    {
        if (!m_wake) {
            // Left to the end of the thread like the timers above: the loop may be gone by then.
            m_wake = new QTimer();
            m_wake->setSingleShot(true);
            m_wake->setTimerType(Qt::PreciseTimer);
            QObject::connect(m_wake, &QTimer::timeout, m_wake, [this] { fireDue(); });
        }
        if (m_dues.empty()) {
            m_wake->stop();
            return;
        }
        const int64_t waitMs = std::max<int64_t>(0, m_dues.begin()->first - steadyMs());
        m_wake->start(static_cast<int>(std::min<int64_t>(waitMs, INT32_MAX)));
    }

    void fireDue()
    {
        const int64_t now = steadyMs();
        std::vector<Id> due;
        for (auto it = m_dues.begin(); it != m_dues.end() && it->first <= now; it = m_dues.erase(it))
            due.push_back(it->second);
        for (Id id : due) {
            // An earlier callback may have cancelled this one.
            auto it = m_aligned.find(id);
            if (it == m_aligned.end()) continue;
            auto fn = std::move(it->second.fn);
            m_aligned.erase(it);
            fn();
        }
        rearm();
    }

    Id m_next = 1;
    std::unordered_map<Id, QTimer*> m_timers;
    std::unordered_map<Id, Aligned> m_aligned;
    std::multimap<int64_t, Id> m_dues;
    QTimer* m_wake = nullptr;
};

}  // namespace

int64_t timerEndMs(int64_t nowMs, int64_t delayMs)
{
    if (delayMs < kAlignedFromMs) return nowMs + std::max<int64_t>(0, delayMs);
    int64_t step = 50;
    for (int64_t s : {1000, 500, 250, 200, 100}) {
        if (s * 20 <= delayMs) {
            step = s;
            break;
        }
    }
    return (nowMs + delayMs + step - 1) / step * step;
}

Clock& systemClock()
{
    static SystemClock clock;
    return clock;
}

TimerSource& qtTimers()
{
    // One per thread: QTimer belongs to the thread that created it.
    thread_local QtTimerSource source;
    return source;
}

VirtualTime::VirtualTime(QDateTime start) : m_now(std::move(start)) {}

TimerSource::Id VirtualTime::start(int64_t delayMs, std::function<void()> fn)
{
    const Id id = m_next++;
    m_timers.emplace(Entry{m_now.toMSecsSinceEpoch() + std::max<int64_t>(0, delayMs), id}, std::move(fn));
    return id;
}

void VirtualTime::cancel(Id id)
{
    for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
        if (it->first.id == id) {
            m_timers.erase(it);
            return;
        }
    }
}

void VirtualTime::advance(int64_t ms)
{
    const int64_t end = m_now.toMSecsSinceEpoch() + ms;
    while (!m_timers.empty() && m_timers.begin()->first.dueMs <= end) {
        auto it = m_timers.begin();
        m_now = QDateTime::fromMSecsSinceEpoch(it->first.dueMs);
        auto fn = std::move(it->second);
        m_timers.erase(it);
        fn();
    }
    m_now = QDateTime::fromMSecsSinceEpoch(end);
}

}  // namespace wdn
