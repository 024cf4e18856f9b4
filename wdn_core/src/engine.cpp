#include "wdn/engine.h"

#include "web_plan.h"
#include "wdn/i18n.h"
#include "wdn/time.h"
#include "wdn/device_records.h"
#include "wdn/web_categories.h"
#include "wdn/web_sites.h"

#include <QString>
#include <QTimeZone>

#include <algorithm>
#include <bitset>
#include <limits>

namespace wdn {
namespace {

int64_t satAdd(int64_t a, int64_t b)
{
    int64_t out;
    if (!__builtin_add_overflow(a, b, &out)) return out;
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

int64_t satSub(int64_t a, int64_t b)
{
    int64_t out;
    if (!__builtin_sub_overflow(a, b, &out)) return out;
    return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

// An instant shown in the zone of like.
QDateTime inZoneOf(const QDateTime& like, const QDateTime& instant)
{
    switch (like.timeSpec()) {
    case Qt::UTC: return instant.toUTC();
    case Qt::OffsetFromUTC: return instant.toOffsetFromUtc(like.offsetFromUtc());
    case Qt::TimeZone: return instant.toTimeZone(like.timeZone());
    case Qt::LocalTime: break;
    }
    return instant.toLocalTime();
}

// Distinct visit slots: the day's slots in a bitset, anything odd from a file on the side.
class SlotSet {
public:
    void addAll(const std::vector<int64_t>& list)
    {
        for (int64_t s : list) {
            if (s >= 0 && s < kDayMin) {
                auto bit = m_day[static_cast<size_t>(s)];
                if (!bit) m_dayFilled.push_back(static_cast<size_t>(s));
                bit = true;
            } else {
                m_other.push_back(s);
            }
        }
    }
    int64_t count()
    {
        std::sort(m_other.begin(), m_other.end());
        const auto others = std::unique(m_other.begin(), m_other.end()) - m_other.begin();
        return static_cast<int64_t>(m_dayFilled.size()) + others;
    }
    // Empties the set, touching only the slots that were filled.
    void clear()
    {
        for (size_t s : m_dayFilled) m_day.reset(s);
        m_dayFilled.clear();
        m_other.clear();
    }

private:
    static constexpr int64_t kDayMin = 1440;
    std::bitset<kDayMin> m_day;
    std::vector<size_t> m_dayFilled;
    std::vector<int64_t> m_other;
};

// Minutes of the day's visits under each pattern: its distinct visit slots times 5.
std::vector<int64_t> visitMinutes(const detail::DomainIndex<size_t>& patterns, const UsageDay& usage)
{
    // Each visited domain's slots under each pattern covering it, grouped by pattern.
    std::vector<std::pair<size_t, const std::vector<int64_t>*>> hits;
    hits.reserve(usage.visits.size());
    std::string buf;
    for (const auto& [domain, visitSlots] : usage.visits)
        patterns.forEachCovering(detail::twiceNormal(domain, buf), [&](size_t p) { hits.emplace_back(p, &visitSlots); });
    std::sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    std::vector<int64_t> minutes(patterns.size(), 0);
    SlotSet distinct;
    for (size_t i = 0; i < hits.size();) {
        const size_t p = hits[i].first;
        for (; i < hits.size() && hits[i].first == p; ++i) distinct.addAll(*hits[i].second);
        minutes[p] = distinct.count() * 5;
        distinct.clear();
    }
    return minutes;
}

// Today's minutes of an app; 0 without an app or an entry.
int64_t appMinutes(const UsageDay& usage, const std::string* appKey)
{
    if (!appKey) return 0;
    const int64_t* v = usage.apps.find(*appKey);
    return v ? *v : 0;
}

bool anyActive(const std::vector<AppWindow>& windows, const QDateTime& now)
{
    return std::any_of(windows.begin(), windows.end(), [&](const AppWindow& w) { return w.isActiveAt(now); });
}

}  // namespace

std::string_view lockReasonName(LockReason reason)
{
    switch (reason) {
    case LockReason::parent: return "parent";
    case LockReason::dailyLimit: return "dailyLimit";
    case LockReason::schedule: return "schedule";
    }
    return {};
}

Evaluation Evaluation::relaxed() const
{
    Evaluation out;
    out.remainingMin = remainingMin;
    out.apps = apps;
    return out;
}

std::string Evaluation::describe() const
{
    if (reason) {
        switch (*reason) {
        case LockReason::parent: return ct("parentLocked");
        case LockReason::dailyLimit: return ct("dailyLimit");
        case LockReason::schedule:
            if (!lockSchedule) return ct("inSchedule", {{"label", ct("break")}});
            return ct("inSchedule", {{"label", lockSchedule->label},
                                     {"start", lockSchedule->start.toString()},
                                     {"end", lockSchedule->end.toString()}});
        }
    }
    if (remainingMin) return ct("remaining", {{"time", formatMinutes(*remainingMin)}});
    return ct("noLimit");
}

Evaluation evaluate(const Policy& policy, const QDateTime& now, const UsageDay& usage)
{
    Evaluation ev;

    // 1. The apps against which keys and sites are resolved, with all else that follows from
    // the web filter and the custom apps alone.
    const auto plan = detail::WebPlan::of(policy);
    const auto& apps = plan->apps;

    // 2. Schedules covering now.
    for (const auto& s : policy.schedules)
        if (s.isActiveAt(now)) ev.activeSchedules.push_back(s);

    // 3. Screen time left.
    if (const auto limit = policy.limitFor(now)) {
        const int64_t bonus = policy.bonusDate && *policy.bonusDate == dayKey(now) ? policy.bonusMin : 0;
        ev.remainingMin = std::max<int64_t>(0, satSub(satAdd(*limit, bonus), usage.totalMin));
    }

    // 4. Lock. A parent unlock lifts schedule and limit locks too.
    if (policy.parentLockAt(now)) {
        ev.reason = LockReason::parent;
    } else if (!policy.unlockedAt(now)) {
        for (const auto& s : ev.activeSchedules) {
            if (s.action == ScheduleAction::lock) {
                ev.reason = LockReason::schedule;
                ev.lockSchedule = s;
                break;
            }
        }
        if (!ev.reason && ev.remainingMin && *ev.remainingMin <= 0) ev.reason = LockReason::dailyLimit;
    }

    // 5-7. Internet and games.
    const bool quick = policy.quickBlock && policy.quickBlock->activeAt(now);
    auto cut = [&](const std::optional<QDateTime>& okUntil, ScheduleAction action, bool quickFlag) {
        if (okUntil && now < *okUntil) return false;
        for (const auto& s : ev.activeSchedules)
            if (s.action == action) return true;
        return quick && quickFlag;
    };
    ev.noInternet = cut(policy.internetOkUntil, ScheduleAction::noInternet, quick && policy.quickBlock->noInternet);
    ev.noGames = cut(policy.gamesOkUntil, ScheduleAction::noGames, quick && policy.quickBlock->noGames);

    // 8. Blocked apps. The policy's list comes first: a copy keeps its order without hashing
    // every key again.
    auto& blockedApps = ev.blockedApps;
    if (policy.apps.enabled) blockedApps = policy.apps.blockedApps;
    if (ev.noGames)
        for (const auto& app : apps)
            if (app.isGame()) blockedApps.insert(app.id());
    for (const auto& [key, limit] : policy.appLimits)
        if (appMinutes(usage, &key) >= limit) blockedApps.insert(key);
    for (const auto& entry : policy.appWindows)
        if (!policy.appAllowedAt(entry.first, now)) blockedApps.insert(entry.first);
    const WebFilter& web = policy.web;
    if (web.enabled && (web.blockOtherBrowsers || web.allowOnly))
        for (const auto& app : apps)
            if (app.isUnfilteredBrowser()) blockedApps.insert(app.id());

    // 9. Sites with a daily time or allowed hours, and the apps of block-listed sites.
    std::vector<std::string_view> allowedTimed;
    std::vector<std::string_view> blockedTimed;  // repeats drop out when they join the domains
    if (web.enabled) {
        for (size_t a : plan->blockListedApps) blockedApps.insert(apps[a].id());

        std::vector<int64_t> visitMinOf;  // gathered once over the day's visits, when needed
        auto usedMin = [&](const detail::WebPlan::TimedSite& t, size_t app) {
            if (visitMinOf.empty()) visitMinOf = visitMinutes(plan->timedPatterns, usage);
            const int64_t siteMin = t.pattern == detail::WebPlan::kNone ? 0 : visitMinOf[t.pattern];
            const std::string* appKey = app == detail::WebPlan::kNone ? nullptr : &apps[app].id();
            return std::max(siteMin, appMinutes(usage, appKey));
        };
        for (const auto& t : plan->timed) {
            const size_t app = plan->appOf(t);
            bool allowed = true;
            if (t.windows && !t.windows->empty() && !anyActive(*t.windows, now)) {
                allowed = false;
            } else if (t.limit) {
                allowed = usedMin(t, app) < *t.limit;
            }

            auto& to = allowed ? allowedTimed : blockedTimed;
            to.push_back(t.site);
            if (app != detail::WebPlan::kNone) {
                to.insert(to.end(), plan->appSites[app].begin(), plan->appSites[app].end());
                if (!allowed) blockedApps.insert(apps[app].id());
            }
        }
    }

    // 10-11. Blocked domains: every site of every blocked app, then the fixed ones; timed sites
    // with time left (and their apps' sites) are let through, used-up ones added.
    std::vector<const std::vector<detail::WebPlan::Blocked>*> groups;
    size_t count = plan->fixedBlocked.size() + blockedTimed.size();
    for (const auto& key : blockedApps) {
        if (const size_t* a = plan->appById.find(key)) {
            groups.push_back(&plan->appBlocked[*a]);
            count += groups.back()->size();
        }
    }
    groups.push_back(&plan->fixedBlocked);
    detail::DomainIndex<bool> letThrough;
    letThrough.reserve(allowedTimed.size());
    for (const auto d : allowedTimed) letThrough.add(d, true);
    auto& blockedDomains = ev.blockedDomains;
    blockedDomains.reserve(count);
    for (const auto* group : groups)
        for (const auto& b : *group)
            if (!b.mayBeLetThrough || !letThrough.coversNormal(b.match)) blockedDomains.insert(std::string(b.site));
    for (const auto d : blockedTimed) blockedDomains.insert(std::string(d));

    ev.apps = apps;
    return ev;
}

int64_t pauseMinutesFor(int64_t minutes, const QDateTime& now)
{
    int64_t m = minutes;
    if (minutes == -1) {
        const QDateTime midnight = atWallClock(now, now.date().addDays(1), QTime(0, 0));
        m = now.msecsTo(midnight) / 60000;
    }
    return std::clamp<int64_t>(m, 5, 1440);
}

std::optional<QDateTime> internetBackAt(const Policy& policy, const QDateTime& now)
{
    std::optional<QDateTime> back;
    const auto& quick = policy.quickBlock;
    if (quick && quick->noInternet && quick->activeAt(now)) {
        if (!quick->until) return std::nullopt;
        back = inZoneOf(now, *quick->until);
    }
    const int nowMin = TimeOfDayMin::of(now).minute;
    for (const auto& s : policy.schedules) {
        if (s.action != ScheduleAction::noInternet || !s.isActiveAt(now)) continue;
        int m = s.end.minute - nowMin;
        if (m < 1) m += 1440;
        // Wall-clock minutes: the schedule ends at its end time on the clock, even on a night
        // when the clocks change.
        const QDateTime wall = QDateTime(now.date(), now.time(), Qt::UTC).addSecs(int64_t(m) * 60);
        QDateTime t = atWallClock(now, wall.date(), wall.time());
        if (!t.isValid() || t <= now) t = now.addSecs(int64_t(m) * 60);
        if (!back || t > *back) back = t;
    }
    return back;
}

std::string internetOffWhy(const Policy& policy, const QDateTime& now)
{
    for (const auto& s : policy.schedules) {
        if (s.action != ScheduleAction::noInternet || !s.isActiveAt(now)) continue;
        const bool blank = QString::fromStdString(s.label).trimmed().isEmpty();
        const std::string label = blank ? s.start.toString() + "-" + s.end.toString() : s.label;
        return ct("c.netOffSched", {{"label", label}});
    }
    return ct("c.netOffByParent");
}

const KnownApp* appForSite(std::string_view site, const std::vector<KnownApp>& apps)
{
    for (const auto& app : apps)
        if (!app.domains().empty() && domainMatches(normalizeDomain(app.domains().front()), site)) return &app;
    return nullptr;
}

int64_t siteUsedMin(const UsageDay& usage, std::string_view site, std::optional<std::string_view> appKey)
{
    SlotSet used;
    for (const auto& [domain, list] : usage.visits)
        if (domainMatches(normalizeDomain(domain), site)) used.addAll(list);
    const std::string key(appKey.value_or(std::string_view()));
    return std::max(used.count() * 5, appMinutes(usage, appKey ? &key : nullptr));
}

}  // namespace wdn
