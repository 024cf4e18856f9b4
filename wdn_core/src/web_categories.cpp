#include "wdn/web_categories.h"

#include "domain_index.h"
#include "web_plan.h"
#include "wdn/known_apps.h"
#include "wdn/policy.h"
#include "wdn/web_sites.h"

#include <algorithm>
#include <deque>

namespace wdn {

const std::vector<WebCategory>& webCategories()
{
    static const std::vector<WebCategory> categories{
        {"adult", "Web người lớn",
         {"pornhub.com", "xvideos.com", "xnxx.com", "xhamster.com", "redtube.com", "youporn.com",
          "spankbang.com", "chaturbate.com", "onlyfans.com"}},
        {"gambling", "Cờ bạc, cá cược",
         {"bet365.com", "188bet.com", "w88.com", "fun88.com", "12bet.com", "m88.com", "fb88.com",
          "1xbet.com", "pokerstars.com"}},
        {"online_games", "Trò chơi trực tuyến trên web",
         {"poki.com", "y8.com", "crazygames.com", "miniclip.com", "friv.com", "agame.com",
          "kongregate.com", "armorgames.com", "coolmathgames.com", "itch.io"}},
        {"social", "Mạng xã hội",
         {"facebook.com", "instagram.com", "tiktok.com", "twitter.com", "x.com", "snapchat.com",
          "reddit.com", "threads.net"}},
        {"video", "Trang video",
         {"youtube.com", "netflix.com", "twitch.tv", "vimeo.com", "dailymotion.com"}},
        {"proxy", "Proxy và VPN",
         {"hidemyass.com", "proxysite.com", "hide.me", "kproxy.com", "croxyproxy.com",
          "hma.com"}},
    };
    return categories;
}

const std::vector<std::string>& encryptedDnsResolvers()
{
    static const std::vector<std::string> resolvers{
        "dns.google",         "dns.google.com",    "cloudflare-dns.com",     "mozilla.cloudflare-dns.com",
        "chrome.cloudflare-dns.com", "one.one.one.one", "dns.quad9.net", "doh.opendns.com",
        "dns.adguard.com",    "dns.nextdns.io",    "doh.cleanbrowsing.org",  "doh.dns.sb",
    };
    return resolvers;
}

const std::vector<std::string>& ownServiceDomains()
{
    static const std::vector<std::string> own{WDN_PINNED_DOMAIN};
    return own;
}

OrderedSet<std::string> categoriesForLevel(const WebFilter& filter)
{
    switch (filter.level) {
    case WebFilterLevel::light: return {"adult", "proxy"};
    case WebFilterLevel::moderate: return {"adult", "gambling", "online_games", "proxy"};
    case WebFilterLevel::strict: return {"adult", "gambling", "online_games", "social", "video", "proxy"};
    case WebFilterLevel::custom: return filter.customCategories;
    }
    return {};
}

OrderedSet<std::string> blockedDomainsFor(const Policy& policy, const std::vector<std::string>& extra)
{
    const auto plan = detail::WebPlan::of(policy);
    OrderedSet<std::string> out;
    out.reserve(extra.size() + plan->fixedBlocked.size());
    std::string buf;
    for (const auto& x : extra) {
        const std::string_view normal = detail::normalView(x, buf);
        if (!normal.empty() && !plan->allowed.covers(normal)) out.insert(std::string(normal));
    }
    for (const auto& b : plan->fixedBlocked) out.insert(std::string(b.site));
    return out;
}

std::optional<std::vector<std::string>> allowOnlyDomainsFor(const Policy& policy)
{
    const WebFilter& web = policy.web;
    if (!web.enabled || !web.allowOnly) return std::nullopt;
    OrderedSet<std::string> set;
    for (const auto& a : web.allowList) set.insert(normalizeDomain(a));
    for (const auto& own : ownServiceDomains()) set.insert(own);
    set.erase(std::string());
    return set.sorted();
}

PolicyDomains::PolicyDomains(const Policy& policy)
{
    auto add = [this](std::string_view raw) {
        std::string n = normalizeDomain(raw);
        if (!n.empty()) m_names.insert(std::move(n));
    };
    for (const auto& k : policy.web.timedSites()) add(k);
    for (const auto& d : policy.web.blockList) add(d);
    for (const auto& d : policy.web.allowList) add(d);
    for (const auto* list : {&policy.apps.customApps, &knownApps()})
        for (const auto& app : *list)
            for (const auto& d : app.domains()) add(d);
    for (const auto& category : webCategories())
        for (const auto& d : category.domains) add(d);
}

std::string PolicyDomains::nameOf(std::string_view host) const
{
    std::string buf;
    std::string found;
    detail::anyTail(detail::normalView(host, buf), [&](std::string_view tail) {
        if (m_names.find(tail) == m_names.end()) return false;
        found = tail;
        return true;
    });
    return found;
}

}  // namespace wdn
