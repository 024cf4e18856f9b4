#include "web_plan.h"

#include "wdn/web_categories.h"

namespace wdn::detail {

std::shared_ptr<const WebPlan> WebPlan::of(const Policy& policy)
{
    // The agent evaluates one policy again and again; comparing the inputs is far cheaper
    // than working the plan out anew.
    thread_local std::shared_ptr<const WebPlan> last;
    if (!last || !last->fits(policy)) last = std::make_shared<const WebPlan>(policy);
    return last;
}

WebPlan::WebPlan(const Policy& policy) : web(policy.web), customApps(policy.apps.customApps)
{
    const auto& catalog = knownApps();
    apps.reserve(customApps.size() + catalog.size());
    apps.insert(apps.end(), customApps.begin(), customApps.end());
    apps.insert(apps.end(), catalog.begin(), catalog.end());

    appById.reserve(apps.size());
    appSites.resize(apps.size());
    for (size_t a = 0; a < apps.size(); ++a) {
        appById.add(apps[a].id(), a);
        for (const auto& d : apps[a].domains()) appSites[a].push_back(m_forms(d));
    }

    // What is let through is never blocked: empty entries and those under an allowed domain
    // or the service's own.
    allowed.reserve(web.allowList.size() + ownServiceDomains().size());
    for (const auto& a : web.allowList) allowed.add(a, true);
    for (const auto& own : ownServiceDomains()) allowed.add(own, true);
    auto blockable = [&](std::string_view normal) { return !normal.empty() && !allowed.covers(normal); };

    ViewMap<bool> timedSites;  // as normalised once
    std::string buf;
    if (web.enabled) {
        timed.reserve(web.siteLimits.size() + web.siteWindows.size());
        timedPatterns.reserve(timed.capacity());
        auto addTimed = [&](const std::string& key, const int64_t* limit, const std::vector<AppWindow>* windows) {
            const std::string_view site = m_forms(key);
            if (site.empty()) return;
            const size_t* p = timedPatterns.add(site, timedPatterns.size());
            timed.push_back({site, limit, windows, p ? *p : kNone});
            timedSites.add(site, true);
        };
        for (const auto& [key, limit] : web.siteLimits) addTimed(key, &limit, web.siteWindows.find(key));
        for (const auto& [key, windows] : web.siteWindows)
            if (!web.siteLimits.contains(key)) addTimed(key, nullptr, &windows);

        appOfPattern.assign(timedPatterns.size(), kNone);
        for (size_t a = 0; a < apps.size(); ++a) {
            if (apps[a].domains().empty()) continue;
            timedPatterns.forEachCovering(twiceNormal(apps[a].domains().front(), buf), [&](size_t p) {
                if (appOfPattern[p] == kNone) appOfPattern[p] = a;
            });
        }
    }

    // What a timed site with time left may let through: the timed sites and their apps' sites.
    DomainIndex<bool> mayLetThrough;
    for (const auto& t : timed) {
        mayLetThrough.add(t.site, true);
        if (t.pattern == kNone) continue;
        if (const size_t a = appOfPattern[t.pattern]; a != kNone)
            for (const auto d : appSites[a]) mayLetThrough.add(d, true);
    }
    auto blocked = [&](std::string_view normal) {
        const std::string_view match = m_forms(normal);
        return Blocked{normal, match, mayLetThrough.coversNormal(match)};
    };

    appBlocked.resize(apps.size());
    for (size_t a = 0; a < apps.size(); ++a)
        for (const auto d : appSites[a])
            if (blockable(d)) appBlocked[a].push_back(blocked(d));
    if (!web.enabled) return;

    // The block list as patterns. A pattern's value says whether an entry that is not a timed
    // site gave it: only those block the app of the site.
    std::vector<std::string_view> blockList;
    blockList.reserve(web.blockList.size());
    DomainIndex<bool> blockPatterns;
    blockPatterns.reserve(web.blockList.size());
    for (const auto& b : web.blockList) {
        blockList.push_back(m_forms(b));
        bool* counts = blockPatterns.add(blockList.back(), false);
        if (counts && !timedSites.find(blockList.back())) *counts = true;
    }

    // Blocking one site of an app blocks all of them.
    std::vector<size_t> appsOfBlockList;
    if (!blockPatterns.empty()) {
        for (size_t a = 0; a < apps.size(); ++a) {
            if (apps[a].domains().empty()) continue;
            bool any = false, counts = false;
            blockPatterns.forEachCovering(appSites[a].front(), [&](bool c) {
                any = true;
                counts = counts || c;
            });
            if (counts) blockListedApps.push_back(a);
            if (any) appsOfBlockList.push_back(a);
        }
    }

    OrderedSet<std::string_view> fixed;  // in order, without repeats
    auto add = [&](std::string_view normal) {
        if (blockable(normal)) fixed.insert(normal);
    };
    const OrderedSet<std::string> cats = categoriesForLevel(web);
    for (const auto& cat : webCategories())
        if (cats.contains(cat.id))
            for (const auto& d : cat.domains) add(d);
    for (const auto& b : blockList) add(b);
    for (const auto& r : encryptedDnsResolvers()) add(r);
    for (size_t a : appsOfBlockList)
        for (const auto d : appSites[a]) add(d);
    fixedBlocked.reserve(fixed.size());
    for (const auto d : fixed) fixedBlocked.push_back(blocked(d));
}

}  // namespace wdn::detail
