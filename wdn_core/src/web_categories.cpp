#include "wdn/web_categories.h"

#include "domain_index.h"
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

OrderedSet<std::string> detail::blockedDomains(const Policy& policy, const std::vector<std::string_view>& extra,
                                               const BlockList* blockList,
                                               const std::vector<std::string_view>& alsoAllowed)
{
    const WebFilter& web = policy.web;

    // What is removed at the end is never added: empty entries and those under an allowed
    // domain, the service's own or one of alsoAllowed.
    detail::DomainIndex<bool> allowed;
    for (const auto& a : web.allowList) allowed.addView(a, true);
    for (const auto& own : ownServiceDomains()) allowed.addView(own, true);
    for (const auto& a : alsoAllowed) allowed.addView(a, true);

    OrderedSet<std::string> out;
    out.reserve(extra.size() + (web.enabled ? 64 + web.blockList.size() : 0));
    auto add = [&](std::string_view normal) {
        if (!normal.empty() && !allowed.covers(normal)) out.insert(std::string(normal));
    };
    auto addRaw = [&](std::string_view d) {
        if (detail::isNormalDomain(d)) add(d);
        else add(normalizeDomain(d));
    };
    for (const auto& x : extra) addRaw(x);

    if (web.enabled) {
        const OrderedSet<std::string> cats = categoriesForLevel(web);
        for (const auto& cat : webCategories())
            if (cats.contains(cat.id))
                for (const auto& d : cat.domains) add(d);

        // The block list, kept as patterns too for the apps' sites below.
        BlockList own;
        if (!blockList) {
            own.normalised.reserve(web.blockList.size());
            own.patterns.reserve(web.blockList.size());
            for (const auto& b : web.blockList) {
                if (detail::isNormalDomain(b)) {
                    own.normalised.push_back(b);
                } else {
                    own.changed.push_back(normalizeDomain(b));
                    own.normalised.push_back(own.changed.back());
                }
                own.patterns.addView(own.normalised.back(), true);
            }
            blockList = &own;
        }
        for (const auto& b : blockList->normalised) add(b);
        for (const auto& r : encryptedDnsResolvers()) add(r);

        // Blocking one site of an app blocks all of them.
        auto addApp = [&](const KnownApp& app) {
            if (app.domains().empty() || !blockList->patterns.covers(app.domains().front())) return;
            for (const auto& d : app.domains()) addRaw(d);
        };
        if (!blockList->patterns.empty()) {
            for (const auto& app : policy.apps.customApps) addApp(app);
            for (const auto& app : knownApps()) addApp(app);
        }
    }
    return out;
}

OrderedSet<std::string> blockedDomainsFor(const Policy& policy, const std::vector<std::string>& extra)
{
    return detail::blockedDomains(policy, std::vector<std::string_view>(extra.begin(), extra.end()));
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
