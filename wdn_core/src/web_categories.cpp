#include "wdn/web_categories.h"

#include "domain_index.h"
#include "wdn/known_apps.h"
#include "wdn/policy.h"
#include "wdn/web_sites.h"

#include <algorithm>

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
    OrderedSet<std::string> out;
    for (const auto& x : extra) out.insert(normalizeDomain(x));

    const WebFilter& web = policy.web;
    if (web.enabled) {
        const OrderedSet<std::string> cats = categoriesForLevel(web);
        for (const auto& cat : webCategories())
            if (cats.contains(cat.id))
                for (const auto& d : cat.domains) out.insert(d);

        // The block list, and the same entries as patterns for the apps' sites below.
        std::vector<std::string> blockList;
        blockList.reserve(web.blockList.size());
        for (const auto& b : web.blockList) blockList.push_back(normalizeDomain(b));
        for (const auto& b : blockList) out.insert(b);
        for (const auto& r : encryptedDnsResolvers()) out.insert(r);

        // Blocking one site of an app blocks all of them.
        detail::DomainIndex<bool> blocked;
        for (const auto& b : blockList) blocked.addView(b, true);
        auto addApp = [&](const KnownApp& app) {
            if (app.domains().empty() || !blocked.covers(app.domains().front())) return;
            for (const auto& d : app.domains()) out.insert(normalizeDomain(d));
        };
        if (!blocked.empty()) {
            for (const auto& app : policy.apps.customApps) addApp(app);
            for (const auto& app : knownApps()) addApp(app);
        }
    }

    detail::DomainIndex<bool> allowed;
    for (const auto& a : web.allowList) allowed.addView(a, true);
    for (const auto& own : ownServiceDomains()) allowed.addView(own, true);
    out.eraseIf([&](const std::string& e) { return e.empty() || allowed.covers(e); });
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

}  // namespace wdn
