#include "web_plan.h"

#include "wdn/web_categories.h"

#include <algorithm>

namespace wdn::detail {

std::shared_ptr<const WebPlan> WebPlan::of(const Policy& policy)
{
    // The agent evaluates one policy again and again; comparing the inputs is far cheaper
    // than working the plan out anew.
    thread_local std::shared_ptr<const WebPlan> last;
    if (!last || !last->fits(policy)) last = std::make_shared<const WebPlan>(policy);
    return last;
}

namespace {

// Equal maps in another order give the timed sites, and with them the blocked domains, in
// another order.
template <typename Map>
bool sameOrder(const Map& a, const Map& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace

bool WebPlan::fits(const Policy& policy) const
{
    return web == policy.web && sameOrder(web.siteLimits, policy.web.siteLimits) &&
           sameOrder(web.siteWindows, policy.web.siteWindows) && customApps == policy.apps.customApps;
}

WebPlan::WebPlan(const Policy& policy) : web(policy.web), customApps(policy.apps.customApps)
{
    const auto& catalog = knownApps();
    apps.reserve(customApps.size() + catalog.size());
    apps.insert(apps.end(), customApps.begin(), customApps.end());
    apps.insert(apps.end(), catalog.begin(), catalog.end());

    std::vector<std::vector<std::string_view>> appMatches(apps.size());  // the apps' sites as matched
    appById.reserve(apps.size());
    appSites.resize(apps.size());
    for (size_t a = 0; a < apps.size(); ++a) {
        appById.add(apps[a].id(), a);
        for (const auto& d : apps[a].domains()) {
            appSites[a].push_back(m_forms(d));
            appMatches[a].push_back(m_forms(appSites[a].back()));
        }
    }

    // What is let through is never blocked: empty entries and those under an allowed domain
    // or the service's own.
    allowed.reserve(web.allowList.size() + ownServiceDomains().size());
    for (const auto& a : web.allowList) allowed.add(a, true);
    for (const auto& own : ownServiceDomains()) allowed.add(own, true);
    auto blockable = [&](std::string_view site, std::string_view match) {
        return !site.empty() && !allowed.coversNormal(match);
    };

    ViewMap<bool> timedSites;  // as normalised once
    if (web.enabled) {
        timed.reserve(web.siteLimits.size() + web.siteWindows.size());
        timedPatterns.reserve(timed.capacity());
        auto addTimed = [&](const std::string& key, const int64_t* limit, const std::vector<AppWindow>* windows) {
            const std::string_view site = m_forms(key);
            if (site.empty()) return;
            const size_t* p = timedPatterns.addNormal(m_forms(site), timedPatterns.size());
            timed.push_back({site, limit, windows, p ? *p : kNone});
            timedSites.add(site, true);
        };
        for (const auto& [key, limit] : web.siteLimits) addTimed(key, &limit, web.siteWindows.find(key));
        for (const auto& [key, windows] : web.siteWindows)
            if (!web.siteLimits.contains(key)) addTimed(key, nullptr, &windows);

        appOfPattern.assign(timedPatterns.size(), kNone);
        for (size_t a = 0; a < apps.size(); ++a) {
            if (apps[a].domains().empty()) continue;
            timedPatterns.forEachCovering(appMatches[a].front(), [&](size_t p) {
                if (appOfPattern[p] == kNone) appOfPattern[p] = a;
            });
        }
    }

    // What a timed site with time left may let through: the timed sites and their apps' sites.
    DomainIndex<bool> mayLetThrough;
    for (const auto& t : timed) {
        mayLetThrough.add(t.site, true);
        if (const size_t a = appOf(t); a != kNone)
            for (const auto m : appMatches[a]) mayLetThrough.addNormal(m, true);
    }
    auto blocked = [&](std::string_view site, std::string_view match) {
        return Blocked{site, match, mayLetThrough.coversNormal(match)};
    };

    appBlocked.resize(apps.size());
    for (size_t a = 0; a < apps.size(); ++a)
        for (size_t i = 0; i < appSites[a].size(); ++i)
            if (blockable(appSites[a][i], appMatches[a][i])) appBlocked[a].push_back(blocked(appSites[a][i], appMatches[a][i]));
    if (!web.enabled) return;

    // The block list as patterns. A pattern's value says whether an entry that is not a timed
    // site gave it: only those block the app of the site.
    std::vector<std::pair<std::string_view, std::string_view>> blockList;  // as kept, as matched
    blockList.reserve(web.blockList.size());
    DomainIndex<bool> blockPatterns;
    blockPatterns.reserve(web.blockList.size());
    for (const auto& b : web.blockList) {
        const std::string_view site = m_forms(b);
        blockList.emplace_back(site, m_forms(site));
        bool* counts = blockPatterns.addNormal(blockList.back().second, false);
        if (counts && !timedSites.find(site)) *counts = true;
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

    ViewMap<bool> fixed;  // the sites taken, to take each once
    auto add = [&](std::string_view site, std::string_view match) {
        if (!blockable(site, match)) return;
        const size_t before = fixed.size();
        fixed.add(site, true);
        if (fixed.size() > before) fixedBlocked.push_back(blocked(site, match));
    };
    const OrderedSet<std::string> cats = categoriesForLevel(web);
    for (const auto& cat : webCategories())
        if (cats.contains(cat.id))
            for (const auto& d : cat.domains) add(d, m_forms(d));
    for (const auto& [site, match] : blockList) add(site, match);
    for (const auto& r : encryptedDnsResolvers()) add(r, m_forms(r));
    for (size_t a : appsOfBlockList)
        for (size_t i = 0; i < appSites[a].size(); ++i) add(appSites[a][i], appMatches[a][i]);
}

}  // namespace wdn::detail
