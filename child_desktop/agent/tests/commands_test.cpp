// Commands from the parents, updates, and the status report sent with each sync.
#include "agent_fixture.h"

#include "inbox.h"

#include <QFileInfo>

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

TEST(AgentState, AStateFileThatCannotBeReadFallsBackToTheLastGoodCopy)
{
    AgentFixture f;
    f.atMiddayToday();
    f.policy = Json{{"lockedNow", true}, {"pcPassword", passwordRecord()}};
    f.start();
    f.data.inboxJson("auth-1-1.json",
                     Json{{"type", "parent_auth"}, {"action", "pause"}, {"password", "secret"}, {"minutes", 60}});
    // Two minutes of use today.
    for (int i = 0; i < 14; ++i) {
        f.data.inboxJson("foreground.json", Json{{"exe", "/Applications/Safari.app"}, {"at", formatUtcIso(f.vt.now())}});
        f.tick();
    }
    const Json before = f.status();
    ASSERT_TRUE(before["pausedUntil"].is_string());
    ASSERT_GE(before["usedMin"].get<int>(), 2);
    ASSERT_TRUE(QFile::exists(goodCopyOf(f.data.paths().state())));

    // From now on the backend is out of reach: only the files can bring the policy back.
    f.answers[QString::fromLatin1(paths::kPolicy)] = [] { return FakeBackend::network(); };
    std::string deep(200'000, '[');
    struct Case {
        const char* what;
        QByteArray content;
    } cases[] = {
        {"cut short", "{\"policy\":{\"lockedNow\":tr"},
        {"past the read limit", "{\"pad\":\"" + QByteArray(kMaxPrivateBytes, ' ') + "\"}"},
        {"nested too deep", QByteArray::fromStdString(deep)},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        f.agent->stop();
        f.agent.reset();
        QFile state(f.data.paths().state());
        ASSERT_TRUE(state.open(QIODevice::WriteOnly | QIODevice::Truncate));
        state.write(c.content);
        state.close();
        f.start();
        EXPECT_EQ(f.status()["pausedUntil"], before["pausedUntil"]);
        EXPECT_EQ(f.status()["hasPassword"], true);
        EXPECT_GE(f.status()["usedMin"].get<int>(), before["usedMin"].get<int>());
        // The damaged file is written anew.
        f.tick();
        EXPECT_TRUE(readPrivateJson(f.data.paths().state()).has_value());
    }

    // Still locked once the pause is over, though the backend never answered since.
    f.vt.advance(61 * 60'000);
    EXPECT_EQ(f.status()["locked"], true);
    EXPECT_EQ(f.status()["lockReason"], "parent");

    // A state file removed on purpose is a fresh start, not the copy.
    f.agent->stop();
    f.agent.reset();
    QFile::remove(f.data.paths().state());
    f.start();
    EXPECT_EQ(f.status()["hasPassword"], false);
}

TEST(AgentState, ADayOfFloodedWebReportsKeepsTheStateBounded)
{
    // The child rewrites "mac_web.json" with 100 new domains before every collection, all day
    // (a collection every 5 minutes here, to keep the test short: 28,800 domains offered).
    AgentFixture f;
    f.tickPauseMs = 300'000;
    f.start();
    const QString state = f.data.paths().state();
    const int64_t ticksPerDay = 24 * 3600 * 1000 / f.tickPauseMs;
    int64_t largest = 0;
    for (int64_t t = 0; t < ticksPerDay; ++t) {
        Json domains = Json::array();
        for (int k = 0; k < 100; ++k) domains.push_back("flood" + std::to_string(t) + "-" + std::to_string(k) + ".example");
        // Dated half a pause ahead, so it is as fresh when collected.
        f.data.inboxJson("mac_web.json",
                         Json{{"domains", domains}, {"at", formatUtcIso(f.vt.now().addMSecs(f.tickPauseMs / 2))}});
        f.tick();
        if (t % 20 == 0) largest = std::max<int64_t>(largest, QFileInfo(state).size());
    }
    largest = std::max<int64_t>(largest, QFileInfo(state).size());
    const auto saved = readPrivateJson(state);
    ASSERT_TRUE(saved);
    EXPECT_LE((*saved)["usage"]["visits"].size(), UsageDay::kMaxVisitedDomains);
    EXPECT_LT(largest, 2 * 1024 * 1024);
    EXPECT_TRUE(f.status().is_object());
}
