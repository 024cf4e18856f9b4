#include "wdn/device_records.h"
#include "wdn/engine.h"
#include "wdn/policy.h"
#include "wdn/time.h"
#include "wdn/web_categories.h"

#include "test_tz.h"

#include <QtGlobal>

#include <gtest/gtest.h>

using namespace wdn;

namespace {

QDateTime at(const char* iso) { return *parseIso(iso); }
QDateTime local(int h, int m, int s = 0) { return QDateTime(QDate(2025, 3, 5), QTime(h, m, s)); }
UsageDay read(const char* text) { return UsageDay::fromJson("2025-03-05", Json::parse(text)); }

}  // namespace

TEST(UsageRecords, DayKeyIsTheLocalDate)
{
    ScopedTimeZone tz("Europe/Berlin");
    EXPECT_EQ(dayKey(local(9, 0)), "2025-03-05");
    EXPECT_EQ(dayKey(at("2025-03-04T23:30:00Z")), "2025-03-05");  // 00:30 in Berlin
    EXPECT_EQ(dayKey(at("2025-03-04T22:59:59Z")), "2025-03-04");
    EXPECT_EQ(dayKey(QDateTime(QDate(99, 1, 2), QTime(12, 0))), "0099-01-02");
}

TEST(UsageRecords, VisitSlotsAndCaps)
{
    UsageDay u("2025-03-05");
    u.addVisit("a.example", local(10, 3));
    u.addVisit("a.example", local(10, 4, 59));
    EXPECT_EQ(*u.visits.find("a.example"), (std::vector<int64_t>{600}));
    u.addVisit("a.example", local(10, 5));
    u.addVisit("b.example", local(0, 0));
    EXPECT_EQ(*u.visits.find("a.example"), (std::vector<int64_t>{600, 605}));
    EXPECT_EQ(*u.visits.find("b.example"), (std::vector<int64_t>{0}));

    UsageDay all("2025-03-05");
    for (int minute = 0; minute < 1440; ++minute) all.addVisit("x", local(minute / 60, minute % 60));
    const auto& daySlots = *all.visits.find("x");
    ASSERT_EQ(daySlots.size(), 288u);
    EXPECT_EQ(daySlots.front(), 0);
    EXPECT_EQ(daySlots.back(), 1435);

    // A list that came full from the state file takes no more.
    Json full = Json::array();
    for (int i = 0; i < 288; ++i) full.push_back(10000 + i);
    UsageDay loaded = UsageDay::fromJson("d", Json{{"visits", Json{{"x", full}}}});
    loaded.addVisit("x", local(10, 0));
    EXPECT_EQ(loaded.visits.find("x")->size(), 288u);

    // The child's reports name the domains: a day takes a bounded number of them, while the
    // domains it holds still get their new slots.
    UsageDay flood("2025-03-05");
    for (size_t i = 0; i < UsageDay::kMaxVisitedDomains + 500; ++i)
        flood.addVisit("d" + std::to_string(i) + ".example", local(9, 0));
    EXPECT_EQ(flood.visits.size(), UsageDay::kMaxVisitedDomains);
    EXPECT_EQ(flood.visits.find("d1000.example"), nullptr);
    flood.addVisit("d0.example", local(9, 5));
    EXPECT_EQ(*flood.visits.find("d0.example"), (std::vector<int64_t>{540, 545}));

    UsageDay b("2025-03-05");
    b.addBrowsed(" WWW.Shop.Example.co.uk. ");
    b.addBrowsed("m.example.co.uk");
    b.addBrowsed("a.b.c");
    EXPECT_EQ(b.browsed.items(), (std::vector<std::string>{"example.co.uk", "b.c"}));
    for (int i = 0; i < 400; ++i) b.addBrowsed("s" + std::to_string(i) + ".example");
    EXPECT_EQ(b.browsed.size(), 300u);
    EXPECT_TRUE(b.browsed.contains("s297.example"));
    EXPECT_FALSE(b.browsed.contains("s298.example"));
}

// A day full of the child's junk domains still counts every domain the policy names (timed
// sites, apps' sites, categories), under the policy's own name once the day is full, so the
// site's minutes come out the same; other new domains stay out.
TEST(UsageRecords, TheBoundNeverCostsTheDomainsThePolicyNames)
{
    const Policy policy = Policy::fromJson(Json::parse(R"({"web":{"enabled":true,"siteLimits":{"www.Example.org":5},
        "blockList":["blocked.example"]},"apps":{"customApps":[{"id":"ownapp","name":"Own","domains":["own.example"]}]}})"));
    const PolicyDomains named(policy);
    struct Case { const char* host; const char* name; } cases[] = {
        {"example.org", "example.org"},      {"www.example.org", "example.org"}, {"a.b.example.org", "example.org"},
        {"m.youtube.com", "youtube.com"},    {"i.ytimg.com", "ytimg.com"},   {"blocked.example", "blocked.example"},
        {"cdn.own.example", "own.example"},  {"pornhub.com", "pornhub.com"},     {"junk1.example", ""},
        {"notexample.org", ""},              {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(named.nameOf(c.host), c.name) << c.host;

    UsageDay day("2025-03-05");
    for (size_t i = 0; i < UsageDay::kMaxVisitedDomains; ++i)
        day.addVisit("junk" + std::to_string(i) + ".example", local(9, 0), &named);
    day.addVisit("www.example.org", local(10, 0), &named);
    day.addVisit("a.example.org", local(10, 5), &named);
    day.addVisit("junk-new.example", local(10, 5), &named);
    EXPECT_EQ(day.visits.size(), UsageDay::kMaxVisitedDomains + 1);
    EXPECT_EQ(*day.visits.find("example.org"), (std::vector<int64_t>{600, 605}));
    EXPECT_FALSE(day.visits.contains("junk-new.example"));
    EXPECT_EQ(siteUsedMin(day, "example.org", std::nullopt), 10);
    // Without the policy's names, the full day takes nothing new (as before).
    day.addVisit("www.example.org", local(11, 0));
    EXPECT_EQ(day.visits.find("example.org")->size(), 2u);

    // Browsed sites: past the bound only those the policy names.
    UsageDay b("2025-03-05");
    for (size_t i = 0; i < UsageDay::kMaxBrowsed; ++i) b.addBrowsed("s" + std::to_string(i) + ".example", &named);
    b.addBrowsed("www.example.org", &named);
    b.addBrowsed("s-new.example", &named);
    EXPECT_TRUE(b.browsed.contains("example.org"));
    EXPECT_FALSE(b.browsed.contains("s-new.example"));

    // A day read from a file written before the bounds: named domains first, then others while
    // there is room; slot lists no longer than a day.
    Json visits = Json::object();
    for (size_t i = 0; i < 1200; ++i) visits["junk" + std::to_string(i) + ".example"] = Json::array({540});
    visits["www.example.org"] = Json::array({600});
    visits["m.example.org"] = Json::array({605, 610});
    Json longList = Json::array();
    for (int i = 0; i < 400; ++i) longList.push_back(i * 5 % 1440);
    visits["junk0.example"] = longList;
    Json browsed = Json::array();
    for (int i = 0; i < 400; ++i) browsed.push_back("s" + std::to_string(i) + ".example");
    browsed.push_back("example.org");
    UsageDay old = UsageDay::fromJson("2025-03-05", Json{{"visits", visits}, {"browsed", browsed}});
    old.applyBounds(&named);
    EXPECT_EQ(old.visits.size(), UsageDay::kMaxVisitedDomains);
    EXPECT_EQ(old.visits.begin()->first, "www.example.org");
    EXPECT_TRUE(old.visits.contains("m.example.org"));
    EXPECT_EQ(siteUsedMin(old, "example.org", std::nullopt), 15);
    EXPECT_EQ(old.visits.find("junk0.example")->size(), UsageDay::kMaxSlotsPerDomain);
    EXPECT_FALSE(old.visits.contains("junk1000.example"));
    EXPECT_EQ(old.browsed.size(), UsageDay::kMaxBrowsed);
    EXPECT_TRUE(old.browsed.contains("example.org"));
}

TEST(UsageRecords, ReadingRules)
{
    const UsageDay u = read(R"({"totalMin":61.9,"apps":{"zoom":30,"roblox":5.5},"domains":{"a.example":3},
        "visits":{"a.example":[600,605.7],"b.example":null},
        "appHours":{"zoom":{"9":12,"24":3,"x":1,"-1":4,"10":"7"},"bad":5,"roblox":{"09":2}},
        "hourMin":[1,2,"3",null,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24.9],
        "browsed":["a.example",7,null]})");
    EXPECT_EQ(u.day, "2025-03-05");
    EXPECT_EQ(u.totalMin, 61);
    EXPECT_EQ(u.apps.valueOr("roblox", 0), 5);
    EXPECT_EQ(*u.visits.find("a.example"), (std::vector<int64_t>{600, 605}));
    EXPECT_TRUE(u.visits.find("b.example")->empty());
    ASSERT_EQ(u.appHours.size(), 2u);
    EXPECT_EQ(*u.appHours.find("zoom"), (OrderedMap<int, int64_t>{{9, 12}}));
    EXPECT_EQ(*u.appHours.find("roblox"), (OrderedMap<int, int64_t>{{9, 2}}));
    EXPECT_EQ(u.hourMin[2], 0);
    EXPECT_EQ(u.hourMin[3], 0);
    EXPECT_EQ(u.hourMin[23], 24);
    EXPECT_EQ(u.browsed.items(), (std::vector<std::string>{"a.example", "7", "null"}));

    struct HourCase {
        const char* in;
        int64_t first;
    } hours[] = {
        {R"({"hourMin":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23]})", 0},
        {R"({"hourMin":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25]})", 0},
        {R"({"hourMin":{"0":1}})", 0},
        {R"({"hourMin":[4,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]})", 4},
    };
    for (const auto& c : hours) EXPECT_EQ(read(c.in).hourMin[0], c.first) << c.in;

    EXPECT_EQ(UsageDay::fromJson("d", Json()), UsageDay("d"));
    EXPECT_EQ(read("{}"), UsageDay("2025-03-05"));
    for (const char* bad : {R"([])", R"({"totalMin":"5"})", R"({"apps":{"a":null}})", R"({"domains":{"a":"1"}})",
                            R"({"visits":[]})", R"({"visits":{"a":5}})", R"({"visits":{"a":[1,"2"]}})",
                            R"({"appHours":[]})", R"({"browsed":"a.example"})", R"({"browsed":{}})"})
        EXPECT_THROW(read(bad), ReadError) << bad;
    EXPECT_NO_THROW(read(R"({"apps":[1],"domains":"x","hourMin":"x","appHours":null,"visits":null,"browsed":null})"));
}

TEST(UsageRecords, WrittenForm)
{
    EXPECT_EQ(json::dump(UsageDay("d").toJson()), R"({"totalMin":0,"apps":{},"domains":{}})");

    const char* full = R"({"totalMin":75,"apps":{"zoom":30,"roblox":45},"domains":{"b.example":2,"a.example":1},)"
                       R"("visits":{"b.example":[605,600]},"appHours":{"zoom":{"9":12,"10":18}},)"
                       R"("hourMin":[0,0,0,0,0,0,0,0,0,30,45,0,0,0,0,0,0,0,0,0,0,0,0,0],"browsed":["a.example","b.example"]})";
    const UsageDay u = read(full);
    EXPECT_EQ(json::dump(u.toJson()), full);
    EXPECT_EQ(UsageDay::fromJson("2025-03-05", u.toJson()), u);

    UsageDay zeros = read(R"({"hourMin":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0],"browsed":["z","a"]})");
    EXPECT_EQ(json::dump(zeros.toJson()), R"({"totalMin":0,"apps":{},"domains":{},"browsed":["a","z"]})");
}

TEST(UsageRecords, LargeVisitListsAreTrimmedToBrowsedSites)
{
    // Domains of one browsed site and of one that is not; slot counts around the upload limit.
    auto day = [](size_t total, bool withBrowsed) {
        UsageDay u("d");
        std::vector<int64_t> kept(100, 0), other(total - 100, 0);
        u.visits.set("www.kept.example", kept);
        u.visits.set("other.example", other);
        if (withBrowsed) u.browsed.insert("kept.example");
        return u.toJson()["visits"];
    };
    EXPECT_EQ(day(8001, true).size(), 1u);
    EXPECT_TRUE(day(8001, true).contains("www.kept.example"));
    EXPECT_EQ(day(8000, true).size(), 2u);
    EXPECT_EQ(day(8001, false).size(), 2u);
}

TEST(DeviceCommands, ReadingAndUnknownTypes)
{
    struct Case {
        const char* in;
        std::optional<DeviceCommandType> type;
        qint64 createdMs;
        std::optional<std::string> target;
        bool logged;
    } cases[] = {
        {R"({"id":"c1","type":"shutdown","createdAt":"2025-03-05T10:00:00Z"})", DeviceCommandType::shutdown,
         1741168800000, {}, false},
        {R"({"id":"c2","type":"closeApp","target":"roblox"})", DeviceCommandType::closeApp, 0, "roblox", false},
        {R"({"id":"c3","type":"powerOn","createdAt":"yesterday"})", DeviceCommandType::powerOn, 0, {}, false},
        {R"({"id":"c4"})", std::nullopt, 0, {}, true},
        {R"({"id":"c5","type":"reboot"})", std::nullopt, 0, {}, true},
        {R"({"id":"c6","type":"SignOut"})", std::nullopt, 0, {}, true},
        {R"({"id":"c7","type":2})", std::nullopt, 0, {}, true},
        {R"({"id":"c8","type":"signOut","target":null})", DeviceCommandType::signOut, 0, {}, false},
    };
    static QStringList* sink = nullptr;
    for (const auto& c : cases) {
        QStringList lines;
        sink = &lines;
        const auto previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) {
            if (sink) sink->append(m);
        });
        const DeviceCommand cmd = DeviceCommand::fromJson(Json::parse(c.in));
        qInstallMessageHandler(previous);
        sink = nullptr;
        EXPECT_EQ(cmd.type, c.type) << c.in;
        EXPECT_EQ(cmd.createdAt.toMSecsSinceEpoch(), c.createdMs) << c.in;
        EXPECT_EQ(cmd.target, c.target) << c.in;
        EXPECT_EQ(!lines.isEmpty(), c.logged) << c.in;
    }
    for (const char* bad : {R"({"id":1})", R"({"createdAt":5})", R"({"target":["x"]})"})
        EXPECT_THROW(DeviceCommand::fromJson(Json::parse(bad)), ReadError) << bad;

    EXPECT_EQ(json::dump(DeviceCommand::fromJson(Json::parse(cases[1].in)).toJson()),
              R"({"id":"c2","type":"closeApp","createdAt":"1970-01-01T00:00:00.000Z","target":"roblox"})");
    EXPECT_EQ(json::dump(DeviceCommand::fromJson(Json::parse(cases[4].in)).toJson()),
              R"({"id":"c5","type":null,"createdAt":"1970-01-01T00:00:00.000Z"})");
}

TEST(StatusRecords, ExactJsonText)
{
    DeviceStatus s;
    s.lastSeen = at("2025-03-05T10:00:00.123+07:00");
    s.osVersion = "Debian 12";
    EXPECT_EQ(json::dump(s.toJson()),
              R"({"lastSeen":"2025-03-05T03:00:00.123Z","locked":false,"lockReason":null,"remainingMin":null,)"
              R"("agentVersion":"0.1.0","appVersion":"1.0.125","lastCommandId":null,"pausedUntil":null,)"
              R"("todayMin":0,"todayTopApps":{},"runningApps":[],"inUse":false,)"
              R"("features":["files","call","quickBlock","noInstall"],"osVersion":"Debian 12","formFactor":"computer"})");

    s.locked = true;
    s.lockReason = "schedule";
    s.remainingMin = 0;
    s.lastCommandId = "c9";
    s.pausedUntil = at("2025-03-05T04:00:00Z");
    s.todayMin = 95;
    s.todayTopApps.set("zoom", 60);
    s.todayTopApps.set("roblox", 35);
    s.runningApps = {{"zoom", "Zoom", "zoom.us.app"}};
    s.uiClosedAt = at("2025-03-05T02:00:00Z");
    s.warnings = {"webFilterFailed"};
    s.installedApps = {{"figma", "Figma", "Figma.app"}};
    s.inUse = true;
    s.agentGap = AgentGap{at("2025-03-04T22:00:00Z"), at("2025-03-05T01:00:00Z")};
    s.installBlocked = {{"setup", at("2025-03-05T02:30:00Z")}, {"other", std::nullopt}};
    EXPECT_EQ(json::dump(s.toJson()),
              R"({"lastSeen":"2025-03-05T03:00:00.123Z","locked":true,"lockReason":"schedule","remainingMin":0,)"
              R"("agentVersion":"0.1.0","appVersion":"1.0.125","lastCommandId":"c9",)"
              R"("pausedUntil":"2025-03-05T04:00:00.000Z","todayMin":95,"todayTopApps":{"zoom":60,"roblox":35},)"
              R"("runningApps":[{"id":"zoom","name":"Zoom","process":"zoom.us.app"}],)"
              R"("uiClosedAt":"2025-03-05T02:00:00.000Z","warnings":["webFilterFailed"],)"
              R"("installedApps":[{"id":"figma","name":"Figma","process":"Figma.app"}],"inUse":true,)"
              R"("agentGap":{"from":"2025-03-04T22:00:00.000Z","to":"2025-03-05T01:00:00.000Z"},)"
              R"("features":["files","call","quickBlock","noInstall"],"osVersion":"Debian 12","formFactor":"computer",)"
              R"("installBlocked":[{"name":"setup","at":"2025-03-05T02:30:00.000Z"},{"name":"other"}]})");

    const AgentGap a{at("2025-03-04T22:00:00Z"), at("2025-03-05T01:00:00Z")};
    const AgentGap b{at("2025-03-05T05:00:00+07:00"), at("2025-03-05T08:00:00+07:00")};
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<AgentGap>{}(a), std::hash<AgentGap>{}(b));
}

TEST(StatusRecords, TimeRequestJsonText)
{
    TimeRequest r;
    r.minutes = 30;
    r.createdAt = at("2025-03-05T10:00:00Z");
    EXPECT_EQ(json::dump(r.toJson()),
              R"({"minutes":30,"status":"pending","message":null,"createdAt":"2025-03-05T10:00:00.000Z"})");
    r.kind = "internet";
    r.message = "Cho con xem thêm \"Toán\"";
    EXPECT_EQ(json::dump(r.toJson()),
              R"({"minutes":30,"status":"pending","message":"Cho con xem thêm \"Toán\"","kind":"internet",)"
              R"("createdAt":"2025-03-05T10:00:00.000Z"})");
}
