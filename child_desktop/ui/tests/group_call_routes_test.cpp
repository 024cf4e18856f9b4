// How group calls reach the window: a ring opens the incoming page over the status screen (one at
// a time), and the group page's buttons and join strip open the call page with its request.
#include "group_routes_fixture.h"
#include "groups/group_pages.h"
#include "status/status_view.h"
#include "widgets/page_stack.h"

#include <QPushButton>
#include <QToolButton>

using namespace wdn;
using namespace wdn::ui;
using namespace wdn::ui::testing;

namespace {

class GroupCallRoutesFixture : public GroupRoutesFixture {
public:
    StatusPage* page = nullptr;

    void build()
    {
        writeStatus(paired());
        window.visible = false;
        AppLanguage::instance().set("en");
        make();
        makeGroupRoutes();
        page = new StatusPage(*state, &host);
        page->resize(440, 680);
        settle();
        writeGroups();
    }
    void TearDown() override
    {
        delete page;
        page = nullptr;
        groupCalls.reset();
        routes.reset();
        settle();
    }
    PageStack* stack() const { return page->findChild<PageStack*>(); }
    QWidget* top() const { return stack() ? stack()->top() : nullptr; }
};

}  // namespace

TEST_F(GroupCallRoutesFixture, ARingOpensTheIncomingPageOnceAtATime)
{
    build();
    window.calls.clear();
    writeGroupRing(groupRing("c1", true));
    auto* incoming = qobject_cast<GroupIncomingPage*>(top());
    ASSERT_TRUE(incoming);
    EXPECT_TRUE(groupCalls->ringOpen());
    EXPECT_EQ(window.calls, (std::vector<std::string>{"show", "focus"}));
    EXPECT_EQ(incoming->callId(), "c1");

    // Another call's ring in place of the shown one: the open page closes (its ring left) and
    // the new ring gets its page.
    writeGroupRing(groupRing("c2", true));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(groupCalls->ringOpen());
    EXPECT_EQ(stack()->depth(), 1);
    ASSERT_TRUE(qobject_cast<GroupIncomingPage*>(top()));
    EXPECT_EQ(qobject_cast<GroupIncomingPage*>(top())->callId(), "c2");
    qobject_cast<GroupIncomingPage*>(top())->decline();
    settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(groupCalls->ringOpen());
    EXPECT_EQ(stack()->depth(), 0);

    // A ring after the page closed opens it again; answering replaces it by the call page.
    writeGroupRing(groupRing("c3", false));
    incoming = qobject_cast<GroupIncomingPage*>(top());
    ASSERT_TRUE(incoming);
    incoming->findChild<QToolButton*>("answerAudio")->click();
    settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    auto* call = qobject_cast<GroupCallPage*>(top());
    ASSERT_TRUE(call);
    EXPECT_EQ(stack()->depth(), 1);
    EXPECT_FALSE(call->call().video());
    const auto req = groupRequest();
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
    EXPECT_EQ((*groupRequest())["op"], "start");
    EXPECT_EQ((*groupRequest())["video"], true);
    // A second tap while the call page is open opens nothing more.
    chat->findChild<QToolButton*>("voiceCall")->click();
    EXPECT_EQ(stack()->depth(), 2);
    call->back();
    settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(stack()->depth(), 1);

    // A ring of the group shows the strip; its button joins that call.
    groupCalls->dispose();
    groupCalls.reset();
    makeGroupCalls();
    groupCalls->start();
    // The incoming page is shown too; the strip stays on the group page below it.
    groupCalls->watch().apply(Json{{"ring", groupRing("c9", false)}});
    settle();
    if (auto* incoming = qobject_cast<GroupIncomingPage*>(top())) incoming->decline();
    settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    groupCalls->watch().apply(Json{{"ring", groupRing("c9", false)}});
    settle();
    auto* strip = chat->findChild<QFrame*>("callStrip");
    ASSERT_TRUE(strip);
    auto* join = strip->findChild<QPushButton*>("joinCall");
    ASSERT_TRUE(join && join->isVisibleTo(chat));
    join->click();
    settle();
    call = qobject_cast<GroupCallPage*>(top());
    ASSERT_TRUE(call);
    EXPECT_EQ((*groupRequest())["op"], "join");
    EXPECT_EQ((*groupRequest())["callId"], "c9");
    EXPECT_FALSE(call->call().video()) << "the ring says voice";

    // Gone with the routes: the group pages lose their call controls.
    delete call;
    groupCalls->dispose();
    EXPECT_FALSE(routes->groups().calls.has_value());
}
