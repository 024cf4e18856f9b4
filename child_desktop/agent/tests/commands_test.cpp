// Commands from the parents, updates, and the status report sent with each sync.
#include "agent_fixture.h"

#include "inbox.h"

#include <gtest/gtest.h>

using namespace wdn;
using namespace wdn::agent;
using namespace wdn::agent::test;

TEST(Commands, EachTypeDoesWhatItSaysAndUnknownOnesNothing)
{
    AgentFixture f;
    f.start();
    struct Case { Json command; QStringList calls; } cases[] = {
        {Json{{"id", "c1"}, {"type", "shutdown"}},
         {"shutdown:Your parents asked to shut down the computer in 1 minute. Please save your work."}},
        {Json{{"id", "c2"}, {"type", "restart"}},
         {"restart:Your parents asked to restart the computer in 1 minute. Please save your work."}},
        {Json{{"id", "c3"}, {"type", "signOut"}}, {"signOut"}},
        {Json{{"id", "c4"}, {"type", "closeApp"}, {"target", "roblox"}},
         {"closeApp:Roblox", "closeApp:RobloxPlayer", "closeApp:RobloxStudio"}},
        {Json{{"id", "c5"}, {"type", "closeApp"}, {"target", "Calculator"}}, {"closeApp:Calculator"}},
        {Json{{"id", "c6"}, {"type", "closeApp"}}, {}},
        {Json{{"id", "c7"}, {"type", "powerOn"}}, {}},
        {Json{{"id", "c8"}, {"type", "selfDestruct"}}, {}},
        {Json{{"id", "c9"}}, {}},
        {Json{{"id", 5}, {"type", "shutdown"}}, {}},  // not a command at all
        {Json{{"id", "c1"}, {"type", "shutdown"}}, {}},  // carried out already
    };
    for (const auto& c : cases) {
        f.system.calls.clear();
        f.agent->onPush(Json{{"type", "command"}, {"command", c.command}});
        EXPECT_EQ(f.system.calls, c.calls) << c.command.dump();
    }
    EXPECT_EQ(f.agent->state().lastCommandId, std::optional<std::string>("c9"));
}

TEST(Commands, QueuedCommandsArriveWithTheSyncAndSurviveARestart)
{
    AgentFixture f;
    f.answers[paths::kPolicy] = [] {
        return FakeBackend::ok(Json{{"policy", Json::object()}, {"commands", {{{"id", "q1"}, {"type", "signOut"}}}}});
    };
    f.start();
    EXPECT_EQ(f.system.calls, QStringList{"signOut"});
    f.agent->stop();
    f.agent.reset();
    // The same command delivered again after a restart is not carried out twice.
    f.system.calls.clear();
    f.start();
    EXPECT_TRUE(f.system.calls.isEmpty());
}

TEST(Sync, StatusReportCarriesTheVerdictUsageAndWarnings)
{
    AgentFixture f;
    f.policy = Json{{"dailyLimitMin", 60}, {"lockedNow", true}};
    f.start();
    f.agent->onPush(Json{{"type", "command"}, {"command", {{"id", "c1"}, {"type", "powerOn"}}}});
    f.data.inboxJson("mac_perm.json", Json{{"screen", false}, {"ax", true}, {"at", formatUtcIso(f.vt.now())}});
    f.data.inboxJson("open_apps.json",
                     Json{{"apps", {"/Applications/Roblox.app", "/Applications/Notes.app"}}, {"at", formatUtcIso(f.vt.now())}});
    f.backend.calls.clear();
    f.vt.advance(kSyncEveryMs);
    const auto posts = f.backend.callsTo(paths::kStatus);
    ASSERT_EQ(posts.size(), 1u);
    const Json& s = *posts[0].body;
    EXPECT_EQ(s["lastSeen"], formatUtcIso(f.vt.now()));
    EXPECT_EQ(s["locked"], true);
    EXPECT_EQ(s["lockReason"], "parent");
    EXPECT_EQ(s["remainingMin"], 60);
    EXPECT_EQ(s["lastCommandId"], "c1");
    EXPECT_EQ(s["pausedUntil"], nullptr);
    EXPECT_EQ(s["warnings"], (Json{"macScreenOff"}));
    EXPECT_EQ(s["runningApps"], Json::parse(R"([{"id":"roblox","name":"Roblox","process":"Roblox.app"},
                                                {"id":"Notes.app","name":"Notes","process":"Notes.app"}])"));
    EXPECT_EQ(s["osVersion"], "macOS 14.5");
    EXPECT_EQ(s["formFactor"], "computer");
    EXPECT_EQ(s["features"], (Json{"files", "call", "quickBlock", "noInstall"}));
    // One sync a minute: the policy first, then the report.
    EXPECT_EQ(f.backend.calls.front().path, QString::fromLatin1(paths::kPolicy));
}

TEST(Sync, TopAppsAreTheEightWithTheMostMinutes)
{
    AgentFixture f;
    Json state = Json::object();
    UsageDay u(dayKey(f.vt.now()));
    for (int i = 1; i <= 10; ++i) u.apps.set("app" + std::to_string(i), i);
    u.totalMin = 55;
    writePrivateJson(f.data.paths().state(),
                     Json{{"policy", Json::object()}, {"usageDay", u.day}, {"usage", u.toJson()}});
    f.start();
    const auto posts = f.backend.callsTo(paths::kStatus);
    ASSERT_FALSE(posts.empty());
    const Json& s = *posts.back().body;
    EXPECT_EQ(s["todayMin"], 55);
    EXPECT_EQ(s["todayTopApps"], Json::parse(R"({"app10":10,"app9":9,"app8":8,"app7":7,"app6":6,"app5":5,"app4":4,"app3":3})"));
}

TEST(AgentState, KeptOwnerOnlyAndABrokenPolicyIsIgnored)
{
    AgentFixture f;
    f.start();
    f.push(Json{{"dailyLimitMin", 45}});
    f.push(Json{{"dailyLimitMin", "lots"}});  // refused: the previous policy stays
    EXPECT_EQ(f.status()["dailyLimitMin"], 45);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(f.data.paths().state()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const auto saved = readPrivateJson(f.data.paths().state());
    ASSERT_TRUE(saved);
    EXPECT_EQ((*saved)["policy"]["dailyLimitMin"], 45);
}
