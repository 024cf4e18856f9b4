#include "wdn/known_apps.h"
#include "wdn/policy.h"
#include "wdn/web_categories.h"
#include "wdn/web_sites.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace wdn;

namespace {

Policy policyFrom(std::string text)
{
    for (size_t at; (at = text.find("{own}")) != std::string::npos;) text.replace(at, 5, ownServiceDomains()[0]);
    return Policy::fromJson(Json::parse(text));
}

// The parts joined in order; a repeat keeps its first place, as in an ordered set.
std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts)
{
    OrderedSet<std::string> out;
    for (const auto& p : parts) out.insertAll(p);
    return out.items();
}

const std::vector<std::string>& category(const std::string& id)
{
    for (const auto& c : webCategories())
        if (c.id == id) return c.domains;
    static const std::vector<std::string> none;
    return none;
}

}  // namespace

TEST(WebCategories, BuiltInData)
{
    struct Expect { const char* id; size_t count; } expected[] = {
        {"adult", 9}, {"gambling", 9}, {"online_games", 10}, {"social", 8}, {"video", 5}, {"proxy", 6},
    };
    ASSERT_EQ(webCategories().size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const auto& c = webCategories()[i];
        EXPECT_EQ(c.id, expected[i].id);
        EXPECT_EQ(c.domains.size(), expected[i].count) << c.id;
        EXPECT_FALSE(c.label.empty());
        for (const auto& d : c.domains) EXPECT_EQ(normalizeDomain(d), d) << c.id;
    }
    EXPECT_EQ(encryptedDnsResolvers().size(), 12u);
    for (const auto& d : encryptedDnsResolvers()) EXPECT_EQ(normalizeDomain(d), d);
    EXPECT_EQ(ownServiceDomains(), std::vector<std::string>{WDN_PINNED_DOMAIN});
}

TEST(WebCategories, CategoriesForLevel)
{
    struct Case { const char* level; std::vector<std::string> ids; } cases[] = {
        {"light", {"adult", "proxy"}},
        {"moderate", {"adult", "gambling", "online_games", "proxy"}},
        {"strict", {"adult", "gambling", "online_games", "social", "video", "proxy"}},
        {"custom", {"video", "nope", "adult"}},  // the filter's own list, as it is
        {"unknown", {"adult", "gambling", "online_games", "proxy"}},
    };
    for (const auto& c : cases) {
        const auto web = WebFilter::fromJson(
            Json{{"level", c.level}, {"customCategories", {"video", "nope", "adult", "video"}}});
        EXPECT_EQ(categoriesForLevel(web).items(), c.ids) << c.level;
    }
}

TEST(WebCategories, BlockedDomainsFor)
{
    const auto& dns = encryptedDnsResolvers();
    const auto& roblox = findApp("roblox")->domains();
    const std::string own = ownServiceDomains()[0];
    struct Case {
        const char* name;
        const char* policy;
        std::vector<std::string> extra;
        std::vector<std::string> expected;
    } cases[] = {
        {"light level alone", R"({"web":{"enabled":true,"level":"light"}})", {},
         concat({category("adult"), category("proxy"), dns})},
        {"extras first, normalised, empty ones dropped", R"({"web":{"enabled":true,"level":"light"}})",
         {" HTTP://WWW.Extra.ORG/x ", "", "www.", "pornhub.com"},
         concat({{"extra.org", "pornhub.com"}, category("adult"), category("proxy"), dns})},
        {"a full address of roblox blocks all its sites",
         R"({"web":{"enabled":true,"level":"light","blockList":["https://www.roblox.com/games/1"]}})", {},
         concat({category("adult"), category("proxy"), {"roblox.com"}, dns, roblox})},
        {"a subdomain of an app's first site does not block the app",
         R"({"web":{"enabled":true,"level":"light","blockList":["web.roblox.com"]}})", {},
         concat({category("adult"), category("proxy"), {"web.roblox.com"}, dns})},
        {"custom apps are checked before the catalog",
         R"({"apps":{"customApps":[{"id":"mine","domains":["Shop.Example.com","cdn.example.net"]}]},
             "web":{"enabled":true,"level":"custom","blockList":["example.com"]}})", {},
         concat({{"example.com"}, dns, {"shop.example.com", "cdn.example.net"}})},
        {"allow list removes a domain and its subdomains from every source",
         R"({"web":{"enabled":true,"level":"light","blockList":["a.pornhub.com","b.org"],
             "allowList":["PornHub.com","", "x.extra.org"]}})", {"pornhub.com", "extra.org", "y.x.extra.org"},
         concat({{"extra.org"}, {category("adult").begin() + 1, category("adult").end()}, category("proxy"), {"b.org"},
                 dns})},
        {"own domain is never blocked",
         R"({"apps":{"customApps":[{"id":"self","domains":["{own}"]}]},
             "web":{"enabled":true,"level":"custom","blockList":["{own}","API.{own}","not{own}"]}})", {"m.{own}"},
         concat({{"not" + own}, dns})},
        {"filter off: only the extras",
         R"({"web":{"enabled":false,"level":"strict","blockList":["b.org"],"allowList":["c.org"]}})",
         {"A.org", "c.org", "d.c.org", "{own}"}, {"a.org"}},
    };
    for (auto& c : cases) {
        for (auto& e : c.extra)
            if (auto at = e.find("{own}"); at != std::string::npos) e.replace(at, 5, own);
        EXPECT_EQ(blockedDomainsFor(policyFrom(c.policy), c.extra).items(), c.expected) << c.name;
    }
}

TEST(WebCategories, AllowOnlyDomainsFor)
{
    const std::string own = ownServiceDomains()[0];
    auto sorted = [](std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    struct Case { const char* policy; std::optional<std::vector<std::string>> expected; } cases[] = {
        {R"({"web":{"enabled":true,"allowOnly":true,"allowList":["Wiki.ORG","https://www.khanacademy.org/math",
             "", "www.", "wiki.org"]}})",
         sorted({"khanacademy.org", "wiki.org", own})},
        {R"({"web":{"enabled":true,"allowOnly":true}})", std::vector<std::string>{own}},
        {R"({"web":{"enabled":true,"allowOnly":false,"allowList":["wiki.org"]}})", std::nullopt},
        {R"({"web":{"enabled":false,"allowOnly":true,"allowList":["wiki.org"]}})", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(allowOnlyDomainsFor(policyFrom(c.policy)), c.expected) << c.policy;
}
