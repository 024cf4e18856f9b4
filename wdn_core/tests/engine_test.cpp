#include "wdn/engine.h"
#include "wdn/i18n.h"
#include "wdn/known_apps.h"
#include "wdn/policy.h"
#include "wdn/time.h"
#include "wdn/device_records.h"
#include "wdn/web_categories.h"
#include "wdn/web_sites.h"

#include "test_tz.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace wdn;

namespace {

// The engine must give the same verdicts in any zone: one with daylight saving, one without.
const char* const kZones[] = {"Europe/Berlin", "Asia/Ho_Chi_Minh"};

QDateTime local(const char* text)
{
    auto t = parseIso(text);  // no zone designator: local wall-clock time
    EXPECT_TRUE(t.has_value()) << text;
    return t.value_or(QDateTime());
}

Policy policyFrom(std::string text)
{
    // "{own}" stands for the service's own domain, a build setting.
    for (size_t at; (at = text.find("{own}")) != std::string::npos;) text.replace(at, 5, ownServiceDomains()[0]);
    return Policy::fromJson(Json::parse(text));
}

UsageDay usageFrom(const char* text, const char* day = "2025-03-05")
{
    return UsageDay::fromJson(day, Json::parse(text));
}

std::vector<std::string> appDomains(const std::string& id)
{
    std::vector<std::string> out;
    for (const auto& d : findApp(id)->domains()) out.push_back(normalizeDomain(d));
    return out;
}

// Expected domain lists are written with tokens for the built-in data, so that the table
// shows the order of the groups: "@cat:<id>", "@dns", "@app:<id>"; "-<domain>" takes a domain
// out again; anything else is literal. Repeats keep their first place, as in the verdict.
std::vector<std::string> expand(const std::vector<std::string>& tokens)
{
    OrderedSet<std::string> out;
    for (const auto& s : tokens) {
        if (s.starts_with("@cat:")) {
            for (const auto& c : webCategories())
                if (c.id == s.substr(5)) out.insertAll(c.domains);
        } else if (s == "@dns") {
            out.insertAll(encryptedDnsResolvers());
        } else if (s.starts_with("@app:")) {
            out.insertAll(appDomains(s.substr(5)));
        } else if (s.starts_with("-")) {
            out.erase(s.substr(1));
        } else {
            out.insert(s);
        }
    }
    return out.items();
}

std::vector<std::string> ids(const std::vector<Schedule>& list)
{
    std::vector<std::string> out;
    for (const auto& s : list) out.push_back(s.id);
    return out;
}

std::vector<std::string> gamesOf(const std::vector<std::string>& customGames)
{
    std::vector<std::string> out = customGames;
    for (const auto& app : knownApps())
        if (app.isGame()) out.push_back(app.id());
    return out;
}

struct Scenario {
    const char* name;
    const char* policy;
    const char* usage;
    const char* now;
    const char* reason;        // "" = not locked
    const char* lockSchedule;  // schedule id, "" = none
    bool noInternet;
    bool noGames;
    std::optional<int64_t> remaining;
    std::vector<std::string> blockedApps;
    std::vector<std::string> blockedDomains;  // with the tokens of expand()
    std::vector<std::string> active;
    const char* describe;
};

// 2025-03-05 is a Wednesday (weekday 3).
const char* const kLockSchedules = R"({"schedules":[
    {"id":"hw","label":"Homework","days":[3],"start":"20:00","end":"23:00","action":"lock"},
    {"id":"bed","label":"Bedtime","days":[1,2,3,4,5,6,7],"start":"22:00","end":"07:00"},
    {"id":"off","label":"x","days":[3],"start":"20:00","end":"23:00","action":"noGames","enabled":false}]})";

const char* const kBedWednesday = R"({"schedules":[
    {"id":"bed","label":"Bedtime","days":[3],"start":"22:00","end":"07:00","action":"lock"}]})";

const char* const kTimedYoutube = R"({"web":{"enabled":true,"level":"strict","blockOtherBrowsers":false,
    "blockList":["youtube.com"],"siteLimits":{"YouTube.com":60}}})";

std::vector<Scenario> scenarios()
{
    const auto roblox = std::string("@app:roblox");
    return {
        {"no limit today", "{}", "{}", "2025-03-05T10:00:00", "", "", false, false, std::nullopt, {}, {}, {},
         "No time limit today."},
        {"bonus of today counts", R"({"dailyLimitMin":60,"bonusMin":30,"bonusDate":"2025-03-05"})",
         R"({"totalMin":70})", "2025-03-05T10:00:00", "", "", false, false, 20, {}, {}, {},
         "20 min of screen time left today."},
        {"bonus of yesterday does not", R"({"dailyLimitMin":60,"bonusMin":30,"bonusDate":"2025-03-04"})",
         R"({"totalMin":70})", "2025-03-05T10:00:00", "dailyLimit", "", false, false, 0, {}, {}, {},
         "Screen time for today is used up."},
        {"one minute left", R"({"dailyLimitMin":60})", R"({"totalMin":59})", "2025-03-05T10:00:00", "", "", false,
         false, 1, {}, {}, {}, "1 min of screen time left today."},
        {"limit reached exactly", R"({"dailyLimitMin":60})", R"({"totalMin":60})", "2025-03-05T10:00:00",
         "dailyLimit", "", false, false, 0, {}, {}, {}, "Screen time for today is used up."},
        {"weekly entry replaces the daily limit even when larger",
         R"({"dailyLimitMin":60,"weeklyLimitsMin":{"3":150,"4":10}})", R"({"totalMin":30})", "2025-03-05T10:00:00",
         "", "", false, false, 120, {}, {}, {}, "2 h of screen time left today."},
        {"weekly entry of another day leaves the daily limit", R"({"dailyLimitMin":100,"weeklyLimitsMin":{"4":10}})",
         R"({"totalMin":25})", "2025-03-05T10:00:00", "", "", false, false, 75, {}, {}, {},
         "1 h 15 min of screen time left today."},
        {"huge limit saturates instead of wrapping",
         R"({"dailyLimitMin":1e300,"bonusMin":1e300,"bonusDate":"2025-03-05"})", R"({"totalMin":-1e300})",
         "2025-03-05T10:00:00", "", "", false, false, INT64_MAX, {}, {}, {}, nullptr},
        {"parent lock", R"({"lockedNow":true,"dailyLimitMin":60})", R"({"totalMin":10})", "2025-03-05T10:00:00",
         "parent", "", false, false, 50, {}, {}, {}, "Your parents have locked this device."},
        {"parent lock until later", R"({"lockedUntil":"2025-03-05T12:00:00"})", "{}", "2025-03-05T11:59:59",
         "parent", "", false, false, std::nullopt, {}, {}, {}, "Your parents have locked this device."},
        {"parent lock ends at its moment", R"({"lockedUntil":"2025-03-05T12:00:00"})", "{}", "2025-03-05T12:00:00",
         "", "", false, false, std::nullopt, {}, {}, {}, "No time limit today."},
        {"parent unlock lifts every lock",
         R"({"lockedNow":true,"unlockUntil":"2025-03-05T23:30:00","dailyLimitMin":60,"schedules":[
             {"id":"bed","label":"Bedtime","days":[3],"start":"22:00","end":"07:00"}]})",
         R"({"totalMin":90})", "2025-03-05T22:30:00", "", "", false, false, 0, {}, {}, {"bed"},
         "0 min of screen time left today."},
        {"parent unlock has ended", R"({"lockedNow":true,"unlockUntil":"2025-03-05T22:00:00"})", "{}",
         "2025-03-05T22:00:00", "parent", "", false, false, std::nullopt, {}, {}, {},
         "Your parents have locked this device."},
        {"first lock schedule in policy order wins", kLockSchedules, "{}", "2025-03-05T22:30:00", "schedule", "hw",
         false, false, std::nullopt, {}, {}, {"hw", "bed"}, "It is \"Homework\" time (20:00 - 23:00)."},
        {"schedule lock comes before a used-up limit",
         R"({"dailyLimitMin":30,"schedules":[{"id":"s","label":"","days":[3],"start":"09:00","end":"11:00"}]})",
         R"({"totalMin":45})", "2025-03-05T10:00:00", "schedule", "s", false, false, 0, {}, {}, {"s"},
         "It is \"\" time (09:00 - 11:00)."},
        // A period past midnight belongs to the day it started on.
        {"night schedule on its own evening", kBedWednesday, "{}", "2025-03-05T22:30:00", "schedule", "bed", false,
         false, std::nullopt, {}, {}, {"bed"}, "It is \"Bedtime\" time (22:00 - 07:00)."},
        {"night schedule early next morning", kBedWednesday, "{}", "2025-03-06T06:59:59", "schedule", "bed", false,
         false, std::nullopt, {}, {}, {"bed"}, "It is \"Bedtime\" time (22:00 - 07:00)."},
        {"night schedule over at its end", kBedWednesday, "{}", "2025-03-06T07:00:00", "", "", false, false,
         std::nullopt, {}, {}, {}, "No time limit today."},
        {"night schedule not on the morning of its own day", kBedWednesday, "{}", "2025-03-05T06:00:00", "", "",
         false, false, std::nullopt, {}, {}, {}, "No time limit today."},
        {"night schedule from Sunday covers Monday morning",
         R"({"schedules":[{"id":"sun","label":"Bedtime","days":[7],"start":"21:00","end":"06:30"}]})", "{}",
         "2025-03-10T06:29:00", "schedule", "sun", false, false, std::nullopt, {}, {}, {"sun"},
         "It is \"Bedtime\" time (21:00 - 06:30)."},
        {"internet allowed until later beats a schedule",
         R"({"internetOkUntil":"2025-03-05T23:00:00","schedules":[
             {"id":"net","label":"Evening","days":[3],"start":"21:00","end":"22:00","action":"noInternet"}]})",
         "{}", "2025-03-05T21:30:00", "", "", false, false, std::nullopt, {}, {}, {"net"}, "No time limit today."},
        {"internet schedule", R"({"schedules":[
             {"id":"net","label":"Evening","days":[3],"start":"21:00","end":"22:00","action":"noInternet"}]})",
         "{}", "2025-03-05T21:30:00", "", "", true, false, std::nullopt, {}, {}, {"net"}, "No time limit today."},
        {"quick block without end cuts the internet", R"({"quickBlock":{"noInternet":true}})", "{}",
         "2025-03-05T10:00:00", "", "", true, false, std::nullopt, {}, {}, {}, "No time limit today."},
        {"quick block that ended", R"({"quickBlock":{"noInternet":true,"noGames":true,
             "until":"2025-03-05T10:00:00"}})", "{}", "2025-03-05T10:00:00", "", "", false, false, std::nullopt, {},
         {}, {}, "No time limit today."},
        {"no games blocks every game, custom ones first",
         R"({"quickBlock":{"noGames":true,"until":"2025-03-05T12:00:00"},"apps":{"customApps":[
             {"id":"mygame","name":"My game","domains":["HTTPS://www.MyGame.io/play"]},
             {"id":"notes","name":"Notes","isGame":false,"domains":["notes.example"]}]}})",
         "{}", "2025-03-05T11:00:00", "", "", false, true, std::nullopt, gamesOf({"mygame"}),
         {"mygame.io", roblox, "@app:steam"}, {}, "No time limit today."},
        {"games allowed until later beat a schedule",
         R"({"gamesOkUntil":"2025-03-05T12:00:00","schedules":[
             {"id":"ng","label":"School","days":[3],"start":"08:00","end":"12:00","action":"noGames"}]})",
         "{}", "2025-03-05T11:00:00", "", "", false, false, std::nullopt, {}, {}, {"ng"}, "No time limit today."},
        {"app limit is reached at exactly the limit", R"({"appLimits":{"zalo":30,"discord":30,"tiktok":5}})",
         R"({"apps":{"zalo":30,"discord":29}})", "2025-03-05T10:00:00", "", "", false, false, std::nullopt,
         {"zalo"}, {"@app:zalo"}, {}, "No time limit today."},
        {"app windows: none active blocks, an empty list does not",
         R"({"appWindows":{"tiktok":[{"days":[1],"start":"08:00","end":"09:00"}],"discord":[],
             "zalo":[{"days":[3],"start":"09:00","end":"11:00"}],"minecraft":[{"days":[1,2],"start":"00:00","end":"00:00"}]}})",
         "{}", "2025-03-05T10:00:00", "", "", false, false, std::nullopt, {"tiktok", "minecraft"}, {"@app:tiktok"},
         {}, "No time limit today."},
        {"blocked apps count only when the app filter is on", R"({"apps":{"enabled":false,"blockedApps":["discord"]}})",
         "{}", "2025-03-05T10:00:00", "", "", false, false, std::nullopt, {}, {}, {}, "No time limit today."},
        {"blocked apps in list order, unknown keys kept",
         R"({"apps":{"enabled":true,"blockedApps":["discord","no_such_app","roblox"]},"appLimits":{"discord":1}})",
         R"({"apps":{"discord":5}})", "2025-03-05T10:00:00", "", "", false, false, std::nullopt,
         {"discord", "no_such_app", "roblox"}, {"@app:discord", roblox}, {}, "No time limit today."},
        {"every step adds in order", R"({"apps":{"enabled":true,"blockedApps":["zalo"]},
             "quickBlock":{"noGames":true},"appLimits":{"tiktok":10},
             "appWindows":{"discord":[{"days":[6],"start":"10:00","end":"11:00"}]},
             "web":{"enabled":true,"level":"light","blockList":["facebook.com"]}})",
         R"({"apps":{"tiktok":10}})", "2025-03-05T10:00:00", "", "", false, true, std::nullopt,
         [] {
             auto v = std::vector<std::string>{"zalo"};
             for (const auto& g : gamesOf({})) v.push_back(g);
             for (const char* k : {"tiktok", "discord", "tor", "opera", "brave", "uc_browser", "vpn_apps", "facebook"})
                 v.push_back(k);
             return v;
         }(),
         {"@app:zalo", roblox, "@app:steam", "@app:tiktok", "@app:discord", "@app:tor", "@app:vpn_apps",
          "@app:facebook", "@cat:adult", "@cat:proxy", "@dns"},
         {}, "No time limit today."},
        {"light level blocks adult, proxy and the resolvers only",
         R"({"web":{"enabled":true,"level":"light","blockOtherBrowsers":false}})", "{}", "2025-03-05T10:00:00", "", "",
         false, false, std::nullopt, {}, {"@cat:adult", "@cat:proxy", "@dns"}, {}, "No time limit today."},
        {"other browsers are blocked while the filter is on",
         R"({"web":{"enabled":true}})", "{}", "2025-03-05T10:00:00", "", "", false, false, std::nullopt,
         {"tor", "opera", "brave", "uc_browser", "vpn_apps"},
         {"@app:tor", "@app:vpn_apps", "@cat:adult", "@cat:gambling", "@cat:online_games", "@cat:proxy", "@dns"}, {},
         "No time limit today."},
        {"allow-only blocks other browsers too",
         R"({"web":{"enabled":true,"level":"custom","customCategories":["video","nope"],"blockOtherBrowsers":false,
             "allowOnly":true}})", "{}", "2025-03-05T10:00:00", "", "", false, false, std::nullopt,
         {"tor", "opera", "brave", "uc_browser", "vpn_apps"}, {"@app:tor", "@app:vpn_apps", "@cat:video", "@dns"}, {},
         "No time limit today."},
        {"a block-listed address blocks its whole app",
         R"({"web":{"enabled":true,"level":"light","blockOtherBrowsers":false,
             "blockList":["  HTTPS://www.Roblox.com/games/123?x=1 "]}})", "{}", "2025-03-05T10:00:00", "", "", false,
         false, std::nullopt, {"roblox"}, {roblox, "@cat:adult", "@cat:proxy", "@dns"}, {}, "No time limit today."},
        {"allow list and own domain win over categories and the block list",
         R"({"web":{"enabled":true,"level":"strict","blockOtherBrowsers":false,
             "blockList":["m.youtube.com","evil.example","api.{own}","{own}"],"allowList":["YouTube.com."]}})", "{}",
         "2025-03-05T10:00:00", "", "", false, false, std::nullopt, {},
         {"@cat:adult", "@cat:gambling", "@cat:online_games", "@cat:social", "@cat:video", "-youtube.com",
          "@cat:proxy", "evil.example", "@dns"},
         {}, "No time limit today."},
        {"filter off: only the blocked apps' domains, minus allowed ones",
         R"({"apps":{"enabled":true,"blockedApps":["youtube","discord"]},
             "web":{"enabled":false,"allowList":["youtu.be","discord.gg"],"blockList":["evil.example"],
                    "siteLimits":{"discord.com":1}}})",
         "{}", "2025-03-05T10:00:00", "", "", false, false, std::nullopt, {"youtube", "discord"},
         {"@app:youtube", "@app:discord", "-youtu.be", "-discord.gg"},
         {}, "No time limit today."},
        // A timed site is governed by its time, not by the block list or its category.
        {"timed site with time left is let through with its app", kTimedYoutube,
         R"({"apps":{"youtube":20},"visits":{"m.youtube.com":[600,605],"www.youtube.com":[605,610]}})",
         "2025-03-05T10:00:00", "", "", false, false, std::nullopt, {},
         {"@cat:adult", "@cat:gambling", "@cat:online_games", "@cat:social", "@cat:video", "-youtube.com",
          "@cat:proxy", "@dns"},
         {}, "No time limit today."},
        {"timed site used up blocks the site, its app and the app's sites", kTimedYoutube,
         R"({"apps":{"youtube":60}})", "2025-03-05T10:00:00", "", "", false, false, std::nullopt, {"youtube"},
         {"@app:youtube", "@cat:adult", "@cat:gambling", "@cat:online_games", "@cat:social", "@cat:video",
          "@cat:proxy", "@dns"},
         {}, "No time limit today."},
        {"visit slots of subdomains count once each",
         R"({"web":{"enabled":true,"level":"light","blockOtherBrowsers":false,"siteLimits":{"example.org":15}}})",
         R"({"visits":{"example.org":[600,605],"a.example.org":[605,610],"notexample.org":[700]}})",
         "2025-03-05T10:00:00", "", "", false, false, std::nullopt, {},
         {"@cat:adult", "@cat:proxy", "@dns", "example.org"}, {}, "No time limit today."},
        {"site outside its windows is blocked with its app",
         R"({"web":{"enabled":true,"level":"light","blockOtherBrowsers":false,
             "siteWindows":{"Zalo.me":[{"days":[1,2,3,4,5],"start":"17:00","end":"19:00"}],
                            "chat.example.net":[{"days":[3],"start":"11:00","end":"12:00"}],
                            "ok.example.net":[{"days":[3],"start":"09:00","end":"11:00"}]}}})",
         "{}", "2025-03-05T10:00:00", "", "", false, false, std::nullopt, {"zalo"},
         {"@app:zalo", "@cat:adult", "@cat:proxy", "@dns", "chat.example.net"}, {}, "No time limit today."},
        {"timed site with time left lets a blocked app's sites through, the app stays blocked",
         R"({"apps":{"enabled":true,"blockedApps":["tiktok"]},"web":{"enabled":true,"level":"strict",
             "blockOtherBrowsers":false,"siteWindows":{"tiktok.com":[{"days":[3],"start":"09:00","end":"11:00"}]}}})",
         "{}", "2025-03-05T10:00:00", "", "", false, false, std::nullopt, {"tiktok"},
         {"@cat:adult", "@cat:gambling", "@cat:online_games", "@cat:social", "@cat:video", "@cat:proxy", "@dns",
          "-tiktok.com"},
         {}, "No time limit today."},
        {"timed sites are ignored while the filter is off",
         R"({"web":{"enabled":false,"siteWindows":{"zalo.me":[{"days":[1],"start":"17:00","end":"19:00"}]},
             "siteLimits":{"discord.com":0}}})",
         "{}", "2025-03-05T10:00:00", "", "", false, false, std::nullopt, {}, {}, {}, "No time limit today."},
        {"open window still obeys the site's limit",
         R"({"web":{"enabled":true,"level":"light","blockOtherBrowsers":false,
             "siteWindows":{"discord.com":[{"days":[3],"start":"09:00","end":"11:00"}],
                            "tiktok.com":[{"days":[3],"start":"09:00","end":"11:00"}]},
             "siteLimits":{"discord.com":30}}})",
         R"({"apps":{"discord":30}})", "2025-03-05T10:00:00", "", "", false, false, std::nullopt, {"discord"},
         {"@app:discord", "@cat:adult", "@cat:proxy", "@dns"}, {}, "No time limit today."},
    };
}

class EngineInZone : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override { setCoreLanguage("en"); }
};

TEST_P(EngineInZone, ScenarioTable)
{
    ScopedTimeZone zone(GetParam());
    for (const auto& c : scenarios()) {
        SCOPED_TRACE(c.name);
        const QDateTime now = local(c.now);
        const Evaluation ev = evaluate(policyFrom(c.policy), now, usageFrom(c.usage));
        EXPECT_EQ(ev.reason ? std::string(lockReasonName(*ev.reason)) : "", c.reason);
        EXPECT_EQ(ev.locked(), *c.reason != '\0');
        EXPECT_EQ(ev.lockSchedule ? ev.lockSchedule->id : "", c.lockSchedule);
        EXPECT_EQ(ev.noInternet, c.noInternet);
        EXPECT_EQ(ev.noGames, c.noGames);
        EXPECT_EQ(ev.remainingMin, c.remaining);
        EXPECT_EQ(ev.blockedApps.items(), c.blockedApps);
        EXPECT_EQ(ev.blockedDomains.items(), expand(c.blockedDomains));
        EXPECT_EQ(ids(ev.activeSchedules), c.active);
        if (c.describe) {
            EXPECT_EQ(ev.describe(), c.describe);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Zones, EngineInZone, ::testing::ValuesIn(kZones), [](const auto& info) {
    std::string name = info.param;
    for (char& ch : name)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
});

TEST(Engine, AppsListAndRelaxedVerdict)
{
    const Policy p = policyFrom(R"({"lockedNow":true,"dailyLimitMin":60,"apps":{"enabled":true,
        "blockedApps":["steam"],"customApps":[{"id":"steam","name":"My Steam","domains":[]}]},
        "quickBlock":{"noInternet":true,"noGames":true},
        "schedules":[{"id":"a","days":[1,2,3,4,5,6,7],"start":"00:00","end":"23:59","action":"noInternet"}]})");
    const Evaluation ev = evaluate(p, local("2025-03-05T10:00:00"), usageFrom(R"({"totalMin":15})"));
    ASSERT_EQ(ev.apps.size(), knownApps().size() + 1);
    EXPECT_EQ(ev.apps.front().storedName(), "My Steam");
    EXPECT_EQ(ev.apps.back().id(), knownApps().back().id());
    // The custom "steam" shadows the catalog one: it has no domains to block.
    EXPECT_FALSE(ev.blockedDomains.contains("steampowered.com"));

    const Evaluation r = ev.relaxed();
    EXPECT_FALSE(r.locked());
    EXPECT_FALSE(r.lockSchedule.has_value());
    EXPECT_FALSE(r.noInternet);
    EXPECT_FALSE(r.noGames);
    EXPECT_TRUE(r.blockedApps.empty());
    EXPECT_TRUE(r.blockedDomains.empty());
    EXPECT_TRUE(r.activeSchedules.empty());
    EXPECT_EQ(r.remainingMin, 45);
    EXPECT_EQ(r.apps, ev.apps);
}

// Evaluations one after another must each follow their own policy, down to the order of the
// site rules, whatever was evaluated before.
TEST(Engine, EachPolicyInTurnGivesItsOwnVerdict)
{
    auto policy = [](const char* limits, const char* blockList) {
        return policyFrom(std::string(R"({"web":{"enabled":true,"level":"light","siteLimits":)") + limits +
                          R"(,"blockList":)" + blockList + "}}");
    };
    const Policy ab = policy(R"({"a.com":0,"b.com":0})", R"(["x.com"])");
    const Policy ba = policy(R"({"b.com":0,"a.com":0})", R"(["x.com"])");
    const Policy other = policy(R"({"a.com":0,"b.com":0})", R"(["y.com"])");
    const QDateTime now = local("2025-03-05T10:00:00");
    const UsageDay usage = usageFrom("{}");
    auto tail = [](const Evaluation& ev) {
        const auto& d = ev.blockedDomains.items();
        return std::vector<std::string>(d.end() - 2, d.end());
    };
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(tail(evaluate(ab, now, usage)), (std::vector<std::string>{"a.com", "b.com"}));
        EXPECT_EQ(tail(evaluate(ba, now, usage)), (std::vector<std::string>{"b.com", "a.com"}));
        const Evaluation o = evaluate(other, now, usage);
        EXPECT_TRUE(o.blockedDomains.contains("y.com"));
        EXPECT_FALSE(o.blockedDomains.contains("x.com"));
    }
}

TEST(Engine, DescribeWithoutLockScheduleNamesABreak)
{
    setCoreLanguage("en");
    Evaluation ev;
    ev.reason = LockReason::schedule;
    EXPECT_TRUE(ev.describe().starts_with("It is \"break\" time"));
}

TEST(Engine, InternetBackAt)
{
    struct Case {
        const char* name;
        const char* policy;
        const char* now;
        const char* back;  // local wall clock, nullptr = absent
    } cases[] = {
        {"schedule end keeps the seconds of now",
         R"({"schedules":[{"id":"n","days":[3],"start":"21:00","end":"22:00","action":"noInternet"}]})",
         "2025-03-05T21:30:45", "2025-03-05T22:00:45"},
        {"night schedule ends next morning",
         R"({"schedules":[{"id":"n","days":[3],"start":"22:00","end":"07:00","action":"noInternet"}]})",
         "2025-03-05T23:00:00", "2025-03-06T07:00:00"},
        {"last minute of the schedule",
         R"({"schedules":[{"id":"n","days":[3],"start":"21:00","end":"22:00","action":"noInternet"}]})",
         "2025-03-05T21:59:30", "2025-03-05T22:00:30"},
        {"internet allowed until later plays no part",
         R"({"internetOkUntil":"2025-03-05T23:00:00",
             "schedules":[{"id":"n","days":[3],"start":"21:00","end":"22:00","action":"noInternet"}]})",
         "2025-03-05T21:30:00", "2025-03-05T22:00:00"},
        {"the latest of several schedules",
         R"({"schedules":[{"id":"a","days":[3],"start":"21:00","end":"22:00","action":"noInternet"},
             {"id":"b","days":[3],"start":"20:00","end":"23:15","action":"noInternet"},
             {"id":"c","days":[3],"start":"20:00","end":"23:45","action":"lock"},
             {"id":"d","days":[3],"start":"20:00","end":"23:50","action":"noInternet","enabled":false}]})",
         "2025-03-05T21:30:00", "2025-03-05T23:15:00"},
        {"quick block without end has no answer",
         R"({"quickBlock":{"noInternet":true},
             "schedules":[{"id":"n","days":[3],"start":"21:00","end":"22:00","action":"noInternet"}]})",
         "2025-03-05T21:30:00", nullptr},
        {"quick block until later than the schedule",
         R"({"quickBlock":{"noInternet":true,"until":"2025-03-05T23:30:00"},
             "schedules":[{"id":"n","days":[3],"start":"21:00","end":"22:00","action":"noInternet"}]})",
         "2025-03-05T21:30:00", "2025-03-05T23:30:00"},
        {"schedule later than the quick block",
         R"({"quickBlock":{"noInternet":true,"until":"2025-03-05T21:45:00"},
             "schedules":[{"id":"n","days":[3],"start":"21:00","end":"22:00","action":"noInternet"}]})",
         "2025-03-05T21:30:00", "2025-03-05T22:00:00"},
        {"a games-only quick block does not count",
         R"({"quickBlock":{"noGames":true}})", "2025-03-05T21:30:00", nullptr},
        {"nothing cuts the internet", "{}", "2025-03-05T21:30:00", nullptr},
        // The clocks in Berlin go forward at 02:00 that night: the answer is still 07:00 on the clock.
        {"night when the clocks change",
         R"({"schedules":[{"id":"n","days":[6],"start":"22:00","end":"07:00","action":"noInternet"}]})",
         "2025-03-29T23:00:45", "2025-03-30T07:00:45"},
        {"schedule ending inside the skipped hour",
         R"({"schedules":[{"id":"n","days":[6],"start":"22:00","end":"02:30","action":"noInternet"}]})",
         "2025-03-30T01:00:00", nullptr /* checked below */},
    };
    for (const char* zoneName : kZones) {
        ScopedTimeZone zone(zoneName);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(zoneName) + ": " + c.name);
            const QDateTime now = local(c.now);
            const auto back = internetBackAt(policyFrom(c.policy), now);
            if (std::string(c.name) == "schedule ending inside the skipped hour") {
                ASSERT_TRUE(back.has_value());
                // 02:30 does not exist in Berlin that day; the first minute after the gap does.
                const bool berlin = std::string(zoneName) == "Europe/Berlin";
                EXPECT_EQ(formatLocalIso(*back), berlin ? "2025-03-30T03:00:00.000" : "2025-03-30T02:30:00.000");
                continue;
            }
            if (!c.back) {
                EXPECT_FALSE(back.has_value());
                continue;
            }
            ASSERT_TRUE(back.has_value());
            EXPECT_EQ(*back, local(c.back));
        }
    }
    ScopedTimeZone berlin("Europe/Berlin");
    const auto back = internetBackAt(
        policyFrom(R"({"schedules":[{"id":"n","days":[6],"start":"22:00","end":"07:00","action":"noInternet"}]})"),
        local("2025-03-29T23:00:00"));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(local("2025-03-29T23:00:00").secsTo(*back), 7 * 3600);  // one hour of that night is skipped
}

TEST(Engine, InternetOffWhy)
{
    setCoreLanguage("en");
    struct Case { const char* policy; const char* text; } cases[] = {
        {R"({"schedules":[{"id":"a","label":"Bedtime","days":[3],"start":"21:00","end":"23:00","action":"lock"},
             {"id":"b","label":" \t ","days":[3],"start":"08:00","end":"23:00","action":"noInternet"},
             {"id":"c","label":"Later","days":[3],"start":"08:00","end":"23:00","action":"noInternet"}]})",
         "Reason: schedule \"08:00-23:00\""},
        {R"({"schedules":[{"id":"c","label":" Study ","days":[3],"start":"08:00","end":"23:00","action":"noInternet"}]})",
         "Reason: schedule \" Study \""},
        {R"({"schedules":[{"id":"c","label":"Off","days":[4],"start":"08:00","end":"23:00","action":"noInternet"}],
             "quickBlock":{"noInternet":true}})",
         "Reason: your parent turned it off"},
    };
    for (const auto& c : cases) EXPECT_EQ(internetOffWhy(policyFrom(c.policy), local("2025-03-05T21:30:00")), c.text);
}

TEST(Engine, PauseMinutes)
{
    struct Case {
        int64_t minutes;
        const char* now;
        int64_t berlin;
        int64_t hcm;
    } cases[] = {
        {-1, "2025-03-05T23:58:00", 5, 5},
        {-1, "2025-03-05T00:00:00", 1440, 1440},
        {-1, "2025-03-05T12:00:30", 719, 719},  // whole minutes
        {-1, "2025-03-30T00:00:00", 1380, 1440},  // Berlin skips an hour that day
        {-1, "2025-10-26T00:00:00", 1440, 1440},  // 1500 in Berlin, clamped
        {-1, "2025-10-26T12:00:00", 720, 720},
        {3, "2025-03-05T10:00:00", 5, 5},
        {2000, "2025-03-05T10:00:00", 1440, 1440},
        {90, "2025-03-05T10:00:00", 90, 90},
        {-7, "2025-03-05T10:00:00", 5, 5},
    };
    for (const char* zoneName : kZones) {
        ScopedTimeZone zone(zoneName);
        const bool berlin = std::string(zoneName) == "Europe/Berlin";
        for (const auto& c : cases)
            EXPECT_EQ(pauseMinutesFor(c.minutes, local(c.now)), berlin ? c.berlin : c.hcm) << zoneName << " " << c.now;
    }
}

TEST(Engine, SiteUsedMinAndAppForSite)
{
    const UsageDay u = usageFrom(R"({"apps":{"youtube":12},
        "visits":{"youtube.com":[600,605],"WWW.M.YouTube.com":[605,610,615],"notyoutube.com":[700],"ytimg.com":[5]}})");
    struct Case { const char* site; std::optional<std::string> app; int64_t min; } cases[] = {
        {"youtube.com", std::nullopt, 20},     // 600, 605, 610, 615
        {"m.youtube.com", std::nullopt, 15},
        {"youtube.com", "youtube", 20},
        {"m.youtube.com", "youtube", 15},
        {"other.org", "youtube", 12},          // the app's minutes when larger
        {"other.org", std::nullopt, 0},
        {"", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        const auto key = c.app ? std::optional<std::string_view>(*c.app) : std::nullopt;
        EXPECT_EQ(siteUsedMin(u, c.site, key), c.min) << c.site;
    }

    std::vector<KnownApp> apps{KnownApp::fromJson(Json::parse(R"({"id":"nodomains"})")),
                               KnownApp::fromJson(Json::parse(R"({"id":"mine","domains":["WWW.YouTube.com","x.org"]})"))};
    apps.insert(apps.end(), knownApps().begin(), knownApps().end());
    struct AppCase { const char* site; const char* id; } appCases[] = {
        {"youtube.com", "mine"}, {"com", "mine"}, {"x.org", nullptr},  // only the first domain counts
        {"steampowered.com", "steam"}, {"store.steampowered.com", nullptr}, {"", nullptr},
    };
    for (const auto& c : appCases) {
        const KnownApp* app = appForSite(c.site, apps);
        EXPECT_EQ(app ? app->id() : std::string(), c.id ? c.id : "") << c.site;
    }
}

}  // namespace
