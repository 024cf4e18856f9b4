#include "wdn/engine.h"

#include "domain_index.h"
#include "wdn/i18n.h"
#include "wdn/device_records.h"
#include "wdn/web_categories.h"
#include "wdn/web_sites.h"

#include <QString>
#include <QTimeZone>

#include <algorithm>
#include <bitset>
#include <deque>
#include <limits>
#include <unordered_map>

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

// The wall-clock date and time in the zone of like. A time that the zone skips (a
// daylight-saving gap) becomes the first minute after the gap.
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
                m_dayCount += !bit;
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
        return m_dayCount + others;
    }

private:
    static constexpr int64_t kDayMin = 1440;
    std::bitset<kDayMin> m_day;
    int64_t m_dayCount = 0;
    std::vector<int64_t> m_other;
};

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

    // 1. The apps against which keys and sites are resolved.
    const auto& custom = policy.apps.customApps;
    const auto& catalog = knownApps();
    std::vector<KnownApp> apps;
    apps.reserve(custom.size() + catalog.size());
    apps.insert(apps.end(), custom.begin(), custom.end());
    apps.insert(apps.end(), catalog.begin(), catalog.end());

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

    // 8. Blocked apps.
    auto& blockedApps = ev.blockedApps;
    if (policy.apps.enabled)
        for (const auto& key : policy.apps.blockedApps) blockedApps.insert(key);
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

    // 9. Sites with a daily time or allowed hours. Texts are handled as views of the policy's
    // own strings where normalising changes nothing; the others live in scratch.
    std::deque<std::string> scratch;
    auto norm = [&scratch](std::string_view s) -> std::string_view {
        if (detail::isNormalDomain(s)) return s;
        scratch.push_back(normalizeDomain(s));
        return scratch.back();
    };
    // Matching normalises an already normalised text once more.
    auto norm2 = [&](std::string_view s) -> std::string_view {
        if (detail::isNormalDomain(s)) return s;
        const std::string once = normalizeDomain(s);
        if (detail::isNormalDomain(once)) {
            scratch.push_back(once);
            return scratch.back();
        }
        return norm(once);
    };
    std::vector<std::string_view> allowedTimed;
    OrderedSet<std::string> blockedTimed;
    detail::BlockList blockList;
    if (web.enabled) {
        struct Timed {
            const std::string* key;  // as received
            std::string_view site;   // normalised
            size_t pattern;          // the site as a matching pattern, shared by equal sites
        };
        std::vector<Timed> timed;
        timed.reserve(web.siteLimits.size() + web.siteWindows.size());
        detail::DomainIndex<size_t> patterns;
        OrderedSet<std::string_view> timedSites;
        auto addTimed = [&](const std::string& k) {
            const std::string_view site = norm(k);
            if (site.empty()) return;
            const size_t* p = patterns.addView(site, patterns.size());
            timed.push_back({&k, site, p ? *p : SIZE_MAX});
            timedSites.insert(site);
        };
        for (const auto& entry : web.siteLimits) addTimed(entry.first);
        for (const auto& entry : web.siteWindows)
            if (!web.siteLimits.contains(entry.first)) addTimed(entry.first);

        // A block-listed site blocks its app, unless the site is timed.
        blockList.normalised.reserve(web.blockList.size());
        blockList.patterns.reserve(web.blockList.size());
        for (const auto& b : web.blockList) {
            const std::string_view n = norm(b);
            blockList.normalised.push_back(n);
            bool* counts = blockList.patterns.addView(n, false);
            if (counts && !timedSites.contains(n)) *counts = true;
        }
        if (!blockList.patterns.empty()) {
            std::string buf;
            for (const auto& app : apps) {
                if (app.domains().empty()) continue;
                bool hit = false;
                blockList.patterns.forEachCovering(detail::normalView(app.domains().front(), buf),
                                                   [&](bool counts) { hit = hit || counts; });
                if (hit) blockedApps.insert(app.id());
            }
        }

        if (!timed.empty()) {
            // The first app whose first site lies under each pattern.
            std::vector<const KnownApp*> appOf(patterns.size(), nullptr);
            for (const auto& app : apps) {
                if (app.domains().empty()) continue;
                patterns.forEachCovering(norm2(app.domains().front()), [&](size_t p) {
                    if (!appOf[p]) appOf[p] = &app;
                });
            }
            // Visit slots per pattern, gathered once over the day's visits.
            std::vector<int64_t> visitMinOf;
            auto usedMin = [&](const Timed& t, const KnownApp* app) {
                if (visitMinOf.empty()) {
                    std::vector<SlotSet> slotsOf(patterns.size());
                    for (const auto& [domain, visitSlots] : usage.visits)
                        patterns.forEachCovering(norm2(domain), [&](size_t p) { slotsOf[p].addAll(visitSlots); });
                    visitMinOf.resize(patterns.size());
                    for (size_t p = 0; p < patterns.size(); ++p) visitMinOf[p] = slotsOf[p].count() * 5;
                }
                const int64_t siteMin = t.pattern == SIZE_MAX ? 0 : visitMinOf[t.pattern];
                return std::max(siteMin, appMinutes(usage, app ? &app->id() : nullptr));
            };

            for (const auto& t : timed) {
                const KnownApp* app = t.pattern == SIZE_MAX ? nullptr : appOf[t.pattern];
                bool allowed = true;
                const auto* windows = web.siteWindows.find(*t.key);
                if (windows && !windows->empty() && !anyActive(*windows, now)) {
                    allowed = false;
                } else if (const int64_t* limit = web.siteLimits.find(*t.key)) {
                    allowed = usedMin(t, app) < *limit;
                }

                if (allowed) {
                    allowedTimed.push_back(t.site);
                    if (app)
                        for (const auto& d : app->domains()) allowedTimed.push_back(norm(d));
                } else {
                    blockedTimed.insert(std::string(t.site));
                    if (app) {
                        for (const auto& d : app->domains()) blockedTimed.insert(std::string(norm(d)));
                        blockedApps.insert(app->id());
                    }
                }
            }
        }
    }

    // 10. Every domain of every blocked app.
    std::unordered_map<std::string_view, const KnownApp*> byId;
    byId.reserve(apps.size());
    for (const auto& app : apps) byId.emplace(app.id(), &app);  // first wins, as in findApp
    std::vector<std::string_view> extra;
    for (const auto& key : blockedApps) {
        auto it = byId.find(key);
        if (it == byId.end()) continue;
        for (const auto& d : it->second->domains()) extra.push_back(d);
    }

    // 11. Blocked domains: timed sites with time left are let through, used-up ones added.
    ev.blockedDomains =
        detail::blockedDomains(policy, extra, web.enabled ? &blockList : nullptr, allowedTimed);
    for (const auto& d : blockedTimed) ev.blockedDomains.insert(d);

    ev.apps = std::move(apps);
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
