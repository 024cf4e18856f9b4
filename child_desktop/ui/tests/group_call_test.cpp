// The group-call watch over a temporary shared folder, and the group call controller over the
// adapter's fake, a scripted relay socket and virtual time.
#include "groups/group_call.h"
#include "groups/group_call_watch.h"

#include "fake_watches.h"
#include "remote_fixture.h"

#include "wdn/rtc/fake_rtc.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>

namespace wdn::ui::test {
namespace {

using rtc::Direction;
using rtc::LocalSource;
using rtc::MediaKind;

// ---------------------------------------------------------------------------------------
// The watch

class WatchFixture : public ::testing::Test {
public:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        make(dir.filePath("inbox"));
    }

    void make(const QString& inbox)
    {
        watch.reset();
        GroupCallWatch::Deps deps;
        deps.shared = dir.path();
        deps.inbox = inbox;
        deps.clock = &vt;
        deps.timers = &vt;
        deps.watches = watches.factory();
        watch = std::make_unique<GroupCallWatch>(deps);
        watch->onRing = [this](const Json& ring) { rings.push_back(ring); };
        watch->start();
    }

    void writeFile(const Json& doc)
    {
        QFile f(dir.filePath("gcall.json"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray::fromStdString(json::dump(doc)));
    }

    // A new "gcall.json" (a new "at") read at once.
    void agentWrites(Json doc)
    {
        if (!doc.contains("at")) doc["at"] = "stamp-" + std::to_string(++stamp);
        writeFile(doc);
        watch->read();
    }

    Json ring(const std::string& callId, int64_t ageMs = 0) const
    {
        return Json{{"groupId", "g1"}, {"group", "Family"}, {"callId", callId}, {"video", true},
                    {"by", "Dad"},     {"at", formatUtcIso(vt.now().addMSecs(-ageMs))}};
    }

    struct Outcome {
        bool done = false;
        std::optional<Json> ticket;
        QString error;
    };
    std::shared_ptr<Outcome> ask(const QString& op = "start", std::optional<QString> callId = std::nullopt)
    {
        auto out = std::make_shared<Outcome>();
        watch->request(op, "g1", callId, true, [out](std::optional<Json> t, const QString& e) {
            out->done = true;
            out->ticket = std::move(t);
            out->error = e;
        });
        return out;
    }

    std::optional<Json> requestFile() const
    {
        QFile f(dir.filePath("inbox/gcall-request.json"));
        if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
        return json::parseObject(f.readAll().toStdString());
    }

    QTemporaryDir dir;
    VirtualTime vt;
    testing::FakeWatches watches;
    std::unique_ptr<GroupCallWatch> watch;
    std::vector<Json> rings;
    int stamp = 0;
};

TEST_F(WatchFixture, ARingIsShownWhileUnderAMinuteOld)
{
    agentWrites(Json{{"ring", ring("c1", 59'000)}});
    ASSERT_TRUE(watch->ring());
    ASSERT_EQ(rings.size(), 1u);
    EXPECT_EQ(rings[0]["callId"], "c1");
    EXPECT_EQ(watch->callOf("g1"), QString("c1"));
    EXPECT_EQ(watch->callOf("g2"), std::nullopt);

    // Older than a minute: gone at the next reading, and never rung.
    WatchFixture::TearDown();
    make(dir.filePath("inbox"));
    rings.clear();
    agentWrites(Json{{"ring", ring("c2", 61'000)}});
    EXPECT_FALSE(watch->ring());
    EXPECT_TRUE(rings.empty());
    EXPECT_EQ(watch->callOf("g1"), std::nullopt);
}

TEST_F(WatchFixture, TheSameRingRingsOnceAndANewCallRingsAgain)
{
    agentWrites(Json{{"ring", ring("c1")}});
    agentWrites(Json{{"ring", ring("c1")}});
    EXPECT_EQ(rings.size(), 1u);
    agentWrites(Json{{"ring", ring("c2")}});
    ASSERT_EQ(rings.size(), 2u);
    EXPECT_EQ(rings[1]["callId"], "c2");
    // The ring goes away: the page's strip follows.
    agentWrites(Json{{"ring", nullptr}});
    EXPECT_FALSE(watch->ring());
    // A ring without a readable time counts as fresh.
    Json timeless = ring("c3");
    timeless.erase("at");
    agentWrites(Json{{"ring", timeless}});
    EXPECT_EQ(rings.size(), 3u);
}

TEST_F(WatchFixture, AFileWithoutItsTimeIsNeverApplied)
{
    writeFile(Json{{"ring", ring("c1")}});
    watch->read();
    EXPECT_FALSE(watch->ring());
    EXPECT_TRUE(rings.empty());
    // Nor is one whose time was applied already.
    writeFile(Json{{"at", "a1"}, {"ring", ring("c1")}});
    watch->read();
    writeFile(Json{{"at", "a1"}, {"ring", nullptr}});
    watch->read();
    EXPECT_TRUE(watch->ring());
}

TEST_F(WatchFixture, ARequestIsWrittenAndAnsweredByItsId)
{
    vt.set(QDateTime::fromMSecsSinceEpoch(1'800'000'000'123));
    auto join = ask("join", QString("c1"));
    const auto file = requestFile();
    ASSERT_TRUE(file);
    EXPECT_EQ(json::dump(*file), R"({"reqId":"1800000000123000","op":"join","groupId":"g1","callId":"c1","video":true})");
    EXPECT_EQ(watch->pendingRequests(), 1u);
    // An answer to another request is not this one's.
    agentWrites(Json{{"reqId", "42"}, {"ticket", Json{{"token", "x"}}}, {"error", nullptr}});
    EXPECT_FALSE(join->done);
    agentWrites(Json{{"reqId", "1800000000123000"}, {"ticket", Json{{"token", "t1"}, {"url", "ws://relay/v1/gcall/ws"}}}, {"error", nullptr}});
    ASSERT_TRUE(join->done);
    ASSERT_TRUE(join->ticket);
    EXPECT_EQ((*join->ticket)["token"], "t1");
    EXPECT_EQ(watch->pendingRequests(), 0u);

    // A start has no call id.
    vt.advance(1);
    ask("start");
    EXPECT_FALSE(requestFile()->contains("callId"));
}

TEST_F(WatchFixture, RefusalsBecomeErrorTexts)
{
    struct Case {
        Json answer;
        const char* error;
    };
    const std::vector<Case> cases{
        {Json{{"ticket", nullptr}, {"error", 409}}, "409"},
        {Json{{"ticket", nullptr}, {"error", 410}}, "410"},
        {Json{{"ticket", nullptr}, {"error", 0}}, "0"},
        {Json::object(), "0"},
    };
    for (const auto& c : cases) {
        vt.advance(1);
        auto out = ask();
        Json doc = c.answer;
        doc["reqId"] = requestFile()->value("reqId", "");
        agentWrites(doc);
        ASSERT_TRUE(out->done) << c.error;
        EXPECT_FALSE(out->ticket);
        EXPECT_EQ(out->error, QString(c.error));
    }
}

TEST_F(WatchFixture, AnUnansweredRequestFailsAfterTwentySeconds)
{
    auto out = ask();
    vt.advance(19'999);
    EXPECT_FALSE(out->done);
    vt.advance(1);
    ASSERT_TRUE(out->done);
    EXPECT_EQ(out->error, "0");
    EXPECT_EQ(watch->pendingRequests(), 0u);
    // A late answer finds nobody, but its ring is still taken.
    agentWrites(Json{{"reqId", requestFile()->value("reqId", "")}, {"ticket", Json{{"token", "late"}}}, {"ring", ring("c9")}});
    EXPECT_EQ(rings.size(), 1u);
}

TEST_F(WatchFixture, ARequestStillWaitingAtDisposalFailsAtItsLimit)
{
    auto out = ask();
    watch->dispose();
    agentWrites(Json{{"reqId", requestFile()->value("reqId", "")}, {"ticket", Json{{"token", "t"}}}});
    EXPECT_FALSE(out->done);
    vt.advance(GroupCallWatch::kRequestLimitMs);
    ASSERT_TRUE(out->done);
    EXPECT_EQ(out->error, "0");
}

TEST_F(WatchFixture, AFailedWriteFailsAtOnceAndKeepsNothing)
{
    // The inbox's place is taken by a file: nothing can be written there.
    QFile blocker(dir.filePath("blocked"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    make(dir.filePath("blocked/inbox"));
    auto out = ask();
    ASSERT_TRUE(out->done);
    EXPECT_EQ(out->error, "0");
    EXPECT_EQ(watch->pendingRequests(), 0u);
    EXPECT_EQ(vt.pending(), 1u) << "only the watch's own poll";
}

TEST_F(WatchFixture, ALinkPlantedUnderTheRequestNameIsNotWrittenThrough)
{
    // The child can write the inbox: links under the request's name, and under the name it is
    // made under, lead to a file the request must not reach.
    QFile target(dir.filePath("elsewhere.txt"));
    ASSERT_TRUE(target.open(QIODevice::WriteOnly));
    target.write("kept");
    target.close();
    ASSERT_TRUE(QDir().mkpath(dir.filePath("inbox")));
    ASSERT_TRUE(QFile::link(target.fileName(), dir.filePath("inbox/gcall-request.json")));
    auto first = ask();
    EXPECT_FALSE(first->done);
    ASSERT_TRUE(requestFile());
    EXPECT_EQ((*requestFile())["op"], "start");
    EXPECT_FALSE(QFileInfo(dir.filePath("inbox/gcall-request.json")).isSymLink());

    ASSERT_TRUE(QFile::link(target.fileName(), dir.filePath("inbox/gcall-request.json.tmp")));
    vt.advance(1);
    ask("join", QString("c1"));
    EXPECT_EQ((*requestFile())["op"], "join");
    ASSERT_TRUE(target.open(QIODevice::ReadOnly));
    EXPECT_EQ(target.readAll(), "kept");
}

// ---------------------------------------------------------------------------------------
// The controller

class GroupCallFixture : public ::testing::Test {
public:
    void SetUp() override
    {
        env.rtc = &rtc;
        env.clock = &vt;
        env.timers = &vt;
        env.micAccess = [this](std::function<void(bool)> done) {
            if (holdMic) pendingMic = std::move(done);
            else done(true);
        };
        env.debugPrint = [this](const QString& t) { printed.push_back(t); };
    }

    void TearDown() override
    {
        call.reset();
        settle();
    }

    void make(bool video = true, bool outgoing = false)
    {
        call = std::make_unique<GroupCallController>(
            [this](GroupCallController::TicketDone done) {
                ++ticketAsks;
                pendingTicket = std::move(done);
            },
            [this](const QString& token) -> std::unique_ptr<SessionSocket> {
                tokens.push_back(token);
                if (refuseSocket) return nullptr;
                sockets.push_back(std::make_shared<SocketState>());
                auto s = std::make_unique<FakeSocket>(sockets.back());
                s->open(QUrl("ws://127.0.0.1:9/v1/gcall/ws?token=" + token));
                return s;
            },
            [this](bool on) { ringback.push_back(on); }, video, outgoing, env);
        QObject::connect(call.get(), &GroupCallController::event,
                         [this](const QString& kind, const QString& name) { events.push_back(kind + ":" + name); });
    }

    // Set-up up to the open relay socket.
    void startCall(bool video = true, bool outgoing = false, bool joined = true)
    {
        make(video, outgoing);
        call->start();
        settle();
        ASSERT_EQ(call->phase(), GroupCallPhase::calling);
        giveTicket(Json{{"callId", "c1"}, {"peer", "me"}, {"token", "tok"}, {"ice", Json::array()}, {"joined", joined}});
        ASSERT_TRUE(call->hasSocket());
        socket().connected = true;
        socket().socket->onConnected();
    }

    void giveTicket(std::optional<Json> ticket, const QString& error = {})
    {
        ASSERT_TRUE(pendingTicket);
        auto done = std::move(pendingTicket);
        pendingTicket = nullptr;
        done(std::move(ticket), error);
        settle();
    }

    SocketState& socket() { return *sockets.back(); }

    void relaySays(const Json& message)
    {
        ASSERT_TRUE(socket().socket);
        socket().socket->onText(json::dump(message));
    }

    std::vector<Json> sent(const std::string& op) const
    {
        std::vector<Json> out;
        for (const auto& s : sockets)
            for (const auto& m : s->sent)
                if (m.value("op", "") == op) out.push_back(m);
        return out;
    }

    std::vector<Json> signalsTo(const std::string& peer) const
    {
        std::vector<Json> out;
        for (const auto& m : sent("signal"))
            if (m.value("to", "") == peer) out.push_back(m["data"]);
        return out;
    }

    static Json sdp(const std::string& type, const std::string& text = "v=0\r\n")
    {
        return Json{{"sdp", Json{{"type", type}, {"sdp", text}}}};
    }
    static Json ice(const std::string& candidate, int index = 0)
    {
        return Json{{"ice", Json{{"candidate", candidate}, {"sdpMid", std::to_string(index)}, {"sdpMLineIndex", index}}}};
    }

    rtc::FakePeerConnection* pcOf(const QString& id) const
    {
        const GroupCallPeer* p = call->peer(id);
        return p ? static_cast<rtc::FakePeerConnection*>(p->pc.get()) : nullptr;
    }

    // Everything given back: no device, no connection, no socket.
    void expectReleased()
    {
        settle();
        EXPECT_EQ(rtc.liveCaptures(), 0);
        EXPECT_FALSE(call->capturing());
        EXPECT_FALSE(call->hasSocket());
        EXPECT_TRUE(call->peers().empty());
        for (auto* pc : rtc.peers) EXPECT_EQ(pc->closeCount, 1);
    }

    rtc::FakeRtcFactory rtc;
    VirtualTime vt;
    GroupCallEnv env;
    std::unique_ptr<GroupCallController> call;
    GroupCallController::TicketDone pendingTicket;
    int ticketAsks = 0;
    bool refuseSocket = false;
    bool holdMic = false;
    std::function<void(bool)> pendingMic;
    std::vector<QString> tokens;
    std::vector<std::shared_ptr<SocketState>> sockets;
    std::vector<bool> ringback;
    std::vector<QString> events;
    std::vector<QString> printed;
};

TEST_F(GroupCallFixture, JoiningACallOfTwoOffersToBothAndIsLiveAtOnce)
{
    startCall();
    EXPECT_EQ(tokens, std::vector<QString>{"tok"});
    EXPECT_EQ(rtc.capturesCreated, 2) << "one microphone and one camera for every connection";
    relaySays(Json{{"op", "peers"},
                   {"peers", Json::array({Json{{"peer", "a"}, {"name", "Mum"}}, Json{{"peer", "b"}, {"name", "Lan"}}})},
                   {"connectedAt", "2027-01-15T08:00:00.000Z"}});
    EXPECT_EQ(call->phase(), GroupCallPhase::live);
    EXPECT_TRUE(ringback.empty() || ringback == std::vector<bool>{});
    ASSERT_EQ(call->peers().size(), 2u);
    EXPECT_EQ(call->peers()[0]->name, "Mum");
    EXPECT_EQ(call->peers()[1]->name, "Lan");
    // The relay's time starts the clock, never later than now.
    EXPECT_EQ(call->connectedAt(), QDateTime::fromString("2027-01-15T08:00:00.000Z", Qt::ISODateWithMs).toLocalTime());
    settle();
    for (const char* id : {"a", "b"}) {
        auto* pc = pcOf(id);
        ASSERT_TRUE(pc) << id;
        // Both share the one capture: the same feeds, sent and received both ways.
        ASSERT_EQ(pc->sources.size(), 2u);
        EXPECT_EQ(pc->sources[0].kind, LocalSource::Kind::SharedAudio);
        EXPECT_EQ(pc->sources[1].kind, LocalSource::Kind::SharedVideo);
        ASSERT_EQ(pc->transceivers.size(), 2u);
        EXPECT_EQ(pc->transceivers[0].kind, MediaKind::Audio);
        EXPECT_EQ(pc->transceivers[1].direction, Direction::SendRecv);
        EXPECT_TRUE(pc->config.iceServers.size() == 1) << "no list in the ticket: the default STUN server";
        const auto out = signalsTo(id);
        ASSERT_EQ(out.size(), 1u) << id;
        EXPECT_EQ(out[0]["sdp"]["type"], "offer");
        ASSERT_EQ(pc->localDescriptions.size(), 1u);
    }
    // Answers come back; candidates go both ways.
    relaySays(Json{{"op", "signal"}, {"from", "a"}, {"data", sdp("answer", "v=0\r\nanswer-a\r\n")}});
    settle();
    ASSERT_EQ(pcOf("a")->remoteDescriptions.size(), 1u);
    EXPECT_EQ(pcOf("a")->remoteDescriptions[0].first, rtc::SdpType::Answer);
    pcOf("b")->emitIceCandidate({"candidate:1 1 UDP 1 127.0.0.1 5000 typ host", std::string("0"), 0});
    ASSERT_EQ(signalsTo("b").size(), 2u);
    EXPECT_EQ(json::dump(signalsTo("b")[1]),
              R"({"ice":{"candidate":"candidate:1 1 UDP 1 127.0.0.1 5000 typ host","sdpMid":"0","sdpMLineIndex":0}})");
    // A connection that connects tells the others how the child's devices are.
    pcOf("a")->emitConnectionState(rtc::ConnectionState::Connected);
    EXPECT_TRUE(call->peer("a")->connected);
    ASSERT_EQ(sent("media").size(), 1u);
    EXPECT_EQ(json::dump(sent("media")[0]), R"({"op":"media","video":true,"mic":true})");
}

// A family call of seven: joining the six already there, all at once, connects to each of them.
TEST_F(GroupCallFixture, JoiningSixOthersConnectsToEveryOne)
{
    startCall();
    Json list = Json::array();
    for (int i = 0; i < 6; ++i) list.push_back(Json{{"peer", "m" + std::to_string(i)}, {"name", "M"}});
    relaySays(Json{{"op", "peers"}, {"peers", list}});
    settle();
    EXPECT_EQ(call->peers().size(), 6u);
    EXPECT_EQ(rtc.created, 6);
    EXPECT_TRUE(std::none_of(printed.begin(), printed.end(), [](const QString& t) { return t.contains("refused"); }));
}

TEST_F(GroupCallFixture, ARelayCannotMakeMoreParticipantsThanACallHolds)
{
    struct Case {
        const char* what;
        std::function<void(GroupCallFixture&)> flood;
        size_t peers;
    };
    auto join = [](GroupCallFixture& f, int i) {
        f.relaySays(Json{{"op", "joined"}, {"peer", "j" + std::to_string(i)}, {"name", "J"}});
    };
    const std::vector<Case> cases{
        {"one peers list of 300",
         [](GroupCallFixture& f) {
             Json list = Json::array();
             for (int i = 0; i < 300; ++i) list.push_back(Json{{"peer", "p" + std::to_string(i)}, {"name", "P"}});
             f.relaySays(Json{{"op", "peers"}, {"peers", list}});
         },
         GroupCallController::kMaxPeers},
        {"300 joins, a turn each",
         [join](GroupCallFixture& f) {
             for (int i = 0; i < 300; ++i) {
                 join(f, i);
                 settle();
             }
         },
         GroupCallController::kMaxPeers},
        {"300 offers from strangers",
         [](GroupCallFixture& f) {
             for (int i = 0; i < 300; ++i)
                 f.relaySays(Json{{"op", "signal"}, {"from", "s" + std::to_string(i)}, {"data", sdp("offer")}});
         },
         GroupCallController::kMaxPeers},
        // Joins and leaves in one go: the connections of those gone are not freed within the
        // turn, so no more than a call's worth are made in it.
        {"300 joins and leaves in one turn",
         [join](GroupCallFixture& f) {
             f.relaySays(Json{{"op", "joined"}, {"peer", "stay"}, {"name", "S"}});
             for (int i = 0; i < 300; ++i) {
                 join(f, i);
                 f.relaySays(Json{{"op", "left"}, {"peer", "j" + std::to_string(i)}});
             }
         },
         1},
    };
    for (const auto& c : cases) {
        printed.clear();
        rtc.created = 0;
        startCall();
        c.flood(*this);
        EXPECT_EQ(call->peers().size(), c.peers) << c.what;
        EXPECT_LE(rtc.created, static_cast<int>(GroupCallController::kMaxConnectionsPerTurn) + 1) << c.what;
        EXPECT_TRUE(call->active()) << c.what;
        EXPECT_TRUE(std::any_of(printed.begin(), printed.end(), [](const QString& t) { return t.contains("refused"); }))
            << c.what;
        call->leave();
        settle();
    }
}

TEST_F(GroupCallFixture, StartingRingsBackUntilSomebodyJoins)
{
    startCall(true, true, false);
    EXPECT_EQ(ringback, std::vector<bool>{true});
    EXPECT_EQ(call->phase(), GroupCallPhase::calling);
    vt.advance(10'000);
    const QDateTime joinedAt = vt.now().addSecs(-2);
    relaySays(Json{{"op", "joined"}, {"peer", "c"}, {"name", "Dad"}, {"connectedAt", formatUtcIso(joinedAt)}});
    EXPECT_EQ(ringback, (std::vector<bool>{true, false}));
    EXPECT_EQ(call->phase(), GroupCallPhase::live);
    EXPECT_EQ(call->connectedAt()->toMSecsSinceEpoch(), joinedAt.toMSecsSinceEpoch());
    EXPECT_EQ(events, std::vector<QString>{"joined:Dad"});
    // The newcomer offers; the child answers with what it sends.
    relaySays(Json{{"op", "signal"}, {"from", "c"}, {"data", sdp("offer")}});
    settle();
    auto* pc = pcOf("c");
    ASSERT_TRUE(pc);
    ASSERT_EQ(pc->answers.size(), 1u);
    EXPECT_TRUE(pc->answers[0].sendAudio);
    EXPECT_TRUE(pc->answers[0].sendVideo);
    ASSERT_EQ(signalsTo("c").size(), 1u);
    EXPECT_EQ(signalsTo("c")[0]["sdp"]["type"], "answer");
    EXPECT_TRUE(pc->transceivers.empty()) << "the answering side adds no sections";
    // The limit does not end a call that has people in it.
    vt.advance(GroupCallController::kNoAnswerMs);
    EXPECT_EQ(call->phase(), GroupCallPhase::live);
}

TEST_F(GroupCallFixture, ACallerWhoJoinsARunningCallHearsNoRingback)
{
    startCall(true, true, true);
    EXPECT_TRUE(ringback.empty());
    vt.advance(GroupCallController::kNoAnswerMs + 1);
    EXPECT_EQ(call->phase(), GroupCallPhase::calling);
}

// A caller nobody answers, and a joiner nobody meets (the relay lists nobody and nobody joins),
// end after 55 s; only the caller heard a ringback. A joiner who meets somebody is not bounded.
TEST_F(GroupCallFixture, NobodyMetForFiftyFiveSecondsEndsTheCall)
{
    struct Case {
        const char* what;
        bool outgoing;  // a caller rings back, a joiner does not
    } cases[] = {
        {"a caller nobody answers", true},
        {"a joiner alone", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ringback.clear();
        startCall(true, c.outgoing, !c.outgoing);
        if (!c.outgoing) relaySays(Json{{"op", "peers"}, {"peers", Json::array()}});
        vt.advance(GroupCallController::kNoAnswerMs - 1);
        EXPECT_EQ(call->phase(), GroupCallPhase::calling);
        vt.advance(1);
        EXPECT_EQ(call->phase(), GroupCallPhase::failed);
        EXPECT_EQ(call->why(), QString("noAnswer"));
        EXPECT_EQ(std::count_if(socket().sent.begin(), socket().sent.end(),
                                [](const Json& m) { return m.value("op", "") == "leave"; }),
                  1);
        EXPECT_EQ(std::count(ringback.begin(), ringback.end(), true), c.outgoing ? 1 : 0);
        EXPECT_FALSE(!ringback.empty() && ringback.back()) << "the ringback stops";
        expectReleased();
    }

    startCall(true, false, true);
    relaySays(Json{{"op", "peers"}, {"peers", Json::array({Json{{"peer", "a"}, {"name", "Mum"}}})}});
    vt.advance(GroupCallController::kNoAnswerMs + 1);
    EXPECT_EQ(call->phase(), GroupCallPhase::live);
}

TEST_F(GroupCallFixture, EverybodyDecliningEndsTheCall)
{
    startCall(false, true, false);
    relaySays(Json{{"op", "declined"}, {"name", "Mum"}, {"all", false}});
    EXPECT_EQ(call->phase(), GroupCallPhase::calling);
    relaySays(Json{{"op", "declined"}, {"name", "Dad"}, {"all", true}});
    EXPECT_EQ(call->phase(), GroupCallPhase::failed);
    EXPECT_EQ(call->why(), QString("declined"));
    EXPECT_EQ(events, (std::vector<QString>{"declined:Mum", "declined:Dad"}));
    EXPECT_EQ(sent("leave").size(), 1u);
    expectReleased();
}

TEST_F(GroupCallFixture, LosingTheSocketEndsTheCallWithNetwork)
{
    startCall();
    relaySays(Json{{"op", "peers"}, {"peers", Json::array({Json{{"peer", "a"}, {"name", "Mum"}}})}});
    settle();
    ASSERT_EQ(call->phase(), GroupCallPhase::live);
    socket().connected = false;
    socket().socket->onClosed(1006, QString());
    EXPECT_EQ(call->phase(), GroupCallPhase::failed);
    EXPECT_EQ(call->why(), QString("network"));
    expectReleased();

    // A socket that never opens is a failed call.
    call.reset();
    startCall();
    sockets.back()->connected = false;
    call.reset();
    make();
    call->start();
    settle();
    giveTicket(Json{{"token", "t2"}});
    socket().socket->onError("connection refused");
    EXPECT_EQ(call->phase(), GroupCallPhase::failed);
    EXPECT_EQ(call->why(), QString("failed"));
    expectReleased();
}

TEST_F(GroupCallFixture, TicketRefusalsNameTheirReason)
{
    const std::vector<std::pair<QString, QString>> cases{
        {"409", "full"}, {"410", "gone"}, {"0", "failed"}, {"500", "failed"}, {"cuộc gọi đã đủ người", "full"}};
    for (const auto& [error, reason] : cases) {
        make();
        call->start();
        settle();
        giveTicket(std::nullopt, error);
        EXPECT_EQ(call->phase(), GroupCallPhase::failed) << error.toStdString();
        EXPECT_EQ(call->why(), reason) << error.toStdString();
        EXPECT_EQ(rtc.liveCaptures(), 0);
    }
    // A socket that cannot be opened at all.
    refuseSocket = true;
    make();
    call->start();
    settle();
    giveTicket(Json{{"token", "t"}});
    EXPECT_EQ(call->why(), QString("failed"));
    EXPECT_EQ(rtc.liveCaptures(), 0);
}

TEST_F(GroupCallFixture, WithoutACameraTheCallGoesOnWithSoundAndStillReceivesVideo)
{
    rtc.failingCaptures = {LocalSource::Kind::Camera};
    startCall();
    EXPECT_FALSE(call->cam());
    EXPECT_FALSE(call->hasCamera());
    relaySays(Json{{"op", "peers"}, {"peers", Json::array({Json{{"peer", "a"}, {"name", "Mum"}}})}});
    settle();
    auto* pc = pcOf("a");
    ASSERT_TRUE(pc);
    ASSERT_EQ(pc->sources.size(), 1u);
    EXPECT_EQ(pc->sources[0].kind, LocalSource::Kind::SharedAudio);
    ASSERT_EQ(pc->transceivers.size(), 2u);
    EXPECT_EQ(pc->transceivers[1].kind, MediaKind::Video);
    EXPECT_EQ(pc->transceivers[1].direction, Direction::RecvOnly);
    // The camera button does nothing; the others hear that no video comes.
    call->setCam(true);
    pc->emitConnectionState(rtc::ConnectionState::Connected);
    EXPECT_EQ(json::dump(sent("media").back()), R"({"op":"media","video":false,"mic":true})");

    // Nothing at all: the call cannot begin, and no ticket is asked for.
    rtc.failingCaptures = {LocalSource::Kind::Camera, LocalSource::Kind::Microphone};
    ticketAsks = 0;
    make();
    call->start();
    settle();
    EXPECT_EQ(call->phase(), GroupCallPhase::failed);
    EXPECT_EQ(call->why(), QString("noMedia"));
    EXPECT_EQ(ticketAsks, 0);
}

TEST_F(GroupCallFixture, SignalsAndCandidatesWaitForTheDescriptionInOrder)
{
    startCall();
    relaySays(Json{{"op", "joined"}, {"peer", "c"}, {"name", "Dad"}});
    // A candidate before the offer, then the offer, and two more while it is being applied.
    relaySays(Json{{"op", "signal"}, {"from", "c"}, {"data", ice("candidate:a", 0)}});
    EXPECT_TRUE(pcOf("c")->addedCandidates.empty());
    relaySays(Json{{"op", "signal"}, {"from", "c"}, {"data", sdp("offer")}});
    relaySays(Json{{"op", "signal"}, {"from", "c"}, {"data", ice("candidate:b", 1)}});
    relaySays(Json{{"op", "signal"}, {"from", "c"}, {"data", ice("candidate:c", 0)}});
    EXPECT_TRUE(pcOf("c")->addedCandidates.empty());
    settle();
    auto* pc = pcOf("c");
    ASSERT_EQ(pc->addedCandidates.size(), 3u);
    EXPECT_EQ(pc->addedCandidates[0].candidate, "candidate:a");
    EXPECT_EQ(pc->addedCandidates[1].candidate, "candidate:b");
    EXPECT_EQ(pc->addedCandidates[1].sdpMLineIndex, 1);
    EXPECT_EQ(pc->addedCandidates[1].sdpMid, std::string("1"));
    EXPECT_EQ(pc->addedCandidates[2].candidate, "candidate:c");
    // Later ones go straight in.
    relaySays(Json{{"op", "signal"}, {"from", "c"}, {"data", ice("candidate:d", 0)}});
    EXPECT_EQ(pc->addedCandidates.size(), 4u);

    // An unknown sender's candidate is dropped; its offer brings it in, named when it is announced.
    relaySays(Json{{"op", "signal"}, {"from", "x"}, {"data", ice("candidate:x")}});
    EXPECT_FALSE(call->peer("x"));
    relaySays(Json{{"op", "signal"}, {"from", "x"}, {"data", sdp("offer")}});
    ASSERT_TRUE(call->peer("x"));
    EXPECT_EQ(call->peer("x")->name, "");
    relaySays(Json{{"op", "joined"}, {"peer", "x"}, {"name", "Grandma"}});
    EXPECT_EQ(call->peer("x")->name, "Grandma");
    EXPECT_EQ(call->peers().size(), 2u);
    settle();
}

TEST_F(GroupCallFixture, MuteAndCameraSwitchWithoutRenegotiating)
{
    startCall();
    relaySays(Json{{"op", "peers"}, {"peers", Json::array({Json{{"peer", "a"}, {"name", "Mum"}}, Json{{"peer", "b"}}})}});
    settle();
    call->setMic(false);
    call->setCam(false);
    for (const char* id : {"a", "b"}) {
        auto* pc = pcOf(id);
        EXPECT_FALSE(pc->trackEnabled[MediaKind::Audio]) << id;
        EXPECT_FALSE(pc->trackEnabled[MediaKind::Video]) << id;
        EXPECT_EQ(pc->localDescriptions.size(), 1u) << "no new offer";
    }
    const auto media = sent("media");
    ASSERT_EQ(media.size(), 2u);
    EXPECT_EQ(json::dump(media[0]), R"({"op":"media","video":true,"mic":false})");
    EXPECT_EQ(json::dump(media[1]), R"({"op":"media","video":false,"mic":false})");
    // A participant that comes later gets the devices as they are now.
    relaySays(Json{{"op", "joined"}, {"peer", "c"}, {"name", "Dad"}});
    EXPECT_FALSE(pcOf("c")->trackEnabled[MediaKind::Audio]);
    // The others' switches show on their tiles.
    relaySays(Json{{"op", "media"}, {"peer", "a"}, {"video", false}, {"mic", true}});
    EXPECT_FALSE(call->peer("a")->video);
    EXPECT_TRUE(call->peer("a")->mic);
}

TEST_F(GroupCallFixture, TheLastOneLeavingEndsTheCall)
{
    startCall();
    relaySays(Json{{"op", "peers"}, {"peers", Json::array({Json{{"peer", "a"}, {"name", "Mum"}}, Json{{"peer", "b"}, {"name", "Lan"}}})}});
    settle();
    auto* a = pcOf("a");
    relaySays(Json{{"op", "left"}, {"peer", "a"}});
    EXPECT_EQ(a->closeCount, 1);
    EXPECT_EQ(call->peers().size(), 1u);
    EXPECT_EQ(call->phase(), GroupCallPhase::live);
    relaySays(Json{{"op", "left"}, {"peer", "b"}});
    EXPECT_EQ(call->phase(), GroupCallPhase::ended);
    EXPECT_EQ(call->why(), QString("left"));
    EXPECT_EQ(events, (std::vector<QString>{"left:Mum", "left:Lan"}));
    EXPECT_EQ(sent("leave").size(), 1u);
    expectReleased();
}

TEST_F(GroupCallFixture, AParticipantsPicturesReachItsTile)
{
    startCall();
    relaySays(Json{{"op", "peers"}, {"peers", Json::array({Json{{"peer", "a"}, {"name", "Mum"}}})}});
    settle();
    rtc::VideoRenderer* remote = pcOf("a")->emitRemoteTrack(MediaKind::Video);
    const GroupCallPeer* a = call->peer("a");
    EXPECT_TRUE(a->hasStream);
    EXPECT_FALSE(a->hasFrame);
    QImage picture(32, 24, QImage::Format_RGB32);
    picture.fill(Qt::red);
    remote->present(picture);
    EXPECT_TRUE(a->hasFrame);
    EXPECT_EQ(a->renderer->frame().size(), QSize(32, 24));
}

TEST_F(GroupCallFixture, LeavingDuringCaptureOpensNothingAndAsksForNothing)
{
    holdMic = true;
    make();
    call->start();
    ASSERT_TRUE(pendingMic);
    call->dispose();
    pendingMic(true);
    settle();
    EXPECT_EQ(rtc.capturesCreated, 0);
    EXPECT_EQ(ticketAsks, 0);
    EXPECT_EQ(call->phase(), GroupCallPhase::idle);
}

TEST_F(GroupCallFixture, LeavingWhileTheTicketIsAwaitedGivesEverythingBack)
{
    make(true, true);
    call->start();
    settle();
    ASSERT_EQ(rtc.liveCaptures(), 2);
    ASSERT_TRUE(pendingTicket);
    int changes = 0;
    QObject::connect(call.get(), &GroupCallController::changed, [&changes] { ++changes; });
    call->dispose();
    EXPECT_EQ(rtc.liveCaptures(), 0);
    changes = 0;
    // The ticket that comes after opens no socket, plays no ringback and tells nobody.
    giveTicket(Json{{"token", "late"}, {"joined", false}});
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(tokens.empty());
    EXPECT_TRUE(std::find(ringback.begin(), ringback.end(), true) == ringback.end());
}

TEST_F(GroupCallFixture, DisposingALiveCallLeavesAndReleasesEverything)
{
    startCall();
    relaySays(Json{{"op", "peers"}, {"peers", Json::array({Json{{"peer", "a"}, {"name", "Mum"}}, Json{{"peer", "b"}}})}});
    settle();
    call->dispose();
    EXPECT_EQ(sent("leave").size(), 1u);
    EXPECT_EQ(call->phase(), GroupCallPhase::ended);
    expectReleased();
    EXPECT_EQ(socket().closeCalls, 1);
    // Messages after the end change nothing.
    if (socket().socket) relaySays(Json{{"op", "joined"}, {"peer", "z"}});
    EXPECT_TRUE(call->peers().empty());
}

// A family call of twelve (the child and eleven others) takes everyone a relay admits; each one
// more is refused with a log line and the page's "full" notice.
TEST_F(GroupCallFixture, ACallOfTwelveTakesEveryoneAndRefusesOneMoreWithANotice)
{
    startCall();
    for (int i = 0; i < 13; ++i) {
        relaySays(Json{{"op", "joined"}, {"peer", "m" + std::to_string(i)}, {"name", "M" + std::to_string(i)}});
        settle();
    }
    EXPECT_EQ(call->peers().size(), 11u);
    EXPECT_EQ(GroupCallController::kMaxPeers, 11u);
    ASSERT_EQ(events.size(), 13u);
    EXPECT_EQ(events[10], "joined:M10");
    EXPECT_EQ(events[11], "full:M11");
    EXPECT_EQ(events[12], "full:M12");
    EXPECT_EQ(std::count_if(printed.begin(), printed.end(), [](const QString& t) { return t.contains("full"); }), 2);
    EXPECT_TRUE(call->active());
}

}  // namespace
}  // namespace wdn::ui::test
