#include "wdn/policy.h"
#include "wdn/time.h"

#include "test_tz.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

using namespace wdn;

namespace {

Policy read(const char* text) { return Policy::fromJson(Json::parse(text)); }

QDateTime at(const char* iso) { return *parseIso(iso); }

// A policy in its written form: every key present, in the order the writer puts them.
const char* kFullPolicy = R"({"dailyLimitMin":120,"bonusMin":30,"bonusDate":"2025-03-05","lockedNow":false,)"
    R"("lockedUntil":"2025-03-05T10:00:00.000Z","unlockUntil":"2025-03-05T11:00:00.250Z",)"
    R"("apps":{"enabled":true,"blockedApps":["1","roblox","zoom"],"customApps":[{"id":"homework","name":"Homework",)"
    R"("isGame":false,"isUnfilteredBrowser":false,"windowsProcesses":["hw.exe"],"androidPackages":[],)"
    R"("macApps":["Homework.app"],"domains":["homework.example"]}]},)"
    R"("web":{"enabled":true,"level":"custom","customCategories":["adult","social"],"blockList":["bad.example"],)"
    R"("allowList":["good.example"],"forceSafeSearch":false,"blockOtherBrowsers":false,"siteLimits":{"youtube.com":30,)"
    R"("a.example":5},"siteWindows":{"tiktok.com":[{"days":[6,7],"start":"09:00","end":"10:00"}]},"allowOnly":true,)"
    R"("youtubeStrict":true,"blockShorts":true,"blockFbVideo":true,"blockZaloMedia":true,"youtubeChannels":["UC1","UC2"],)"
    R"("youtubeChannelsAllowOnly":true},)"
    R"("appLimits":{"minecraft":60,"discord":0},"appWindows":{"roblox":[{"days":[1,2],"start":"22:00","end":"07:00"},)"
    R"({"days":[],"start":"00:00","end":"00:00"}]},)"
    R"("schedules":[{"id":"s1","label":"Bedtime","days":[1,2,3,4,5],"start":"21:30","end":"06:45","action":"lock",)"
    R"("enabled":true},{"id":"s2","label":"","days":[7],"start":"08:00","end":"12:00","action":"noInternet",)"
    R"("enabled":false},{"id":"s3","label":"Study","days":[],"start":"15:00","end":"17:00","action":"noGames",)"
    R"("enabled":true}],)"
    R"("screenshots":{"enabled":true,"intervalSec":600,"retentionDays":3},"weeklyLimitsMin":{"6":180,"7":240},)"
    R"("pcPassword":{"salt":"c2FsdA==","hash":"aGFzaA==","iterations":1000},"language":"en",)"
    R"("location":{"enabled":false},"notify":{"powerOn":true,"powerOff":false},"ios":{"z":[1,2.5],"a":null},)"
    R"("pauseEnd":"2025-03-05T12:00:00.000Z","quickBlock":{"noInternet":true,"noGames":false,)"
    R"("until":"2025-03-05T13:00:00.000Z"},"internetOkUntil":"2025-03-05T14:00:00.000Z",)"
    R"("gamesOkUntil":"2025-03-05T15:00:00.000Z","install":{"block":true,"since":"2025-03-01T00:00:00.000Z",)"
    R"("allowFrom":"2025-03-02T00:00:00.000Z","allowUntil":"2025-03-03T00:00:00.000Z","allowApps":["figma","zoom"]}})";

}  // namespace

TEST(PolicyJson, WrittenFormRoundTripsInExactKeyOrder)
{
    const Policy p = read(kFullPolicy);
    EXPECT_EQ(json::dump(p.toJson()), kFullPolicy);
    EXPECT_EQ(Policy::fromJson(p.toJson()), p);

    EXPECT_EQ(p.dailyLimitMin, 120);
    EXPECT_EQ(p.unlockUntil->toMSecsSinceEpoch() % 1000, 250);
    EXPECT_EQ(p.apps.customApps.at(0).macApps(), std::vector<std::string>{"Homework.app"});
    EXPECT_EQ(p.web.timedSites().items(), (std::vector<std::string>{"youtube.com", "a.example", "tiktok.com"}));
    EXPECT_EQ(p.appWindows.find("roblox")->size(), 2u);
    EXPECT_EQ(p.schedules.at(2).action, ScheduleAction::noGames);
    EXPECT_EQ(p.weeklyLimitsMin.valueOr(7, 0), 240);
    EXPECT_EQ(p.pcPassword->iterations, 1000);
    EXPECT_EQ(p.ios->dump(), R"({"z":[1,2.5],"a":null})");
    EXPECT_TRUE(p.quickBlock && p.quickBlock->noInternet);
    EXPECT_FALSE(p.locationEnabled);
    EXPECT_TRUE(p.notifyPowerOn);
}

TEST(PolicyJson, BackendFormIsNormalisedOnWriting)
{
    // Sets arrive unsorted, numbers with fractions, times in other zones and as H:MM.
    const Policy p = read(R"({"install":{"block":false,"allowApps":["zoom","",7,null,"figma"]},
        "schedules":[{"days":[5,1,3,1],"start":"7:05","end":"8:00","action":3}],
        "apps":{"blockedApps":["zoom",1,"zoom"]},"web":{"customCategories":["video","adult"]},
        "dailyLimitMin":59.9,"lockedUntil":"2025-03-05T17:00:00+07:00","pauseEnd":"garbage",
        "weeklyLimitsMin":{"01":5,"1":7,"x":30,"0":10}})");
    const Json w = p.toJson();
    EXPECT_EQ(w["dailyLimitMin"], 59);
    EXPECT_EQ(w["lockedUntil"], "2025-03-05T10:00:00.000Z");
    EXPECT_FALSE(w.contains("pauseEnd"));
    EXPECT_EQ(json::dump(w["schedules"][0]),
              R"({"id":"","label":"","days":[1,3,5],"start":"07:05","end":"08:00","action":"lock","enabled":true})");
    EXPECT_EQ(json::dump(w["apps"]["blockedApps"]), R"(["1","zoom"])");
    EXPECT_EQ(json::dump(w["web"]["customCategories"]), R"(["adult","video"])");
    EXPECT_EQ(json::dump(w["install"]), R"({"block":false,"allowApps":["figma","zoom"]})");
    EXPECT_EQ(json::dump(w["weeklyLimitsMin"]), R"({"1":7})");
    // Sets keep the order in which members came.
    EXPECT_EQ(p.schedules[0].days.items(), (std::vector<int64_t>{5, 1, 3}));
    EXPECT_EQ(p.install.allowApps.items(), (std::vector<std::string>{"zoom", "figma"}));
    EXPECT_EQ(Policy::fromJson(w), p);
}

TEST(PolicyJson, MissingAndNullGiveTheDefaultPolicy)
{
    const char* defaults =
        R"({"dailyLimitMin":null,"bonusMin":0,"bonusDate":null,"lockedNow":false,)"
        R"("apps":{"enabled":false,"blockedApps":[],"customApps":[]},)"
        R"("web":{"enabled":false,"level":"moderate","customCategories":[],"blockList":[],"allowList":[],)"
        R"("forceSafeSearch":true,"blockOtherBrowsers":true},"appLimits":{},"schedules":[],)"
        R"("screenshots":{"enabled":false,"intervalSec":300,"retentionDays":7},"weeklyLimitsMin":{},)"
        R"("pcPassword":null,"location":{"enabled":true},"notify":{"powerOn":false,"powerOff":false},)"
        R"("install":{"block":false}})";
    for (const char* in : {"null", "{}", defaults,
                           R"({"apps":"x","web":[],"screenshots":1,"location":5,"notify":null,"install":"y",
                               "pcPassword":"secret","quickBlock":true,"ios":[1],"unknown":{"a":1}})"}) {
        const Policy p = read(in);
        EXPECT_EQ(p, Policy{}) << in;
        EXPECT_EQ(json::dump(p.toJson()), defaults) << in;
    }
}

TEST(PolicyJson, ReadingRules)
{
    struct Case {
        const char* in;
        std::function<bool(const Policy&)> check;
    } cases[] = {
        {R"({"screenshots":{"retentionDays":0,"intervalSec":-5}})",
         [](const Policy& p) { return p.screenshots.retentionDays == 1 && p.screenshots.intervalSec == -5; }},
        {R"({"screenshots":{"retentionDays":30}})", [](const Policy& p) { return p.screenshots.retentionDays == 7; }},
        {R"({"web":{"level":"extreme"}})", [](const Policy& p) { return p.web.level == WebFilterLevel::moderate; }},
        {R"({"web":{"level":"strict"}})", [](const Policy& p) { return p.web.level == WebFilterLevel::strict; }},
        {R"({"schedules":[{"action":"noGames"}]})",
         [](const Policy& p) { return p.schedules[0].action == ScheduleAction::noGames; }},
        {R"({"apps":{"blockedApps":"zoom"}})", [](const Policy& p) { return p.apps.blockedApps.empty(); }},
        {R"({"quickBlock":{"noInternet":false,"noGames":false,"until":"2030-01-01T00:00:00Z"}})",
         [](const Policy& p) { return !p.quickBlock; }},
        {R"({"quickBlock":{"noGames":true,"until":"nonsense"}})",
         [](const Policy& p) { return p.quickBlock && p.quickBlock->noGames && !p.quickBlock->until; }},
        {R"({"pcPassword":{"salt":"a","hash":"b"}})",
         [](const Policy& p) { return p.pcPassword && p.pcPassword->iterations == 60000; }},
        {R"({"pcPassword":{"salt":"a","hash":"b","iterations":1.9}})",
         [](const Policy& p) { return p.pcPassword->iterations == 1; }},
        {R"({"pcPassword":{"salt":"a","hash":"b","iterations":1e300}})",
         [](const Policy& p) { return p.pcPassword->iterations == std::numeric_limits<int64_t>::max(); }},
        {R"({"appWindows":{"a":[{"days":[0,1,8,7]}]},"schedules":[{"days":[0,9]}]})",
         [](const Policy& p) {
             return p.appWindows.find("a")->at(0).days.items() == std::vector<int64_t>{1, 7} &&
                    p.schedules[0].days.items() == std::vector<int64_t>{0, 9};
         }},
        {R"({"appWindows":{"a":"x","b":[1,"y"],"c":[{"days":[1]},2],"d":[]}})",
         [](const Policy& p) { return p.appWindows.size() == 1 && p.appWindows.find("c")->size() == 1; }},
        {R"({"appWindows":"x","web":{"siteWindows":5,"siteLimits":[1]}})",
         [](const Policy& p) { return p.appWindows.empty() && p.web.siteWindows.empty() && p.web.siteLimits.empty(); }},
        {R"({"web":{"blockList":"x","allowList":[1,true,null],"youtubeChannels":{}}})",
         [](const Policy& p) {
             return p.web.blockList.empty() && p.web.allowList == std::vector<std::string>{"1", "true", "null"} &&
                    p.web.youtubeChannels.empty();
         }},
        {R"({"language":"vi","bonusDate":null,"dailyLimitMin":null})",
         [](const Policy& p) { return p.language == "vi" && !p.bonusDate && !p.dailyLimitMin; }},
        {R"({"lockedUntil":"2025-03-05","unlockUntil":"bad"})",
         [](const Policy& p) { return p.lockedUntil == at("2025-03-05T00:00:00") && !p.unlockUntil; }},
    };
    for (const auto& c : cases) {
        Policy p;
        ASSERT_NO_THROW(p = read(c.in)) << c.in;
        EXPECT_TRUE(c.check(p)) << c.in;
    }
}

TEST(PolicyJson, WrongKindsFailTheWholeRead)
{
    for (const char* bad : {
             R"([])", R"("policy")", R"({"dailyLimitMin":"60"})", R"({"bonusMin":true})", R"({"lockedNow":1})",
             R"({"bonusDate":5})", R"({"language":["vi"]})", R"({"lockedUntil":123})", R"({"pauseEnd":false})",
             R"({"schedules":{}})", R"({"schedules":[{},1]})", R"({"schedules":[{"days":[1,"2"]}]})",
             R"({"schedules":[{"days":3}]})", R"({"schedules":[{"start":700}]})", R"({"schedules":[{"enabled":"no"}]})",
             R"({"appLimits":{"x":null}})", R"({"web":{"siteLimits":{"a":"5"}}})", R"({"weeklyLimitsMin":{"1":"60"}})",
             R"({"pcPassword":{}})", R"({"pcPassword":{"salt":"a"}})", R"({"pcPassword":{"salt":1,"hash":"x"}})",
             R"({"pcPassword":{"salt":"a","hash":"b","iterations":"9"}})", R"({"install":{"allowApps":"zoom"}})",
             R"({"install":{"since":1}})", R"({"apps":{"customApps":[1]}})", R"({"apps":{"customApps":{}}})",
             R"({"apps":{"customApps":[{"id":1}]}})", R"({"location":{"enabled":"yes"}})",
             R"({"notify":{"powerOff":0}})", R"({"appWindows":{"a":[{"days":["1"]}]}})",
             R"({"web":{"siteWindows":{"a":[{"end":"25:00"}]}}})", R"({"quickBlock":{"noGames":"yes"}})",
             R"({"screenshots":{"intervalSec":"300"}})", R"({"web":{"enabled":"true"}})"})
        EXPECT_THROW(read(bad), ReadError) << bad;
}

TEST(TimeOfDay, ParseFormatAndOrder)
{
    struct Case {
        const char* in;
        int minute;  // -1 = format error
    } cases[] = {
        {"07:05", 425}, {"7:05", 425}, {"0:0", 0}, {"23:59", 1439}, {"00:00", 0}, {"24:00", -1}, {"7:60", -1},
        {"07-00", -1},  {"", -1},      {"07:05:00", -1}, {":", -1}, {"a:b", -1}, {"-1:00", -1}, {"12:", -1},
    };
    for (const auto& c : cases) {
        if (c.minute >= 0) {
            EXPECT_EQ(TimeOfDayMin::parse(c.in).minute, c.minute) << c.in;
            continue;
        }
        try {
            TimeOfDayMin::parse(c.in);
            ADD_FAILURE() << "accepted " << c.in;
        } catch (const FormatError& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Giờ không hợp lệ: ") + c.in);
        }
    }
    EXPECT_EQ(TimeOfDayMin{425}.toString(), "07:05");
    EXPECT_EQ(TimeOfDayMin{1439}.toString(), "23:59");
    EXPECT_LT(TimeOfDayMin{5}, TimeOfDayMin{6});
    EXPECT_EQ(TimeOfDayMin::of(QDateTime(QDate(2025, 3, 5), QTime(21, 30, 59))).minute, 1290);

    // The whole policy read fails with the same message.
    try {
        read(R"({"schedules":[{"start":"24:00"}]})");
        ADD_FAILURE();
    } catch (const FormatError& e) {
        EXPECT_STREQ(e.what(), "Giờ không hợp lệ: 24:00");
    }
}

TEST(PolicyTime, ZonelessTimesInsideTheSpringGapStillCount)
{
    ScopedTimeZone tz("Europe/Berlin");
    // 02:30 does not exist on 2025-03-30 in Berlin: the lock and the quick block last until 03:00.
    const Policy p = read(R"({"lockedUntil":"2025-03-30T02:30:00",
                              "quickBlock":{"noInternet":true,"until":"2025-03-30T02:30:00"}})");
    ASSERT_TRUE(p.lockedUntil && p.quickBlock && p.quickBlock->until);
    const QDateTime before(QDate(2025, 3, 30), QTime(1, 59));
    const QDateTime after(QDate(2025, 3, 30), QTime(3, 0));
    EXPECT_TRUE(p.parentLockAt(before));
    EXPECT_FALSE(p.parentLockAt(after));
    EXPECT_TRUE(p.quickBlock->activeAt(before));
    EXPECT_FALSE(p.quickBlock->activeAt(after));
}

TEST(PolicyTime, SchedulesAndWindowsCoverLocalWallClock)
{
    ScopedTimeZone tz("Europe/Berlin");
    // 2025-03-03 is a Monday; 2025-03-02 a Sunday.
    auto local = [](int day, int h, int m, int s = 0) { return QDateTime(QDate(2025, 3, day), QTime(h, m, s)); };
    auto sched = [](std::vector<int64_t> days, int s, int e, bool enabled = true) {
        Schedule x;
        x.days = DaySet(days.begin(), days.end());
        x.start = {s};
        x.end = {e};
        x.enabled = enabled;
        return x;
    };
    struct Case {
        const char* what;
        Schedule s;
        QDateTime now;
        bool active;
    } cases[] = {
        {"overnight, evening of listed day", sched({1}, 1320, 420), local(3, 22, 30), true},
        {"overnight, next morning", sched({1}, 1320, 420), local(4, 6, 59, 59), true},
        {"overnight, end is exclusive", sched({1}, 1320, 420), local(4, 7, 0), false},
        {"overnight, morning of listed day", sched({1}, 1320, 420), local(3, 6, 0), false},
        {"overnight, morning after Sunday", sched({1, 7}, 1320, 420), local(3, 6, 0), true},
        {"overnight, before start", sched({1}, 1320, 420), local(3, 21, 59), false},
        {"daytime, start inclusive", sched({7}, 480, 720), local(2, 8, 0), true},
        {"daytime, end exclusive", sched({7}, 480, 720), local(2, 12, 0), false},
        {"daytime, other day", sched({7}, 480, 720), local(3, 9, 0), false},
        {"equal start and end", sched({1, 2, 3, 4, 5, 6, 7}, 600, 600), local(3, 10, 0), false},
        {"disabled", sched({1}, 0, 1439, false), local(3, 10, 0), false},
        // Autumn change: 02:30 happens twice on Sunday 26 October; both are inside 02:00-03:00.
        {"repeated hour, summer time", sched({7}, 120, 180), at("2025-10-26T00:30:00Z").toLocalTime(), true},
        {"repeated hour, winter time", sched({7}, 120, 180), at("2025-10-26T01:30:00Z").toLocalTime(), true},
        // Spring change: 02:00-03:00 does not exist on Sunday 30 March.
        {"skipped hour, before", sched({7}, 120, 180), at("2025-03-30T00:59:00Z").toLocalTime(), false},
        {"skipped hour, after", sched({7}, 120, 180), at("2025-03-30T01:00:00Z").toLocalTime(), false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.s.isActiveAt(c.now), c.active) << c.what;

    AppWindow whole;
    whole.days = {1};
    whole.start = whole.end = {600};
    EXPECT_TRUE(whole.isActiveAt(local(3, 0, 0)));
    EXPECT_TRUE(whole.isActiveAt(local(3, 23, 59)));
    EXPECT_FALSE(whole.isActiveAt(local(4, 0, 0)));
    AppWindow night;
    night.days = {1};
    night.start = {1320};
    night.end = {420};
    EXPECT_TRUE(night.isActiveAt(local(4, 6, 0)));
    EXPECT_FALSE(night.isActiveAt(local(3, 6, 0)));

    // Equal windows hash alike whatever the order of their days.
    AppWindow a = AppWindow::fromJson(Json::parse(R"({"days":[1,2],"start":"08:00"})"));
    AppWindow b = AppWindow::fromJson(Json::parse(R"({"days":[2,1],"start":"08:00","end":"00:00"})"));
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<AppWindow>{}(a), std::hash<AppWindow>{}(b));
}

TEST(PolicyTime, LocksLimitsAndAppWindows)
{
    ScopedTimeZone tz("Asia/Ho_Chi_Minh");
    const QDateTime now = QDateTime(QDate(2025, 3, 8), QTime(10, 0));  // Saturday
    const QDateTime later = now.addSecs(60), earlier = now.addSecs(-60);
    Policy p;
    EXPECT_EQ(p.limitFor(now), std::nullopt);
    p.dailyLimitMin = 60;
    EXPECT_EQ(p.limitFor(now), 60);
    p.weeklyLimitsMin.set(6, 180);
    p.weeklyLimitsMin.set(1, 10);
    EXPECT_EQ(p.limitFor(now), 180);
    EXPECT_EQ(p.limitFor(now.addDays(1)), 60);
    EXPECT_EQ(p.limitFor(now.addDays(2)), 10);

    struct LockCase {
        bool lockedNow;
        std::optional<QDateTime> lockedUntil, unlockUntil;
        bool unlocked, parentLock;
    } locks[] = {
        {false, {}, {}, false, false},          {true, {}, {}, false, true},
        {true, {}, later, true, false},         {true, {}, now, false, true},  // equal instants are not before
        {false, later, {}, false, true},        {false, now, {}, false, false},
        {false, later, earlier, false, true},
    };
    for (const auto& c : locks) {
        Policy q;
        q.lockedNow = c.lockedNow;
        q.lockedUntil = c.lockedUntil;
        q.unlockUntil = c.unlockUntil;
        EXPECT_EQ(q.unlockedAt(now), c.unlocked);
        EXPECT_EQ(q.parentLockAt(now), c.parentLock);
    }

    const Policy w = read(R"({"appWindows":{"roblox":[{"days":[6],"start":"08:00","end":"09:00"},
        {"days":[6],"start":"09:30","end":"10:30"}],"zoom":[{"days":[1],"start":"08:00","end":"09:00"}],"none":[]}})");
    EXPECT_TRUE(w.appAllowedAt("roblox", now));
    EXPECT_FALSE(w.appAllowedAt("zoom", now));
    EXPECT_TRUE(w.appAllowedAt("none", now));
    EXPECT_TRUE(w.appAllowedAt("minecraft", now));

    QuickBlock qb{true, false, later};
    EXPECT_TRUE(qb.activeAt(now));
    qb.until = now;
    EXPECT_FALSE(qb.activeAt(now));
    qb.until.reset();
    EXPECT_TRUE(qb.activeAt(now));
    EXPECT_FALSE((QuickBlock{false, false, {}}).activeAt(now));
}

TEST(PolicyTime, InstallApproval)
{
    const QDateTime since = at("2025-03-01T00:00:00Z"), from = at("2025-03-02T00:00:00Z"),
                    until = at("2025-03-03T00:00:00Z");
    InstallRule rule;
    rule.block = true;
    rule.since = since;
    rule.allowFrom = from;
    rule.allowUntil = until;
    rule.allowApps = {"zoom"};
    struct Case {
        const char* what;
        std::function<void(InstallRule&)> change;
        const char* name;
        QDateTime created;
        bool needs;
    } cases[] = {
        {"new app after since", {}, "figma", since.addSecs(1), true},
        {"allowed by name", {}, "zoom", since.addSecs(1), false},
        {"names are exact", {}, "Zoom", since.addSecs(1), true},
        {"created at since", {}, "figma", since, false},
        {"created before since", {}, "figma", since.addSecs(-1), false},
        {"inside the allowed period", {}, "figma", from, false},
        {"at the end of the allowed period", {}, "figma", until, true},
        {"not blocking", [](InstallRule& r) { r.block = false; }, "figma", since.addSecs(1), false},
        {"no since", [](InstallRule& r) { r.since.reset(); }, "figma", since.addSecs(1), false},
        {"no allowFrom", [](InstallRule& r) { r.allowFrom.reset(); }, "figma", from, true},
    };
    for (const auto& c : cases) {
        InstallRule r = rule;
        if (c.change) c.change(r);
        EXPECT_EQ(r.needsApproval(c.name, c.created), c.needs) << c.what;
    }
    // allowedAt looks only at allowUntil.
    EXPECT_TRUE(rule.allowedAt(since));
    EXPECT_FALSE(rule.activeAt(since));
    EXPECT_FALSE(rule.allowedAt(until));
    EXPECT_TRUE(rule.activeAt(until));
    EXPECT_FALSE(InstallRule{}.activeAt(until));
}
