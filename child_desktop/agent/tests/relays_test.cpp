// The relays between backend and UI in virtual time, against a scripted backend: offer files,
// dialling, chat, group chat and group calls.
#include "backend_paths.h"
#include "inbox.h"
#include "inbox_queue.h"
#include "relays.h"
#include "relay_checks.h"
#include "support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace wdn;
using namespace wdn::agent;
using namespace wdn::agent::test;

namespace {

// One agent's relays over a temporary data folder; the clock starts at the real now so that
// file ages (real modification times) and the relays' clock agree.
struct RelayRig {
    DataFolder data;
    VirtualTime vt{QDateTime::currentDateTime()};
    FakeBackend backend;
    RelayContext ctx{data.paths(), QUrl(QStringLiteral("https://api.wardlyn.example")), "dev-7", vt, vt, backend, {},
                     false};
    std::unique_ptr<Relays> relays;

    RelayRig() { ensureSharedFolders(data.paths()); }
    Relays& start()
    {
        relays = std::make_unique<Relays>(ctx);
        relays->start();
        return *relays;
    }
    // The agent's tick, which hands the relays its own listing of the inbox.
    void tick() { relays->tick(listNames(data.paths().inbox)); }
    std::optional<Json> shared(const QString& name) const { return readJsonObject(ctx.sharedFile(name)); }
    bool exists(const QString& name) const { return modifiedMs(ctx.sharedFile(name)).has_value(); }
    mode_t mode(const QString& name) const
    {
        struct stat st {};
        return ::stat(QFile::encodeName(ctx.sharedFile(name)).constData(), &st) == 0 ? st.st_mode & 0777 : 0;
    }
    std::vector<Json> bodiesTo(const char* path) const
    {
        std::vector<Json> out;
        for (const auto& c : backend.callsTo(QString::fromLatin1(path))) out.push_back(c.body.value_or(Json()));
        return out;
    }
};

Json message(int64_t id, const std::string& text, const std::string& from = "parent")
{
    return Json{{"id", id}, {"from", from}, {"by", from == "child" ? "Na" : "Mẹ"}, {"text", text}, {"at", "2026-12-16T12:00:00Z"}};
}


}  // namespace

// ---- offer files ------------------------------------------------------------------------------

TEST(SessionOffers, EachKindWritesItsFileWithFixedKeysOwnerOnly)
{
    RelayRig rig;
    Relays& r = rig.start();
    struct Case {
        Json push;
        const char* file;
        std::vector<std::string> keys;
        Json kind;
        Json video;     // null: no "video" key
        bool incoming;
    } cases[] = {
        {{{"kind", "talk"}}, "talk.json", {"sid", "token", "url", "by", "ice", "kind", "at"}, "talk", nullptr, false},
        {{{"kind", "camera"}}, "camera.json", {"sid", "token", "url", "by", "ice", "kind", "at"}, "camera", nullptr, false},
        {{{"kind", "files"}}, "files.json", {"sid", "token", "url", "by", "ice", "kind", "at"}, "files", nullptr, false},
        {{{"kind", "control"}}, "remote.json", {"sid", "token", "url", "by", "ice", "kind", "at"}, "control", nullptr, false},
        {Json::object(), "remote.json", {"sid", "token", "url", "by", "ice", "kind", "at"}, "control", nullptr, false},
        {{{"kind", "screen"}}, "remote.json", {"sid", "token", "url", "by", "ice", "kind", "at"}, "screen", nullptr, false},
        {{{"kind", "call"}}, "call.json", {"sid", "token", "url", "by", "ice", "kind", "video", "incoming", "at"}, "call", true, true},
        {{{"kind", "call"}, {"video", false}}, "call.json", {"sid", "token", "url", "by", "ice", "kind", "video", "incoming", "at"}, "call", false, true},
        {{{"kind", "call"}, {"video", "no"}}, "call.json", {"sid", "token", "url", "by", "ice", "kind", "video", "incoming", "at"}, "call", true, true},
    };
    int n = 0;
    for (auto& c : cases) {
        const std::string sid = "s" + std::to_string(++n);
        Json push{{"type", "session"}, {"op", "start"}, {"sid", sid}, {"token", "tk-" + sid}, {"by", "Mẹ"}};
        for (auto it = c.push.begin(); it != c.push.end(); ++it) push[it.key()] = it.value();
        ASSERT_TRUE(r.handlePush(push));
        const auto offer = rig.shared(c.file);
        ASSERT_TRUE(offer) << c.file;
        EXPECT_EQ(keysOf(*offer), c.keys) << sid;
        EXPECT_EQ((*offer)["sid"], sid);
        EXPECT_EQ((*offer)["token"], "tk-" + sid);
        // The device-socket reader puts the relay's address in; the origin is https, so wss.
        EXPECT_EQ((*offer)["url"], "wss://api.wardlyn.example/v1/rc/ws");
        EXPECT_EQ((*offer)["by"], "Mẹ");
        EXPECT_TRUE((*offer)["ice"].is_null());  // absent in the push
        EXPECT_EQ((*offer)["kind"], c.kind) << sid;
        EXPECT_EQ(offer->value("video", Json()), c.video) << sid;
        EXPECT_EQ(offer->contains("incoming"), c.incoming) << sid;
        EXPECT_EQ((*offer)["at"], formatUtcIso(rig.vt.now()));
        EXPECT_EQ(rig.mode(c.file), 0600u) << c.file;
        EXPECT_FALSE(rig.exists(QString::fromLatin1(c.file) + ".tmp"));
    }
    // Ice lists pass unchanged; a call push with another op writes nothing.
    r.handlePush(Json{{"type", "session"}, {"op", "start"}, {"sid", "i"}, {"kind", "files"}, {"ice", Json::array({Json{{"urls", "stun:x"}}})}});
    EXPECT_EQ((*rig.shared("files.json"))["ice"], Json::array({Json{{"urls", "stun:x"}}}));
    r.handlePush(Json{{"type", "session"}, {"op", "ring"}, {"sid", "c9"}, {"kind", "call"}});
    EXPECT_NE((*rig.shared("call.json"))["sid"], "c9");
}

TEST(SessionOffers, ConsoleUserOwnsTheFilesOnlyWhenTheAgentIsRoot)
{
    RelayRig rig;
    struct Case { bool root; std::optional<uint> console; std::optional<uid_t> owner; } cases[] = {
        {true, 501u, 501u}, {true, std::nullopt, std::nullopt}, {false, 501u, std::nullopt},
    };
    for (const auto& c : cases) {
        rig.ctx.runsAsRoot = c.root;
        rig.ctx.consoleUid = [&c] { return c.console; };
        rig.ctx.lastConsoleAskMs = -1;
        const auto o = relayFileOptions(rig.ctx);
        EXPECT_EQ(o.mode, std::optional<mode_t>(0600));
        EXPECT_EQ(o.ownerUid, c.owner);
    }
    // Asking runs a system tool: once per 10 s is enough.
    int asked = 0;
    rig.ctx.runsAsRoot = true;
    rig.ctx.consoleUid = [&] { return ++asked, std::optional<uint>(501); };
    rig.ctx.lastConsoleAskMs = -1;
    for (int i = 0; i < 5; ++i) relayFileOptions(rig.ctx);
    rig.vt.advance(kConsoleUidCacheMs);
    relayFileOptions(rig.ctx);
    EXPECT_EQ(asked, 2);
}

namespace {

// Whether a process of that user (and group) could open the file for reading.
bool readableBy(uid_t uid, const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(2);
        const int fd = ::open(name.constData(), O_RDONLY);
        ::_exit(fd >= 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

// Relay files written while nobody is logged in belong to the user who logs in next, from the
// next tick on, and to nobody else; a user switch hands them on, a logout takes them back.
TEST(RelayFiles, FollowTheUserAtTheScreenWithinOneTick)
{
    if (::geteuid() != 0) GTEST_SKIP() << "only root can hand files to another user";
    RelayRig rig;
    ASSERT_EQ(::chmod(QFile::encodeName(rig.data.path()).constData(), 0755), 0);
    std::optional<uint> console;
    rig.ctx.runsAsRoot = true;
    rig.ctx.consoleUid = [&] { return console; };
    Relays& r = rig.start();
    rig.tick();
    for (const char* kind : {"talk", "camera", "files", "control", "call"})
        r.handlePush(Json{{"type", "session"}, {"op", "start"}, {"sid", kind}, {"kind", kind}, {"token", "t"}});
    r.handlePush(Json{{"type", "parents"}, {"parents", Json::array({Json{{"uid", "p1"}, {"name", "Mẹ"}}})}});
    r.handlePush(Json{{"type", "chat"}, {"message", message(1, "hi")}});
    r.handlePush(Json{{"type", "groups"}, {"groups", Json::array({Json{{"id", "g"}, {"name", "G"}, {"members", {}}}})}});
    r.handlePush(Json{{"type", "gcall"}, {"op", "ring"}, {"groupId", "g"}, {"callId", "c1"}, {"by", "Bố"}});
    ASSERT_EQ(relayFileNames().size(), 9);
    auto owners = [&] {
        std::set<uid_t> out;
        for (const QString& n : relayFileNames()) {
            struct stat st {};
            EXPECT_EQ(::stat(QFile::encodeName(rig.ctx.sharedFile(n)).constData(), &st), 0) << n.toStdString();
            EXPECT_EQ(st.st_mode & 07777, 0600u) << n.toStdString();
            out.insert(st.st_uid);
        }
        return out;
    };
    auto readers = [&](uid_t uid) {
        int n = 0;
        for (const QString& name : relayFileNames()) n += readableBy(uid, rig.ctx.sharedFile(name)) ? 1 : 0;
        return n;
    };
    EXPECT_EQ(owners(), std::set<uid_t>{0});
    EXPECT_EQ(readers(54321), 0);

    struct Step { std::optional<uint> console; uid_t owner; uid_t reader; uid_t stranger; } steps[] = {
        {54321u, 54321, 54321, 54322},      // a login
        {54322u, 54322, 54322, 54321},      // a user switch
        {std::nullopt, 0, 0, 54322},        // a logout
    };
    for (const auto& s : steps) {
        console = s.console;
        rig.tick();
        EXPECT_EQ(owners(), std::set<uid_t>{s.owner});
        if (s.reader != 0) {
            EXPECT_EQ(readers(s.reader), 9);
        }
        EXPECT_EQ(readers(s.stranger), 0);
    }
    // Files written meanwhile go to the user of the moment as well.
    console = 54321u;
    rig.tick();
    r.handlePush(Json{{"type", "chat"}, {"message", message(2, "again")}});
    EXPECT_EQ(owners(), std::set<uid_t>{54321});
}

TEST(SessionOffers, EndRemovesOnlyTheFilesOfThatSidAndSurvivesABadFile)
{
    RelayRig rig;
    Relays& r = rig.start();
    r.handlePush(Json{{"type", "session"}, {"op", "start"}, {"sid", "A"}, {"kind", "talk"}});
    r.handlePush(Json{{"type", "session"}, {"op", "start"}, {"sid", "A"}, {"kind", "camera"}});
    r.handlePush(Json{{"type", "session"}, {"op", "start"}, {"sid", "B"}, {"kind", "files"}});
    // One offer file that is not JSON must not keep the others.
    QFile bad(rig.ctx.sharedFile("remote.json"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("{not json");
    bad.close();
    QString why;
    EXPECT_FALSE(r.offers().endRemote(rig.ctx.sharedFile("remote.json"), "A", &why));
    EXPECT_FALSE(why.isEmpty());

    r.handlePush(Json{{"type", "session"}, {"op", "end"}, {"sid", "A"}});
    EXPECT_FALSE(rig.exists("talk.json"));
    EXPECT_FALSE(rig.exists("camera.json"));
    EXPECT_TRUE(rig.exists("files.json"));
    EXPECT_TRUE(rig.exists("remote.json"));
    r.handlePush(Json{{"type", "session"}, {"op", "end"}, {"sid", "B"}});
    EXPECT_FALSE(rig.exists("files.json"));
}

TEST(SessionOffers, RefusedDeletionIsTriedAgainEvery300msUpToTenAttempts)
{
    RelayRig rig;
    Relays& r = rig.start();
    bool refuse = false;
    std::vector<int64_t> attempts;
    r.offers().setRemover([&](const QString& path) {
        attempts.push_back(rig.vt.nowMs());
        return refuse ? EBUSY : (QFile::remove(path) ? 0 : EIO);
    });
    auto refusedFor = [&](const char* sid, int64_t refusingMs) {
        attempts.clear();
        r.handlePush(Json{{"type", "session"}, {"op", "start"}, {"sid", sid}, {"kind", "talk"}});
        refuse = true;
        r.handlePush(Json{{"type", "session"}, {"op", "end"}, {"sid", sid}});
        rig.vt.advance(refusingMs);
        refuse = false;
        EXPECT_TRUE(rig.exists("talk.json"));
        rig.vt.advance(kEndRetryMs);
    };
    // Attempts at 0, 300, ... 2700 ms: the ninth, at 2400 ms, still comes.
    const int64_t t0 = rig.vt.nowMs();
    refusedFor("A", 2'400 - 1);
    EXPECT_FALSE(rig.exists("talk.json"));
    ASSERT_EQ(attempts.size(), 9u);
    EXPECT_EQ(attempts.back() - t0, 2'400);
    // Ten attempts spent: the file stays.
    refusedFor("B", 2'700 + 1);
    rig.vt.advance(10'000);
    EXPECT_TRUE(rig.exists("talk.json"));
    EXPECT_EQ(attempts.size(), 10u);
    // A retry never deletes a newer session's offer written meanwhile.
    refuse = true;
    r.handlePush(Json{{"type", "session"}, {"op", "end"}, {"sid", "B"}});
    refuse = false;
    r.handlePush(Json{{"type", "session"}, {"op", "start"}, {"sid", "C"}, {"kind", "talk"}});
    rig.vt.advance(3'000);
    ASSERT_TRUE(rig.shared("talk.json"));
    EXPECT_EQ((*rig.shared("talk.json"))["sid"], "C");
}

// ---- dialling ---------------------------------------------------------------------------------

TEST(Dial, RequestIsTakenThenPostedAndTheStateFollowsTheAnswer)
{
    struct Case {
        const char* name;
        Json request;
        BackendResult answer;
        Json posted;
        Json state;  // keys expected in dial.json
    } cases[] = {
        {"ring", {{"op", "ring"}, {"to", "u1"}, {"video", false}}, FakeBackend::ok({{"id", "d-1"}}),
         {{"op", "ring"}, {"to", "u1"}, {"video", false}}, {{"state", "ringing"}, {"id", "d-1"}, {"to", "u1"}, {"video", false}}},
        {"ring without op or to", {{"video", "yes"}}, FakeBackend::ok({{"id", 9}}),
         {{"op", "ring"}, {"to", ""}, {"video", true}}, {{"state", "ringing"}, {"id", 9}, {"to", nullptr}, {"video", true}}},
        {"numeric to", {{"op", "ring"}, {"to", 42}}, FakeBackend::ok({{"id", "d-2"}}),
         {{"op", "ring"}, {"to", "42"}, {"video", true}}, {{"state", "ringing"}, {"to", 42}}},
        {"ring refused", {{"op", "ring"}, {"to", "u1"}}, FakeBackend::http(403),
         {{"op", "ring"}, {"to", "u1"}, {"video", true}}, {{"state", "failed"}}},
        {"ring unreachable", {{"op", "ring"}, {"to", "u1"}}, FakeBackend::network(),
         {{"op", "ring"}, {"to", "u1"}, {"video", true}}, {{"state", "failed"}}},
        {"cancel", {{"op", "cancel"}, {"to", "u1"}}, FakeBackend::ok(), {{"op", "cancel"}}, {{"state", "idle"}, {"id", nullptr}}},
        {"cancel failed", {{"op", "cancel"}}, FakeBackend::http(500), {{"op", "cancel"}}, {{"state", "idle"}}},
    };
    for (const auto& c : cases) {
        RelayRig rig;
        rig.start();
        bool goneBeforeSend = false;
        rig.backend.responder = [&](const FakeBackend::Call&) {
            goneBeforeSend = !rig.data.inInbox("dial-request.json");
            return c.answer;
        };
        rig.data.inboxJson("dial-request.json", c.request);
        rig.vt.advance(1);
        rig.tick();
        const auto posted = rig.bodiesTo(paths::kDial);
        ASSERT_EQ(posted.size(), 1u) << c.name;
        EXPECT_EQ(posted[0], c.posted) << c.name;
        EXPECT_TRUE(goneBeforeSend) << c.name;
        const auto dial = rig.shared("dial.json");
        ASSERT_TRUE(dial) << c.name;
        for (auto it = c.state.begin(); it != c.state.end(); ++it) EXPECT_EQ((*dial)[it.key()], it.value()) << c.name << " " << it.key();
        EXPECT_EQ((*dial)["at"], formatUtcIso(rig.vt.now())) << c.name;
        EXPECT_EQ(rig.mode("dial.json"), 0600u);
        // Nothing more to send on the next pass.
        rig.tick();
        EXPECT_EQ(rig.bodiesTo(paths::kDial).size(), 1u) << c.name;
    }
}

TEST(Dial, ParentsAnswerAndDeclineMergeIntoOneState)
{
    RelayRig rig;
    Relays& r = rig.start();
    const Json parents = Json::array({Json{{"uid", "u1"}, {"name", "Mẹ"}}, Json{{"uid", "u2"}, {"name", "Bố"}}});
    r.handlePush(Json{{"type", "parents"}, {"parents", parents}});
    EXPECT_EQ((*rig.shared("dial.json"))["parents"], parents);

    rig.backend.responder = [](const FakeBackend::Call&) { return FakeBackend::ok({{"id", "d-1"}}); };
    rig.data.inboxJson("dial-request.json", Json{{"op", "ring"}, {"to", "u1"}, {"video", true}});
    rig.tick();
    ASSERT_EQ(r.dial().dialState(), "ringing");

    // The parent answers: the call's offer is not an incoming one, the dial says "answered".
    r.handlePush(Json{{"type", "session"}, {"op", "start"}, {"sid", "c1"}, {"kind", "call"}, {"token", "t"}});
    auto dial = *rig.shared("dial.json");
    EXPECT_EQ(dial["state"], "answered");
    EXPECT_EQ(dial["parents"], parents);
    EXPECT_EQ(dial["id"], "d-1");
    EXPECT_FALSE(rig.shared("call.json")->contains("incoming"));
    // A dial "end" now changes nothing; a parent's own call rings as incoming.
    r.handlePush(Json{{"type", "dial"}, {"op", "end"}});
    EXPECT_EQ((*rig.shared("dial.json"))["state"], "answered");
    r.handlePush(Json{{"type", "session"}, {"op", "start"}, {"sid", "c2"}, {"kind", "call"}});
    EXPECT_EQ((*rig.shared("call.json"))["incoming"], true);

    // Ringing again, the parent declines.
    rig.data.inboxJson("dial-request.json", Json{{"op", "ring"}, {"to", "u2"}});
    rig.tick();
    r.handlePush(Json{{"type", "dial"}, {"op", "ring"}});
    EXPECT_EQ(r.dial().dialState(), "ringing");
    rig.vt.advance(1500);
    r.handlePush(Json{{"type", "dial"}, {"op", "end"}});
    dial = *rig.shared("dial.json");
    EXPECT_EQ(dial["state"], "declined");
    EXPECT_EQ(dial["to"], "u2");
    EXPECT_EQ(dial["at"], formatUtcIso(rig.vt.now()));
    EXPECT_EQ(dial["parents"], parents);
}

TEST(Dial, OneRequestAtATimeAndOneArrivingMeanwhileFollowsAtOnce)
{
    RelayRig rig;
    Relays& r = rig.start();
    rig.backend.hold = true;
    rig.data.inboxJson("dial-request.json", Json{{"op", "ring"}, {"to", "u1"}});
    rig.tick();
    ASSERT_EQ(rig.backend.held.size(), 1u);
    // The child cancels while the ring is still on its way.
    rig.data.inboxJson("dial-request.json", Json{{"op", "cancel"}});
    rig.tick();
    r.inboxChanged();
    rig.vt.advance(kInboxHandoverMs);
    EXPECT_EQ(rig.backend.calls.size(), 1u);
    rig.backend.hold = false;
    rig.backend.responder = [](const FakeBackend::Call& c) {
        return FakeBackend::ok(c.body && (*c.body)["op"] == "ring" ? Json{{"id", "d-1"}} : Json::object());
    };
    rig.backend.release();
    const auto posted = rig.bodiesTo(paths::kDial);
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[1]["op"], "cancel");
    EXPECT_EQ(r.dial().dialState(), "idle");
}

// A dial request that cannot be decoded may still be being written; a minute later it goes,
// without a call and without touching the dial state.
TEST(Dial, AnUndecodableRequestGoesAfterAMinute)
{
    RelayRig rig;
    rig.start();
    const QString path = rig.ctx.inboxFile("dial-request.json");
    struct Case { const char* what; QByteArray text; bool fifo; } cases[] = {
        {"broken", "{\"op\": \"ri", false}, {"array", "[1, 2]", false}, {"text", "\"ring\"", false},
        {"empty", "", false}, {"fifo", "", true},
    };
    for (const auto& c : cases) {
        if (c.fifo) {
            ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0666), 0);
        } else {
            rig.data.inbox("dial-request.json", c.text);
        }
        const int64_t skew = rig.vt.nowMs() - QDateTime::currentMSecsSinceEpoch();
        DataFolder::touch(path, skew - kUndecodableRequestMs + 2'000);
        rig.tick();
        EXPECT_TRUE(rig.data.inInbox("dial-request.json")) << c.what;
        DataFolder::touch(path, skew - kUndecodableRequestMs - 1'000);
        rig.tick();
        EXPECT_FALSE(rig.data.inInbox("dial-request.json")) << c.what;
    }
    EXPECT_TRUE(rig.backend.callsTo(QString::fromLatin1(paths::kDial)).empty());
    EXPECT_FALSE(rig.exists("dial.json"));
}

// ---- chat -------------------------------------------------------------------------------------

TEST(Chat, RequestsGoInNameOrderAndComeBackOnce)
{
    RelayRig rig;
    Relays& r = rig.start();
    int64_t nextId = 10;
    rig.backend.responder = [&](const FakeBackend::Call& c) {
        return FakeBackend::ok(message(nextId++, (*c.body)["text"].get<std::string>(), "child"));
    };
    rig.data.inboxJson("chat-1700000000000002.json", Json{{"text", "  second  "}});
    rig.data.inboxJson("chat-1700000000000001.json", Json{{"text", "first"}});
    rig.data.inboxJson("chat-1700000000000003.json", Json{{"text", "   "}});
    rig.data.inboxJson("chat-1700000000000004.json", Json{{"other", 1}});
    rig.tick();
    EXPECT_EQ(rig.bodiesTo(paths::kChat), (std::vector<Json>{{{"text", "first"}}, {{"text", "second"}}}));
    for (const char* n : {"chat-1700000000000001.json", "chat-1700000000000002.json", "chat-1700000000000003.json",
                          "chat-1700000000000004.json"})
        EXPECT_FALSE(rig.data.inInbox(n)) << n;
    // The backend's push of the same message, and an older parent message arriving late.
    r.handlePush(Json{{"type", "chat"}, {"message", message(11, "second", "child")}});
    r.handlePush(Json{{"type", "chat"}, {"message", message(5, "hello")}});
    const auto chat = *rig.shared("chat.json");
    EXPECT_EQ(keysOf(chat), (std::vector<std::string>{"messages", "updatedAt"}));
    EXPECT_EQ(idsOf(chat["messages"]), (std::vector<int64_t>{5, 10, 11}));
    EXPECT_EQ(chat["messages"][1], message(10, "first", "child"));
    EXPECT_EQ(rig.mode("chat.json"), 0600u);
}

TEST(Chat, RefusalDropsServerFailureKeepsAndStopsTheRun)
{
    RelayRig rig;
    rig.start();
    std::map<std::string, BackendResult> answers{{"refused", FakeBackend::http(400)},
                                                 {"down", FakeBackend::http(503)},
                                                 {"after", FakeBackend::ok(message(3, "after", "child"))}};
    rig.backend.responder = [&](const FakeBackend::Call& c) { return answers.at((*c.body)["text"].get<std::string>()); };
    rig.data.inboxJson("chat-1.json", Json{{"text", "refused"}});
    rig.data.inboxJson("chat-2.json", Json{{"text", "down"}});
    rig.data.inboxJson("chat-3.json", Json{{"text", "after"}});
    rig.tick();
    EXPECT_FALSE(rig.data.inInbox("chat-1.json"));
    EXPECT_TRUE(rig.data.inInbox("chat-2.json"));
    EXPECT_TRUE(rig.data.inInbox("chat-3.json"));  // nothing overtakes a kept message
    EXPECT_EQ(rig.backend.calls.size(), 2u);

    answers["down"] = FakeBackend::network();
    rig.tick();
    EXPECT_TRUE(rig.data.inInbox("chat-2.json"));
    answers["down"] = FakeBackend::ok(message(2, "down", "child"));
    rig.tick();
    EXPECT_FALSE(rig.data.inInbox("chat-2.json"));
    EXPECT_FALSE(rig.data.inInbox("chat-3.json"));
    EXPECT_EQ(idsOf((*rig.shared("chat.json"))["messages"]), (std::vector<int64_t>{2, 3}));
    // The refused message is named by its request, so the UI stops showing it as being sent.
    const Json refused = (*rig.shared("chat.json"))["refused"];
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(keysOf(refused[0]), (std::vector<std::string>{"request", "text", "status", "at"}));
    EXPECT_EQ(refused[0]["request"], "chat-1.json");
    EXPECT_EQ(refused[0]["text"], "refused");
    EXPECT_EQ(refused[0]["status"], 400);
}

TEST(Chat, RefusalsAreNamedInTheChatFilesAndOnlyTheLastTwentyKept)
{
    RelayRig rig;
    rig.start();
    rig.backend.responder = [](const FakeBackend::Call&) { return FakeBackend::http(403); };
    for (int i = 10; i < 35; ++i) rig.data.inboxJson(QStringLiteral("chat-%1.json").arg(i), Json{{"text", " no "}});
    rig.tick();
    const Json refused = (*rig.shared("chat.json"))["refused"];
    ASSERT_EQ(refused.size(), 20u);
    EXPECT_EQ(refused[0]["request"], "chat-15.json");
    EXPECT_EQ(refused[19]["request"], "chat-34.json");
    EXPECT_EQ(refused[19]["text"], "no");

    rig.data.inboxJson("gchat-1.json", Json{{"groupId", "g1"}, {"text", "hey"}});
    rig.tick();
    const auto groups = *rig.shared("groups.json");
    ASSERT_EQ(groups["refused"].size(), 1u);
    EXPECT_EQ(groups["refused"][0], (Json{{"request", "gchat-1.json"}, {"groupId", "g1"}, {"text", "hey"},
                                          {"status", 403}, {"at", groups["refused"][0]["at"]}}));
}

TEST(Chat, UndecodableRequestWaitsAMinuteThenGoes)
{
    RelayRig rig;
    rig.start();
    rig.backend.responder = [](const FakeBackend::Call&) { return FakeBackend::ok(message(1, "ok", "child")); };
    rig.data.inbox("chat-1.json", "{\"text\": \"half");
    rig.data.inboxJson("chat-2.json", Json{{"text", "ok"}});
    rig.tick();
    EXPECT_TRUE(rig.data.inInbox("chat-1.json"));
    EXPECT_FALSE(rig.data.inInbox("chat-2.json"));  // a bad file does not hold the others back
    rig.vt.advance(kUndecodableRequestMs - 2'000);
    rig.tick();
    EXPECT_TRUE(rig.data.inInbox("chat-1.json"));
    rig.vt.advance(4'000);
    rig.tick();
    EXPECT_FALSE(rig.data.inInbox("chat-1.json"));
    EXPECT_EQ(rig.backend.calls.size(), 1u);
}

TEST(Chat, ListKeepsTheLast100ByIdAndEveryWriteHasANewStamp)
{
    RelayRig rig;
    Relays& r = rig.start();
    std::set<std::string> stamps;
    for (int64_t id = 120; id >= 1; --id) {
        r.handlePush(Json{{"type", "chat"}, {"message", message(id, "m" + std::to_string(id))}});
        stamps.insert((*rig.shared("chat.json"))["updatedAt"].get<std::string>());
    }
    // 120 writes in one virtual millisecond, 120 different stamps.
    EXPECT_EQ(stamps.size(), 120u);
    const auto ids = idsOf((*rig.shared("chat.json"))["messages"]);
    ASSERT_EQ(ids.size(), 100u);
    // Arriving newest first, yet the file is oldest first and trimmed at the old end: once 100
    // newer ones are there, an older one does not stay.
    EXPECT_EQ(ids.front(), 21);
    EXPECT_EQ(ids.back(), 120);
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    r.handlePush(Json{{"type", "chat"}, {"message", message(121, "new")}});
    const auto after = idsOf((*rig.shared("chat.json"))["messages"]);
    EXPECT_EQ(after.front(), 22);
    EXPECT_EQ(after.back(), 121);
}

// ---- groups -----------------------------------------------------------------------------------

TEST(GroupChat, RequestsPostedPerGroupAndMessagesKeptPerGroup)
{
    RelayRig rig;
    Relays& r = rig.start();
    r.handlePush(Json{{"type", "groups"},
                      {"groups", Json::array({Json{{"id", "g1"}, {"name", "Cả nhà"}, {"members", {"Mẹ", "Na"}}},
                                              Json{{"id", 2}, {"name", "Anh em"}, {"members", {"Na", "Bin"}}}})}});
    auto groups = *rig.shared("groups.json");
    EXPECT_EQ(keysOf(groups), (std::vector<std::string>{"groups", "me", "updatedAt"}));
    EXPECT_EQ(groups["me"], "dev-7");
    EXPECT_EQ(keysOf(groups["groups"][0]), (std::vector<std::string>{"id", "name", "members", "messages"}));

    int64_t nextId = 50;
    rig.backend.responder = [&](const FakeBackend::Call& c) {
        Json m = message(nextId++, (*c.body)["text"].get<std::string>(), "child");
        m["deviceId"] = "dev-7";
        return (*c.body)["groupId"] == "gone" ? FakeBackend::http(404) : FakeBackend::ok(m);
    };
    rig.data.inboxJson("gchat-1.json", Json{{"groupId", "g1"}, {"text", " hi all "}});
    rig.data.inboxJson("gchat-2.json", Json{{"groupId", 2}, {"text", "yo"}});
    rig.data.inboxJson("gchat-3.json", Json{{"groupId", "g1"}, {"text", ""}});
    rig.data.inboxJson("gchat-4.json", Json{{"text", "nowhere"}});
    rig.data.inboxJson("gchat-5.json", Json{{"groupId", "gone"}, {"text", "x"}});
    rig.tick();
    EXPECT_EQ(rig.bodiesTo(paths::kGroupChat),
              (std::vector<Json>{{{"groupId", "g1"}, {"text", "hi all"}}, {{"groupId", "2"}, {"text", "yo"}},
                                 {{"groupId", "gone"}, {"text", "x"}}}));
    for (int i = 1; i <= 5; ++i) EXPECT_FALSE(rig.data.inInbox(QStringLiteral("gchat-%1.json").arg(i))) << i;

    // Pushes: the echo of a sent message, a parent's message, one for an unknown group.
    Json echo = message(50, "hi all", "child");
    echo["deviceId"] = "dev-7";
    r.handlePush(Json{{"type", "groupChat"}, {"groupId", "g1"}, {"message", echo}});
    r.handlePush(Json{{"type", "groupChat"}, {"groupId", "g1"}, {"message", message(7, "hello")}});
    r.handlePush(Json{{"type", "groupChat"}, {"groupId", "nope"}, {"message", message(8, "lost")}});
    groups = *rig.shared("groups.json");
    EXPECT_EQ(idsOf(groups["groups"][0]["messages"]), (std::vector<int64_t>{7, 50}));
    EXPECT_EQ(idsOf(groups["groups"][1]["messages"]), (std::vector<int64_t>{51}));
    EXPECT_EQ(groups["groups"][1]["id"], "2");
    EXPECT_EQ(rig.mode("groups.json"), 0600u);

    // A new group list keeps the messages of the groups that stay and drops the others.
    r.handlePush(Json{{"type", "groups"}, {"groups", Json::array({Json{{"id", "g1"}, {"name", "Nhà mình"}, {"members", {"Mẹ"}}}})}});
    groups = *rig.shared("groups.json");
    ASSERT_EQ(groups["groups"].size(), 1u);
    EXPECT_EQ(groups["groups"][0]["name"], "Nhà mình");
    EXPECT_EQ(idsOf(groups["groups"][0]["messages"]), (std::vector<int64_t>{7, 50}));
}

TEST(GroupChat, EachGroupKeepsItsLast100)
{
    RelayRig rig;
    Relays& r = rig.start();
    r.handlePush(Json{{"type", "groups"}, {"groups", Json::array({Json{{"id", "g"}, {"name", "G"}, {"members", {}}}})}});
    for (int64_t id = 1; id <= 130; ++id) r.handlePush(Json{{"type", "groupChat"}, {"groupId", "g"}, {"message", message(id, "m")}});
    const auto ids = idsOf((*rig.shared("groups.json"))["groups"][0]["messages"]);
    ASSERT_EQ(ids.size(), 100u);
    EXPECT_EQ(ids.front(), 31);
}

// ---- group calls ------------------------------------------------------------------------------

TEST(GroupCall, RingsAreKeptUntilTheirCallStopsOrEnds)
{
    RelayRig rig;
    Relays& r = rig.start();
    const Json ring{{"type", "gcall"}, {"op", "ring"}, {"groupId", "g1"}, {"group", "Cả nhà"}, {"callId", "c1"},
                    {"video", false}, {"by", "Bố"}, {"at", "2026-12-16T12:00:00.000Z"}};
    r.handlePush(ring);
    auto state = *rig.shared("gcall.json");
    EXPECT_EQ(state["ring"], (Json{{"groupId", "g1"}, {"group", "Cả nhà"}, {"callId", "c1"}, {"video", false},
                                   {"by", "Bố"}, {"at", "2026-12-16T12:00:00.000Z"}}));
    EXPECT_EQ(rig.mode("gcall.json"), 0600u);
    const std::string at = state["at"];
    // The same call rings again: nothing written. Another call's stop: nothing either.
    rig.vt.advance(1000);
    r.handlePush(ring);
    r.handlePush(Json{{"type", "gcall"}, {"op", "stop"}, {"callId", "c2"}});
    EXPECT_EQ((*rig.shared("gcall.json"))["at"], at);
    struct Case { const char* op; } ends[] = {{"stop"}, {"end"}};
    for (const auto& c : ends) {
        r.handlePush(ring);
        r.handlePush(Json{{"type", "gcall"}, {"op", c.op}, {"callId", "c1"}});
        state = *rig.shared("gcall.json");
        EXPECT_TRUE(state["ring"].is_null()) << c.op;
        EXPECT_NE(state["at"], at);
    }
}

TEST(GroupCall, RequestsAreAnsweredWithTicketOrError)
{
    const Json ticket{{"callId", "c1"}, {"peer", "p1"}, {"group", "Cả nhà"}, {"token", "T"}, {"ice", Json::array()}, {"joined", true}};
    struct Case {
        const char* name;
        Json request;
        BackendResult answer;
        Json posted;
        Json ticket;
        Json error;
        bool ringCleared;
    } cases[] = {
        {"start", {{"reqId", "r1"}, {"op", "start"}, {"groupId", "g1"}, {"video", false}}, FakeBackend::ok(ticket),
         {{"op", "start"}, {"groupId", "g1"}, {"video", false}}, nullptr, nullptr, false},
        {"join the ringing call", {{"reqId", "r2"}, {"op", "join"}, {"groupId", "g1"}, {"callId", "c1"}}, FakeBackend::ok(ticket),
         {{"op", "join"}, {"groupId", "g1"}, {"callId", "c1"}}, nullptr, nullptr, true},
        {"join another call", {{"reqId", "r3"}, {"op", "join"}, {"groupId", "g1"}, {"callId", "c9"}}, FakeBackend::ok({{"callId", "c9"}}),
         {{"op", "join"}, {"groupId", "g1"}, {"callId", "c9"}}, {{"callId", "c9"}}, nullptr, false},
        {"full", {{"reqId", "r4"}, {"op", "join"}, {"groupId", "g1"}, {"callId", "c1"}}, FakeBackend::http(409),
         {{"op", "join"}, {"groupId", "g1"}, {"callId", "c1"}}, nullptr, 409, true},
        {"over", {{"reqId", 5}, {"op", "join"}, {"groupId", "g1"}, {"callId", "c1"}}, FakeBackend::http(410),
         {{"op", "join"}, {"groupId", "g1"}, {"callId", "c1"}}, nullptr, 410, true},
        {"unreachable", {{"reqId", "r6"}, {"op", "join"}, {"groupId", "g1"}, {"callId", "c1"}}, FakeBackend::network(),
         {{"op", "join"}, {"groupId", "g1"}, {"callId", "c1"}}, nullptr, 0, false},
        {"timeout", {{"reqId", "r7"}, {"op", "start"}, {"groupId", 12}}, FakeBackend::timeout(),
         {{"op", "start"}, {"groupId", "12"}, {"video", true}}, nullptr, 0, false},
        {"decline", {{"reqId", "r8"}, {"op", "decline"}, {"groupId", "g1"}, {"callId", "c1"}}, FakeBackend::ok(),
         {{"op", "decline"}, {"groupId", "g1"}, {"callId", "c1"}}, nullptr, nullptr, true},
    };
    for (const auto& c : cases) {
        RelayRig rig;
        Relays& r = rig.start();
        r.handlePush(Json{{"type", "gcall"}, {"op", "ring"}, {"groupId", "g1"}, {"callId", "c1"}, {"by", "Bố"}});
        rig.backend.responder = [&](const FakeBackend::Call&) { return c.answer; };
        rig.data.inboxJson("gcall-request.json", c.request);
        rig.tick();
        EXPECT_FALSE(rig.data.inInbox("gcall-request.json")) << c.name;
        const auto posted = rig.bodiesTo(paths::kGroupCall);
        ASSERT_EQ(posted.size(), 1u) << c.name;
        EXPECT_EQ(posted[0], c.posted) << c.name;
        const auto state = *rig.shared("gcall.json");
        EXPECT_EQ(state["reqId"], c.request["reqId"]) << c.name;
        Json expectTicket = c.ticket;
        if (std::string(c.name) == "start" || std::string(c.name) == "join the ringing call") {
            expectTicket = ticket;
            expectTicket["url"] = "wss://api.wardlyn.example/v1/gcall/ws";
        }
        EXPECT_EQ(state["ticket"], expectTicket) << c.name;
        EXPECT_EQ(state["error"], c.error) << c.name;
        EXPECT_EQ(state["ring"].is_null(), c.ringCleared) << c.name;
    }
}

TEST(GroupCall, UnknownOpIsDroppedUnansweredAndUndecodableGoesAfterAMinute)
{
    RelayRig rig;
    rig.start();
    rig.data.inboxJson("gcall-request.json", Json{{"reqId", "r1"}, {"op", "hangup"}, {"groupId", "g1"}});
    rig.tick();
    EXPECT_FALSE(rig.data.inInbox("gcall-request.json"));
    EXPECT_TRUE(rig.backend.calls.empty());
    EXPECT_FALSE(rig.exists("gcall.json"));
    rig.data.inbox("gcall-request.json", "{\"reqId\":");
    rig.tick();
    // It may still be being written; left broken, it goes as the other relay requests do.
    EXPECT_TRUE(rig.data.inInbox("gcall-request.json"));
    rig.vt.advance(120'000);
    rig.tick();
    EXPECT_FALSE(rig.data.inInbox("gcall-request.json"));
    EXPECT_TRUE(rig.backend.calls.empty());
}

// ---- restart and reconnection -----------------------------------------------------------------

TEST(RelayState, StartsFromEarlierFilesAndReloadsOnConnection)
{
    RelayRig rig;
    const Json parents = Json::array({Json{{"uid", "u1"}, {"name", "Mẹ"}}});
    {
        Relays& r = rig.start();
        r.handlePush(Json{{"type", "parents"}, {"parents", parents}});
        r.handlePush(Json{{"type", "chat"}, {"message", message(1, "before")}});
        r.handlePush(Json{{"type", "groups"}, {"groups", Json::array({Json{{"id", "g"}, {"name", "G"}, {"members", {"Na"}}}})}});
        r.handlePush(Json{{"type", "groupChat"}, {"groupId", "g"}, {"message", message(4, "before")}});
        rig.data.inboxJson("dial-request.json", Json{{"op", "ring"}, {"to", "u1"}});
        rig.backend.responder = [](const FakeBackend::Call&) { return FakeBackend::ok({{"id", "d1"}}); };
        rig.tick();
        ASSERT_EQ(r.dial().dialState(), "ringing");
    }
    // A restart while the backend is out of reach: the first writes keep what was there.
    rig.backend.responder = [](const FakeBackend::Call&) { return FakeBackend::network(); };
    Relays& r = rig.start();
    r.reload();
    r.handlePush(Json{{"type", "chat"}, {"message", message(2, "after")}});
    r.handlePush(Json{{"type", "groupChat"}, {"groupId", "g"}, {"message", message(5, "after")}});
    // The dial of before the restart is over: a parent's call now rings as incoming.
    r.handlePush(Json{{"type", "session"}, {"op", "start"}, {"sid", "c"}, {"kind", "call"}});
    EXPECT_EQ((*rig.shared("call.json"))["incoming"], true);
    r.handlePush(Json{{"type", "dial"}, {"op", "end"}});
    rig.data.inboxJson("dial-request.json", Json{{"op", "cancel"}});
    rig.tick();
    EXPECT_EQ(idsOf((*rig.shared("chat.json"))["messages"]), (std::vector<int64_t>{1, 2}));
    EXPECT_EQ(idsOf((*rig.shared("groups.json"))["groups"][0]["messages"]), (std::vector<int64_t>{4, 5}));
    EXPECT_EQ((*rig.shared("dial.json"))["parents"], parents);

    // Connected again: parents, chat and groups come fresh from the backend.
    const Json newParents = Json::array({Json{{"uid", "u2"}, {"name", "Bố"}}});
    rig.backend.responder = [&](const FakeBackend::Call& c) {
        if (c.path == paths::kParents) return FakeBackend::ok({{"parents", newParents}});
        if (c.path == paths::kChat) return FakeBackend::ok({{"messages", Json::array({message(3, "c"), message(1, "a")})}});
        return FakeBackend::ok({{"groups", Json::array({Json{{"id", "h"}, {"name", "H"}, {"members", {}}, {"messages", Json::array({message(9, "x")})}}})}});
    };
    r.reload();
    for (const auto& c : rig.backend.calls) {
        if (c.path == paths::kParents || c.path == paths::kChat || c.path == paths::kGroups) {
            EXPECT_EQ(c.method, "GET");
        }
    }
    EXPECT_EQ((*rig.shared("dial.json"))["parents"], newParents);
    EXPECT_EQ(idsOf((*rig.shared("chat.json"))["messages"]), (std::vector<int64_t>{1, 3}));
    const auto groups = *rig.shared("groups.json");
    ASSERT_EQ(groups["groups"].size(), 1u);
    EXPECT_EQ(groups["groups"][0]["id"], "h");
    EXPECT_EQ(idsOf(groups["groups"][0]["messages"]), (std::vector<int64_t>{9}));
}

TEST(RelayChat, MessagesThatOvertakeAHistoryFetchAreKept)
{
    RelayRig rig;
    Relays& r = rig.start();
    r.handlePush(Json{{"type", "chat"}, {"message", message(1, "a")}});
    r.handlePush(Json{{"type", "groups"}, {"groups", Json::array({Json{{"id", "g"}, {"name", "G"}, {"members", {"Na"}}}})}});
    r.handlePush(Json{{"type", "groupChat"}, {"groupId", "g"}, {"message", message(4, "d")}});
    // The socket came back: the histories are fetched, and answered with what the backend held then.
    rig.backend.responder = [](const FakeBackend::Call& c) {
        if (c.path == paths::kChat) return FakeBackend::ok({{"messages", Json::array({message(1, "a")})}});
        if (c.path == paths::kGroups)
            return FakeBackend::ok({{"groups", Json::array({Json{{"id", "g"}, {"name", "G"}, {"members", {"Na"}}, {"messages", Json::array({message(4, "d")})}}})}});
        return FakeBackend::ok({{"parents", Json::array()}});
    };
    rig.backend.hold = true;
    r.reload();
    // A parent writes while the answers are on their way.
    r.handlePush(Json{{"type", "chat"}, {"message", message(2, "b")}});
    r.handlePush(Json{{"type", "groupChat"}, {"groupId", "g"}, {"message", message(5, "e")}});
    rig.backend.hold = false;
    rig.backend.release();
    EXPECT_EQ(idsOf((*rig.shared("chat.json"))["messages"]), (std::vector<int64_t>{1, 2}));
    EXPECT_EQ(idsOf((*rig.shared("groups.json"))["groups"][0]["messages"]), (std::vector<int64_t>{4, 5}));
}

// ---- hostile inbox -----------------------------------------------------------------------------

TEST(RelayInbox, HostileFilesUnderRequestNamesNeverStopThePass)
{
    RelayRig rig;
    rig.start();
    const QString inbox = rig.ctx.paths.inbox;
    auto at = [&](const char* name) { return QFile::encodeName(inbox + "/" + name); };
    // A file only root may read, reached through a link.
    const QString secret = rig.data.path() + "/secret.json";
    {
        QFile s(secret);
        ASSERT_TRUE(s.open(QIODevice::WriteOnly));
        s.write("{\"text\":\"secret\",\"op\":\"ring\",\"to\":\"x\",\"groupId\":\"g\"}");
    }
    ::chmod(QFile::encodeName(secret).constData(), 0);
    for (const char* n : {"chat-0a.json", "gchat-0a.json", "dial-request.json"}) ASSERT_EQ(::mkfifo(at(n).constData(), 0666), 0);
    for (const char* n : {"chat-0b.json", "gchat-0b.json", "gcall-request.json"})
        ASSERT_EQ(::symlink(QFile::encodeName(secret).constData(), at(n).constData()), 0);
    for (const char* n : {"chat-0c.json", "gchat-0c.json"}) {
        QFile big(inbox + "/" + n);
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        ASSERT_TRUE(big.resize(kMaxJsonBytes + 1));
    }
    rig.data.inboxJson("chat-1.json", Json{{"text", "hello"}});
    rig.data.inboxJson("gchat-1.json", Json{{"groupId", "g"}, {"text", "hi"}});
    rig.backend.responder = [](const FakeBackend::Call&) { return FakeBackend::ok(message(1, "ok", "child")); };
    QElapsedTimer t;
    t.start();
    rig.tick();
    EXPECT_LT(t.elapsed(), 2'000);
    // Only the good requests went out; nothing of the secret did.
    EXPECT_EQ(rig.bodiesTo(paths::kChat), (std::vector<Json>{Json{{"text", "hello"}}}));
    EXPECT_EQ(rig.bodiesTo(paths::kGroupChat), (std::vector<Json>{Json{{"groupId", "g"}, {"text", "hi"}}}));
    EXPECT_EQ(rig.backend.calls.size(), 2u);
    // A minute later the unreadable request files go; the links go, never their target.
    rig.vt.advance(kUndecodableRequestMs + 1'000);
    rig.tick();
    for (const char* n : {"chat-0a.json", "chat-0b.json", "chat-0c.json", "gchat-0a.json", "gchat-0b.json", "gchat-0c.json"})
        EXPECT_FALSE(rig.data.inInbox(n)) << n;
    EXPECT_TRUE(QFile::exists(secret));
    EXPECT_EQ(rig.backend.calls.size(), 2u);
}

// ---- inbox watch ------------------------------------------------------------------------------

TEST(RelayInbox, ChangesHandOverOnceAfterTheDelayAndOtherFilesAreNotRelays)
{
    RelayRig rig;
    Relays& r = rig.start();
    rig.backend.responder = [](const FakeBackend::Call&) { return FakeBackend::ok(message(1, "x", "child")); };
    // Reports and other requests: nothing to hand over.
    rig.data.inboxJson("foreground.json", Json::object());
    rig.data.inboxJson("location-1.json", Json::object());
    r.inboxChanged();
    rig.vt.advance(kInboxHandoverMs);
    rig.data.inboxJson("chat-1.json", Json{{"text", "x"}});
    r.inboxChanged();
    r.inboxChanged();
    rig.vt.advance(kInboxHandoverMs - 1);
    EXPECT_TRUE(rig.backend.calls.empty());
    rig.vt.advance(1);
    EXPECT_EQ(rig.backend.calls.size(), 1u);
    EXPECT_FALSE(rig.data.inInbox("chat-1.json"));
    EXPECT_TRUE(rig.data.inInbox("location-1.json"));

    struct Case { const char* name; bool relay; } names[] = {
        {"chat-1.json", true},         {"gchat-1.json", true},          {"dial-request.json", true},
        {"gcall-request.json", true},  {"chat-1.json.tmp", false},      {"req-1.json", false},
        {"location-1.json", false},    {"dial-request.json.tmp", false}, {"mychat-1.json", false},
    };
    for (const auto& c : names) EXPECT_EQ(isRelayRequest(QString::fromLatin1(c.name)), c.relay) << c.name;
}

TEST(RelayInbox, TheDelayCountsFromWhenTheChangeWasSeen)
{
    // The agent lists the inbox at most every so often: a listing that came late must not add
    // its own wait to the hand-over delay.
    RelayRig rig;
    Relays& r = rig.start();
    rig.backend.responder = [](const FakeBackend::Call&) { return FakeBackend::ok(message(1, "x", "child")); };
    rig.data.inboxJson("chat-1.json", Json{{"text", "x"}});
    r.inboxChanged(listNames(rig.data.paths().inbox), rig.vt.nowMs() - 200);
    rig.vt.advance(kInboxHandoverMs - 200 - 1);
    EXPECT_TRUE(rig.backend.calls.empty());
    rig.vt.advance(1);
    EXPECT_EQ(rig.backend.calls.size(), 1u);

    // Seen longer ago than the delay: handed over at once.
    rig.data.inboxJson("chat-2.json", Json{{"text", "y"}});
    r.inboxChanged(listNames(rig.data.paths().inbox), rig.vt.nowMs() - 2 * kInboxHandoverMs);
    rig.vt.advance(0);
    EXPECT_EQ(rig.backend.calls.size(), 2u);
}
