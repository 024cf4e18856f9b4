// The real wdn_agent against the stand-in backend: command line and pairing.
#include "backend_paths.h"
#include "support.h"

#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace wdn;
using namespace wdn::agent::test;

TEST(AgentCommandLine, BadCommandLinesGetUsageAndFail)
{
    const QStringList bad[] = {{}, {"walk"}, {"run", "--data"}, {"run", "--nope"}, {"run", "extra"}};
    for (const auto& args : bad) {
        QProcess p;
        p.start(QStringLiteral(WDN_AGENT_BIN), args);
        ASSERT_TRUE(p.waitForFinished(10'000));
        EXPECT_EQ(p.exitCode(), 2) << args.join(' ').toStdString();
        EXPECT_TRUE(p.readAllStandardError().contains("Usage: wdn_agent run [--data DIR]"));
    }
}

TEST(AgentCommandLine, MissingServerSettingIsAClearFailure)
{
    DataFolder data;
    QFile::remove(data.path() + "/server.txt");
    AgentProcess agent(data);
    ASSERT_TRUE(agent.process().waitForFinished(10'000));
    EXPECT_EQ(agent.process().exitCode(), 1);
    EXPECT_TRUE(agent.errors().contains("server.txt"));
    QFile log(data.path() + "/agent-errors.log");
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("server.txt"));
}

TEST(PairingSession, RefusalsMapToCodesThenAGoodCodePairs)
{
    StandIn be;
    DataFolder data(be.origin());
    AgentProcess agent(data);
    ASSERT_TRUE(waitUntil([&] { return data.status().has_value(); }));
    EXPECT_EQ(data.statusValue("state"), "unpaired");

    data.inboxJson("pair-1-0.json", Json{{"code", "12-34"}, {"name", "Mac"}});
    ASSERT_TRUE(waitUntil([&] { return data.result("pair-1-0").has_value(); }));
    EXPECT_EQ(*data.result("pair-1-0"), (Json{{"ok", false}, {"error", "bad_code"}}));

    struct Case { int status; const char* code; } cases[] = {
        {500, "server"}, {409, "full"}, {429, "swapWait"}, {403, "rejected"},
    };
    int i = 1;
    for (const auto& c : cases) {
        be.backend.refusePairing(c.status);
        const QString name = QStringLiteral("pair-1-%1").arg(i++);
        data.inboxJson(name + ".json", Json{{"code", "1234 5678"}, {"name", "Mac"}});
        ASSERT_TRUE(waitUntil([&] { return data.result(name).has_value(); })) << c.code;
        EXPECT_EQ(data.result(name)->value("error", ""), c.code);
    }
    // An unknown code is the backend's plain refusal.
    data.inboxJson("pair-2-0.json", Json{{"code", "00000000"}});
    ASSERT_TRUE(waitUntil([&] { return data.result("pair-2-0").has_value(); }));
    EXPECT_EQ(data.result("pair-2-0")->value("error", ""), "rejected");

    const QString code = be.backend.issuePairingCode(QStringLiteral("Bé Na"));
    data.inboxJson("pair-3-0.json", Json{{"code", (code.left(4) + "-" + code.mid(4)).toStdString()}, {"name", "Mac của Na"}});
    ASSERT_TRUE(waitUntil([&] { return data.result("pair-3-0").has_value(); }));
    EXPECT_EQ(*data.result("pair-3-0"), (Json{{"ok", true}, {"child", "Bé Na"}}));
    ASSERT_NE(be.backend.device(), nullptr);
    EXPECT_EQ(be.backend.device()->pairRequest["name"], "Mac của Na");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(data.path() + "/config.json").constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Paired: it opens the device socket.
    EXPECT_TRUE(waitUntil([&] { return be.backend.openSockets() == 1; }));

    // A restart finds the record and goes straight to its loop.
    agent.terminate();
    EXPECT_EQ(agent.process().exitCode(), 0);
    AgentProcess again(data);
    EXPECT_TRUE(waitUntil([&] { return be.backend.openSockets() == 1 && again.running(); }));
    EXPECT_EQ(be.backend.devices().size(), 1u);
}
