// Cost of one policy evaluation for a heavy family policy: 50 schedules, 200 blocked apps,
// every web category, 500 site rules and a usage day with 300 visited domains.
// Goal: under 100 microseconds per evaluation of a policy evaluated before (the agent
// evaluates the same policy again and again).

#include "wdn/engine.h"
#include "wdn/known_apps.h"
#include "wdn/policy.h"
#include "wdn/device_records.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using wdn::Json;

// prefix + i, built by appending (GCC 12 warns falsely on "literal" + std::string at -O3).
std::string numbered(std::string prefix, int i)
{
    prefix += std::to_string(i);
    return prefix;
}

std::string site(int i) { return numbered(numbered("site", i) + ".example", i % 7) + ".com"; }

Json window(int i)
{
    return Json{{"days", Json::array({1 + i % 7, 1 + (i + 3) % 7})},
                {"start", (i % 2 ? "08:00" : "16:30")},
                {"end", (i % 2 ? "11:45" : "21:00")}};
}

Json heavyPolicy()
{
    Json customApps = Json::array();
    Json blocked = Json::array();
    for (int i = 0; i < 30; ++i) {
        const std::string id = numbered("custom", i);
        customApps.push_back(Json{{"id", id},
                                  {"name", numbered("Custom ", i)},
                                  {"isGame", i % 3 == 0},
                                  {"isUnfilteredBrowser", i % 17 == 0},
                                  {"macApps", Json::array({id + ".app"})},
                                  {"domains", Json::array({numbered("app", i) + ".example.net",
                                                           numbered("cdn.app", i) + ".example.net"})}});
        blocked.push_back(id);
    }
    for (const auto& app : wdn::knownApps()) blocked.push_back(app.id());
    // The rest: keys of apps the family blocked on its other devices, unknown here.
    for (int i = 0; blocked.size() < 200; ++i) blocked.push_back(numbered("com.example.app", i));

    Json schedules = Json::array();
    const char* actions[] = {"lock", "noInternet", "noGames"};
    for (int i = 0; i < 50; ++i) {
        const int start = (i * 97) % 1440, end = (start + 90 + i * 13) % 1440;
        auto hhmm = [](int m) {
            char buf[6];
            std::snprintf(buf, sizeof buf, "%02d:%02d", m / 60, m % 60);
            return std::string(buf);
        };
        schedules.push_back(Json{{"id", numbered("s", i)},
                                 {"label", numbered("Schedule ", i)},
                                 {"days", Json::array({1 + i % 7, 1 + (i + 2) % 7, 1 + (i + 4) % 7})},
                                 {"start", hhmm(start)},
                                 {"end", hhmm(end)},
                                 {"action", actions[i % 3]},
                                 {"enabled", i % 10 != 9}});
    }

    // 500 site rules: 300 blocked, 50 allowed, 100 with a daily time, 50 with allowed hours.
    Json blockList = Json::array(), allowList = Json::array(), siteLimits = Json::object(),
         siteWindows = Json::object();
    for (int i = 0; i < 300; ++i) {
        std::string entry = site(i);
        if (i % 10 == 0) entry.insert(0, "https://www.").append("/page");  // full addresses too
        blockList.push_back(entry);
    }
    blockList.push_back("roblox.com");
    for (int i = 300; i < 350; ++i) allowList.push_back(site(i));
    for (int i = 0; i < 100; ++i) siteLimits[site(350 + i)] = 30 + i % 60;
    siteLimits["youtube.com"] = 60;
    for (int i = 0; i < 50; ++i) siteWindows[site(450 + i)] = Json::array({window(i), window(i + 1)});

    Json appLimits = Json::object(), appWindows = Json::object();
    for (int i = 0; i < 40; ++i) appLimits[numbered(i < 20 ? "custom" : "com.example.app", i)] = 20 + i;
    for (int i = 40; i < 70; ++i) appWindows[numbered("com.example.app", i)] = Json::array({window(i)});

    return Json{{"dailyLimitMin", 120},
                {"bonusMin", 30},
                {"bonusDate", "2025-03-05"},
                {"apps", {{"enabled", true}, {"blockedApps", blocked}, {"customApps", customApps}}},
                {"web",
                 {{"enabled", true},
                  {"level", "custom"},
                  {"customCategories", Json::array({"adult", "gambling", "online_games", "social", "video", "proxy"})},
                  {"blockList", blockList},
                  {"allowList", allowList},
                  {"siteLimits", siteLimits},
                  {"siteWindows", siteWindows}}},
                {"appLimits", appLimits},
                {"appWindows", appWindows},
                {"schedules", schedules},
                {"weeklyLimitsMin", {{"6", 180}, {"7", 180}}},
                {"quickBlock", {{"noGames", true}}}};
}

Json heavyUsage()
{
    Json apps = Json::object(), visits = Json::object(), domains = Json::object();
    for (int i = 0; i < 30; ++i) apps[numbered("custom", i)] = i;
    apps["youtube"] = 45;
    for (int i = 0; i < 300; ++i) {
        // Visits on the timed sites, their subdomains and unrelated sites.
        const std::string d = i % 3 == 0 ? "www." + site(350 + i % 100) : i % 3 == 1 ? "m." + site(350 + i % 100) : site(1000 + i);
        Json slotList = Json::array();
        for (int s = 0; s < 1 + i % 12; ++s) slotList.push_back(((i * 5 + s * 35) % 1440) / 5 * 5);
        visits[d] = slotList;
        domains[d] = 1 + i % 9;
    }
    return Json{{"totalMin", 95}, {"apps", apps}, {"domains", domains}, {"visits", visits}};
}

void BM_EvaluateHeavyPolicy(benchmark::State& state)
{
    const wdn::Policy policy = wdn::Policy::fromJson(heavyPolicy());
    const wdn::UsageDay usage = wdn::UsageDay::fromJson("2025-03-05", heavyUsage());
    const QDateTime now(QDate(2025, 3, 5), QTime(17, 42, 10));
    size_t blocked = 0;
    for (auto _ : state) {
        wdn::Evaluation ev = wdn::evaluate(policy, now, usage);
        blocked = ev.blockedDomains.size() + ev.blockedApps.size();
        benchmark::DoNotOptimize(ev);
    }
    state.counters["blocked"] = static_cast<double>(blocked);
}
BENCHMARK(BM_EvaluateHeavyPolicy)->Unit(benchmark::kMicrosecond);

// The same when the policy differs from the one evaluated before (a new policy arrived), so
// nothing worked out for the previous one can be reused.
void BM_EvaluateHeavyPolicyAfterChange(benchmark::State& state)
{
    Json changed = heavyPolicy();
    changed["web"]["blockList"].push_back("one-more.example.com");
    const wdn::Policy policies[] = {wdn::Policy::fromJson(heavyPolicy()), wdn::Policy::fromJson(changed)};
    const wdn::UsageDay usage = wdn::UsageDay::fromJson("2025-03-05", heavyUsage());
    const QDateTime now(QDate(2025, 3, 5), QTime(17, 42, 10));
    size_t i = 0;
    for (auto _ : state) {
        wdn::Evaluation ev = wdn::evaluate(policies[i++ % 2], now, usage);
        benchmark::DoNotOptimize(ev);
    }
}
BENCHMARK(BM_EvaluateHeavyPolicyAfterChange)->Unit(benchmark::kMicrosecond);

}  // namespace
