#pragma once
// The policy evaluation engine: policy + today's usage + the current local moment -> one
// verdict. Pure functions without clock or files; the sentences follow the current text
// language. Equal inputs give equal verdicts, including the order of the blocked apps and
// blocked domains. (What follows from the web filter alone is worked out once and kept per
// thread while the filter stays the same; that changes no verdict.)

#include "wdn/known_apps.h"
#include "wdn/ordered.h"
#include "wdn/policy.h"

#include <QDateTime>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wdn {

struct UsageDay;

enum class LockReason { parent, dailyLimit, schedule };
std::string_view lockReasonName(LockReason reason);

struct Evaluation {
    std::optional<LockReason> reason;       // absent = not locked
    std::optional<Schedule> lockSchedule;   // when reason is schedule
    bool noInternet = false;
    bool noGames = false;
    std::optional<int64_t> remainingMin;    // absent = no limit today; never below 0
    OrderedSet<std::string> blockedApps;    // app keys to close and keep closed
    OrderedSet<std::string> blockedDomains;
    std::vector<Schedule> activeSchedules;  // in policy order
    std::vector<KnownApp> apps;             // custom apps, then the catalog

    bool locked() const { return reason.has_value(); }
    // The verdict while management is paused: nothing locked or blocked; remaining minutes
    // and apps unchanged.
    Evaluation relaxed() const;
    // The child-facing summary sentence in the current language.
    std::string describe() const;
};

// The verdict for policy at the local moment now with today's usage.
Evaluation evaluate(const Policy& policy, const QDateTime& now, const UsageDay& usage);

// Length of a pause a parent asks for; -1 = until the next local midnight. Clamped to 5..1440.
int64_t pauseMinutesFor(int64_t minutes, const QDateTime& now);

// When the internet comes back from the quick block and the running internet-off schedules;
// nullopt when nothing ends it (or nothing cuts it).
std::optional<QDateTime> internetBackAt(const Policy& policy, const QDateTime& now);

// Why the internet is off: the first running internet-off schedule, else the parent.
std::string internetOffWhy(const Policy& policy, const QDateTime& now);

// The first app whose first domain lies under site; nullptr when none. Points into apps.
const KnownApp* appForSite(std::string_view site, const std::vector<KnownApp>& apps);

// Minutes spent today on site: its distinct visit slots (of the site and its subdomains)
// times 5, or the app's minutes when larger.
int64_t siteUsedMin(const UsageDay& usage, std::string_view site,
                    std::optional<std::string_view> appKey = std::nullopt);

}  // namespace wdn
