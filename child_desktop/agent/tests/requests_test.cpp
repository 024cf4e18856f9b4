// Requests from the inbox: more time, locations, unknown types, and hostile files.
#include "agent_fixture.h"
#include "relays.h"

#include "inbox.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace wdn;
using namespace wdn::agent;
using namespace wdn::agent::test;

TEST(MoreTime, PostedWithItsLimitsThenDeleted)
{
    AgentFixture f;
    f.start();
    const std::string longText(400, 'a');
    const std::string emoji = "\xF0\x9F\x98\x80";  // one character, two UTF-16 units
    std::string emojis;
    for (int i = 0; i < 301; ++i) emojis += emoji;
    struct Case { Json request; Json posted; } cases[] = {
        {Json{{"minutes", 30}, {"message", "homework"}}, Json{{"minutes", 30}, {"status", "pending"}, {"message", "homework"}}},
        {Json::object(), Json{{"minutes", 15}, {"status", "pending"}, {"message", ""}}},
        {Json{{"minutes", 200}, {"kind", "internet"}}, Json{{"minutes", 120}, {"status", "pending"}, {"message", ""}, {"kind", "internet"}}},
        {Json{{"minutes", 1.9}, {"kind", "other"}}, Json{{"minutes", 5}, {"status", "pending"}, {"message", ""}}},
        {Json{{"minutes", "60"}, {"message", longText}}, Json{{"minutes", 15}, {"status", "pending"}, {"message", longText.substr(0, 300)}}},
        {Json{{"message", emojis}}, Json{{"minutes", 15}, {"status", "pending"}, {"message", emojis.substr(0, 300 * 4)}}},
    };
    for (const auto& c : cases) {
        Json req = c.request;
        req["type"] = "more_time";
        f.data.inboxJson(QStringLiteral("req-%1.json").arg(f.vt.nowMs()), req);
        f.backend.calls.clear();
        f.tick();
        const auto posts = f.backend.callsTo(paths::kRequest);
        ASSERT_EQ(posts.size(), 1u) << c.request.dump();
        Json body = *posts[0].body;
        EXPECT_EQ(body["createdAt"], formatUtcIso(f.vt.now()));
        body.erase("createdAt");
        EXPECT_EQ(body, c.posted);
    }
    EXPECT_TRUE(listFolder(f.data.paths().inbox).empty());
    // More-time requests get no answer file.
    for (const auto& e : listFolder(f.data.paths().shared)) EXPECT_FALSE(e.name.endsWith(".result")) << e.name.toStdString();
}

TEST(MoreTime, KeptWhileTheBackendFailsDroppedWhenItRefuses)
{
    AgentFixture f;
    f.start();
    struct Case { BackendResult r; bool kept; } cases[] = {
        {FakeBackend::network(), true}, {FakeBackend::timeout(), true}, {FakeBackend::http(503), true},
        {FakeBackend::http(408), true}, {FakeBackend::http(429), true},
        {FakeBackend::http(400), false}, {FakeBackend::http(404), false},
    };
    for (const auto& c : cases) {
        f.answers[paths::kRequest] = [&] { return c.r; };
        f.data.inboxJson("req-1.json", Json{{"type", "more_time"}});
        f.tick();
        EXPECT_EQ(f.data.inInbox("req-1.json"), c.kept) << c.r.status;
        if (c.kept) {
            // Sent again on the next pass, and gone once it succeeds.
            f.answers.erase(paths::kRequest);
            f.backend.calls.clear();
            f.tick();
            EXPECT_EQ(f.backend.callsTo(paths::kRequest).size(), 1u);
            EXPECT_FALSE(f.data.inInbox("req-1.json"));
        }
    }
}

TEST(Location, SentWhileSharingIsOnElseDropped)
{
    AgentFixture f;
    f.start();
    const Json fix{{"lat", 21.03}, {"lon", 105.85}, {"acc", 30}, {"src", "wifi"}, {"at", "2026-12-14T10:00:00.000Z"}};
    f.data.inboxJson("location-1.json", Json{{"type", "location"}, {"fixes", {fix}}});
    f.data.inboxJson("location-2.json", Json{{"type", "location"}});  // no fixes
    f.tick();
    const auto posts = f.backend.callsTo(paths::kLocation);
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(*posts[0].body, (Json{{"fixes", {fix}}}));
    EXPECT_FALSE(f.data.inInbox("location-1.json"));
    EXPECT_FALSE(f.data.inInbox("location-2.json"));

    // A failed send keeps the file for a later pass.
    f.answers[paths::kLocation] = [] { return FakeBackend::http(502); };
    f.data.inboxJson("location-3.json", Json{{"type", "location"}, {"fixes", {fix}}});
    f.tick();
    EXPECT_TRUE(f.data.inInbox("location-3.json"));

    // Sharing off: dropped unsent.
    f.answers.erase(paths::kLocation);
    f.push(Json{{"location", {{"enabled", false}}}});
    f.backend.calls.clear();
    f.tick();
    EXPECT_FALSE(f.data.inInbox("location-3.json"));
    EXPECT_TRUE(f.backend.callsTo(paths::kLocation).empty());
}

TEST(Location, WrongShapesWaitTenSecondsLeftoverTemporariesTenMinutes)
{
    AgentFixture f;
    f.start();
    const std::pair<const char*, QByteArray> bad[] = {
        {"location-a.json", "{\"type\":\"location\",\"fixes\":[1]}"},
        {"location-b.json", "{\"type\":\"place\",\"fixes\":[]}"},
        {"location-c.json", "{\"type\":\"location\",\"fixes\":{}}"},
        {"location-d.json", "not json"},
    };
    for (const auto& [name, text] : bad) {
        f.data.inbox(name, text);
        f.age(name, -kTickPauseMs + 1000);  // written a second before the pass
    }
    f.data.inbox("location-e.json.tmp", "{");
    f.data.inbox("location-f.json.tmp", "{");
    f.age("location-f.json.tmp", 10 * 60'000 + 1000);
    f.tick();
    for (const auto& [name, text] : bad) EXPECT_TRUE(f.data.inInbox(name)) << name;
    EXPECT_TRUE(f.data.inInbox("location-e.json.tmp"));
    EXPECT_FALSE(f.data.inInbox("location-f.json.tmp"));
    for (const auto& [name, text] : bad) f.age(name, 10'001);
    f.tick();
    for (const auto& [name, text] : bad) EXPECT_FALSE(f.data.inInbox(name)) << name;
    EXPECT_TRUE(f.backend.callsTo(paths::kLocation).empty());
}

TEST(InboxRequests, UnknownTypesGoAndOtherReadersFilesStay)
{
    AgentFixture f;
    f.start();
    // The relays read those files themselves (their own tests); here only the general reader runs.
    f.agent->relays().stop();
    f.data.inboxJson("req-9.json", Json{{"type", "teleport"}});
    f.data.inboxJson("auth-9.json", Json{{"action", "pause"}});  // no type
    const char* others[] = {"chat-1.json", "gchat-1.json", "dial-request.json", "gcall-request.json"};
    for (const char* n : others) f.data.inboxJson(n, Json{{"text", "hi"}});
    f.tick();
    EXPECT_FALSE(f.data.inInbox("req-9.json"));
    EXPECT_FALSE(f.data.inInbox("auth-9.json"));
    for (const char* n : others) EXPECT_TRUE(f.data.inInbox(n)) << n;
}

// Hostile files under every request and report name: the pass neither blocks, nor follows a
// link, nor reads without bound, and the good request beside them is still served.
TEST(InboxRequests, HostileFilesNeverStopThePass)
{
    AgentFixture f;
    f.policy = Json{{"pcPassword", passwordRecord()}};
    f.start();
    const QString inbox = f.data.paths().inbox;
    // A file only root can read.
    QString secret = QStringLiteral("/etc/shadow");
    if (!QFile::exists(secret) || ::access("/etc/shadow", R_OK) == 0) {
        secret = f.data.path() + "/secret.json";
        QFile s(secret);
        s.open(QIODevice::WriteOnly);
        s.write("{\"type\":\"more_time\"}");
        s.close();
        ::chmod(QFile::encodeName(secret).constData(), 0);
    }
    const QStringList requests = {"auth-1-1.json", "req-1.json", "location-1.json", "pair-1-1.json"};
    const QStringList reports = {"foreground.json", "open_apps.json", "lockscreen.json", "mac_perm.json",
                                 "mac_tabs.json", "mac_web.json", "mac_tabs_diag.json"};
    int i = 0;
    for (const QString& base : requests + reports) {
        const QString stem = base.chopped(5);
        ASSERT_EQ(::mkfifo(QFile::encodeName(inbox + "/" + stem + "-fifo.json").constData(), 0666), 0);
        ASSERT_EQ(::symlink(QFile::encodeName(secret).constData(),
                            QFile::encodeName(inbox + "/" + stem + "-link.json").constData()), 0);
        QFile big(inbox + "/" + stem + "-big.json");
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        ASSERT_TRUE(big.resize(100LL * 1024 * 1024));
        big.close();
        f.data.inbox(stem + "-bad.json", "{\"type\": \"parent_auth\", ");
        ++i;
    }
    // The report names themselves, with invalid JSON.
    for (const QString& r : reports) f.data.inbox(r, "{\"at\": ");
    // Invalid JSON under a request's own name, and a good request beside all of it.
    f.data.inbox("auth-2-2.json", "{{{");
    f.age("auth-2-2.json", -kTickPauseMs + 1000);  // written a second before the pass
    f.data.inboxJson("auth-3-3.json", Json{{"type", "parent_auth"}, {"action", "verify"}, {"password", "secret"}});

    QElapsedTimer t;
    t.start();
    f.tick();
    EXPECT_LT(t.elapsed(), 5000);
    EXPECT_EQ(f.data.result("auth-3-3"), (Json{{"ok", true}, {"message", "Password correct."}}));
    EXPECT_TRUE(f.data.inInbox("auth-2-2.json"));  // may still be being written
    for (const QString& r : reports) EXPECT_TRUE(f.data.inInbox(r)) << r.toStdString();

    // Past the grace every unreadable request-named file is gone (links removed, never their
    // targets); of the reports, the foreground and open-app files go once stale, the others stay.
    for (const auto& e : listFolder(inbox)) f.age(e.name, 121'000);
    f.tick();
    std::set<QString> left;
    for (const auto& e : listFolder(inbox)) left.insert(e.name);
    for (const QString& r : reports)
        EXPECT_EQ(left.count(r), r == "foreground.json" || r == "open_apps.json" ? 0u : 1u) << r.toStdString();
    for (const QString& base : requests) {
        const QString stem = base.chopped(5);
        for (const char* kind : {"-fifo.json", "-link.json", "-big.json", "-bad.json"})
            EXPECT_FALSE(left.count(stem + kind)) << (stem + kind).toStdString();
    }
    EXPECT_TRUE(QFile::exists(secret));
    EXPECT_TRUE(f.backend.callsTo(paths::kRequest).empty());
    EXPECT_TRUE(f.backend.callsTo(paths::kLocation).empty());
    EXPECT_FALSE(f.data.result("pair-1-1-link").has_value());
}
