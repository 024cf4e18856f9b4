// The real wdn_agent, paired with the stand-in backend, in a temporary data folder.
#include "backend_paths.h"
#include "inbox.h"
#include "support.h"

#include "wdn/password.h"
#include "wdn/time.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>

#include <gtest/gtest.h>

using namespace wdn;
using namespace wdn::agent;
using namespace wdn::agent::test;

namespace {

struct Session {
    StandIn be;
    DataFolder data{be.origin()};
    std::unique_ptr<AgentProcess> agent;

    // Pairs over the backend's own API and leaves the device record as pairing would.
    void pairAndStart(const Json& policy, int tickMs = 300)
    {
        ASSERT_TRUE(pairDevice(be, data, policy));
        agent = std::make_unique<AgentProcess>(data, tickMs);
        // Up once the first sync (policy, then report) is through and the socket is open.
        ASSERT_TRUE(waitUntil([&] {
            return data.status().has_value() && be.backend.openSockets() == 1 && !device().statuses.empty();
        }));
    }
    Json status() const { return data.status().value_or(Json()); }
    dev::Device& device() { return *be.backend.device(); }
};

Json passwordRecord()
{
    const QByteArray salt = "saltsaltsaltsalt";
    return Json{{"salt", salt.toBase64().toStdString()},
                {"hash", pbkdf2Sha256("secret", salt, 1000).toBase64().toStdString()},
                {"iterations", 1000}};
}

}  // namespace

TEST(AgentSession, StatusDocumentFollowsPushedPoliciesAndIsNotRewrittenForNothing)
{
    Session s;
    s.pairAndStart(Json{{"dailyLimitMin", 120}});
    const Json first = s.status();
    std::vector<std::string> keys;
    for (auto it = first.begin(); it != first.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys.front(), "updatedAt");
    EXPECT_EQ(keys.back(), "locateAt");
    EXPECT_EQ(keys.size(), 26u);
    EXPECT_EQ(first["remainingMin"], 120);

    // Unchanged: the file stays as it is for a minute, though ticks run every 300 ms.
    const auto written = modifiedMs(s.data.paths().status());
    QElapsedTimer t;
    t.start();
    waitUntil([] { return false; }, 1500);
    EXPECT_EQ(modifiedMs(s.data.paths().status()), written);
    EXPECT_EQ(s.status()["updatedAt"], first["updatedAt"]);

    // A pushed lock shows within one tick.
    s.be.backend.setPolicy(Json{{"lockedNow", true}});
    t.restart();
    ASSERT_TRUE(waitUntil([&] { return s.status()["locked"] == true; }, 2000));
    EXPECT_LT(t.elapsed(), 1000);
    EXPECT_EQ(s.status()["lockReason"], "parent");

    // A missing document is written again at the next tick.
    QFile::remove(s.data.paths().status());
    EXPECT_TRUE(waitUntil([&] { return s.data.status().has_value(); }, 2000));
}

TEST(AgentSession, ParentActionsMoreTimeAndTheParentsGrant)
{
    Session s;
    s.pairAndStart(Json{{"dailyLimitMin", 0}, {"pcPassword", passwordRecord()}});
    ASSERT_TRUE(waitUntil([&] { return s.status()["locked"] == true; }));
    EXPECT_EQ(s.status()["lockReason"], "dailyLimit");

    s.data.inboxJson("auth-1-1.json", Json{{"type", "parent_auth"}, {"action", "pause"}, {"password", "nope"}});
    ASSERT_TRUE(waitUntil([&] { return s.data.result("auth-1-1").has_value(); }));
    EXPECT_EQ(*s.data.result("auth-1-1"), (Json{{"ok", false}, {"message", "Wrong password."}}));

    s.data.inboxJson("auth-1-2.json",
                     Json{{"type", "parent_auth"}, {"action", "pause"}, {"password", "secret"}, {"minutes", 15}});
    ASSERT_TRUE(waitUntil([&] { return s.data.result("auth-1-2").has_value(); }));
    EXPECT_EQ(*s.data.result("auth-1-2"), (Json{{"ok", true}, {"message", "Management paused for 15 min."}}));
    ASSERT_TRUE(waitUntil([&] { return s.status()["locked"] == false; }));
    EXPECT_TRUE(s.status()["pausedUntil"].is_string());
    EXPECT_FALSE(s.data.inInbox("auth-1-2.json"));

    s.data.inboxJson("auth-1-3.json", Json{{"type", "parent_auth"}, {"action", "resume"}});
    ASSERT_TRUE(waitUntil([&] { return s.data.result("auth-1-3").has_value(); }));
    ASSERT_TRUE(waitUntil([&] { return s.status()["locked"] == true; }));

    // The child asks for 30 more minutes; the parents grant them.
    s.data.inboxJson("req-1.json", Json{{"type", "more_time"}, {"minutes", 30}, {"message", "homework"}});
    ASSERT_TRUE(waitUntil([&] { return !s.device().timeRequests.empty(); }));
    EXPECT_TRUE(waitUntil([&] { return !s.data.inInbox("req-1.json"); }));
    const Json req = s.device().timeRequests[0];
    EXPECT_EQ(req["minutes"], 30);
    EXPECT_EQ(req["message"], "homework");
    EXPECT_EQ(req["status"], "pending");
    EXPECT_FALSE(s.data.result("req-1").has_value());
    ASSERT_TRUE(s.be.backend.grantRequest(req["id"].get<std::string>(), QDate::currentDate().toString(Qt::ISODate).toStdString()));
    ASSERT_TRUE(waitUntil([&] { return s.status()["locked"] == false; }));
    EXPECT_EQ(s.status()["remainingMin"], 30);
}

TEST(AgentSession, ALocationFileWakesTheLoopAndGoesToTheBackend)
{
    Session s;
    s.pairAndStart(Json::object(), 10'000);  // the real 10 s pause: only the watch can be this quick
    waitUntil([] { return false; }, 500);     // let the first tick finish
    const Json fix{{"lat", 21.0}, {"lon", 105.8}, {"acc", 20}, {"src", "wifi"}, {"at", "2026-12-14T10:00:00.000Z"}};
    QElapsedTimer t;
    t.start();
    s.data.inboxJson(QStringLiteral("location-%1.json").arg(QDateTime::currentMSecsSinceEpoch()),
                     Json{{"type", "location"}, {"fixes", {fix}}});
    ASSERT_TRUE(waitUntil([&] { return !s.device().locations.empty(); }, 5000));
    EXPECT_LT(t.elapsed(), 3000);
    EXPECT_EQ(s.device().locations[0], (Json{{"fixes", {fix}}}));
}

TEST(AgentSession, ScreenshotBundlesReachTheBackend)
{
    Session s;
    s.pairAndStart(Json{{"screenshots", {{"enabled", true}, {"intervalSec", 60}}}});
    ASSERT_TRUE(waitUntil([&] { return s.status()["screenshots"] == true; }));
    const int64_t now = QDateTime::currentMSecsSinceEpoch();
    for (int i = 0; i < 3; ++i) {
        const QString name = QStringLiteral("shot-%1.jpg").arg(now - 60'000 + i);
        s.data.inbox(name, QByteArray(2000 + i, '\xff'));
        DataFolder::touch(s.data.paths().inbox + "/" + name, -6'000);
    }
    s.data.inbox(QStringLiteral("shot-%1.jpg").arg(now - 30'000), QByteArray(kMaxShotBytes + 1, 'x'));
    DataFolder::touch(s.data.paths().inbox + QStringLiteral("/shot-%1.jpg").arg(now - 30'000), -6'000);
    ASSERT_TRUE(waitUntil([&] { return !s.device().shotBundles.empty(); }));
    const auto& bundle = s.device().shotBundles[0];
    ASSERT_EQ(bundle.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(bundle[i].image.size(), 2000 + i);
        EXPECT_EQ(bundle[i].meta["length"], 2000 + i);
        EXPECT_EQ(bundle[i].meta["type"], "image/jpeg");
        EXPECT_EQ(bundle[i].meta["takenAt"], formatUtcIso(QDateTime::fromMSecsSinceEpoch(now - 60'000 + i, Qt::UTC)));
    }
    EXPECT_TRUE(waitUntil([&] { return listFolder(s.data.paths().inbox).empty(); }));
}

TEST(AgentSession, CommandsOfUnknownTypeDoNothingButAreAcknowledged)
{
    Session s;
    s.pairAndStart(Json::object());
    s.be.backend.sendCommand(Json{{"id", "cmd-7"}, {"type", "formatDisk"}});
    s.be.backend.sendCommand(Json{{"id", "cmd-8"}, {"type", "powerOn"}});
    ASSERT_TRUE(waitUntil([&] { return s.agent->errors().contains("cmd-8"); }));
    EXPECT_TRUE(s.agent->running());
    // The next status report names the last command; sync runs at least once a minute, and
    // at once after the socket connects, so nudge it by reconnecting.
    s.be.backend.dropSockets();
    ASSERT_TRUE(waitUntil([&] {
        return !s.device().statuses.empty() && s.device().statuses.back()["lastCommandId"] == "cmd-8";
    }, 15'000));
    EXPECT_TRUE(s.agent->errors().contains("cmd-7"));
}

// ---- the child as an attacker -----------------------------------------------------------------

namespace {

// 200 KB of nested brackets: valid JSON far deeper than any file of the system.
QByteArray nestedBrackets()
{
    const int depth = 100 * 1024;
    return QByteArray(depth, '[') + QByteArray(depth, ']');
}

bool readsAsObject(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) && json::parseObject(f.readAll().toStdString()).has_value();
}

}  // namespace

TEST(AgentSession, DeeplyNestedFilesFromTheChildAreDroppedAndTheAgentRunsOn)
{
    Session s;
    // The relay files the agent starts from belong to the child, who can write anything there.
    const QStringList relayFiles = {"chat.json", "groups.json", "dial.json"};
    QDir().mkpath(s.data.paths().shared);
    for (const auto& name : relayFiles) {
        QFile f(s.data.paths().shared + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(nestedBrackets());
    }
    s.pairAndStart(Json{{"pcPassword", passwordRecord()}}, 300);
    ASSERT_TRUE(s.agent->running());
    // The agent fetched parents, chat and groups again and wrote its own files over them.
    for (const auto& name : relayFiles)
        EXPECT_TRUE(waitUntil([&] { return readsAsObject(s.data.paths().shared + "/" + name); }, 5000)) << name.toStdString();

    // Every name the agent reads in the inbox, all of them older than every grace period.
    const QStringList requests = {"auth-1-1.json", "req-1.json", "location-1.json", "chat-1.json", "gchat-1.json",
                                  "other-1.json"};
    const QStringList others = {"dial-request.json", "gcall-request.json", "foreground.json", "open_apps.json",
                                "lockscreen.json", "mac_perm.json", "mac_tabs.json", "mac_web.json",
                                "mac_tabs_diag.json"};
    for (const auto& name : requests + others) {
        s.data.inbox(name, nestedBrackets());
        DataFolder::touch(s.data.paths().inbox + "/" + name, -130'000);
    }
    // The same depth inside an object of the right type.
    s.data.inbox("auth-1-2.json", "{\"type\":\"parent_auth\",\"action\":" + nestedBrackets() + "}");
    DataFolder::touch(s.data.paths().inbox + "/auth-1-2.json", -130'000);

    for (const auto& name : requests + QStringList{"auth-1-2.json", "foreground.json", "open_apps.json"})
        EXPECT_TRUE(waitUntil([&] { return !s.data.inInbox(name); }, 5000)) << name.toStdString();
    EXPECT_FALSE(s.data.result("auth-1-2").has_value());
    EXPECT_TRUE(s.device().timeRequests.empty());
    EXPECT_TRUE(s.device().locations.empty());

    // Still at work: a lock pushed now reaches the status document.
    s.be.backend.setPolicy(Json{{"lockedNow", true}});
    EXPECT_TRUE(waitUntil([&] { return s.status()["locked"] == true; }, 3000));
    EXPECT_TRUE(s.agent->running()) << s.agent->errors().toStdString();

    // And it starts again with the files as the child left them.
    s.agent->terminate();
    for (const auto& name : relayFiles) {
        QFile f(s.data.paths().shared + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(nestedBrackets());
    }
    QFile::remove(s.data.paths().status());
    s.agent = std::make_unique<AgentProcess>(s.data, 300);
    EXPECT_TRUE(waitUntil([&] { return s.status()["locked"] == true; }, 5000));
    EXPECT_TRUE(s.agent->running());
}

TEST(AgentSession, AnUnreadableStateFileCostsNeitherThePolicyNorThePauseWhileOffline)
{
    Session s;
    s.pairAndStart(Json{{"lockedNow", true}, {"pcPassword", passwordRecord()}}, 300);
    ASSERT_TRUE(waitUntil([&] { return s.status()["locked"] == true; }));
    s.data.inboxJson("auth-1-1.json", Json{{"type", "parent_auth"}, {"action", "pause"}, {"password", "secret"},
                                           {"minutes", 30}});
    ASSERT_TRUE(waitUntil([&] { return s.status()["pausedUntil"].is_string(); }));
    const Json paused = s.status();
    s.agent->terminate();

    // The state grew past what can be read back; the backend is out of reach.
    {
        QFile state(s.data.paths().state());
        ASSERT_TRUE(state.open(QIODevice::WriteOnly | QIODevice::Truncate));
        state.write("{\"pad\":\"" + QByteArray(kMaxPrivateBytes, ' ') + "\"}");
    }
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        const quint16 port = probe.serverPort();
        probe.close();
        QFile server(s.data.path() + "/server.txt");
        ASSERT_TRUE(server.open(QIODevice::WriteOnly | QIODevice::Truncate));
        server.write(QStringLiteral("http://127.0.0.1:%1\n").arg(port).toUtf8());
    }
    QFile::remove(s.data.paths().status());
    s.agent = std::make_unique<AgentProcess>(s.data, 300);
    ASSERT_TRUE(waitUntil([&] { return s.data.status().has_value(); }, 5000));
    EXPECT_EQ(s.status()["pausedUntil"], paused["pausedUntil"]);
    EXPECT_EQ(s.status()["hasPassword"], true);
    EXPECT_TRUE(waitUntil([&] { return s.agent->errors().contains("dùng bản tốt gần nhất"); }, 2000))
        << s.agent->errors().toStdString();

    // The pause ends: locked again, with no backend to ask.
    s.data.inboxJson("auth-1-2.json", Json{{"type", "parent_auth"}, {"action", "resume"}});
    EXPECT_TRUE(waitUntil([&] { return s.status()["locked"] == true; }, 3000));
    EXPECT_EQ(s.status()["lockReason"], "parent");
}
