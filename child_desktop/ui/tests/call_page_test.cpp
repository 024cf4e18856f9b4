// The call page offscreen, over the adapter's fake, scripted sockets and a fake player, in
// virtual time; the shared folder in a temporary directory.
#include "call/call_page.h"
#include "call/call_texts.h"

#include "remote_fixture.h"

#include "wdn/i18n.h"
#include "wdn/platform/fake/sound.h"

#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

namespace wdn::ui::test {
namespace {

class PageFixture : public ::testing::Test {
public:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        setCoreLanguage("en");
        pub = dir.filePath("public");
        QDir().mkpath(pub);
        env.publicDir = pub;
        env.clock = &vt;
        env.timers = &vt;
        env.call.rtc = &rtc;
        env.call.sockets = [this] {
            sockets.push_back(std::make_shared<SocketState>());
            return std::make_unique<FakeSocket>(sockets.back());
        };
        env.call.micAccess = [](std::function<void(bool)> done) { done(true); };
        env.call.debugPrint = [](const QString&) {};
        env.sound.player = &player;
        env.sound.soundFile = [](const QString& name) -> std::optional<QString> { return "/sounds/" + name; };
    }

    void TearDown() override
    {
        delete page.data();
        settle();
    }

    void write(const QString& name, const Json& value)
    {
        QFile f(QDir(pub).filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray::fromStdString(json::dump(value)));
    }

    Json ring(const std::string& sid, int64_t ageMs = 0, Json video = Json()) const
    {
        Json o{{"sid", sid}, {"token", "t-" + sid}, {"url", "ws://127.0.0.1:9/v1/rc/ws"}, {"by", "Mum@home.example"},
               {"ice", Json::array()}, {"kind", "call"}};
        if (!video.is_null()) o["video"] = video;
        o["incoming"] = true;
        o["at"] = formatUtcIso(vt.now().addMSecs(-ageMs));
        return o;
    }

    void open(std::optional<Json> ringMap = std::nullopt)
    {
        page = new CallPage(env, std::move(ringMap));
        page->resize(440, 680);
        QObject::connect(page.data(), &CallPage::closed, [this] { ++closedCount; });
    }

    template <typename T = QPushButton>
    T* button(const QString& name) const
    {
        return page ? page->findChild<T*>(name) : nullptr;
    }

    std::optional<Json> dialRequest() const
    {
        QFile f(QDir(pub).filePath("inbox/dial-request.json"));
        if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
        return json::parseObject(f.readAll().toStdString());
    }

    QString labelText(const QString& name) const
    {
        auto* l = page ? page->findChild<QLabel*>(name) : nullptr;
        return l ? l->text() : QString();
    }

    void step(int64_t ms)
    {
        vt.advance(ms);
        settle();
    }

    // Answered, socket up, the parent's offer answered.
    rtc::FakePeerConnection* answered(bool withVideo)
    {
        write("call.json", ring("c1"));
        open(ring("c1"));
        button(withVideo ? "answer" : "answerAudio")->click();
        settle();
        sockets.back()->connected = true;
        sockets.back()->socket->onConnected();
        settle();
        sockets.back()->socket->onText(R"({"op":"signal","data":{"sdp":{"type":"offer","sdp":"v=0\r\n"}}})");
        settle();
        return rtc.last();
    }

    QTemporaryDir dir;
    QString pub;
    VirtualTime vt;
    rtc::FakeRtcFactory rtc;
    platform::fake::FakeSoundPlayer player;
    std::vector<std::shared_ptr<SocketState>> sockets;
    CallPageEnv env;
    QPointer<CallPage> page;
    int closedCount = 0;
};

TEST_F(PageFixture, ReadersOfTheSharedFiles)
{
    // A ring counts 60 whole seconds.
    write("call.json", ring("r", 60'999));
    EXPECT_TRUE(incomingCall(pub, vt.now()));
    write("call.json", ring("r", 61'000));
    EXPECT_FALSE(incomingCall(pub, vt.now()));
    Json notIncoming = ring("r");
    notIncoming.erase("incoming");
    write("call.json", notIncoming);
    EXPECT_FALSE(incomingCall(pub, vt.now()));

    write("dial.json", Json{{"parents", Json::array({Json{{"uid", "a"}, {"name", "Mẹ"}}, Json{{"uid", "b"}},
                                                     Json{{"uid", 7}, {"name", "Number"}}, Json{{"uid", "c"}, {"name", 42}},
                                                     "text", Json{{"uid", "d"}, {"name", nullptr}}})}});
    EXPECT_EQ(callableParents(pub), (std::vector<CallableParent>{{"Mẹ", "a"}, {"?", "b"}, {"42", "c"}, {"?", "d"}}));
    write("dial.json", Json{{"state", "idle"}});
    EXPECT_TRUE(callableParents(pub).empty());

    struct Name {
        Json by;
        QString shown;
    };
    for (const Name& n : {Name{"Mum@home.example", "Mum"}, Name{" Bố @x", "Bố"}, Name{"null", "Parents"}, Name{"", "Parents"},
                          Name{Json(), "Parents"}, Name{"@x", "Parents"}})
        EXPECT_EQ(callerName(Json{{"by", n.by}}), n.shown) << n.by.dump();

    EXPECT_EQ(callClock((3600 + 125) * 1000LL), "1:02:05");
    EXPECT_EQ(callClock(59'000), "00:59");
    EXPECT_EQ(callClock(600'000), "10:00");

    setCoreLanguage("fr");
    EXPECT_EQ(callText("ringing", "Mẹ"), "Calling Mẹ…");
    setCoreLanguage("vi");
    EXPECT_EQ(callText("ringing", "Mẹ"), "Đang gọi Mẹ…");
    EXPECT_EQ(callButtonLabel(), "Gọi bố mẹ qua app");
    for (auto key : callTextKeys()) {
        EXPECT_NE(callTextIn("vi", key), QString::fromUtf8(key.data(), key.size()));
        EXPECT_NE(callTextIn("en", key), QString::fromUtf8(key.data(), key.size()));
    }
    EXPECT_EQ(callTextKeys().size(), 30u);
}

TEST_F(PageFixture, DiallingRingsWritesTheRequestAndFollowsTheDialState)
{
    write("dial.json", Json{{"parents", Json::array({Json{{"uid", "p1"}, {"name", "Mẹ"}}})}});
    open();
    EXPECT_EQ(page->phase(), "pick");
    EXPECT_EQ(labelText("status"), callText("pick"));
    button("video:p1")->click();
    EXPECT_EQ(page->phase(), "ringing");
    EXPECT_EQ(dialRequest(), (Json{{"op", "ring"}, {"to", "p1"}, {"video", true}}));
    EXPECT_FALSE(QFile::exists(QDir(pub).filePath("inbox/dial-request.json.tmp")));
    EXPECT_TRUE(page->ringback().playing());
    EXPECT_EQ(player.current()->path, "/sounds/ringback.wav");

    // A "declined" written 1.1 s before the dial is an older dial's.
    const QDateTime start = vt.now();
    write("dial.json", Json{{"state", "declined"}, {"at", formatUtcIso(start.addMSecs(-1100))}});
    step(CallPage::kPollMs);
    EXPECT_EQ(page->phase(), "ringing");
    write("dial.json", Json{{"state", "declined"}, {"at", formatUtcIso(start.addMSecs(-900))}});
    step(CallPage::kPollMs);
    EXPECT_EQ(page->phase(), "message");
    EXPECT_EQ(page->message(), callText("declined", "Mẹ"));
    EXPECT_EQ(player.sounding(), 0);
    EXPECT_EQ(dialRequest()->value("op", ""), "ring");  // no cancel for a declined dial

    button("again")->click();
    EXPECT_EQ(page->phase(), "pick");
    button("audio:p1")->click();
    write("dial.json", Json{{"state", "failed"}, {"at", formatUtcIso(vt.now())}});
    step(CallPage::kPollMs);
    EXPECT_EQ(page->message(), callText("failed"));
}

TEST_F(PageFixture, LinksPlantedInTheInboxAreNotWrittenThrough)
{
    // The child can write the inbox: links under the request's names lead to a file the
    // request must not reach.
    write("dial.json", Json{{"parents", Json::array({Json{{"uid", "p1"}, {"name", "Mẹ"}}})}});
    const QString target = QDir(pub).filePath("elsewhere.txt");
    QFile t(target);
    ASSERT_TRUE(t.open(QIODevice::WriteOnly));
    t.write("kept");
    t.close();
    QDir().mkpath(QDir(pub).filePath("inbox"));
    ASSERT_TRUE(QFile::link(target, QDir(pub).filePath("inbox/dial-request.json.tmp")));
    ASSERT_TRUE(QFile::link(target, QDir(pub).filePath("inbox/dial-request.json")));
    open();
    button("video:p1")->click();
    EXPECT_EQ(dialRequest(), (Json{{"op", "ring"}, {"to", "p1"}, {"video", true}}));
    EXPECT_FALSE(QFileInfo(QDir(pub).filePath("inbox/dial-request.json")).isSymLink());
    ASSERT_TRUE(t.open(QIODevice::ReadOnly));
    EXPECT_EQ(t.readAll(), "kept");
}

TEST_F(PageFixture, FiftySecondsWithoutAnswerCancelAndClosingWhileRingingCancels)
{
    write("dial.json", Json{{"parents", Json::array({Json{{"uid", "p1"}, {"name", "Mẹ"}}})}});
    open();
    button("audio:p1")->click();
    EXPECT_EQ(dialRequest(), (Json{{"op", "ring"}, {"to", "p1"}, {"video", false}}));
    step(CallPage::kNoAnswerMs - CallPage::kPollMs);
    EXPECT_EQ(page->phase(), "ringing");
    step(CallPage::kPollMs);
    EXPECT_EQ(page->phase(), "message");
    EXPECT_EQ(page->message(), callText("noAnswer"));
    EXPECT_EQ(dialRequest(), (Json{{"op", "cancel"}}));

    QFile::remove(QDir(pub).filePath("inbox/dial-request.json"));
    button("again")->click();
    button("video:p1")->click();
    page->closePage();
    settle();
    EXPECT_EQ(dialRequest(), (Json{{"op", "cancel"}}));
    EXPECT_EQ(closedCount, 1);
    EXPECT_EQ(player.sounding(), 0);
}

TEST_F(PageFixture, TheAnswerToTheDialTurnsThePageIntoTheCall)
{
    write("dial.json", Json{{"parents", Json::array({Json{{"uid", "p1"}, {"name", "Mẹ"}}})}});
    open();
    button("video:p1")->click();
    Json offer = ring("a1");
    offer.erase("incoming");
    offer["video"] = true;
    write("call.json", offer);
    step(CallPage::kPollMs);
    ASSERT_EQ(sockets.size(), 1u);
    sockets[0]->connected = true;
    sockets[0]->socket->onConnected();
    settle();
    EXPECT_EQ(page->phase(), "call");
    EXPECT_EQ(player.sounding(), 0);
    EXPECT_TRUE(page->findChild<QWidget*>("callView"));
    EXPECT_EQ(labelText("status"), callText("connecting"));
    // Later polls find the call current and change nothing.
    step(CallPage::kPollMs * 3);
    EXPECT_EQ(sockets.size(), 1u);
}

TEST_F(PageFixture, AnIncomingRingShowsTheCallerAndGoesWhenTheRingGoes)
{
    write("call.json", ring("r1", 60'000));
    open(ring("r1", 60'000));
    EXPECT_EQ(page->phase(), "incoming");
    EXPECT_EQ(labelText("status"), callText("incomingVideo", "Mum"));
    EXPECT_TRUE(button("answerAudio"));
    // The ring sounds once the page is up.
    EXPECT_FALSE(page->ring().playing());
    settle();
    EXPECT_TRUE(page->ring().playing());
    ASSERT_TRUE(player.current());
    EXPECT_EQ(player.current()->path, "/sounds/ring.wav");
    // At 61 s the ring is over: the page closes itself within 800 ms.
    step(CallPage::kSidWatchMs);
    EXPECT_EQ(page->phase(), "incoming");
    step(CallPage::kSidWatchMs);
    EXPECT_TRUE(page.isNull() || page->isClosed());
    EXPECT_EQ(closedCount, 1);
    EXPECT_EQ(player.sounding(), 0);
    settle();
    EXPECT_TRUE(sockets.empty());  // nothing declined: the ring was over

    // An audio ring offers no audio-only answer; a replaced ring closes the page.
    write("call.json", ring("r2", 0, false));
    open(ring("r2", 0, false));
    EXPECT_EQ(labelText("status"), callText("incomingAudio", "Mum"));
    EXPECT_FALSE(button("answerAudio"));
    write("call.json", ring("r3"));
    step(CallPage::kSidWatchMs);
    EXPECT_EQ(closedCount, 2);
}

TEST_F(PageFixture, DecliningAndClosingARingDeclineTheCall)
{
    write("call.json", ring("r1"));
    open(ring("r1"));
    button("decline")->click();
    EXPECT_EQ(closedCount, 1);
    EXPECT_EQ(player.sounding(), 0);
    ASSERT_EQ(sockets.size(), 1u);
    EXPECT_EQ(sockets[0]->url.query(), "token=t-r1");

    write("call.json", ring("r2"));
    open(ring("r2"));
    page->closePage();
    EXPECT_EQ(sockets.size(), 2u);
}

TEST_F(PageFixture, AnsweringAudioOnlyShowsNoCameraButtonAndNoOwnPicture)
{
    auto* peer = answered(false);
    ASSERT_TRUE(peer);
    EXPECT_EQ(page->phase(), "call");
    EXPECT_FALSE(page->videoMode());
    EXPECT_TRUE(button<QToolButton>("mic"));
    EXPECT_FALSE(button<QToolButton>("cam"));
    EXPECT_FALSE(page->findChild<QWidget*>("localVideo"));
    ASSERT_EQ(peer->sources.size(), 1u);
    EXPECT_EQ(peer->sources[0].kind, rtc::LocalSource::Kind::Microphone);
}

TEST_F(PageFixture, TheCallViewRunsItsClockAndClosesWhenTheCallEnds)
{
    auto* peer = answered(true);
    ASSERT_TRUE(button<QToolButton>("cam"));
    ASSERT_TRUE(page->findChild<QWidget*>("localVideo"));
    peer->emitConnectionState(rtc::ConnectionState::Connected);
    EXPECT_EQ(labelText("status"), callText("inCall", "Mum"));
    step(65'000);
    EXPECT_EQ(labelText("clock"), "01:05");
    // The parent's picture takes the page once it flows.
    peer->emitRemoteTrack(rtc::MediaKind::Video);
    EXPECT_FALSE(page->findChild<QWidget*>("avatar"));
    EXPECT_EQ(labelText("clock"), "01:05");
    button<QToolButton>("mic")->click();
    EXPECT_FALSE(page->call().micOn());
    button<QToolButton>("cam")->click();
    EXPECT_FALSE(page->findChild<QWidget*>("localVideo"));
    button<QToolButton>("end")->click();
    EXPECT_EQ(closedCount, 1);
}

TEST_F(PageFixture, DeletingThePageWhileAnAnswerIsOnItsWayDrawsNothing)
{
    // Answered, the session not yet up: deleting the page (as its window does) ends the
    // attempt, whose failure must not rebuild a page that is going.
    write("call.json", ring("c1"));
    open(ring("c1"));
    button("answer")->click();
    delete page.data();
    settle();
    EXPECT_FALSE(page);
}

// A call whose connection is lost (the parent's side went silent, or the socket went) tells
// the child so, with the way to call again; the relay's end and the child's own end close it.
TEST_F(PageFixture, ALostConnectionIsToldOtherEndsCloseThePage)
{
    struct Case {
        const char* name;
        std::function<void(PageFixture&, rtc::FakePeerConnection&)> end;
        bool told;
    };
    const std::vector<Case> cases{
        {"connection failed", [](PageFixture&, rtc::FakePeerConnection& p) { p.emitConnectionState(rtc::ConnectionState::Failed); }, true},
        {"socket closed",
         [](PageFixture& f, rtc::FakePeerConnection&) {
             f.sockets.back()->connected = false;
             f.sockets.back()->socket->onClosed(1006, "gone");
         },
         true},
        {"socket error", [](PageFixture& f, rtc::FakePeerConnection&) { f.sockets.back()->socket->onError("reset"); }, true},
        {"relay end", [](PageFixture& f, rtc::FakePeerConnection&) { f.sockets.back()->socket->onText(R"({"t":"rc","op":"end"})"); }, false},
        {"end button", [](PageFixture& f, rtc::FakePeerConnection&) { f.button<QToolButton>("end")->click(); }, false},
    };
    for (const auto& c : cases) {
        closedCount = 0;
        auto* peer = answered(true);
        ASSERT_TRUE(peer) << c.name;
        peer->emitConnectionState(rtc::ConnectionState::Connected);
        c.end(*this, *peer);
        settle();
        EXPECT_TRUE(page->call().ended()) << c.name;
        if (c.told) {
            EXPECT_EQ(closedCount, 0) << c.name;
            EXPECT_EQ(page->phase(), "message") << c.name;
            EXPECT_EQ(page->message(), callText("failed")) << c.name;
            EXPECT_TRUE(button("again")) << c.name;
        } else {
            EXPECT_EQ(closedCount, 1) << c.name;
        }
        delete page.data();
        settle();
    }
}

TEST_F(PageFixture, AFailedAnswerShowsTheFailure)
{
    write("call.json", ring("c1"));
    open(ring("c1"));
    button("answer")->click();
    settle();
    sockets.back()->socket->onError("refused");
    settle();
    EXPECT_EQ(page->phase(), "message");
    EXPECT_EQ(page->message(), callText("failed"));
    EXPECT_EQ(closedCount, 0);

    // A ring file gone before the answer: the same.
    QFile::remove(QDir(pub).filePath("call.json"));
    open(ring("c2"));
    button("answer")->click();
    settle();
    EXPECT_EQ(page->message(), callText("failed"));
}

// The parent answered the dial, then the relay lets the session socket fail. Whether the
// failure comes before the next poll or after a poll found the call current (and turned the
// page to the call), the page shows it, takes the failed offer no more, and closes.
TEST_F(PageFixture, ADialWhoseSetUpFailsShowsTheFailureAndCloses)
{
    write("dial.json", Json{{"parents", Json::array({Json{{"uid", "p1"}, {"name", "Mẹ"}}})}});
    for (const bool afterSecondPoll : {false, true}) {
        SCOPED_TRACE(afterSecondPoll ? "after a second poll" : "before the next poll");
        sockets.clear();
        closedCount = 0;
        open();
        button("video:p1")->click();
        Json offer = ring(afterSecondPoll ? "a2" : "a1");
        offer.erase("incoming");
        write("call.json", offer);
        step(CallPage::kPollMs);
        ASSERT_EQ(sockets.size(), 1u);
        if (afterSecondPoll) {
            step(CallPage::kPollMs);
            EXPECT_EQ(page->phase(), "call");
        }
        sockets[0]->socket->onClosed(1006, "gone");
        settle();
        EXPECT_EQ(page->phase(), "message");
        EXPECT_EQ(page->message(), callText("failed"));
        EXPECT_EQ(player.sounding(), 0);
        step(CallPage::kPollMs * 3);
        EXPECT_EQ(sockets.size(), 1u);
        EXPECT_EQ(page->phase(), "message");
        ASSERT_TRUE(button("back"));
        button("back")->click();
        EXPECT_EQ(closedCount, 1);
        settle();
    }
}

// The child's end while an answered call still connects closes the page; nothing says the
// call failed.
TEST_F(PageFixture, EndWhileTheCallConnectsClosesThePage)
{
    write("call.json", ring("c1"));
    open(ring("c1"));
    button("answer")->click();
    settle();
    ASSERT_EQ(sockets.size(), 1u);
    EXPECT_EQ(labelText("status"), callText("connecting"));
    button<QToolButton>("end")->click();
    EXPECT_EQ(closedCount, 1);
    EXPECT_TRUE(page.isNull() || page->phase() != "message");
    settle();
    EXPECT_EQ(closedCount, 1);
}

}  // namespace
}  // namespace wdn::ui::test
