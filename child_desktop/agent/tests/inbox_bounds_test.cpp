// What the child can do to the agent through the inbox, bounded: entries no reader takes go
// whatever their time, shape or depth; a flood of requests is merged and limited; messages,
// rings and group calls are limited per minute and overlong texts refused as the app would.
#include "agent_fixture.h"

#include "inbox.h"
#include "inbox_queue.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace wdn;
using namespace wdn::agent;
using namespace wdn::agent::test;

namespace {

constexpr int64_t kMinuteMs = 60'000;
constexpr int64_t kDayMs = 24 * 60 * kMinuteMs;

void makeFile(const QString& path, int64_t sizeBytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_TRUE(f.resize(sizeBytes));
}

bool exists(const QString& path) { return modifiedMs(path).has_value(); }

std::optional<Json> shared(const AgentFixture& f, const char* name)
{
    return readJsonObject(f.data.paths().shared + QLatin1Char('/') + QLatin1String(name), nullptr, HardLinks::Allowed);
}

std::vector<std::string> refusedOf(const std::optional<Json>& doc)
{
    std::vector<std::string> out;
    if (doc && doc->contains("refused"))
        for (const auto& r : (*doc)["refused"]) out.push_back(r["request"].get<std::string>() + ":" + std::to_string(r["status"].get<int>()));
    return out;
}

}  // namespace

// ---- what no reader takes ------------------------------------------------------------------

// A report name holding 50 MB, folders (one deeper than any bound, one with a link out), the
// UI's outbox, times in the future and undecodable relay requests: each goes a minute after the
// agent first saw it, a time in the future counting as that moment. Nothing a link points to is
// touched; small reports and fresh outbox requests stay.
TEST(InboxSweep, WhatNoReaderTakesGoesWhateverItsTimeShapeOrDepth)
{
    AgentFixture f;
    f.start();
    const QString inbox = f.data.paths().inbox;
    const QString outside = f.data.path() + "/outside";
    ASSERT_TRUE(QDir().mkpath(outside));
    makeFile(outside + "/keep.txt", 4);

    makeFile(inbox + "/mac_web.json", 50LL * 1024 * 1024);
    f.data.inbox("lockscreen.json", "{}");
    ASSERT_TRUE(QDir().mkpath(inbox + "/stuff/a/b"));
    makeFile(inbox + "/stuff/a/b/x.bin", 4096);
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(inbox + "/stuff/a/out").constData()), 0);
    QString deep = inbox + "/deep";
    for (int i = 0; i < 40; ++i) deep += "/d";
    ASSERT_TRUE(QDir().mkpath(deep));
    makeFile(deep + "/bottom.bin", 10);
    ASSERT_TRUE(QDir().mkpath(inbox + "/outbox/sub"));
    f.data.inbox("outbox/1765000000000000.req", "/home/na/photo.jpg");
    makeFile(inbox + "/outbox/2.req", 100 * 1024);
    f.data.inbox("outbox/notes.txt", "x");
    // Dated a day ahead: a file no reader takes, and an undecodable chat request.
    f.data.inbox("junk.bin", "x");
    f.data.inbox("chat-1.json", "{\"text\": ");
    f.data.inbox("gcall-request.json", "{{{");
    f.age("junk.bin", -kDayMs);
    f.age("chat-1.json", -kDayMs);
    f.age("outbox/notes.txt", -kDayMs);

    const QStringList goes = {"mac_web.json", "stuff", "deep", "junk.bin", "chat-1.json", "gcall-request.json"};
    const QStringList future = {"junk.bin", "chat-1.json"};
    f.tick();
    // Nothing is a minute old yet.
    for (const QString& n : goes) EXPECT_TRUE(f.data.inInbox(n)) << n.toStdString();
    // Those dated ahead age from the pass that first saw them, not from their date.
    for (int i = 0; i < 5; ++i) f.tick();
    for (const QString& n : future) EXPECT_TRUE(f.data.inInbox(n)) << n.toStdString();
    // Past the minute, and a few passes for the deep folder.
    auto anyLeft = [&] {
        const auto all = listFolder(inbox);
        return std::any_of(goes.begin(), goes.end(), [&](const QString& n) { return f.data.inInbox(n); }) ||
               std::any_of(all.begin(), all.end(), [](const FolderEntry& e) { return e.name.startsWith('.'); });
    };
    for (int i = 0; i < 30 && anyLeft(); ++i) f.tick();
    for (const QString& n : goes) EXPECT_FALSE(f.data.inInbox(n)) << n.toStdString();
    for (const auto& e : listFolder(inbox)) EXPECT_FALSE(e.name.startsWith('.')) << e.name.toStdString();
    EXPECT_TRUE(f.data.inInbox("lockscreen.json"));
    EXPECT_TRUE(exists(outside + "/keep.txt"));
    EXPECT_TRUE(QFileInfo(outside).isDir());
    EXPECT_TRUE(exists(inbox + "/outbox/1765000000000000.req"));
    for (const char* n : {"/outbox/2.req", "/outbox/notes.txt", "/outbox/sub"}) EXPECT_FALSE(exists(inbox + n)) << n;
    EXPECT_TRUE(f.backend.callsTo(paths::kChat).empty());
    EXPECT_TRUE(f.backend.callsTo(paths::kGroupCall).empty());
    // An outbox request lasts an hour; the outbox itself stays.
    f.vt.advance(60 * kMinuteMs);
    EXPECT_FALSE(exists(inbox + "/outbox/1765000000000000.req"));
    EXPECT_TRUE(QFileInfo(inbox + "/outbox").isDir());
}

// ---- floods ----------------------------------------------------------------------------------

// 3,000 valid more-time requests: a backlog no hand could write. The oldest go unread with one
// log line, the newest 20 wait and reach the parents six a minute, each with its own message;
// asked again and again, the backlog stays at 20 and six a minute go.
TEST(InboxFlood, MoreTimeRequestsBeyondTheNewestTwentyAreCutTheRestGoSixAMinute)
{
    AgentFixture f;
    LogCapture log;
    f.tickPauseMs = 1'000;
    f.start();
    for (int i = 0; i < 3'000; ++i)
        f.data.inboxJson(QStringLiteral("req-%1.json").arg(1'765'000'000'000LL + i),
                         Json{{"type", "more_time"}, {"minutes", 15}, {"message", std::to_string(i)}});
    f.data.inboxJson("req-1765000009999.json", Json{{"type", "more_time"}, {"kind", "internet"}});
    f.tick();
    EXPECT_EQ(f.backend.callsTo(paths::kRequest).size(), static_cast<size_t>(kMoreTimePerMinute));
    EXPECT_EQ(listFolder(f.data.paths().inbox).size(), kMaxWaitingRequests - kMoreTimePerMinute);
    EXPECT_EQ(log.count("Quá nhiều yêu cầu đang chờ"), 1) << log.text();
    for (int m = 0; m < 3; ++m) f.vt.advance(kMinuteMs);
    const auto calls = f.backend.callsTo(paths::kRequest);
    ASSERT_EQ(calls.size(), kMaxWaitingRequests);
    for (size_t i = 0; i + 1 < calls.size(); ++i) EXPECT_EQ((*calls[i].body)["message"], std::to_string(2'981 + i)) << i;
    EXPECT_EQ((*calls.back().body)["kind"], "internet");
    EXPECT_TRUE(listFolder(f.data.paths().inbox).empty());

    // Asked again ten times a second for 40 s: never more than 20 wait, six a minute go.
    f.backend.calls.clear();
    for (int t = 0; t < 40; ++t) {
        for (int i = 0; i < 10; ++i)
            f.data.inboxJson(QStringLiteral("req-%1.json").arg(1'765'000'100'000LL + t * 100 + i), Json{{"type", "more_time"}});
        f.tick();
        EXPECT_LE(listFolder(f.data.paths().inbox).size(), kMaxWaitingRequests) << t;
    }
    EXPECT_LE(f.backend.callsTo(paths::kRequest).size(), static_cast<size_t>(kMoreTimePerMinute));
}

// While the backend cannot be reached (or fails with 500 and more), nothing the child sends is
// lost and no attempt costs a place in a limit: once it answers, every request, location and
// message goes, within its limit.
TEST(InboxFlood, LimitsCountOnlyWhatReachedTheBackend)
{
    struct Case { const char* name; BackendResult failure; } cases[] = {
        {"network", FakeBackend::network()},
        {"timeout", FakeBackend::timeout()},
        {"503", FakeBackend::http(503)},
    };
    for (const auto& c : cases) {
        AgentFixture f;
        bool down = true;
        int64_t nextId = 1;
        const auto answer = [&](Json body) { return down ? c.failure : FakeBackend::ok(std::move(body)); };
        f.answers[paths::kRequest] = [&] { return answer(Json::object()); };
        f.answers[paths::kLocation] = [&] { return answer(Json::object()); };
        f.answers[paths::kChat] = [&] {
            return answer(Json{{"id", nextId++}, {"from", "child"}, {"text", "hi"}, {"at", "2026-12-16T12:00:00Z"}});
        };
        f.tickPauseMs = 500;
        f.start();
        // Two minutes of a child asking while the backend is away: attempts at every tick.
        for (int t = 0; t < 240; ++t) {
            if (t % 60 == 0)
                f.data.inboxJson(QStringLiteral("req-%1.json").arg(1'765'000'000'000LL + t), Json{{"type", "more_time"}, {"minutes", 30}});
            if (t % 8 == 0)
                f.data.inboxJson(QStringLiteral("chat-%1.json").arg(1'765'000'000'000'000LL + t), Json{{"text", "m" + std::to_string(t)}});
            if (t == 100) f.data.inboxJson("location-1765000000100.json", Json{{"type", "location"}, {"fixes", {Json{{"lat", 1}}}}});
            f.tick();
        }
        EXPECT_EQ(listFolder(f.data.paths().inbox).size(), 4u + 30u + 1u) << c.name;
        EXPECT_TRUE(refusedOf(shared(f, "chat.json")).empty()) << c.name;
        down = false;
        f.backend.calls.clear();
        f.tick();
        EXPECT_EQ(f.backend.callsTo(paths::kRequest).size(), 4u) << c.name;
        EXPECT_EQ(f.backend.callsTo(paths::kLocation).size(), 1u) << c.name;
        const auto chats = f.backend.callsTo(paths::kChat);
        ASSERT_EQ(chats.size(), 30u) << c.name;
        for (size_t i = 0; i < chats.size(); ++i) EXPECT_EQ((*chats[i].body)["text"], "m" + std::to_string(8 * i)) << c.name;
        EXPECT_TRUE(listFolder(f.data.paths().inbox).empty()) << c.name;
        EXPECT_TRUE(refusedOf(shared(f, "chat.json")).empty()) << c.name;
    }
}

// ---- messages, rings and group calls ------------------------------------------------------

// The app takes at most 1,000 characters, counted as it counts them (UTF-16 units, after
// trimming): a longer text is refused unsent and shown as not sent; 1,000 still go.
TEST(InboxMessages, TextsLongerThanTheAppsInputAreRefused)
{
    AgentFixture f;
    int64_t nextId = 1;
    f.answers[paths::kChat] = [&] {
        return FakeBackend::ok(Json{{"id", nextId++}, {"from", "child"}, {"text", "ok"}, {"at", "2026-12-16T12:00:00Z"}});
    };
    f.answers[paths::kGroupChat] = f.answers[paths::kChat];
    f.start();
    f.agent->onPush(Json{{"type", "groups"}, {"groups", {{{"id", "g1"}, {"name", "Nhà"}}}}});
    std::string emoji1000;
    for (int i = 0; i < 500; ++i) emoji1000 += "\xF0\x9F\x98\x80";  // two UTF-16 units each
    struct Case { const char* name; std::string text; bool goes; } cases[] = {
        {"1000 letters", std::string(1000, 'a'), true},
        {"1000 letters and blanks", "  " + std::string(1000, 'b') + "\n ", true},
        {"1001 letters", std::string(1001, 'c'), false},
        {"500 emoji", emoji1000, true},
        {"500 emoji and a letter", emoji1000 + "d", false},
        {"1 MiB", std::string(1024 * 1024 - 64, 'e'), false},
    };
    int i = 0;
    for (const auto& c : cases) {
        ++i;
        f.data.inboxJson(QStringLiteral("chat-%1.json").arg(i), Json{{"text", c.text}});
        f.data.inboxJson(QStringLiteral("gchat-%1.json").arg(i), Json{{"groupId", "g1"}, {"text", c.text}});
        f.backend.calls.clear();
        f.tick();
        EXPECT_EQ(f.backend.callsTo(paths::kChat).size(), c.goes ? 1u : 0u) << c.name;
        EXPECT_EQ(f.backend.callsTo(paths::kGroupChat).size(), c.goes ? 1u : 0u) << c.name;
        EXPECT_FALSE(f.data.inInbox(QStringLiteral("chat-%1.json").arg(i))) << c.name;
        EXPECT_FALSE(f.data.inInbox(QStringLiteral("gchat-%1.json").arg(i))) << c.name;
    }
    const std::vector<std::string> refused = {"chat-3.json:413", "chat-5.json:413", "chat-6.json:413"};
    EXPECT_EQ(refusedOf(shared(f, "chat.json")), refused);
    EXPECT_EQ(refusedOf(shared(f, "groups.json")),
              (std::vector<std::string>{"gchat-3.json:413", "gchat-5.json:413", "gchat-6.json:413"}));
    // A refusal names the text as far as the app could have taken it, no further.
    for (const auto& r : (*shared(f, "chat.json"))["refused"])
        EXPECT_LE(QString::fromStdString(r["text"].get<std::string>()).size(), 1000);
}

// 40 messages at once: 30 go within the minute, the other 10 wait, unrefused, and go in their
// order a minute later. Group messages have a limit of their own.
TEST(InboxMessages, ThirtyMessagesAMinuteGoTheRestWait)
{
    AgentFixture f;
    int64_t nextId = 1;
    f.answers[paths::kChat] = [&] {
        return FakeBackend::ok(Json{{"id", nextId++}, {"from", "child"}, {"text", "hi"}, {"at", "2026-12-16T12:00:00Z"}});
    };
    f.answers[paths::kGroupChat] = f.answers[paths::kChat];
    f.start();
    f.agent->onPush(Json{{"type", "groups"}, {"groups", {{{"id", "g1"}, {"name", "Nhà"}}}}});
    for (int i = 0; i < 40; ++i) {
        f.data.inboxJson(QStringLiteral("chat-%1.json").arg(1'765'000'000'000'000LL + i), Json{{"text", std::to_string(i)}});
        f.data.inboxJson(QStringLiteral("gchat-%1.json").arg(1'765'000'000'000'000LL + i), Json{{"groupId", "g1"}, {"text", "hi"}});
    }
    f.tick();
    EXPECT_EQ(f.backend.callsTo(paths::kChat).size(), 30u);
    EXPECT_EQ(f.backend.callsTo(paths::kGroupChat).size(), 30u);
    EXPECT_TRUE(refusedOf(shared(f, "chat.json")).empty());
    EXPECT_TRUE(refusedOf(shared(f, "groups.json")).empty());
    EXPECT_EQ(listFolder(f.data.paths().inbox).size(), 20u);
    f.vt.advance(kMinuteMs);
    const auto calls = f.backend.callsTo(paths::kChat);
    ASSERT_EQ(calls.size(), 40u);
    for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ((*calls[i].body)["text"], std::to_string(i));
    EXPECT_EQ(f.backend.callsTo(paths::kGroupChat).size(), 40u);
    EXPECT_TRUE(listFolder(f.data.paths().inbox).empty());
}

// 5,000 messages and 500 overlong ones: a backlog no hand could write. Beyond the newest 100 they
// are cut unread, oldest first, with one log line; the last cut and the overlong are shown as
// not sent; "chat.json" is written once for all the refusals of the pass.
TEST(InboxMessages, ABacklogNoHandCouldWriteIsCutOldestFirstInOneWrite)
{
    AgentFixture f;
    LogCapture log;
    f.answers[paths::kChat] = [] { return FakeBackend::network(); };
    f.start();
    for (int i = 0; i < 5'000; ++i)
        f.data.inboxJson(QStringLiteral("chat-%1.json").arg(1'765'000'000'000'000LL + i), Json{{"text", std::to_string(i)}});
    for (int i = 0; i < 500; ++i)
        f.data.inboxJson(QStringLiteral("chat-%1.json").arg(1'766'000'000'000'000LL + i), Json{{"text", std::string(1001, 'x')}});
    RenameCounter writes(f.data.paths().shared, "chat.json");
    f.tick();
    EXPECT_EQ(writes.count(), 1);
    EXPECT_EQ(log.count("Quá nhiều tin nhắn đang chờ"), 1) << log.text();
    // The newest 100 are the overlong ones, refused; everything else went as too many.
    const auto refused = refusedOf(shared(f, "chat.json"));
    ASSERT_EQ(refused.size(), kMaxRefused);
    EXPECT_EQ(refused.back(), "chat-1766000000000499.json:413");
    EXPECT_TRUE(listFolder(f.data.paths().inbox).empty());
    EXPECT_TRUE(f.backend.callsTo(paths::kChat).empty());

    // A backlog of 130 behind a backend away: the 30 oldest are cut, the 100 newest wait.
    for (int i = 0; i < 130; ++i)
        f.data.inboxJson(QStringLiteral("chat-%1.json").arg(1'767'000'000'000'000LL + i), Json{{"text", std::to_string(i)}});
    f.tick();
    const auto now = refusedOf(shared(f, "chat.json"));
    EXPECT_EQ(now.back(), "chat-1767000000000029.json:429");
    EXPECT_EQ(listFolder(f.data.paths().inbox).size(), static_cast<size_t>(kMaxWaitingMessages));
    EXPECT_TRUE(f.data.inInbox("chat-1767000000000030.json"));
}

// 2,000 request files that cannot be decoded, and names that are not text: they go after their
// minute with one log line per kind and pass, never one per file.
TEST(InboxMessages, UndecodableFilesAndNamesGoWithOneLineEach)
{
    AgentFixture f;
    LogCapture log;
    f.start();
    for (int i = 0; i < 1'000; ++i) {
        const QString chat = QStringLiteral("chat-%1.json").arg(1'765'000'000'000'000LL + i);
        const QString gchat = QStringLiteral("g") + chat;
        f.data.inbox(chat, "{\"text\": ");
        f.data.inbox(gchat, "[1, ");
        f.age(chat, 2 * kMinuteMs);
        f.age(gchat, 2 * kMinuteMs);
    }
    const QByteArray inbox = QFile::encodeName(f.data.paths().inbox);
    for (int i = 0; i < 1'000; ++i) {
        const QByteArray name = inbox + "/chat-\xff" + QByteArray::number(i) + ".json";
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
        const struct timespec old[2] = {{0, UTIME_OMIT}, {(f.vt.nowMs() - 2 * kMinuteMs) / 1000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, name.constData(), old, 0), 0);
    }
    f.tick();
    EXPECT_TRUE(listFolder(f.data.paths().inbox).empty()) << listFolder(f.data.paths().inbox).size();
    EXPECT_LE(log.lines(), 6) << log.text();
    EXPECT_EQ(log.count("Xoá tệp không ai đọc trong hộp thư: 1000 tệp"), 1) << log.text();
}

// "dial-request.json" rewritten before every pass: a few rings a minute reach the parents, the
// rest fail as a refused ring would; cancelling a ring always goes.
TEST(InboxMessages, AFewRingsAMinuteAndCancelsOfARingAlwaysGo)
{
    AgentFixture f;
    int ring = 0;
    f.answers[paths::kDial] = [&] { return FakeBackend::ok(Json{{"id", "d-" + std::to_string(++ring)}}); };
    f.tickPauseMs = 1'000;
    f.start();
    for (int i = 0; i < 20; ++i) {
        f.data.inboxJson("dial-request.json", Json{{"op", "ring"}, {"to", "u1"}});
        f.tick();
        EXPECT_FALSE(f.data.inInbox("dial-request.json"));
    }
    size_t rings = f.backend.callsTo(paths::kDial).size();
    EXPECT_GE(rings, 1u);
    EXPECT_LE(rings, 5u);
    EXPECT_EQ((*shared(f, "dial.json"))["state"], "failed");
    // A ring that went, then its cancel: the cancel goes whatever came before.
    f.vt.advance(kMinuteMs);
    f.data.inboxJson("dial-request.json", Json{{"op", "ring"}, {"to", "u1"}});
    f.tick();
    EXPECT_EQ((*shared(f, "dial.json"))["state"], "ringing");
    f.data.inboxJson("dial-request.json", Json{{"op", "cancel"}});
    f.tick();
    const auto calls = f.backend.callsTo(paths::kDial);
    EXPECT_EQ(calls.back().body, (Json{{"op", "cancel"}}));
    EXPECT_EQ((*shared(f, "dial.json"))["state"], "idle");
}

// Group-call requests, one each pass: six starts a minute go, the rest are answered as refused
// (429) so the app's request fails at once rather than waiting. Over the limit a decline still
// goes and ends the ring; a join refused here ends the ring as the backend's refusal does.
TEST(InboxMessages, GroupCallRequestsAreLimitedAndAnsweredDeclinesAlwaysGo)
{
    AgentFixture f;
    f.answers[paths::kGroupCall] = [] { return FakeBackend::ok(Json{{"token", "t"}}); };
    f.tickPauseMs = 1'000;
    f.start();
    for (int i = 0; i < 10; ++i) {
        f.data.inboxJson("gcall-request.json", Json{{"reqId", std::to_string(i)}, {"op", "start"}, {"groupId", "g1"}});
        f.tick();
    }
    EXPECT_EQ(f.backend.callsTo(paths::kGroupCall).size(), 6u);
    auto gcall = shared(f, "gcall.json");
    ASSERT_TRUE(gcall);
    EXPECT_EQ((*gcall)["reqId"], "9");
    EXPECT_EQ((*gcall)["ticket"], Json());
    EXPECT_EQ((*gcall)["error"], 429);

    auto ring = [&](const char* callId) {
        f.agent->onPush(Json{{"type", "gcall"}, {"op", "ring"}, {"groupId", "g1"}, {"callId", callId}});
        ASSERT_TRUE(shared(f, "gcall.json").value()["ring"].is_object());
    };
    ring("c1");
    f.data.inboxJson("gcall-request.json", Json{{"reqId", "d"}, {"op", "decline"}, {"groupId", "g1"}, {"callId", "c1"}});
    f.tick();
    EXPECT_EQ(f.backend.callsTo(paths::kGroupCall).size(), 7u);
    EXPECT_EQ(f.backend.callsTo(paths::kGroupCall).back().body, (Json{{"op", "decline"}, {"groupId", "g1"}, {"callId", "c1"}}));
    gcall = shared(f, "gcall.json");
    EXPECT_EQ((*gcall)["reqId"], "d");
    EXPECT_TRUE((*gcall)["error"].is_null());
    EXPECT_TRUE((*gcall)["ring"].is_null());

    ring("c2");
    f.data.inboxJson("gcall-request.json", Json{{"reqId", "j"}, {"op", "join"}, {"groupId", "g1"}, {"callId", "c2"}});
    f.tick();
    EXPECT_EQ(f.backend.callsTo(paths::kGroupCall).size(), 7u);
    gcall = shared(f, "gcall.json");
    EXPECT_EQ((*gcall)["reqId"], "j");
    EXPECT_EQ((*gcall)["error"], 429);
    EXPECT_TRUE((*gcall)["ring"].is_null());
}
