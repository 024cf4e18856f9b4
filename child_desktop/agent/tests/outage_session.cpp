// The real wdn_agent against the stand-in backend switched off and on: what the child sends by
// hand while the backend is away reaches it afterwards, whole and in order, and a flood the
// child writes holds up neither a lock nor a stop.
//
// The outages are shorter than the two minutes a family meets: the agent runs a 500 ms tick
// (and its inbox watch), so it tries every waiting request four times a second or more, and
// reaches a per-minute limit of attempts within seconds as it would within two minutes at its
// default tick.
#include "backend_paths.h"
#include "paired_agent.h"
#include "rate_limit.h"

#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

using namespace wdn;
using namespace wdn::agent;
using namespace wdn::agent::test;

namespace {

constexpr int kOutageMs = 20'000;

// Keeps the event loop (and the stand-in backend) running for ms.
void pass(int ms)
{
    waitUntil([] { return false; }, ms);
}

int64_t nowUs() { return QDateTime::currentMSecsSinceEpoch() * 1000; }

std::vector<std::string> childTexts(const std::vector<Json>& chat)
{
    std::vector<std::string> out;
    for (const auto& m : chat)
        if (m.value("from", Json()) == "child") out.push_back(m.value("text", std::string()));
    return out;
}

}  // namespace

// Two more-time requests and a location written while the backend is away: all three wait in
// the inbox and reach the backend once it is back, each request with its own minutes and message.
TEST(OutageSession, RequestsAndALocationWrittenDuringAnOutageReachTheBackendAfterIt)
{
    PairedAgent a;
    a.be.backend.goOffline();
    const int64_t ms = QDateTime::currentMSecsSinceEpoch();
    a.data.inboxJson(QStringLiteral("req-%1.json").arg(ms),
                     Json{{"type", "more_time"}, {"minutes", 15}, {"message", "homework"}});
    pass(kOutageMs / 2);
    a.data.inboxJson(QStringLiteral("req-%1.json").arg(ms + kOutageMs / 2),
                     Json{{"type", "more_time"}, {"minutes", 60}, {"message", "the school site"}, {"kind", "internet"}});
    const Json fix{{"lat", 21.03}, {"lon", 105.85}, {"accuracy", 20}, {"at", "2026-12-17T08:00:00Z"}};
    a.data.inboxJson(QStringLiteral("location-%1.json").arg(ms + kOutageMs / 2), Json{{"type", "location"}, {"fixes", {fix}}});
    pass(kOutageMs / 2);
    EXPECT_EQ(listFolder(a.data.paths().inbox).size(), 3u) << "waiting in the inbox";
    EXPECT_TRUE(a.device.timeRequests.empty());

    ASSERT_TRUE(a.be.backend.goOnline());
    ASSERT_TRUE(waitUntil([&] { return a.device.timeRequests.size() >= 2 && !a.device.locations.empty(); }, 15'000))
        << a.device.timeRequests.size() << " requests, " << a.device.locations.size() << " locations\n"
        << a.agent->errors().toStdString();
    ASSERT_EQ(a.device.timeRequests.size(), 2u);
    EXPECT_EQ(a.device.timeRequests[0]["minutes"], 15);
    EXPECT_EQ(a.device.timeRequests[0]["message"], "homework");
    EXPECT_FALSE(a.device.timeRequests[0].contains("kind"));  // screen time
    EXPECT_EQ(a.device.timeRequests[1]["minutes"], 60);
    EXPECT_EQ(a.device.timeRequests[1]["message"], "the school site");
    EXPECT_EQ(a.device.timeRequests[1]["kind"], "internet");
    ASSERT_EQ(a.device.locations.size(), 1u);
    EXPECT_EQ(a.device.locations[0], (Json{{"fixes", {fix}}}));
    EXPECT_TRUE(waitUntil([&] { return listFolder(a.data.paths().inbox).empty(); }, 5'000));
}

// 30 messages, one every 500 ms while the backend is away: none is marked as not sent, and all
// 30 reach it afterwards in the order they were written.
TEST(OutageSession, MessagesWrittenDuringAnOutageAllArriveInOrder)
{
    PairedAgent a;
    a.be.backend.goOffline();
    std::vector<std::string> texts;
    for (int i = 1; i <= 30; ++i) {
        texts.push_back("message " + std::to_string(i));
        a.data.inboxJson(QStringLiteral("chat-%1.json").arg(nowUs()), Json{{"text", texts.back()}});
        pass(kOutageMs / 40);
    }
    pass(kOutageMs / 4);
    const auto during = a.shared("chat.json");
    EXPECT_FALSE(during && during->contains("refused")) << during->dump();

    ASSERT_TRUE(a.be.backend.goOnline());
    ASSERT_TRUE(waitUntil([&] { return childTexts(a.be.relays.chat()).size() >= 30; }, 20'000))
        << childTexts(a.be.relays.chat()).size() << " arrived\n" << a.agent->errors().toStdString();
    EXPECT_EQ(childTexts(a.be.relays.chat()), texts);
    const auto after = a.waitFor("chat.json", [](const Json& c) { return c["messages"].size() >= 30; });
    ASSERT_TRUE(after);
    EXPECT_FALSE(after->contains("refused")) << after->dump();
}

// Two more-time requests written 3 s apart, both read in one pass of the default 10 s tick: the
// parents get both, each with its own minutes and message.
TEST(OutageSession, TwoMoreTimeRequestsAFewSecondsApartBothArrive)
{
    PairedAgent a(10'000);
    pass(300);  // just after the tick of the socket's connection
    const int64_t ms = QDateTime::currentMSecsSinceEpoch();
    a.data.inboxJson(QStringLiteral("req-%1.json").arg(ms), Json{{"type", "more_time"}, {"minutes", 15}, {"message", "a bit longer"}});
    pass(3'000);
    a.data.inboxJson(QStringLiteral("req-%1.json").arg(ms + 3'000),
                     Json{{"type", "more_time"}, {"minutes", 60}, {"message", "a whole film"}});
    ASSERT_TRUE(waitUntil([&] { return a.device.timeRequests.size() >= 2; }, 20'000))
        << a.device.timeRequests.size() << " arrived\n" << a.agent->errors().toStdString();
    EXPECT_EQ(a.device.timeRequests[0]["minutes"], 15);
    EXPECT_EQ(a.device.timeRequests[0]["message"], "a bit longer");
    EXPECT_EQ(a.device.timeRequests[1]["minutes"], 60);
    EXPECT_EQ(a.device.timeRequests[1]["message"], "a whole film");
}

// The group-call limit reached by starts: a decline of the ringing call still reaches the
// backend, and the ring is gone from "gcall.json".
TEST(OutageSession, ADeclineOverTheGroupCallLimitReachesTheBackendAndEndsTheRing)
{
    PairedAgent a;
    a.be.relays.setGroups({dev::DevGroup{"g1", "Cả nhà", Json::array({"Mẹ", "Bố", "Bé Na"}), {}}});
    auto request = [&](const Json& r) {
        a.data.inboxJson("gcall-request.json", r);
        return a.waitFor("gcall.json", [&](const Json& s) { return s.value("reqId", Json()) == r["reqId"]; });
    };
    for (int i = 0; i < kGroupCallsPerMinute; ++i) {
        const auto state = request(Json{{"reqId", "s" + std::to_string(i)}, {"op", "start"}, {"groupId", "g1"}});
        ASSERT_TRUE(state) << i;
        EXPECT_TRUE((*state)["error"].is_null()) << i;
    }
    auto state = request(Json{{"reqId", "over"}, {"op", "start"}, {"groupId", "g1"}});
    ASSERT_TRUE(state);
    EXPECT_EQ((*state)["error"], 429);

    const auto ring = a.be.relays.ringGroup("g1", true, "Bố");
    ASSERT_TRUE(a.waitFor("gcall.json", [&](const Json& s) { return s["ring"].is_object() && s["ring"]["callId"] == ring.callId; }));
    state = request(Json{{"reqId", "no"}, {"op", "decline"}, {"groupId", "g1"}, {"callId", ring.callId}});
    ASSERT_TRUE(state);
    EXPECT_TRUE((*state)["error"].is_null());
    EXPECT_TRUE((*state)["ring"].is_null());
    EXPECT_EQ(a.be.relays.gcallRequests().back(), (Json{{"op", "decline"}, {"groupId", "g1"}, {"callId", ring.callId}}));
}

// 150,000 chat messages and 40,000 files the agent cannot decode (half of them under names that
// are not text) written by the child, then a lock pushed: "status.json" is locked within 2 s,
// SIGTERM ends the agent within 2 s, and the log still holds the lock.
TEST(OutageSession, AChatFloodDelaysNeitherALockNorAStop)
{
    StandIn be;
    DataFolder data{be.origin()};
    ASSERT_TRUE(pairDevice(be, data));
    const QString inbox = data.paths().inbox;
    QElapsedTimer phase;
    phase.start();
    const QByteArray chat = R"({"text":"hi"})";
    for (int i = 0; i < 150'000; ++i) data.inbox(QStringLiteral("chat-%1.json").arg(1'765'000'000'000'000LL + i), chat);
    for (int i = 0; i < 20'000; ++i) {
        const QString name = QStringLiteral("%1-%2.json").arg(i % 2 ? "gchat" : "chat").arg(1'700'000'000'000'000LL + i);
        data.inbox(name, "{\"text\": ");
        DataFolder::touch(inbox + QLatin1Char('/') + name, -10 * 60'000);
    }
    const QByteArray dir = QFile::encodeName(inbox);
    for (int i = 0; i < 20'000; ++i) {
        const QByteArray name = dir + "/chat-\xff\xfe" + QByteArray::number(i) + ".json";
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    std::printf("190,000 files written in %lld ms\n", static_cast<long long>(phase.restart()));

    AgentProcess agent(data, 2'000);
    ASSERT_TRUE(waitUntil([&] { return data.status().has_value() && be.backend.openSockets() == 1; }, 20'000))
        << agent.errors().toStdString();
    pass(4'000);  // well into the flood
    const int64_t left = static_cast<int64_t>(listFolder(inbox).size());
    std::printf("%lld files left 4 s after the start\n", static_cast<long long>(left));

    phase.restart();
    be.backend.setPolicy(Json{{"lockedNow", true}});
    ASSERT_TRUE(waitUntil([&] { return data.statusValue("locked") == true; }, 10'000))
        << agent.errors().right(4000).toStdString();
    const int64_t lockMs = phase.elapsed();
    std::printf("lock in status.json %lld ms after the push\n", static_cast<long long>(lockMs));
    EXPECT_LE(lockMs, 2'000);

    pass(2'000);
    phase.restart();
    agent.process().terminate();
    EXPECT_TRUE(agent.process().waitForFinished(10'000));
    const int64_t stopMs = phase.elapsed();
    std::printf("SIGTERM obeyed in %lld ms\n", static_cast<long long>(stopMs));
    EXPECT_LE(stopMs, 2'000);

    QFile log(data.path() + QStringLiteral("/agent-errors.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    std::printf("%s\n", text.constData());
    std::printf("log: %lld bytes, %lld lines\n", static_cast<long long>(text.size()), static_cast<long long>(text.count('\n')));
    EXPECT_TRUE(text.contains(QStringLiteral("Khoá máy").toUtf8())) << text.right(4000).toStdString();
    EXPECT_FALSE(QFile::exists(data.path() + QStringLiteral("/agent-errors.log.1")));
    // What the agent had not swept yet: names the temporary folder cannot remove by itself.
    if (DIR* d = ::opendir(dir.constData())) {
        while (struct dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') ::unlinkat(::dirfd(d), e->d_name, 0);
        ::closedir(d);
    }
}
