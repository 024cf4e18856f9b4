// The remote-control model over the adapter's fake in virtual time: offers, set-up, signalling,
// stop paths, the control channel and the tick.
#include "remote_fixture.h"

#include <QFileInfo>
#include <QUrlQuery>

using namespace wdn;
using namespace wdn::ui;
using namespace wdn::ui::test;

namespace {

TEST(RemoteOffer, ReadsTheOfferFileStrictly)
{
    const Json good{{"sid", "a"}, {"token", "t"}, {"url", "wss://h/v1/rc/ws"}, {"by", nullptr}, {"ice", nullptr},
                    {"at", "2026-12-16T12:00:00.000Z"}};
    ASSERT_TRUE(RemoteOffer::fromJson(good));
    EXPECT_FALSE(RemoteOffer::fromJson(good)->by);
    EXPECT_FALSE(RemoteOffer::fromJson(good)->ice);

    struct Case {
        const char* key;
        Json value;
        bool ok;
    };
    const Case cases[] = {
        {"sid", 5, false},          {"token", nullptr, false},  {"url", Json::array(), false},
        {"by", "Bố", true},         {"by", 1, false},           {"ice", Json::array(), true},
        {"ice", Json::object(), false}, {"at", 12, false},      {"at", "not a time", true},
        {"kind", 7, true},  // the file name decides, the kind is not read
    };
    for (const auto& c : cases) {
        Json v = good;
        v[c.key] = c.value;
        EXPECT_EQ(RemoteOffer::fromJson(v).has_value(), c.ok) << c.key << " = " << c.value.dump();
    }
    Json noSid = good;
    noSid.erase("sid");
    EXPECT_FALSE(RemoteOffer::fromJson(noSid));
    // An empty ICE list stays an empty list.
    Json empty = good;
    empty["ice"] = Json::array();
    EXPECT_EQ(*RemoteOffer::fromJson(empty)->ice, Json::array());
}

TEST(RemoteOffer, CountsWholeMinutesOfAge)
{
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(1'800'000'000'000, Qt::UTC);
    struct Case {
        const char* at;  // relative: milliseconds before now, or a text
        int64_t ageMs;
        bool fresh;
    };
    const Case cases[] = {
        {nullptr, 119'000, true},    // 1 min 59 s
        {nullptr, 119'999, true},
        {nullptr, 120'000, false},   // exactly 2 min
        {nullptr, -300'000, true},   // dated 5 min ahead
        {"", 0, false},              // missing: always stale
        {"garbage", 0, false},
    };
    for (const auto& c : cases) {
        Json v{{"sid", "a"}, {"token", "t"}, {"url", "ws://h"}};
        if (!c.at) v["at"] = formatUtcIso(now.addMSecs(-c.ageMs));
        else if (*c.at) v["at"] = c.at;
        const auto offer = RemoteOffer::fromJson(v);
        ASSERT_TRUE(offer);
        EXPECT_EQ(offerFresh(*offer, now), c.fresh) << (c.at ? c.at : "") << " " << c.ageMs;
        EXPECT_EQ(offerAcceptable(*offer, {"a"}, now), false);
    }
}

TEST(RemoteOffer, SocketUrlCarriesTheTokenAlone)
{
    RemoteOffer o;
    o.url = "wss://relay.example/v1/rc/ws?token=old&role=parent&x=1";
    o.token = "a b&c";
    const QUrl url = sessionUrl(o);
    EXPECT_EQ(url.path(), "/v1/rc/ws");
    const QUrlQuery q(url);
    EXPECT_EQ(q.queryItems(QUrl::FullyDecoded).size(), 1);
    EXPECT_EQ(q.queryItemValue("token", QUrl::FullyDecoded), "a b&c");

    // Every reserved byte is encoded, so a server that reads "+" as a space, or decodes "%"
    // itself, gets the token back unchanged.
    o.token = "a+b%c d/é&=?#";
    const QByteArray query = sessionUrl(o).query(QUrl::FullyEncoded).toLatin1();
    EXPECT_EQ(query, "token=a%2Bb%25c%20d%2F%C3%A9%26%3D%3F%23");
    EXPECT_EQ(QUrl::fromPercentEncoding(query.mid(6).replace('+', ' ')).toStdString(), o.token);
    EXPECT_EQ(QUrl::fromEncoded(sessionUrl(o).toEncoded()).query(QUrl::FullyEncoded).toLatin1(), query);
}

TEST(RemoteEnvelope, ReadsOpOnlyAndIgnoresTheRest)
{
    struct Case {
        const char* frame;
        envelope::Incoming::Op op;
        bool offer;
        bool ice;
    };
    using Op = envelope::Incoming::Op;
    const Case cases[] = {
        {R"({"op":"signal","data":{"sdp":{"type":"offer","sdp":"x"}}})", Op::signal, true, false},
        {R"({"op":"signal","data":{"sdp":{"type":"answer","sdp":"x"}}})", Op::signal, false, false},
        {R"({"op":"signal","data":{"ice":{"candidate":"c","sdpMid":"0","sdpMLineIndex":0}}})", Op::signal, false, true},
        {R"({"op":"signal","data":{"sdp":{"type":"offer","sdp":"x"},"ice":{"candidate":"c"}}})", Op::signal, true, true},
        {R"({"op":"signal","data":"text"})", Op::signal, false, false},
        {R"({"t":"other","op":"end","reason":"bye"})", Op::end, false, false},
        {R"({"op":"ping"})", Op::none, false, false},
        {R"({"t":"rc"})", Op::none, false, false},
    };
    for (const auto& c : cases) {
        const auto in = envelope::parse(c.frame);
        ASSERT_TRUE(in) << c.frame;
        EXPECT_EQ(in->op, c.op) << c.frame;
        EXPECT_EQ(in->offer.has_value(), c.offer) << c.frame;
        EXPECT_EQ(in->ice.has_value(), c.ice) << c.frame;
    }
    EXPECT_FALSE(envelope::parse("[1,2]"));
    EXPECT_FALSE(envelope::parse("not json"));
    EXPECT_EQ(json::dump(envelope::ice("c", std::nullopt, 1)),
              R"({"ice":{"candidate":"c","sdpMid":null,"sdpMLineIndex":1}})");
}

// ---------------------------------------------------------------------------------------

using Session = RemoteFixture;

TEST_F(Session, TakesAFreshOfferOnceAndShowsTheBannerAtOnce)
{
    writeOffer(offerJson("s1", 119'000));
    make();
    model->start();
    settle();
    ASSERT_TRUE(model->offer());
    EXPECT_EQ(model->offer()->sid, "s1");
    EXPECT_EQ(*model->offer()->by, "Mẹ");
    EXPECT_GE(notifications, 1);
    EXPECT_FALSE(model->hasSocket());
    EXPECT_TRUE(logText().contains("phiên s1: nhận lời mời (host=false)"));

    // The session ends with the file; the agent writes the same sid again: nothing starts.
    socket().connected = true;
    socket().socket->onConnected();
    settle();
    QFile::remove(offerPath());
    poll();
    EXPECT_FALSE(model->offer());
    writeOffer(offerJson("s1"));
    poll();
    EXPECT_FALSE(model->offer());
    EXPECT_EQ(sockets.size(), 1u);

    // A stale offer is looked at again each time and never taken; a fresh one is.
    writeOffer(offerJson("s2", 120'000));
    poll();
    poll();
    EXPECT_FALSE(model->offer());
    writeOffer(offerJson("s2", 0));
    poll();
    ASSERT_TRUE(model->offer());
    EXPECT_EQ(model->offer()->sid, "s2");
}

TEST_F(Session, SetsUpAnswersWithoutAv1AndAddsQueuedCandidatesInOrder)
{
    rtc.screenList = {{"7", "Built-in", 1440, 900}};
    auto* peer = connect("s1", Json::array({Json{{"urls", "turn:127.0.0.1:3478"}, {"username", "u"}, {"credential", "p"}}}));
    ASSERT_TRUE(peer);
    EXPECT_EQ(ensureCalls, 1);
    EXPECT_TRUE(model->hasSocket());
    EXPECT_EQ(socket().url.toString(), "ws://127.0.0.1:9/v1/rc/ws?token=tok-s1");
    ASSERT_EQ(peer->config.iceServers.size(), 1u);
    EXPECT_EQ(peer->config.iceServers[0].urls, std::vector<std::string>{"turn:127.0.0.1:3478"});
    ASSERT_EQ(peer->sources.size(), 1u);
    EXPECT_EQ(peer->sources[0].kind, rtc::LocalSource::Kind::Screen);
    EXPECT_EQ(peer->sources[0].device, "7");
    EXPECT_EQ(peer->sources[0].frameRate, 24);
    // One screen: the injector works on the main display.
    EXPECT_EQ(input->screens.back(), std::nullopt);
    // The set-up sends nothing on its own.
    EXPECT_TRUE(socket().sent.empty());

    // Candidates before the offer wait; one in the offer's frame follows it.
    relay(Json{{"op", "signal"}, {"data", {{"ice", {{"candidate", "c1"}, {"sdpMid", "0"}, {"sdpMLineIndex", 0}}}}}});
    relay(Json{{"op", "signal"}, {"data", {{"ice", {{"candidate", "c2"}, {"sdpMid", nullptr}, {"sdpMLineIndex", 1}}}}}});
    EXPECT_TRUE(peer->addedCandidates.empty());
    peer->answerSdp =
        "v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96 45 46\r\na=rtpmap:96 VP8/90000\r\na=rtpmap:45 AV1/90000\r\n"
        "a=rtpmap:46 rtx/90000\r\na=fmtp:46 apt=45\r\n";
    relay(Json{{"t", "rc"}, {"op", "signal"},
               {"data", {{"sdp", {{"type", "offer"}, {"sdp", "OFFER"}}}, {"ice", {{"candidate", "c3"}, {"sdpMid", "1"}}}}}});
    ASSERT_EQ(peer->remoteDescriptions.size(), 1u);
    EXPECT_EQ(peer->remoteDescriptions[0].second, "OFFER");
    ASSERT_EQ(peer->answers.size(), 1u);
    EXPECT_TRUE(peer->answers[0].sendVideo);
    ASSERT_EQ(peer->addedCandidates.size(), 3u);
    EXPECT_EQ(peer->addedCandidates[0].candidate, "c1");
    EXPECT_EQ(peer->addedCandidates[1].candidate, "c2");
    EXPECT_EQ(peer->addedCandidates[2].candidate, "c3");
    const std::string edited = "v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\na=rtpmap:96 VP8/90000\r\n";
    EXPECT_EQ(peer->local, edited);
    const auto answered = sentOps("signal");
    ASSERT_EQ(answered.size(), 1u);
    EXPECT_EQ(json::dump(answered[0]),
              json::dump(Json{{"t", "rc"}, {"op", "signal"}, {"data", {{"sdp", {{"type", "answer"}, {"sdp", edited}}}}}}));
    ASSERT_FALSE(peer->qualities.empty());
    EXPECT_EQ(peer->qualities.back(), (rtc::VideoQuality{1.0, 24, 2'500'000}));

    // Later candidates go in at once; the child's own go out as signals.
    relay(Json{{"op", "signal"}, {"data", {{"ice", {{"candidate", "c4"}}}}}});
    EXPECT_EQ(peer->addedCandidates.size(), 4u);
    peer->emitIceCandidate({"candidate:1 1 udp 1 127.0.0.1 5000 typ host", "0", 0});
    peer->emitIceCandidate({"", "0", 0});
    EXPECT_EQ(sentOps("signal").size(), 2u);
    EXPECT_EQ(sentOps("signal").back()["data"]["ice"]["sdpMid"], "0");

    const QString log = logText();
    EXPECT_TRUE(log.contains("phiên s1: đã chụp màn hình 7"));
    EXPECT_TRUE(log.contains("phiên s1: đã kết nối máy chủ"));
    EXPECT_FALSE(log.contains("tok-s1"));
}

// A parent whose offer has no video codec this computer can send hears "end" at once, and the
// log says why, rather than the session going on with a black screen.
TEST_F(Session, OfferWithoutAVideoCodecInCommonEndsTheSession)
{
    auto* peer = connect("s1");
    ASSERT_TRUE(peer);
    peer->failAnswer = "the offer has no video codec this computer can send (offered: H264)";
    relay(Json{{"op", "signal"}, {"data", {{"sdp", {{"type", "offer"}, {"sdp", "OFFER"}}}}}});
    EXPECT_FALSE(model->offer());
    EXPECT_EQ(sentOps("end").size(), 1u);
    EXPECT_TRUE(sentOps("signal").empty());
    EXPECT_TRUE(logText().contains("phiên s1: không gửi được màn hình: the offer has no video codec"));
    ASSERT_FALSE(printed.empty());
    EXPECT_TRUE(printed.back().startsWith("remote: "));
}

TEST_F(Session, LogIsEmptiedOnceItGrowsPastItsCap)
{
    {
        QFile f(env.logPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(RemoteControl::kLogCapBytes, 'x'));
    }
    make();
    writeOffer(offerJson("s1"));
    model->start();
    settle();
    // At the cap the first line is appended; past it the file is emptied before the next one.
    const QString log = logText();
    EXPECT_LT(log.size(), 1000);
    EXPECT_FALSE(log.contains("nhận lời mời"));
    EXPECT_TRUE(log.contains(QString(" [%1] phiên s1: đã chụp màn hình 0").arg(QCoreApplication::applicationPid())));
    EXPECT_TRUE(parseIso(log.left(log.indexOf(' ')).toStdString()));
}

TEST_F(Session, OfferWithoutIceUsesTheStunServer)
{
    env.stunServer = "stun:127.0.0.1:3478";
    make();
    auto* peer = connect("s1", Json());
    ASSERT_TRUE(peer);
    ASSERT_EQ(peer->config.iceServers.size(), 1u);
    EXPECT_EQ(peer->config.iceServers[0].urls, std::vector<std::string>{"stun:127.0.0.1:3478"});
    model.reset();
    sockets.clear();
    make();
    peer = connect("s2", Json::array());
    ASSERT_TRUE(peer);
    EXPECT_TRUE(peer->config.iceServers.empty());
}

TEST_F(Session, SetUpThatRunsOutOfTimeIsAbandonedAndReleasesWhatComesLate)
{
    for (bool host : {false, true}) {
        SCOPED_TRACE(host ? "host" : "ui");
        sockets.clear();
        make(host);
        writeOffer(offerJson(host ? "h1" : "u1"));
        model->start();
        settle();
        ASSERT_EQ(sockets.size(), 1u);
        vt.advance(RemoteControl::kSetupLimitMs - 1);
        settle();
        EXPECT_TRUE(printed.empty());
        vt.advance(1);
        settle();
        ASSERT_FALSE(printed.empty());
        EXPECT_TRUE(printed.back().startsWith("remote: "));
        EXPECT_TRUE(logText().contains(QString("phiên %1: không bắt đầu được").arg(host ? "h1" : "u1")));
        EXPECT_EQ(socket().closeCalls, 1);
        EXPECT_FALSE(model->hasSocket());
        // A UI keeps the banner; a host stops.
        EXPECT_EQ(model->offer().has_value(), !host);
        // The socket that connects after all changes nothing.
        if (socket().socket && socket().socket->onConnected) socket().socket->onConnected();
        settle();
        EXPECT_FALSE(model->hasSocket());
        // The capture made before the socket went with the abandoned set-up.
        EXPECT_TRUE(rtc.peers.empty());
        printed.clear();
        model.reset();
        settle();
    }
}

TEST_F(Session, FailedSetUpReportsAndKeepsTheUiBannerUntilTheHostIsGone)
{
    struct Case {
        const char* name;
        std::function<void(RemoteFixture&)> arrange;
        std::function<void(RemoteFixture&)> act;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"no screen", [](RemoteFixture& f) { f.rtc.screenList.clear(); }, {}, "không có màn hình"},
        {"no injector", [](RemoteFixture& f) { f.env.makeInjector = [] { return nullptr; }; }, {}, "không có bộ điều khiển"},
        {"socket refused", {}, [](RemoteFixture& f) { f.socket().socket->onError("403 for ws://127.0.0.1:9/v1/rc/ws?token=tok-s1"); },
         "403"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        rtc.screenList = {{"0", "Screen 1", 1280, 800}};
        if (c.arrange) c.arrange(*this);
        make();
        writeOffer(offerJson("s1", 0));
        model->start();
        settle();
        if (c.act) {
            ASSERT_FALSE(sockets.empty());
            c.act(*this);
            settle();
        }
        if (c.error) {
            ASSERT_FALSE(printed.empty());
            EXPECT_TRUE(printed.back().contains(c.error)) << printed.back().toStdString();
            EXPECT_FALSE(printed.back().contains("tok-s1"));
            EXPECT_FALSE(logText().contains("tok-s1"));
        }
        EXPECT_FALSE(model->hasSocket());
        EXPECT_TRUE(model->offer());
        // Within 45 s of the offer's time the banner stays; after, with no host state, it goes.
        poll(RemoteControl::kHostGoneMs - 2'000);
        EXPECT_TRUE(model->offer());
        poll(3'000);
        EXPECT_FALSE(model->offer());
        EXPECT_TRUE(logText().contains("phiên s1: phần SYSTEM không còn giữ phiên, tắt thanh thông báo"));
        printed.clear();
        model.reset();
        sockets.clear();
        settle();
    }
}

TEST_F(Session, StopPathsEndTheSessionOnce)
{
    struct Case {
        const char* name;
        std::function<void(RemoteFixture&, rtc::FakePeerConnection*)> act;
        bool endSent;  // the socket was still up to say "end"
    };
    const std::vector<Case> cases = {
        {"offer file deleted", [](RemoteFixture& f, auto*) { QFile::remove(f.offerPath()); f.poll(); }, true},
        {"relay end", [](RemoteFixture& f, auto*) { f.relay(Json{{"op", "end"}, {"reason", "parent left"}}); }, true},
        {"socket closed", [](RemoteFixture& f, auto*) {
             f.socket().connected = false;
             f.socket().socket->onClosed(1001, "going away");
         }, false},
        {"socket error", [](RemoteFixture& f, auto*) { f.socket().socket->onError("reset"); }, true},
        {"peer failed", [](RemoteFixture&, auto* p) { p->emitConnectionState(rtc::ConnectionState::Failed); }, true},
        {"peer closed", [](RemoteFixture&, auto* p) { p->emitConnectionState(rtc::ConnectionState::Closed); }, true},
        {"model stopped", [](RemoteFixture& f, auto*) { f.model->stop(); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        auto* peer = running();
        ASSERT_TRUE(peer);
        peer->emitDataChannel("input")->receiveText(json::dump(RemoteInput(PointerButton{0, true, 0.5, 0.5, {}}).toJson()));
        int peerClosesAtSocketClose = -1;
        socket().beforeClose = [&] { peerClosesAtSocketClose = peer->closeCount; };
        const int endsBefore = input->ends;
        c.act(*this, peer);
        settle();
        EXPECT_FALSE(model->offer());
        EXPECT_FALSE(model->hasSocket());
        EXPECT_EQ(model->banner(), Json::object());
        EXPECT_EQ(peer->closeCount, 1);
        // The screen stops before the socket is closed.
        if (socket().closeCalls) {
            EXPECT_EQ(peerClosesAtSocketClose, 1);
        }
        EXPECT_EQ(sentOps("end").size(), c.endSent ? 1u : 0u);
        EXPECT_EQ(input->ends, endsBefore + 1);
        // A second stop does nothing.
        model->stop();
        settle();
        EXPECT_EQ(sentOps("end").size(), c.endSent ? 1u : 0u);
        EXPECT_EQ(input->ends, endsBefore + 1);
        model.reset();
        sockets.clear();
        settle();
    }
}

TEST_F(Session, DeeplyNestedOffersAndFramesAreRefusedWithoutACrash)
{
    // Copies, comparisons and dumps of JSON recurse per level: 100,000 levels would overflow
    // the stack. The reader refuses such text; the session goes on as if it never came.
    const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    std::string offer = json::dump(offerJson("deep"));
    offer.replace(offer.find("\"ice\":null"), 10, "\"ice\":" + deep);
    {
        QFile f(offerPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray::fromStdString(offer));
    }
    make();
    model->start();
    settle();
    EXPECT_FALSE(model->offer());
    model.reset();
    settle();

    auto* peer = running("s1");
    ASSERT_TRUE(peer);
    const size_t sentBefore = socket().sent.size();
    for (const std::string& frame : {"{\"op\":\"end\",\"reason\":" + deep + "}",
                                     "{\"op\":\"signal\",\"data\":{\"ice\":" + deep + "}}",
                                     std::string(200'000, '{')}) {
        socket().socket->onText(frame);
        settle();
    }
    EXPECT_TRUE(model->offer());
    EXPECT_TRUE(model->hasSocket());
    EXPECT_EQ(socket().sent.size(), sentBefore);
    relay(Json{{"op", "end"}, {"reason", "bye"}});
    EXPECT_FALSE(model->offer());
}

TEST_F(Session, TeardownWaitsForTheSocketAtMostTwoSeconds)
{
    running();
    socket().answerClose = false;
    bool stopped = false;
    model->stop([&] { stopped = true; });
    settle();
    EXPECT_FALSE(stopped);
    vt.advance(RemoteControl::kSocketCloseWaitMs - 1);
    EXPECT_FALSE(stopped);
    vt.advance(1);
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(logText().contains("đóng phiên phía máy con (gửi \"end\" cho máy chủ)"));
}

TEST_F(Session, OfferDeletedDuringSetUpStopsRightAfterIt)
{
    make();
    writeOffer(offerJson("s1"));
    model->start();
    settle();
    ASSERT_EQ(sockets.size(), 1u);
    QFile::remove(offerPath());
    poll();
    // The check waits for its set-up; the offer is still current.
    EXPECT_TRUE(model->offer());
    socket().connected = true;
    socket().socket->onConnected();
    settle();
    poll();
    EXPECT_FALSE(model->offer());
    EXPECT_EQ(sentOps("end").size(), 1u);
}

TEST_F(Session, NewOfferDuringASessionWaitsUntilItStops)
{
    running("s1");
    writeOffer(offerJson("s2"));
    poll();
    EXPECT_EQ(model->offer()->sid, "s1");
    relay(Json{{"op", "end"}});
    EXPECT_FALSE(model->offer());
    poll();
    ASSERT_TRUE(model->offer());
    EXPECT_EQ(model->offer()->sid, "s2");
}

TEST_F(Session, InputChannelDrivesTheInjectorAndDropsWhatIsNotAnEvent)
{
    auto* peer = running();
    auto ch = peer->emitDataChannel("input");
    ch->receiveText(R"({"t":"m","x":0.25,"y":0.75})");
    ch->receiveText("not json");
    ch->receiveText(R"({"t":"unknown"})");
    ch->receiveBinary("\x01\x02");
    ch->receiveText(R"({"t":"k","k":"a","mods":["meta"]})");
    ASSERT_EQ(input->events.size(), 2u);
    EXPECT_EQ(std::get<PointerMove>(input->events[0]), (PointerMove{0.25, 0.75}));
    EXPECT_EQ(std::get<KeyPress>(input->events[1]).key, "a");
}

// ---------------------------------------------------------------------------------------
// The control channel

class Control : public RemoteFixture {
protected:
    void open(PermStatus perm = {})
    {
        permNow = perm;
        rtc.screenList = {{"1", "Left", 1280, 800}, {"2", "", 1920, 1080}};
        peer = running();
        ASSERT_TRUE(peer);
        ctl = peer->emitDataChannel("ctl");
    }

    std::vector<Json> ctlSent(const std::string& t = {})
    {
        std::vector<Json> out;
        for (const auto& s : ctl->sentTexts)
            if (auto j = json::parseObject(s); j && (t.empty() || j->value("t", "") == t)) out.push_back(*j);
        return out;
    }

    void send(const Json& message)
    {
        ctl->receiveText(json::dump(message));
        settle();
    }

    rtc::FakePeerConnection* peer = nullptr;
    std::shared_ptr<rtc::FakeDataChannel> ctl;
};

TEST_F(Control, OpenChannelReportsScreensAndOnlyMissingPermissions)
{
    open();
    auto screens = ctlSent("screens");
    ASSERT_EQ(screens.size(), 1u);
    EXPECT_EQ(json::dump(screens[0]),
              R"({"t":"screens","list":[{"id":"1","name":"Left"},{"id":"2","name":"2"}],"current":"1"})");
    // Two screens: the injector follows the captured one.
    EXPECT_EQ(input->screens.back(), std::optional<std::string>("1"));
    EXPECT_TRUE(ctlSent("perm").empty());
    EXPECT_TRUE(model->tickRunning());
    for (int i = 0; i < 12; ++i) vt.advance(RemoteControl::kTickMs);
    EXPECT_EQ(statusCalls, 0);
}

TEST_F(Control, MissingPermissionIsReportedAndReadAgainEveryFifthTick)
{
    open(PermStatus{.ax = true, .screen = false});
    ASSERT_EQ(ctlSent("perm").size(), 1u);
    EXPECT_EQ(json::dump(ctlSent("perm")[0]), R"({"t":"perm","screen":false,"ax":true})");
    for (int i = 0; i < 4; ++i) vt.advance(RemoteControl::kTickMs);
    EXPECT_EQ(statusCalls, 0);
    vt.advance(RemoteControl::kTickMs);
    EXPECT_EQ(statusCalls, 1);
    EXPECT_EQ(ctlSent("perm").size(), 1u);  // unchanged: not sent again
    permNow = PermStatus{.ax = true, .screen = true};
    for (int i = 0; i < 5; ++i) vt.advance(RemoteControl::kTickMs);
    EXPECT_EQ(statusCalls, 2);
    ASSERT_EQ(ctlSent("perm").size(), 2u);
    EXPECT_EQ(json::dump(ctlSent("perm")[1]), R"({"t":"perm","screen":true,"ax":true})");
    // Everything granted: the counter stands still.
    for (int i = 0; i < 10; ++i) vt.advance(RemoteControl::kTickMs);
    EXPECT_EQ(statusCalls, 2);

    // After a reset the status is always sent.
    bool resetAsked = false;
    model.reset();
    SetUp();
    perms.resetStale = [&](std::function<void(bool)> done) {
        resetAsked = true;
        done(true);
    };
    env.perms = perms;
    make();
    open();
    send(Json{{"t", "permReset"}});
    EXPECT_TRUE(resetAsked);
    ASSERT_EQ(ctlSent("permReset").size(), 1u);
    EXPECT_EQ(json::dump(ctlSent("permReset")[0]), R"({"t":"permReset","ok":true})");
    EXPECT_EQ(ctlSent("perm").size(), 1u);
    EXPECT_EQ(ctlSent().back()["t"], "perm");
}

TEST_F(Control, QualityAndScreenSwitchWithoutRenegotiation)
{
    open();
    const size_t sources = peer->sources.size();
    const size_t qualities = peer->qualities.size();
    send(Json{{"t", "quality"}, {"level", "auto"}});       // the current level
    send(Json{{"t", "quality"}, {"level", "ultra"}});      // not a level
    EXPECT_EQ(peer->sources.size(), sources);
    EXPECT_EQ(peer->qualities.size(), qualities);
    EXPECT_EQ(ctlSent("screens").size(), 1u);

    send(Json{{"t", "quality"}, {"level", "low"}});
    ASSERT_EQ(peer->sources.size(), sources + 1);
    EXPECT_EQ(peer->sources.back().frameRate, 10);
    EXPECT_EQ(peer->sources.back().device, "1");
    EXPECT_EQ(peer->qualities.back(), (rtc::VideoQuality{2.0, 10, 600'000}));
    EXPECT_EQ(ctlSent("screens").size(), 2u);
    send(Json{{"t", "quality"}, {"level", "high"}});
    EXPECT_EQ(peer->qualities.back(), (rtc::VideoQuality{1.0, 30, 8'000'000}));
    EXPECT_EQ(peer->sources.back().frameRate, 30);

    // The same screen: nothing; another: captured and reported; an unknown one: the first.
    const size_t before = peer->sources.size();
    send(Json{{"t", "screen"}, {"id", "1"}});
    EXPECT_EQ(peer->sources.size(), before);
    send(Json{{"t", "screen"}, {"id", "2"}});
    EXPECT_EQ(peer->sources.back().device, "2");
    EXPECT_EQ(ctlSent("screens").back()["current"], "2");
    EXPECT_EQ(input->screens.back(), std::optional<std::string>("2"));
    send(Json{{"t", "screen"}, {"id", "99"}});
    EXPECT_EQ(peer->sources.back().device, "1");
    EXPECT_EQ(ctlSent("screens").back()["current"], "1");
    // Still one negotiation.
    EXPECT_EQ(peer->remoteDescriptions.size(), 1u);
    EXPECT_EQ(peer->localDescriptions.size(), 1u);

    // A switch the capture refuses keeps the current screen.
    peer->failingSources.insert(rtc::LocalSource::Kind::Screen);
    send(Json{{"t", "screen"}, {"id", "2"}});
    EXPECT_EQ(model->screenId(), std::optional<std::string>("1"));
}

TEST_F(Control, ClipboardCrossesBothWaysWithoutEcho)
{
    open();
    send(Json{{"t", "clip"}, {"text", "từ bố mẹ"}});
    EXPECT_EQ(clipboard.content, QString("từ bố mẹ"));
    vt.advance(RemoteControl::kTickMs);
    EXPECT_TRUE(ctlSent("clip").empty());

    clipboard.content = "child text";
    vt.advance(RemoteControl::kTickMs);
    ASSERT_EQ(ctlSent("clip").size(), 1u);
    EXPECT_EQ(ctlSent("clip")[0]["text"], "child text");
    vt.advance(RemoteControl::kTickMs);
    EXPECT_EQ(ctlSent("clip").size(), 1u);

    // Over 100,000 UTF-16 units: never sent, looked at again every tick.
    clipboard.content = QString(RemoteControl::kMaxClipUnits + 1, QChar('x'));
    const int reads = clipboard.reads;
    vt.advance(RemoteControl::kTickMs);
    vt.advance(RemoteControl::kTickMs);
    EXPECT_EQ(ctlSent("clip").size(), 1u);
    EXPECT_EQ(clipboard.reads, reads + 2);
    // Exactly the limit counts; so do surrogate pairs as two units each.
    clipboard.content = QString::fromUtf8("😀").repeated(RemoteControl::kMaxClipUnits / 2);
    vt.advance(RemoteControl::kTickMs);
    EXPECT_EQ(ctlSent("clip").size(), 2u);
    // A text the channel refuses (too large for one message) is logged, not tried again.
    ctl->refuseSends = true;
    clipboard.content = QString::fromUtf8("ảnh ").repeated(20'000);
    vt.advance(RemoteControl::kTickMs);
    vt.advance(RemoteControl::kTickMs);
    EXPECT_EQ(logText().count("không gửi được bộ nhớ tạm (120000 byte)"), 1) << logText().toStdString();
    ctl->refuseSends = false;
    send(Json{{"t", "clip"}, {"text", std::string(RemoteControl::kMaxClipUnits + 1, 'y')}});
    send(Json{{"t", "clip"}, {"text", 5}});
    EXPECT_EQ(clipboard.writes.size(), 1u);
}

TEST_F(Control, PickRequestsCountAndOtherMessagesAreHarmless)
{
    open();
    send(Json{{"t", "pick"}});
    EXPECT_EQ(model->banner()["pick"], 1);
    send(Json{{"t", "pick"}});
    EXPECT_EQ(model->banner()["pick"], 2);
    EXPECT_EQ(model->banner()["sid"], "s1");
    send(Json{{"t", "sas"}});
    send(Json{{"t", "whatever"}});
    ctl->receiveText("[1,2,3]");
    ctl->receiveText("{broken");
    send(Json{{"t", "permRelaunch"}});
    ASSERT_EQ(ctlSent("permRelaunch").size(), 1u);
    EXPECT_EQ(ctlSent("permRelaunch")[0]["ok"], false);
    // Still usable.
    send(Json{{"t", "pick"}});
    EXPECT_EQ(model->banner()["pick"], 3);
    // A stop clears the count.
    model->stop();
    settle();
    EXPECT_EQ(model->banner(), Json::object());
    EXPECT_EQ(model->pickCount(), 0);
}

}  // namespace
