#pragma once
// What evaluations derive from a policy's web filter and custom apps alone: the normal forms of
// the sites, the matching patterns and the fixed part of the blocked domains. It is worked out
// once and reused for as long as the web filter and the custom apps stay the same, so that an
// evaluation only does the work that depends on the moment and the day's usage.

#include "domain_index.h"
#include "wdn/known_apps.h"
#include "wdn/policy.h"

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace wdn::detail {

// Sites are matched against a visited or app domain normalised twice over.
inline std::string_view twiceNormal(std::string_view s, std::string& buf)
{
    if (isNormalDomain(s)) return s;  // the common case: both passes keep it
    if (s.starts_with("www.") && isNormalDomain(s.substr(4))) return s.substr(4);  // the next most common
    return normalView(normalView(s, buf), buf);
}

// Sites are kept (and blocked) as normalised once. Matching takes them normalised once more,
// patterns and hosts alike, except that an app's first site meets the block list as
// normalised once.
class WebPlan {
public:
    static constexpr size_t kNone = static_cast<size_t>(-1);

    // A site with a daily time or allowed hours.
    struct TimedSite {
        std::string_view site;                  // normalised
        const int64_t* limit;                   // minutes a day, when the site has a limit
        const std::vector<AppWindow>* windows;  // allowed hours, when it has them
        size_t pattern;                         // the site as a matching pattern, shared by equal
                                                // patterns; kNone when that is empty
    };
    // A domain to block unless something lets it through.
    struct Blocked {
        std::string_view site;   // normalised, not empty, not allowed
        std::string_view match;  // the site as matched
        bool mayBeLetThrough;    // whether a timed site with time left could let it through
    };

    // The plan for policy: the one made last on this thread when it still fits, else a new one.
    static std::shared_ptr<const WebPlan> of(const Policy& policy);

    explicit WebPlan(const Policy& policy);
    WebPlan(const WebPlan&) = delete;  // the views below point into the plan itself
    WebPlan& operator=(const WebPlan&) = delete;

    // Whether the plan was made from equal inputs, with the timed sites in the same order.
    bool fits(const Policy& policy) const;

    // What the plan was made from.
    const WebFilter web;
    const std::vector<KnownApp> customApps;

    std::vector<KnownApp> apps;                           // custom apps, then the catalog
    ViewMap<size_t> appById;                              // the first app with each id
    std::vector<std::vector<std::string_view>> appSites;  // each app's domains, normalised
    std::vector<std::vector<Blocked>> appBlocked;         // the same without empty and allowed ones
    DomainIndex<bool> allowed;                            // the allow list and the service's own domains

    // The rest is empty while the web filter is off.
    std::vector<TimedSite> timed;         // sites with a limit, then those with only allowed hours
    DomainIndex<size_t> timedPatterns;
    std::vector<size_t> appOfPattern;     // the first app whose first site lies under each pattern
    // The app of a timed site; kNone when none.
    size_t appOf(const TimedSite& t) const { return t.pattern == kNone ? kNone : appOfPattern[t.pattern]; }
    std::vector<size_t> blockListedApps;  // apps whose first site lies under a block-listed untimed site
    // Categories, block list, resolvers and all sites of apps whose first site is block-listed:
    // without repeats, empty and allowed ones.
    std::vector<Blocked> fixedBlocked;

private:
    NormalForms m_forms;
};

}  // namespace wdn::detail
