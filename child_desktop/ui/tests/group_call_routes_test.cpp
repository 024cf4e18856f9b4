// How group calls reach the window: a ring opens the incoming page over the status screen (one at
// a time), and the group page's buttons and join strip open the call page with its request.
#include "groups/group_call_pages.h"
#include "groups/group_call_routes.h"
#include "groups/group_pages.h"
#include "remote_fixture.h"
#include "status/page_routes.h"
#include "status/status_view.h"
#include "status_fixture.h"
#include "widgets/page_stack.h"

#include "wdn/platform/fake/sound.h"
#include "wdn/rtc/fake_rtc.h"

#include <QPushButton>
#include <QToolButton>

using namespace wdn;
using namespace wdn::ui;
using namespace wdn::ui::testing;

namespace {

class GroupCallRoutesFixture : public StatusFixture {
public:
    FakeWatches storeWatches;
    FakeWatches callWatches;
    rtc::FakeRtcFactory rtc;
    platform::fake::FakeSoundPlayer player;
    std::unique_ptr<PageRoutes> routes;
    std::unique_ptr<GroupCallRoutes> calls;
    StatusPage* page = nullptr;
    int stamp = 0;

    void build()
    {
        writeStatus(paired());
        window.visible = false;
        AppLanguage::instance().set("en");
        make();
        PageRoutes::Deps deps;
        deps.clock = &time;
        deps.timers = &time;
        deps.watches = storeWatches.factory();
        deps.openFolder = [](const QString&) {};
        deps.receivedDir = dir.filePath("home/Downloads/Wardlyn");
        routes = std::make_unique<PageRoutes>(*state, deps);
        GroupCallPageEnv env;
        env.call.rtc = &rtc;
        env.call.micAccess = [](std::function<void(bool)> done) { done(true); };
        env.call.debugPrint = [](const QString&) {};
        env.clock = &time;
        env.timers = &time;
        env.sockets = [] { return std::make_unique<wdn::ui::test::FakeSocket>(std::make_shared<wdn::ui::test::SocketState>()); };
        env.sound.player = &player;
        env.sound.soundFile = [](const QString& name) -> std::optional<QString> { return "/sounds/" + name; };
        calls = std::make_unique<GroupCallRoutes>(
            *state, routes->groups(), GroupCallWatch::Deps{folders.shared, folders.inbox, &time, &time, callWatches.factory()},
            env);
        routes->start();
        calls->start();
        page = new StatusPage(*state, &host);
        page->resize(440, 680);
        settle();
        writeFile(folders.shared + "/groups.json",
                  json::dump(Json{{"groups", Json::array({Json{{"id", "g1"}, {"name", "Family"}, {"members", Json::array({"Dad"})},
                                                                {"messages", Json::array()}}})},
                                  {"me", "dev-me"}, {"updatedAt", "g1"}}));
        routes->groups().read();
        settle();
    }
    void TearDown() override
    {
        delete page;
        page = nullptr;
        calls.reset();
        routes.reset();
        settle();
    }
    void gcallFile(const Json& ring)
    {
        writeFile(folders.shared + "/gcall.json", json::dump(Json{{"at", "a" + std::to_string(++stamp)}, {"ring", ring}}));
        calls->watch().read();
        settle();
    }
    Json ring(const std::string& callId, bool video = true) const
    {
        return Json{{"groupId", "g1"}, {"group", "Family"}, {"callId", callId}, {"video", video}, {"by", "Dad"},
                    {"at", formatUtcIso(time.now())}};
    }
    std::optional<Json> request() const
    {
        QFile f(folders.inbox + "/gcall-request.json");
        if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
        return json::parseObject(f.readAll().toStdString());
    }
    PageStack* stack() const { return page->findChild<PageStack*>(); }
    QWidget* top() const { return stack() ? stack()->top() : nullptr; }
};

}  // namespace

TEST_F(GroupCallRoutesFixture, ARingOpensTheIncomingPageOnceAtATime)
{
    build();
    window.calls.clear();
    gcallFile(ring("c1"));
    auto* incoming = qobject_cast<GroupIncomingPage*>(top());
    ASSERT_TRUE(incoming);
    EXPECT_TRUE(calls->ringOpen());
    EXPECT_EQ(window.calls, (std::vector<std::string>{"show", "focus"}));
    EXPECT_EQ(incoming->callId(), "c1");

    // Another call's ring in place of the shown one: the open page closes (its ring left) and
    // the new ring gets its page.
    gcallFile(ring("c2"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(calls->ringOpen());
    EXPECT_EQ(stack()->depth(), 1);
    ASSERT_TRUE(qobject_cast<GroupIncomingPage*>(top()));
    EXPECT_EQ(qobject_cast<GroupIncomingPage*>(top())->callId(), "c2");
    qobject_cast<GroupIncomingPage*>(top())->decline();
    settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(calls->ringOpen());
    EXPECT_EQ(stack()->depth(), 0);

    // A ring after the page closed opens it again; answering replaces it by the call page.
    gcallFile(ring("c3", false));
    incoming = qobject_cast<GroupIncomingPage*>(top());
    ASSERT_TRUE(incoming);
    incoming->findChild<QToolButton*>("answerAudio")->click();
    settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    auto* call = qobject_cast<GroupCallPage*>(top());
    ASSERT_TRUE(call);
    EXPECT_EQ(stack()->depth(), 1);
    EXPECT_FALSE(call->call().video());
    const auto req = request();
    ASSERT_TRUE(req);
    EXPECT_EQ((*req)["op"], "join");
    EXPECT_EQ((*req)["callId"], "c3");
}

TEST_F(GroupCallRoutesFixture, TheGroupPageStartsAndJoinsCalls)
{
    build();
    routes->openGroups("g1");
    auto* chat = qobject_cast<GroupChatPage*>(top());
    ASSERT_TRUE(chat);
    // Without a ring: the call buttons; a video call starts a new call.
    EXPECT_FALSE(chat->findChild<QFrame*>("callStrip"));
    chat->findChild<QToolButton*>("videoCall")->click();
    settle();
    auto* call = qobject_cast<GroupCallPage*>(top());
    ASSERT_TRUE(call);
    EXPECT_EQ((*request())["op"], "start");
    EXPECT_EQ((*request())["video"], true);
    // A second tap while the call page is open opens nothing more.
    chat->findChild<QToolButton*>("voiceCall")->click();
    EXPECT_EQ(stack()->depth(), 2);
    call->back();
    settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(stack()->depth(), 1);

    // A ring of the group shows the strip; its button joins that call.
    calls->dispose();
    calls.reset();
    GroupCallPageEnv env;
    env.call.rtc = &rtc;
    env.call.micAccess = [](std::function<void(bool)> done) { done(true); };
    env.clock = &time;
    env.timers = &time;
    env.sound.player = &player;
    env.sound.soundFile = [](const QString& name) -> std::optional<QString> { return "/sounds/" + name; };
    calls = std::make_unique<GroupCallRoutes>(
        *state, routes->groups(), GroupCallWatch::Deps{folders.shared, folders.inbox, &time, &time, callWatches.factory()}, env);
    calls->start();
    // The incoming page is shown too; the strip stays on the group page below it.
    calls->watch().apply(Json{{"ring", ring("c9", false)}});
    settle();
    if (auto* incoming = qobject_cast<GroupIncomingPage*>(top())) incoming->decline();
    settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    calls->watch().apply(Json{{"ring", ring("c9", false)}});
    settle();
    auto* strip = chat->findChild<QFrame*>("callStrip");
    ASSERT_TRUE(strip);
    auto* join = strip->findChild<QPushButton*>("joinCall");
    ASSERT_TRUE(join && join->isVisibleTo(chat));
    join->click();
    settle();
    call = qobject_cast<GroupCallPage*>(top());
    ASSERT_TRUE(call);
    EXPECT_EQ((*request())["op"], "join");
    EXPECT_EQ((*request())["callId"], "c9");
    EXPECT_FALSE(call->call().video()) << "the ring says voice";

    // Gone with the routes: the group pages lose their call controls.
    delete call;
    calls->dispose();
    EXPECT_FALSE(routes->groups().calls.has_value());
}
