// The group call pages offscreen, over the watch on a temporary shared folder, the adapter's
// fake, scripted relay sockets and a fake player, in virtual time.
#include "groups/group_call_pages.h"

#include "fake_watches.h"
#include "remote_fixture.h"

#include "wdn/i18n.h"
#include "wdn/platform/fake/sound.h"
#include "wdn/rtc/fake_rtc.h"

#include <QLabel>
#include <QPushButton>
#include <QToolButton>

namespace wdn::ui::test {
namespace {

TEST(GroupCallGrid, ColumnsFollowTheCountAndTheShape)
{
    struct Case {
        int n;
        QSize box;
        int columns;
        int rows;
    };
    const std::vector<Case> cases{
        {1, {800, 600}, 1, 1}, {2, {800, 600}, 2, 1}, {2, {600, 800}, 1, 2}, {3, {800, 600}, 2, 2},
        {4, {600, 800}, 2, 2}, {5, {800, 600}, 3, 2}, {6, {800, 600}, 3, 2}, {6, {600, 800}, 2, 3},
    };
    for (const auto& c : cases) {
        const auto rects = groupGridRects(c.n, c.box);
        ASSERT_EQ(rects.size(), static_cast<size_t>(c.n));
        const int w = (c.box.width() - (c.columns - 1) * 6) / c.columns;
        const int h = (c.box.height() - (c.rows - 1) * 6) / c.rows;
        int rows = 0;
        for (const auto& r : rects) {
            EXPECT_EQ(r.size(), QSize(w, h)) << c.n << " in " << c.box.width() << "x" << c.box.height();
            rows = std::max(rows, r.y() / (h + 6) + 1);
        }
        EXPECT_EQ(rows, c.rows) << c.n;
    }
    // Two in portrait stack; in landscape they sit side by side.
    auto portrait = groupGridRects(2, {600, 800});
    EXPECT_EQ(portrait[0].x(), portrait[1].x());
    EXPECT_LT(portrait[0].bottom(), portrait[1].top());
    auto landscape = groupGridRects(2, {800, 600});
    EXPECT_EQ(landscape[0].y(), landscape[1].y());
    EXPECT_EQ(landscape[1].left() - landscape[0].right() - 1, 6);
    // A shorter last row is centred.
    auto three = groupGridRects(3, {806, 606});
    EXPECT_EQ(three[2].x(), (806 - three[2].width()) / 2);
}

class GroupPagesFixture : public ::testing::Test {
public:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        setCoreLanguage("en");
        GroupCallWatch::Deps deps;
        deps.shared = dir.path();
        deps.inbox = dir.filePath("inbox");
        deps.clock = &vt;
        deps.timers = &vt;
        deps.watches = watches.factory();
        watch = std::make_unique<GroupCallWatch>(deps);
        watch->start();
        env.clock = &vt;
        env.timers = &vt;
        env.call.rtc = &rtc;
        env.call.micAccess = [](std::function<void(bool)> done) { done(true); };
        env.call.debugPrint = [](const QString&) {};
        env.sockets = [this] {
            sockets.push_back(std::make_shared<SocketState>());
            return std::make_unique<FakeSocket>(sockets.back());
        };
        env.sound.player = &player;
        env.sound.soundFile = [](const QString& name) -> std::optional<QString> { return "/sounds/" + name; };
    }

    void TearDown() override
    {
        delete incoming.data();
        delete page.data();
        settle();
        watch.reset();
    }

    void agentWrites(Json doc)
    {
        doc["at"] = "stamp-" + std::to_string(++stamp);
        QFile f(dir.filePath("gcall.json"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray::fromStdString(json::dump(doc)));
        f.close();
        watch->read();
        settle();
    }

    std::optional<Json> request() const
    {
        QFile f(dir.filePath("inbox/gcall-request.json"));
        if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
        return json::parseObject(f.readAll().toStdString());
    }

    Json ring(const std::string& callId, bool video = true) const
    {
        return Json{{"groupId", "g1"}, {"group", "Family"}, {"callId", callId}, {"video", video},
                    {"by", "Dad"},     {"at", formatUtcIso(vt.now())}};
    }

    void ringIn(bool video = true)
    {
        agentWrites(Json{{"ring", ring("c1", video)}});
        incoming = new GroupIncomingPage(*watch, *watch->ring(), [this](const QString& g, const QString& n, bool v, std::optional<QString> id) {
            opened.push_back(json::dump(Json{{"group", g.toStdString()}, {"name", n.toStdString()}, {"video", v},
                                              {"callId", id ? id->toStdString() : ""}}));
        }, env);
        QObject::connect(incoming.data(), &GroupIncomingPage::closed, [this] { ++incomingClosed; });
    }

    // A call page whose ticket is answered and whose socket is open.
    void openCall(std::optional<QString> callId = std::nullopt, bool video = true)
    {
        page = new GroupCallPage(*watch, "g1", "Family", video, callId, env);
        page->resize(900, 600);
        QObject::connect(page.data(), &GroupCallPage::closed, [this] { ++pageClosed; });
        settle();
        const auto req = request();
        ASSERT_TRUE(req);
        agentWrites(Json{{"reqId", (*req)["reqId"]},
                         {"ticket", Json{{"token", "tok"}, {"url", "ws://127.0.0.1:9/v1/gcall/ws"}, {"joined", callId.has_value()}}},
                         {"error", nullptr}});
        ASSERT_FALSE(sockets.empty());
        sockets.back()->connected = true;
        sockets.back()->socket->onConnected();
    }

    void relaySays(const Json& m)
    {
        sockets.back()->socket->onText(json::dump(m));
        settle();
    }

    QString status() const { return page->findChild<QLabel*>("status")->text(); }

    std::vector<QWidget*> tiles() const
    {
        std::vector<QWidget*> out;
        if (auto* grid = page->findChild<QWidget*>("grid"))
            for (auto* w : grid->findChildren<QWidget*>("tile", Qt::FindDirectChildrenOnly)) out.push_back(w);
        return out;
    }

    QTemporaryDir dir;
    VirtualTime vt;
    testing::FakeWatches watches;
    std::unique_ptr<GroupCallWatch> watch;
    rtc::FakeRtcFactory rtc;
    platform::fake::FakeSoundPlayer player;
    GroupCallPageEnv env;
    std::vector<std::shared_ptr<SocketState>> sockets;
    QPointer<GroupIncomingPage> incoming;
    QPointer<GroupCallPage> page;
    std::vector<std::string> opened;
    int incomingClosed = 0;
    int pageClosed = 0;
    int stamp = 0;
};

TEST_F(GroupPagesFixture, AVoiceRingOffersTwoButtonsAndAVideoRingThree)
{
    ringIn(false);
    EXPECT_TRUE(incoming->findChild<QToolButton*>("decline"));
    EXPECT_FALSE(incoming->findChild<QToolButton*>("answerVideo"));
    ASSERT_TRUE(incoming->findChild<QToolButton*>("answerAudio"));
    EXPECT_EQ(incoming->findChild<QToolButton*>("answerAudio")->accessibleName(), "Answer");
    EXPECT_EQ(incoming->findChild<QLabel*>("title")->text(), QString::fromUtf8("Dad is calling the group “Family”"));
    EXPECT_EQ(incoming->findChild<QLabel*>("kind")->text(), "Group voice call");
    // It rings once the page is up.
    settle();
    EXPECT_TRUE(incoming->ringSound().on());
    delete incoming.data();

    ringIn(true);
    EXPECT_TRUE(incoming->findChild<QToolButton*>("answerVideo"));
    EXPECT_EQ(incoming->findChild<QToolButton*>("answerAudio")->accessibleName(), "Audio only");
    EXPECT_EQ(incoming->findChild<QLabel*>("kind")->text(), "Group video call");
}

TEST_F(GroupPagesFixture, TwoQuickAnswersOpenOneCallPage)
{
    ringIn(true);
    incoming->findChild<QToolButton*>("answerVideo")->click();
    incoming->findChild<QToolButton*>("answerVideo")->click();
    settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], R"({"group":"g1","name":"Family","video":true,"callId":"c1"})");
    EXPECT_EQ(incomingClosed, 1);
    EXPECT_FALSE(incoming);
}

TEST_F(GroupPagesFixture, TheRingGoingAwayClosesTheIncomingPage)
{
    ringIn();
    agentWrites(Json{{"ring", ring("c1")}});
    EXPECT_EQ(incomingClosed, 0);
    agentWrites(Json{{"ring", nullptr}});
    EXPECT_EQ(incomingClosed, 1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(incoming);
    EXPECT_TRUE(opened.empty());
}

TEST_F(GroupPagesFixture, DecliningSendsTheDeclineAndAMinuteWithoutActionCloses)
{
    ringIn();
    incoming->findChild<QToolButton*>("decline")->click();
    settle();
    EXPECT_EQ(json::dump(*request()).find(R"("op":"decline","groupId":"g1","callId":"c1")") != std::string::npos, true);
    EXPECT_EQ(incomingClosed, 1);

    ringIn();
    vt.advance(GroupIncomingPage::kRingMs);
    settle();
    EXPECT_EQ(incomingClosed, 2);
}

TEST_F(GroupPagesFixture, ACallShowsItsTilesClockAndNotices)
{
    openCall();
    EXPECT_EQ(json::dump(*request()).find(R"("op":"start")") != std::string::npos, true);
    EXPECT_EQ(sockets.back()->url.toString(), "ws://127.0.0.1:9/v1/gcall/ws?token=tok");
    EXPECT_EQ(status(), QString::fromUtf8("Calling the group…"));
    EXPECT_TRUE(page->ringback().on());
    ASSERT_EQ(tiles().size(), 1u);
    EXPECT_EQ(tiles()[0]->property("name").toString(), "You");
    EXPECT_TRUE(tiles()[0]->property("video").toBool()) << "the own camera";

    relaySays(Json{{"op", "joined"}, {"peer", "a"}, {"name", "Mum"}, {"connectedAt", formatUtcIso(vt.now())}});
    EXPECT_FALSE(page->ringback().on());
    EXPECT_EQ(page->notice(), "Mum joined");
    ASSERT_TRUE(page->findChild<QLabel*>("notice"));
    ASSERT_EQ(tiles().size(), 2u);
    EXPECT_EQ(tiles()[1]->property("line").toString(), QString::fromUtf8("Mum · Connecting…"));
    EXPECT_FALSE(tiles()[1]->property("video").toBool());
    vt.advance(65'000);
    settle();
    EXPECT_EQ(page->notice(), "");
    EXPECT_EQ(status(), QString::fromUtf8("01:05 · 2 people"));

    // Muting marks the own tile and turns the button white.
    page->findChild<QToolButton*>("mic")->click();
    settle();
    EXPECT_TRUE(tiles()[0]->property("micOff").toBool());
    EXPECT_EQ(page->findChild<QToolButton*>("mic")->accessibleName(), "Unmute");
}

TEST_F(GroupPagesFixture, AFloodOfMessagesRedrawsOnlyOnRealChangesAndOncePerTurn)
{
    openCall(QString("c1"));
    relaySays(Json{{"op", "peers"}, {"peers", Json::array({Json{{"peer", "a"}, {"name", "Mum"}}})}});
    int changes = 0;
    QObject::connect(&page->call(), &GroupCallController::changed, [&] { ++changes; });
    const int before = page->rebuilds();
    // The relay hands what it buffered over in one go: the same state again and again.
    for (int i = 0; i < 3'000; ++i)
        sockets.back()->socket->onText(json::dump(Json{{"op", "media"}, {"peer", "a"}, {"video", true}, {"mic", true}}));
    settle();
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(page->rebuilds(), before);

    // Real switches, many in one turn: one redraw, showing the last state.
    for (int i = 0; i < 1'001; ++i)
        sockets.back()->socket->onText(json::dump(Json{{"op", "media"}, {"peer", "a"}, {"video", true}, {"mic", i % 2 == 1}}));
    settle();
    EXPECT_EQ(changes, 1'001);
    EXPECT_EQ(page->rebuilds(), before + 1);
    ASSERT_EQ(tiles().size(), 2u);
    EXPECT_TRUE(tiles()[1]->property("micOff").toBool());
    // Leave still works at once.
    page->findChild<QToolButton*>("end")->click();
    settle();
    EXPECT_EQ(pageClosed, 1);
}

TEST_F(GroupPagesFixture, TheEndShowsItsReason)
{
    openCall(QString("c1"));
    EXPECT_EQ(status(), QString::fromUtf8("Connecting…"));
    relaySays(Json{{"op", "peers"}, {"peers", Json::array({Json{{"peer", "a"}, {"name", "Mum"}}})}});
    sockets.back()->connected = false;
    sockets.back()->socket->onClosed(1006, {});
    settle();
    EXPECT_EQ(page->call().why(), QString("network"));
    EXPECT_EQ(status(), "Couldn't call. Check your connection and try again.");
    EXPECT_EQ(page->findChild<QLabel*>("endText")->text(), status());
    EXPECT_FALSE(page->findChild<QWidget*>("grid"));
    QPushButton* close = page->findChild<QPushButton*>("close");
    ASSERT_TRUE(close);
    close->click();
    settle();
    EXPECT_EQ(pageClosed, 1);
}

TEST_F(GroupPagesFixture, TicketRefusalsShowTheirTexts)
{
    struct Case {
        int error;
        const char* text;
    };
    for (const auto& c : {Case{409, "This call already has 6 people."}, Case{410, "The call has ended."},
                          Case{0, "Couldn't call. Check your connection and try again."}}) {
        delete page.data();
        page = new GroupCallPage(*watch, "g1", "Family", true, QString("c1"), env);
        settle();
        agentWrites(Json{{"reqId", (*request())["reqId"]}, {"ticket", nullptr}, {"error", c.error}});
        EXPECT_EQ(status(), c.text) << c.error;
        vt.advance(1);
    }
}

TEST_F(GroupPagesFixture, LeavingAndBackBothLeaveTheCall)
{
    openCall(QString("c1"));
    relaySays(Json{{"op", "peers"}, {"peers", Json::array({Json{{"peer", "a"}, {"name", "Mum"}}})}});
    auto* socket = sockets.back().get();
    page->back();
    settle();
    EXPECT_EQ(pageClosed, 1);
    bool left = false;
    for (const auto& m : socket->sent) left = left || m.value("op", "") == "leave";
    EXPECT_TRUE(left);
    EXPECT_EQ(rtc.liveCaptures(), 0);
}

}  // namespace
}  // namespace wdn::ui::test
