// The UI's reports and their freshness windows, judged on the agent's clock.
#include "reports.h"

#include "agent.h"
#include "inbox.h"
#include "support.h"

#include "wdn/policy.h"
#include "wdn/device_records.h"

#include <gtest/gtest.h>

using namespace wdn;
using namespace wdn::agent;
using namespace wdn::agent::test;

namespace {

struct Reports {
    DataFolder data;
    QDateTime now = QDateTime::currentDateTime();
    QString inbox() const { return data.paths().inbox; }
    // Sets the file's modification time to now + offsetMs.
    void mtime(const char* name, int64_t offsetMs) const
    {
        DataFolder::touch(inbox() + "/" + name, now.toMSecsSinceEpoch() + offsetMs - QDateTime::currentMSecsSinceEpoch());
    }
    void put(const char* name, Json body, int64_t atOffsetMs)
    {
        body["at"] = formatUtcIso(now.addMSecs(atOffsetMs));
        data.inboxJson(name, body);
    }
};

}  // namespace

TEST(ReportFreshness, EachWindowHoldsToItsEdgeInBothDirections)
{
    Reports r;
    struct Case {
        const char* name;
        Json body;
        int64_t windowMs;
        std::function<bool()> counts;
    } cases[] = {
        {"lockscreen.json", Json::object(), kLockScreenFreshMs, [&] { return lockScreenAlive(r.inbox(), r.now); }},
        {"foreground.json", Json{{"exe", "/Applications/Safari.app"}}, kForegroundFreshMs,
         [&] { return uiForeground(r.inbox(), r.now).has_value(); }},
        {"open_apps.json", Json{{"apps", {"/Applications/Safari.app"}}}, kOpenAppsFreshMs,
         [&] { return !openApps(r.inbox(), r.now).empty(); }},
        {"mac_tabs.json", Json::object(), kTabGuardFreshMs, [&] { return macTabGuardAlive(r.inbox(), r.now); }},
        {"mac_web.json", Json{{"domains", {"a.com"}}}, kWebDomainsFreshMs,
         [&] { return !macWebDomains(r.inbox(), r.now).empty(); }},
        {"mac_perm.json", Json{{"screen", false}}, kPermFreshMs, [&] { return !macPermWarningsIn(r.inbox(), r.now).empty(); }},
    };
    for (const auto& c : cases) {
        for (int64_t offset : {c.windowMs, -c.windowMs, int64_t{0}}) {
            r.put(c.name, c.body, offset);
            EXPECT_TRUE(c.counts()) << c.name << " at " << offset;
        }
        for (int64_t offset : {c.windowMs + 1, -c.windowMs - 1}) {
            r.put(c.name, c.body, offset);
            EXPECT_FALSE(c.counts()) << c.name << " at " << offset;
        }
        // No "at", an unparsable one, or no JSON object at all: never counts.
        r.data.inboxJson(c.name, c.body);
        EXPECT_FALSE(c.counts()) << c.name;
        Json bad = c.body;
        bad["at"] = "yesterday";
        r.data.inboxJson(c.name, bad);
        EXPECT_FALSE(c.counts()) << c.name;
        r.data.inbox(c.name, "[1]");
        EXPECT_FALSE(c.counts()) << c.name;
    }
}

TEST(ReportFreshness, StaleForegroundAndOpenAppsFilesAreDroppedAtTwoMinutes)
{
    Reports r;
    for (const char* name : {"foreground.json", "open_apps.json"}) {
        r.put(name, Json::object(), -600'000);  // an old report
        r.mtime(name, -119'999);
        EXPECT_FALSE(foregroundExe(r.inbox(), r.now).has_value());
        EXPECT_TRUE(openApps(r.inbox(), r.now).empty());
        EXPECT_TRUE(r.data.inInbox(name)) << name;
        r.mtime(name, -120'000);
        foregroundExe(r.inbox(), r.now);
        openApps(r.inbox(), r.now);
        EXPECT_FALSE(r.data.inInbox(name)) << name;
    }
    // uiForeground never deletes.
    r.put("foreground.json", Json{{"exe", "x"}}, -600'000);
    r.mtime("foreground.json", -600'000);
    EXPECT_FALSE(uiForeground(r.inbox(), r.now));
    EXPECT_TRUE(r.data.inInbox("foreground.json"));
    // dropStale looks both ways.
    r.mtime("foreground.json", 120'000);
    dropStale(r.inbox() + "/foreground.json", r.now);
    EXPECT_FALSE(r.data.inInbox("foreground.json"));
}

TEST(ReportContents, PermissionWarningsWebDomainsAndTheDiagLine)
{
    const QDateTime now = QDateTime::currentDateTime();
    const std::string at = formatUtcIso(now);
    struct PermCase { std::string text; std::vector<std::string> warnings; } perms[] = {
        {R"({"screen":false,"ax":false,"auto":false,"at":")" + at + "\"}", {"macScreenOff", "macAxOff", "macAutomationOff"}},
        {R"({"screen":true,"ax":false,"at":")" + at + "\"}", {"macAxOff"}},
        {R"({"screen":false})", {}},
        {R"({"screen":"no","at":")" + at + "\"}", {}},
        {"garbage", {}},
    };
    for (const auto& c : perms) EXPECT_EQ(macPermWarnings(c.text, now), c.warnings) << c.text;

    Reports r;
    Json domains = Json::array();
    domains.push_back("YouTube.com");
    domains.push_back("nodot");
    domains.push_back(7);
    domains.push_back(std::string(250, 'a') + ".com");  // 254 characters: too long
    domains.push_back(std::string(249, 'b') + ".com");  // 253: kept
    for (int i = 0; i < 100; ++i) domains.push_back("s" + std::to_string(i) + ".org");
    r.put("mac_web.json", Json{{"domains", domains}}, 0);
    const auto got = macWebDomains(r.inbox(), r.now);
    EXPECT_TRUE(got.count("youtube.com"));
    EXPECT_TRUE(got.count(std::string(249, 'b') + ".com"));
    EXPECT_EQ(got.size(), 2u + 95u);  // entries beyond the first 100 are not looked at
    EXPECT_TRUE(got.count("s94.org"));
    EXPECT_FALSE(got.count("s95.org"));

    EXPECT_EQ(macTabsDiagLine(Json::parse(R"({"at":"x","safari":"ok  \n  tabs","n":3,"gone":null,"ok":true})")),
              std::optional<std::string>("safari=ok tabs n=3 ok=true"));
    EXPECT_EQ(macTabsDiagLine(Json::parse(R"({"at":"x","gone":null})")), std::nullopt);
    EXPECT_EQ(macTabsDiagLine(Json::parse(R"({"k":")" + std::string(400, 'x') + "\"}"))->size(), 300u);
}

TEST(InstallAndDomains, VerdictsAndCollectedVisits)
{
    const QDateTime now = QDateTime::fromString("2026-12-14T10:07:00Z", Qt::ISODate).toLocalTime();
    Policy p = Policy::fromJson(Json::parse(R"({"install":{"block":true,"since":"2026-12-01T00:00:00Z",
        "allowApps":["zoom"]}})"));
    EXPECT_TRUE(p.install.activeAt(now));
    const auto created = QDateTime::fromString("2026-12-10T00:00:00Z", Qt::ISODate);
    EXPECT_TRUE(installVerdict(p, "Steam", created));
    EXPECT_FALSE(installVerdict(p, "Zoom", created));  // lower-cased before the allow list
    EXPECT_FALSE(installVerdict(p, "Steam", std::nullopt));
    EXPECT_FALSE(installVerdict(p, "Steam", QDateTime::fromString("2026-11-01T00:00:00Z", Qt::ISODate)));
    Policy allowed = Policy::fromJson(Json::parse(R"({"install":{"block":true,"allowUntil":"2030-01-01T00:00:00Z"}})"));
    EXPECT_FALSE(allowed.install.activeAt(now));

    UsageDay u(dayKey(now));
    collectDomains(u, {"www.youtube.com", "m.facebook.com"}, now, p);
    collectDomains(u, {"www.youtube.com"}, now.addSecs(60), p);
    EXPECT_EQ(*u.visits.find("www.youtube.com"), (std::vector<int64_t>{visitSlot(now)}));
    EXPECT_TRUE(u.browsed.contains("youtube.com"));
    EXPECT_TRUE(u.browsed.contains("facebook.com"));
}
