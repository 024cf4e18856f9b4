// The real wdn_agent against the stand-in backend: session offers, dialling, chat, group chat
// and group calls relayed through the shared folder.
#include "backend_paths.h"
#include "inbox.h"
#include "relays.h"
#include "relay_checks.h"
#include "paired_agent.h"
#include "support.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace wdn;
using namespace wdn::agent;
using namespace wdn::agent::test;


TEST(RelaySession, EachSessionKindWritesItsOfferAndEndRemovesOnlyThatSid)
{
    PairedAgent a;
    const QString relayUrl = QStringLiteral("ws://127.0.0.1:%1/v1/rc/ws").arg(a.be.server.port());
    struct Case { const char* kind; const char* file; } cases[] = {
        {"control", "remote.json"}, {"files", "files.json"}, {"talk", "talk.json"}, {"camera", "camera.json"}, {"call", "call.json"},
    };
    std::map<std::string, std::string> sids;
    std::vector<std::string> tokens;
    for (const auto& c : cases) {
        const auto s = a.be.relays.startSession(c.kind, "Mẹ", Json::array());
        sids[c.file] = s.sid;
        tokens.push_back(s.token);
        const auto offer = a.waitFor(QString::fromLatin1(c.file), [&](const Json& j) { return j.value("sid", "") == s.sid; });
        ASSERT_TRUE(offer) << c.kind;
        const bool call = std::string(c.kind) == "call";
        const std::vector<std::string> keys =
            call ? std::vector<std::string>{"sid", "token", "url", "by", "ice", "kind", "video", "incoming", "at"}
                 : std::vector<std::string>{"sid", "token", "url", "by", "ice", "kind", "at"};
        EXPECT_EQ(keysOf(*offer), keys);
        EXPECT_EQ((*offer)["token"], s.token);
        EXPECT_EQ((*offer)["url"], relayUrl.toStdString());
        EXPECT_EQ((*offer)["kind"], c.kind);
        EXPECT_EQ((*offer)["ice"], Json::array());
        EXPECT_TRUE(parseIso((*offer)["at"].get<std::string>()));
        EXPECT_EQ(a.mode(QString::fromLatin1(c.file)), 0600u) << c.file;
    }
    // The app joins the session relay with the offer's address and token.
    const auto offer = *a.shared("talk.json");
    QWebSocket app;
    app.open(QUrl(QString::fromStdString(offer["url"].get<std::string>() + "?token=" + offer["token"].get<std::string>())));
    EXPECT_TRUE(waitUntil([&] {
        return a.be.sessions.isConnected(QString::fromStdString(offer["token"].get<std::string>()), dev::RelaySide::child);
    }));
    a.be.relays.endSession(sids["talk.json"]);
    EXPECT_TRUE(waitUntil([&] { return !a.shared("talk.json"); }));
    // The end of an unknown session and a moment later: the other four are still there.
    a.be.relays.endSession("s-unknown");
    QTest::qWait(300);
    for (const char* f : {"remote.json", "files.json", "camera.json", "call.json"}) EXPECT_TRUE(a.shared(f)) << f;
    // The log tells of the sessions, never their tokens.
    const QByteArray log = a.log();
    EXPECT_TRUE(log.contains(QByteArray::fromStdString(sids["talk.json"])));
    for (const auto& t : tokens) EXPECT_FALSE(log.contains(QByteArray::fromStdString(t))) << t;
}

TEST(RelaySession, DialRingAnswerDeclineFailAndCancel)
{
    PairedAgent a;
    const Json parents = Json::array({Json{{"uid", "u-mum"}, {"name", "Mẹ"}}, Json{{"uid", "u-dad"}, {"name", "Bố"}}});
    a.be.relays.setParents(parents);
    ASSERT_TRUE(a.waitFor("dial.json", [&](const Json& d) { return d.value("parents", Json()) == parents; }));
    EXPECT_EQ(a.mode("dial.json"), 0600u);
    auto dial = [&](const Json& request) {
        a.data.inboxJson("dial-request.json", request);
        EXPECT_TRUE(waitUntil([&] { return !a.data.inInbox("dial-request.json"); }));
    };
    auto stateIs = [&](const char* state) {
        return a.waitFor("dial.json", [&](const Json& d) { return d.value("state", "") == state; }).has_value();
    };

    // Ring, the parent answers: the call offer is the child's own call.
    dial(Json{{"op", "ring"}, {"to", "u-mum"}, {"video", false}});
    ASSERT_TRUE(stateIs("ringing"));
    EXPECT_EQ(a.be.relays.dials().back(), (Json{{"op", "ring"}, {"to", "u-mum"}, {"video", false}}));
    auto d = *a.shared("dial.json");
    EXPECT_TRUE(d["id"].is_string());
    EXPECT_EQ(d["to"], "u-mum");
    const auto answered = a.be.relays.answerDial();
    ASSERT_TRUE(answered);
    ASSERT_TRUE(stateIs("answered"));
    const auto call = a.waitFor("call.json", [&](const Json& j) { return j.value("sid", "") == answered->sid; });
    ASSERT_TRUE(call);
    EXPECT_FALSE(call->contains("incoming"));
    EXPECT_EQ((*call)["video"], false);

    // Ring, the parent declines.
    dial(Json{{"op", "ring"}, {"to", "u-dad"}});
    ASSERT_TRUE(stateIs("ringing"));
    a.be.relays.declineDial();
    ASSERT_TRUE(stateIs("declined"));

    // The backend cannot take the ring: failed; a cancel that fails is still idle.
    a.be.backend.failPath(QString::fromLatin1(paths::kDial), 500);
    dial(Json{{"op", "ring"}, {"to", "u-dad"}});
    ASSERT_TRUE(stateIs("failed"));
    dial(Json{{"op", "ring"}, {"to", "u-dad"}});
    ASSERT_TRUE(stateIs("ringing"));
    dial(Json{{"op", "cancel"}});
    ASSERT_TRUE(stateIs("idle"));
    EXPECT_EQ(a.be.relays.dials().back(), (Json{{"op", "cancel"}}));
    EXPECT_TRUE((*a.shared("dial.json"))["id"].is_null());
    EXPECT_EQ((*a.shared("dial.json"))["parents"], parents);
    // A parent's own call rings as incoming.
    const auto incoming = a.be.relays.startSession("call");
    const auto ring = a.waitFor("call.json", [&](const Json& j) { return j.value("sid", "") == incoming.sid; });
    ASSERT_TRUE(ring);
    EXPECT_EQ((*ring)["incoming"], true);
}

TEST(RelaySession, ChatGoesOutOnceInOrderRefusedDroppedFailedKept)
{
    PairedAgent a;
    a.be.relays.parentSays("Con ăn cơm chưa?");
    ASSERT_TRUE(a.waitFor("chat.json", [](const Json& c) { return c["messages"].size() == 1; }));
    EXPECT_EQ(a.mode("chat.json"), 0600u);

    a.data.inboxJson("chat-1700000000000001.json", Json{{"text", " Dạ rồi "}});
    a.data.inboxJson("chat-1700000000000002.json", Json{{"text", "Con đang học"}});
    ASSERT_TRUE(a.waitFor("chat.json", [](const Json& c) { return c["messages"].size() == 3; }));
    EXPECT_EQ(textsOf(Json(a.be.relays.chat())), (std::vector<std::string>{"Con ăn cơm chưa?", "Dạ rồi", "Con đang học"}));
    // The reply and the backend's push of each message: listed once, in order.
    QTest::qWait(300);
    auto chat = *a.shared("chat.json");
    EXPECT_EQ(textsOf(chat["messages"]), (std::vector<std::string>{"Con ăn cơm chưa?", "Dạ rồi", "Con đang học"}));
    EXPECT_EQ(chat["messages"][1]["from"], "child");

    // Refused: the request is gone and nothing reached the list.
    a.be.backend.failPath(QString::fromLatin1(paths::kChat), 400);
    a.data.inboxJson("chat-1700000000000003.json", Json{{"text", "refused"}});
    EXPECT_TRUE(waitUntil([&] { return !a.data.inInbox("chat-1700000000000003.json"); }));
    // The backend fails: the request stays and goes on a later pass, ahead of a newer one.
    a.be.backend.failPath(QString::fromLatin1(paths::kChat), 503);
    a.data.inboxJson("chat-1700000000000004.json", Json{{"text", "later"}});
    a.data.inboxJson("chat-1700000000000005.json", Json{{"text", "last"}});
    ASSERT_TRUE(a.waitFor("chat.json", [](const Json& c) { return c["messages"].size() == 5; }));
    EXPECT_FALSE(a.data.inInbox("chat-1700000000000004.json"));
    chat = *a.shared("chat.json");
    EXPECT_EQ(textsOf(chat["messages"]),
              (std::vector<std::string>{"Con ăn cơm chưa?", "Dạ rồi", "Con đang học", "later", "last"}));
    EXPECT_EQ(a.be.relays.chat().size(), 5u);
}

TEST(RelaySession, GroupChatBothWays)
{
    PairedAgent a;
    dev::DevGroup family{"g-family", "Cả nhà", Json::array({"Mẹ", "Bố", "Bé Na"}), {}};
    dev::DevGroup kids{"g-kids", "Anh em", Json::array({"Bé Na", "Bin"}), {}};
    a.be.relays.setGroups({family, kids});
    ASSERT_TRUE(a.waitFor("groups.json", [](const Json& g) { return g["groups"].size() == 2; }));
    EXPECT_EQ((*a.shared("groups.json"))["me"], a.device.id.toStdString());
    EXPECT_EQ(a.mode("groups.json"), 0600u);

    a.be.relays.memberSays("g-family", "Tối nay ăn gì?", "Mẹ");
    a.data.inboxJson("gchat-1700000000000001.json", Json{{"groupId", "g-family"}, {"text", " Phở! "}});
    a.data.inboxJson("gchat-1700000000000002.json", Json{{"groupId", "g-kids"}, {"text", "Chơi không?"}});
    a.be.relays.memberSays("g-kids", "Có", "Bin", "child", "dev-bin");
    // Refused (unknown group): dropped.
    a.data.inboxJson("gchat-1700000000000003.json", Json{{"groupId", "g-none"}, {"text", "?"}});
    const auto groups = a.waitFor("groups.json", [](const Json& g) {
        return g["groups"].size() == 2 && g["groups"][0]["messages"].size() == 2 && g["groups"][1]["messages"].size() == 2;
    });
    ASSERT_TRUE(groups);
    EXPECT_TRUE(waitUntil([&] { return !a.data.inInbox("gchat-1700000000000003.json"); }));
    QTest::qWait(300);
    const auto g = *a.shared("groups.json");
    EXPECT_EQ(textsOf(g["groups"][0]["messages"]), (std::vector<std::string>{"Tối nay ăn gì?", "Phở!"}));
    // Bin wrote before the agent passed the child's message on.
    EXPECT_EQ(textsOf(g["groups"][1]["messages"]), (std::vector<std::string>{"Có", "Chơi không?"}));
    EXPECT_EQ(g["groups"][0]["messages"][1]["deviceId"], a.device.id.toStdString());

    // A failing backend keeps the request for a later pass.
    a.be.backend.failPath(QString::fromLatin1(paths::kGroupChat), 500, 2);
    a.data.inboxJson("gchat-1700000000000004.json", Json{{"groupId", "g-kids"}, {"text", "Đi thôi"}});
    ASSERT_TRUE(a.waitFor("groups.json", [](const Json& g) { return g["groups"][1]["messages"].size() == 3; }));
}

TEST(RelaySession, GroupCallRingsAndRequestsWithTicketsAndErrors)
{
    PairedAgent a;
    a.be.relays.setGroups({dev::DevGroup{"g1", "Cả nhà", Json::array({"Mẹ", "Bố", "Bé Na"}), {}}});
    auto request = [&](const Json& r) {
        a.data.inboxJson("gcall-request.json", r);
        return a.waitFor("gcall.json", [&](const Json& s) { return s.value("reqId", Json()) == r["reqId"]; });
    };

    // A parent calls the group: the ring shows, then stops.
    const auto ring = a.be.relays.ringGroup("g1", true, "Bố");
    auto state = a.waitFor("gcall.json", [](const Json& s) { return s.value("ring", Json()).is_object(); });
    ASSERT_TRUE(state);
    EXPECT_EQ((*state)["ring"]["callId"], ring.callId);
    EXPECT_EQ((*state)["ring"]["group"], "Cả nhà");
    EXPECT_EQ((*state)["ring"]["by"], "Bố");
    EXPECT_EQ(a.mode("gcall.json"), 0600u);
    a.be.relays.stopRing(ring.callId);
    ASSERT_TRUE(a.waitFor("gcall.json", [](const Json& s) { return s["ring"].is_null(); }));

    // Start: a ticket with the relay's address.
    state = request(Json{{"reqId", "1"}, {"op", "start"}, {"groupId", "g1"}, {"video", false}});
    ASSERT_TRUE(state);
    EXPECT_TRUE((*state)["error"].is_null());
    const Json ticket = (*state)["ticket"];
    ASSERT_TRUE(ticket.is_object());
    EXPECT_EQ(ticket["url"], QStringLiteral("ws://127.0.0.1:%1/v1/gcall/ws").arg(a.be.server.port()).toStdString());
    EXPECT_EQ(ticket["joined"], false);
    EXPECT_EQ(a.be.relays.gcallRequests().back(), (Json{{"op", "start"}, {"groupId", "g1"}, {"video", false}}));

    // Join: full, then a network failure, then the call is over.
    const auto second = a.be.relays.ringGroup("g1", false, "Mẹ");
    ASSERT_TRUE(a.waitFor("gcall.json", [&](const Json& s) { return s["ring"].is_object() && s["ring"]["callId"] == second.callId; }));
    a.be.backend.failPath(QString::fromLatin1(paths::kGroupCall), 409);
    state = request(Json{{"reqId", "2"}, {"op", "join"}, {"groupId", "g1"}, {"callId", second.callId}});
    ASSERT_TRUE(state);
    EXPECT_EQ((*state)["error"], 409);
    EXPECT_TRUE((*state)["ticket"].is_null());
    EXPECT_TRUE((*state)["ring"].is_null());  // answering the ringing call ends its ring

    // Connections dropped without an answer (the HTTP client tries again by itself first).
    a.be.backend.failPath(QString::fromLatin1(paths::kGroupCall), -1, 10);
    state = request(Json{{"reqId", "3"}, {"op", "join"}, {"groupId", "g1"}, {"callId", second.callId}});
    a.be.backend.clearFailures(QString::fromLatin1(paths::kGroupCall));
    ASSERT_TRUE(state);
    EXPECT_EQ((*state)["error"], 0);

    a.be.relays.endCall(second.callId);
    state = request(Json{{"reqId", "4"}, {"op", "join"}, {"groupId", "g1"}, {"callId", second.callId}});
    ASSERT_TRUE(state);
    EXPECT_EQ((*state)["error"], 410);

    // Decline a ringing call: no ticket, no error, no ring.
    const auto third = a.be.relays.ringGroup("g1", true, "Bố");
    ASSERT_TRUE(a.waitFor("gcall.json", [&](const Json& s) { return s["ring"].is_object() && s["ring"]["callId"] == third.callId; }));
    state = request(Json{{"reqId", "5"}, {"op", "decline"}, {"groupId", "g1"}, {"callId", third.callId}});
    ASSERT_TRUE(state);
    EXPECT_TRUE((*state)["ticket"].is_null());
    EXPECT_TRUE((*state)["error"].is_null());
    EXPECT_TRUE((*state)["ring"].is_null());
    EXPECT_EQ(a.be.relays.call(third.callId)->declined, std::vector<std::string>{"Bé Na"});
    EXPECT_FALSE(a.log().contains(QByteArray::fromStdString(ticket["token"].get<std::string>())));
}

namespace {

// One participant's socket on the group-call relay, keeping what it received.
struct CallSocket {
    QWebSocket ws;
    std::vector<Json> got;
    explicit CallSocket(const QString& url)
    {
        QObject::connect(&ws, &QWebSocket::textMessageReceived, [this](const QString& t) {
            got.push_back(json::parseObject(t.toStdString()).value_or(Json()));
        });
        ws.open(QUrl(url));
    }
    bool waitOp(const char* op, size_t count = 1)
    {
        return waitUntil([&] {
            size_t n = 0;
            for (const auto& m : got) n += m.value("op", "") == op ? 1 : 0;
            return n >= count;
        });
    }
    Json last(const char* op) const
    {
        for (auto it = got.rbegin(); it != got.rend(); ++it)
            if (it->value("op", "") == op) return *it;
        return Json();
    }
    void send(const Json& m) { ws.sendTextMessage(QString::fromStdString(m.dump())); }
};

}  // namespace

TEST(RelaySession, GroupCallRelayAnnouncesRoutesAndBroadcasts)
{
    PairedAgent a;
    a.be.relays.setGroups({dev::DevGroup{"g1", "Cả nhà", Json::array({"Mẹ", "Bố", "Bé Na"}), {}}});
    // The child starts a call through the agent and connects with its ticket.
    a.data.inboxJson("gcall-request.json", Json{{"reqId", "1"}, {"op", "start"}, {"groupId", "g1"}});
    const auto state = a.waitFor("gcall.json", [](const Json& s) { return s.value("reqId", Json()) == "1"; });
    ASSERT_TRUE(state);
    const Json ticket = (*state)["ticket"];
    CallSocket child(QString::fromStdString(ticket["url"].get<std::string>() + "?token=" + ticket["token"].get<std::string>()));
    ASSERT_TRUE(child.waitOp("peers"));
    EXPECT_EQ(child.got.front(), (Json{{"op", "peers"}, {"peers", Json::array()}, {"connectedAt", nullptr}}));

    // A parent joins: it hears of the child first, the child hears "joined".
    const std::string callId = ticket["callId"];
    const std::string mumToken = a.be.relays.joinToken(callId, "Mẹ");
    CallSocket mum(a.be.relays.gcallUrl(mumToken));
    ASSERT_TRUE(mum.waitOp("peers"));
    const Json peers = mum.got.front();
    EXPECT_EQ(peers["op"], "peers");
    ASSERT_EQ(peers["peers"].size(), 1u);
    EXPECT_EQ(peers["peers"][0]["peer"], ticket["peer"]);
    EXPECT_EQ(peers["peers"][0]["name"], "Bé Na");
    EXPECT_TRUE(peers["connectedAt"].is_string());
    ASSERT_TRUE(child.waitOp("joined"));
    const Json joined = child.last("joined");
    EXPECT_EQ(joined["name"], "Mẹ");
    const std::string mumPeer = joined["peer"];

    // Signals go to the one named in "to", with "from" added; media goes to the others.
    child.send(Json{{"op", "signal"}, {"to", mumPeer}, {"data", {{"sdp", {{"type", "offer"}, {"sdp", "v=0"}}}}}});
    ASSERT_TRUE(mum.waitOp("signal"));
    EXPECT_EQ(mum.last("signal"), (Json{{"op", "signal"}, {"data", {{"sdp", {{"type", "offer"}, {"sdp", "v=0"}}}}}, {"from", ticket["peer"]}}));
    mum.send(Json{{"op", "media"}, {"video", false}, {"mic", true}});
    ASSERT_TRUE(child.waitOp("media"));
    EXPECT_EQ(child.last("media"), (Json{{"op", "media"}, {"peer", mumPeer}, {"video", false}, {"mic", true}}));

    // A third member; then one leaves and the others hear of it.
    CallSocket dad(a.be.relays.gcallUrl(a.be.relays.joinToken(callId, "Bố")));
    ASSERT_TRUE(dad.waitOp("peers"));
    EXPECT_EQ(dad.got.front()["peers"].size(), 2u);
    mum.send(Json{{"op", "leave"}});
    ASSERT_TRUE(child.waitOp("left"));
    EXPECT_EQ(child.last("left"), (Json{{"op", "left"}, {"peer", mumPeer}}));
    ASSERT_TRUE(dad.waitOp("left"));
    EXPECT_TRUE(waitUntil([&] { return mum.ws.state() == QAbstractSocket::UnconnectedState; }));
    // A ticket that has left cannot come back.
    CallSocket again(a.be.relays.gcallUrl(mumToken));
    EXPECT_TRUE(waitUntil([&] { return again.ws.state() == QAbstractSocket::UnconnectedState; }, 3000));
    EXPECT_TRUE(again.got.empty());
}

TEST(RelaySession, RestartKeepsParentsAndChatInTheSharedFolder)
{
    PairedAgent a;
    const Json parents = Json::array({Json{{"uid", "u-mum"}, {"name", "Mẹ"}}});
    a.be.relays.setParents(parents);
    a.be.relays.parentSays("một");
    a.be.relays.parentSays("hai");
    a.be.relays.setGroups({dev::DevGroup{"g1", "Cả nhà", Json::array({"Mẹ", "Bé Na"}), {}}});
    a.be.relays.memberSays("g1", "ba", "Mẹ");
    ASSERT_TRUE(a.waitFor("chat.json", [](const Json& c) { return c["messages"].size() == 2; }));
    ASSERT_TRUE(a.waitFor("groups.json", [](const Json& g) { return g["groups"].size() == 1 && g["groups"][0]["messages"].size() == 1; }));
    ASSERT_TRUE(a.waitFor("dial.json", [&](const Json& d) { return d.value("parents", Json()) == parents; }));
    a.stop();

    // Back up while the backend cannot give the lists: what comes next is added to what was there.
    for (const char* p : {paths::kParents, paths::kChat, paths::kGroups}) a.be.backend.failPath(QString::fromLatin1(p), 503);
    a.start();
    a.be.relays.parentSays("bốn");
    a.be.relays.memberSays("g1", "năm", "Mẹ");
    ASSERT_TRUE(a.waitFor("chat.json", [](const Json& c) { return c["messages"].size() == 3; }));
    EXPECT_EQ(textsOf((*a.shared("chat.json"))["messages"]), (std::vector<std::string>{"một", "hai", "bốn"}));
    ASSERT_TRUE(a.waitFor("groups.json", [](const Json& g) { return g["groups"][0]["messages"].size() == 2; }));
    a.data.inboxJson("dial-request.json", Json{{"op", "ring"}, {"to", "u-mum"}});
    const auto dial = a.waitFor("dial.json", [](const Json& d) { return d.value("state", "") == "ringing"; });
    ASSERT_TRUE(dial);
    EXPECT_EQ((*dial)["parents"], parents);

    // Once the socket comes back, the lists are fetched again.
    a.be.relays.setParents(Json::array());
    a.be.backend.dropSockets();
    const Json newParents = Json::array({Json{{"uid", "u-dad"}, {"name", "Bố"}}});
    EXPECT_TRUE(waitUntil([&] { return a.be.backend.openSockets() == 0; }));
    a.be.relays.setParents(newParents);  // nobody is connected to hear the push
    ASSERT_TRUE(a.waitFor("dial.json", [&](const Json& d) { return d.value("parents", Json()) == newParents; }, 15'000));
}

TEST(RelaySession, InboxWatchHandsARequestOverWithoutWaitingForATick)
{
    PairedAgent a(10'000);
    ASSERT_TRUE(a.waitFor("chat.json"));  // the first tick and the reload are done
    QTest::qWait(500);
    QElapsedTimer t;
    bool posted = false;
    QObject::connect(&a.be.relays, &dev::DevRelays::dialed, [&] { posted = true; });
    a.data.inboxJson("dial-request.json", Json{{"op", "ring"}, {"to", "u-mum"}});
    t.start();
    ASSERT_TRUE(waitUntil([&] { return posted; }, 5'000));
    const qint64 ms = t.elapsed();
    // The next tick is about 9 s away: this was the watch, after its 250 ms hand-over delay.
    EXPECT_GE(ms, kInboxHandoverMs - 20);
    EXPECT_LT(ms, 3'000);
}
