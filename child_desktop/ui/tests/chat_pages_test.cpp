// The chat and group pages offscreen, and how the status page reaches them: the chat and
// groups buttons, the hooks of a new message (not over a session strip, but over the lock
// screen), and the tray menu.
#include "chat/chat_page.h"
#include "chat/conversation.h"
#include "groups/group_pages.h"
#include "lock/lock_view.h"
#include "status/page_routes.h"
#include "status/status_view.h"
#include "status_fixture.h"
#include "texts/comm_texts.h"
#include "widgets/page_stack.h"

#include "wdn/platform/fake/tray.h"

#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>

using namespace wdn;
using namespace wdn::ui;
using namespace wdn::ui::testing;

namespace {

Json pmsg(int64_t id, const std::string& text, const Json& by = "Mom@family.example")
{
    Json m{{"id", id}, {"from", "parent"}};
    if (!by.is_null()) m["by"] = by;
    m["text"] = text;
    m["at"] = "2026-12-16T07:05:00Z";
    return m;
}

class Routes : public StatusFixture {
public:
    platform::fake::FakeTray tray;
    FakeWatches storeWatches;
    std::vector<QString> opened;
    std::unique_ptr<PageRoutes> routes;
    StatusPage* page = nullptr;
    int stamp = 0;

    void build(const Json& status = paired())
    {
        writeStatus(status);
        window.visible = false;
        AppLanguage::instance().set("en");  // as the app starts: the catalog's language mirrored
        make();
        PageRoutes::Deps deps;
        deps.tray = &tray;
        deps.clock = &time;
        deps.timers = &time;
        deps.watches = storeWatches.factory();
        deps.openFolder = [this](const QString& f) { opened.push_back(f); };
        deps.receivedDir = dir.filePath("home/Downloads/Wardlyn");
        routes = std::make_unique<PageRoutes>(*state, deps);
        routes->start();
        page = new StatusPage(*state, &host);
        page->resize(440, 680);
        settle();
    }
    void TearDown() override
    {
        delete page;
        page = nullptr;
        routes.reset();
    }
    void chatFile(const Json& messages)
    {
        writeFile(folders.shared + "/chat.json",
                  json::dump(Json{{"messages", messages}, {"updatedAt", "c" + std::to_string(++stamp)}}));
        routes->chat().read();
        settle();
    }
    void groupsFile(const Json& groups)
    {
        writeFile(folders.shared + "/groups.json",
                  json::dump(Json{{"groups", groups}, {"me", "dev-me"}, {"updatedAt", "g" + std::to_string(++stamp)}}));
        routes->groups().read();
        settle();
    }
    PageStack* stack() const { return page->findChild<PageStack*>(); }
    QWidget* top() const { return stack() ? stack()->top() : nullptr; }
    template <typename T>
    T* topAs() const
    {
        return qobject_cast<T*>(top());
    }
    QPushButton* screenButton(const char* name) const
    {
        return page->current() ? page->current()->findChild<QPushButton*>(name) : nullptr;
    }
    std::vector<QString> bubbleTexts(QWidget* w, const char* part) const
    {
        std::vector<QString> out;
        for (auto* b : w->findChildren<QFrame*>("bubble"))
            if (auto* l = b->findChild<QLabel*>(part)) out.push_back(l->text());
        return out;
    }
};

Json group(const std::string& id, const std::string& name, const Json& messages = Json::array())
{
    return Json{{"id", id}, {"name", name}, {"members", Json::array({"Mom", "Dad", "Na", "Bin"})}, {"messages", messages}};
}

// A tooltip's text as Qt shows it: what looks like markup is read as rich text.
QString shownToolTip(const QString& tip)
{
    if (!Qt::mightBeRichText(tip)) return tip;
    QTextDocument doc;
    doc.setHtml(tip);
    return doc.toPlainText();
}

}  // namespace

TEST_F(Routes, ChatButtonCarriesTheUnreadCountAndOpeningThePageClearsIt)
{
    build();
    chatFile(Json::array({pmsg(1, "hi")}));
    EXPECT_EQ(screenButton("chat")->text(), "Message your parents");
    EXPECT_EQ(screenButton("chat")->property("badge").toInt(), 0);
    EXPECT_FALSE(screenButton("groups"));  // no family group

    // Three messages while a session strip holds the window: counted, nothing opens.
    state->setStrips(true, 1);
    chatFile(Json::array({pmsg(1, "hi"), pmsg(2, "a"), pmsg(3, "b"), pmsg(4, "c")}));
    EXPECT_EQ(stack()->depth(), 0);
    EXPECT_EQ(routes->chat().unread(), 3);
    state->setStrips(false, 0);
    settle();
    EXPECT_EQ(screenButton("chat")->text(), "New message from your parents");
    EXPECT_EQ(screenButton("chat")->property("badge").toInt(), 3);

    screenButton("chat")->click();
    settle();
    ASSERT_TRUE(topAs<ChatPage>());
    EXPECT_EQ(routes->chat().unread(), 0);
    EXPECT_TRUE(routes->chat().pageOpen());
    // A second way in while it is open pushes nothing.
    routes->openChat();
    EXPECT_EQ(stack()->depth(), 1);

    // A parent message while the page is open: shown, not unread.
    chatFile(Json::array({pmsg(1, "hi"), pmsg(2, "a"), pmsg(3, "b"), pmsg(4, "c"), pmsg(5, "d")}));
    EXPECT_EQ(routes->chat().unread(), 0);
    EXPECT_EQ(bubbleTexts(top(), "bubbleText").back(), "d");

    click(top(), "back");
    settle();
    EXPECT_EQ(stack()->depth(), 0);
    EXPECT_FALSE(routes->chat().pageOpen());
    EXPECT_EQ(screenButton("chat")->property("badge").toInt(), 0);
}

TEST_F(Routes, ChatPageShowsPlainTextNamesAndTheSendingMark)
{
    build();
    chatFile(Json::array({pmsg(1, "<b>bold</b> & <a href='x'>link</a>"), pmsg(2, "two", nullptr), pmsg(3, "three", "")}));
    routes->openChat();
    auto* chat = topAs<ChatPage>();
    ASSERT_TRUE(chat);
    const auto texts = bubbleTexts(chat, "bubbleText");
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0], "<b>bold</b> & <a href='x'>link</a>");
    for (auto* l : chat->findChildren<QLabel*>()) EXPECT_EQ(l->textFormat(), Qt::PlainText) << l->objectName().toStdString();
    EXPECT_EQ(bubbleTexts(chat, "bubbleName"), (std::vector<QString>{"Mom", "Parents", "Parents"}));
    const QString hhmm = QDateTime(QDate(2026, 12, 16), QTime(7, 5), Qt::UTC).toLocalTime().toString("HH:mm");
    EXPECT_EQ(bubbleTexts(chat, "bubbleMeta").front(), hhmm);

    // Typing 1,200 characters keeps 1,000.
    MessageInput* input = chat->view()->input();
    input->setPlainText(QString(1200, 'x'));
    EXPECT_EQ(input->toPlainText().size(), 1000);
    input->clear();

    QTest::keyClicks(input, "  word  ");
    QTest::keyClick(input, Qt::Key_Return);
    settle();
    EXPECT_TRUE(input->toPlainText().isEmpty());
    ASSERT_EQ(routes->chat().pending().size(), 1u);
    EXPECT_EQ(bubbleTexts(chat, "bubbleText").back(), "word");
    EXPECT_TRUE(bubbleTexts(chat, "bubbleMeta").back().endsWith(" · sending"));
    // The child's own bubble carries no name line.
    EXPECT_EQ(chat->findChildren<QFrame*>("bubble").back()->findChild<QLabel*>("bubbleName"), nullptr);

    // Confirmed: the mark goes.
    chatFile(Json::array({pmsg(1, "x"), Json{{"id", 9}, {"from", "child"}, {"by", "Na"}, {"text", "word"}, {"at", "2026-12-16T07:06:00Z"}}}));
    EXPECT_FALSE(bubbleTexts(chat, "bubbleMeta").back().contains("sending"));

    // Refused: shown as not sent, never as sending.
    chat->findChild<QPushButton*>("send");
    input->setPlainText("rude");
    chat->findChild<QPushButton*>("send")->click();
    settle();
    const QString request = routes->chat().pending().back().request;
    writeFile(folders.shared + "/chat.json",
              json::dump(Json{{"messages", Json::array()}, {"updatedAt", "refused"},
                              {"refused", Json::array({{{"request", request.toStdString()}, {"text", "rude"}, {"status", 403}}})}}));
    routes->chat().read();
    settle();
    EXPECT_TRUE(bubbleTexts(chat, "bubbleMeta").back().endsWith(" · not sent"));
}

TEST_F(Routes, EmptyChatShowsItsTextAndBlankInputSendsNothing)
{
    build();
    chatFile(Json::array());
    routes->openChat();
    auto* chat = topAs<ChatPage>();
    ASSERT_TRUE(chat);
    EXPECT_TRUE(chat->findChild<QLabel*>("empty")->isVisibleTo(chat));
    EXPECT_EQ(chat->findChild<QLabel*>("empty")->text(), "No messages yet. You can message your parents here.");
    EXPECT_EQ(chat->findChild<QPushButton*>("send")->toolTip(), "Send");
    chat->view()->input()->setPlainText("   ");
    chat->findChild<QPushButton*>("send")->click();
    EXPECT_TRUE(QDir(folders.inbox).entryList({"chat-*"}).isEmpty());
    EXPECT_TRUE(chat->view()->input()->toPlainText().isEmpty());
}

TEST_F(Routes, NewParentMessageOpensTheChatOverTheStatusAndTheLockScreenButNotOverAStrip)
{
    build();
    chatFile(Json::array({pmsg(1, "hi")}));
    EXPECT_EQ(stack()->depth(), 0);  // the first reading counts nothing
    chatFile(Json::array({pmsg(1, "hi"), pmsg(2, "come home")}));
    EXPECT_TRUE(topAs<ChatPage>());
    EXPECT_TRUE(window.visible);
    click(top(), "back");
    settle();

    // Locked: the page opens over the lock screen.
    writeStatus(locked());
    state->refresh();
    advance(100);
    ASSERT_EQ(state->screen(), Screen::Lock);
    ASSERT_TRUE(qobject_cast<LockView*>(page->current()));
    EXPECT_EQ(screenButton("chat")->text(), "Message your parents");
    chatFile(Json::array({pmsg(1, "hi"), pmsg(2, "come home"), pmsg(3, "now")}));
    ASSERT_TRUE(topAs<ChatPage>());
    EXPECT_TRUE(top()->isVisibleTo(page));
    click(top(), "back");
    settle();

    // A session strip over the lock screen does not hold the chat back.
    state->setStrips(true, 1);
    chatFile(Json::array({pmsg(1, "hi"), pmsg(2, "come home"), pmsg(3, "now"), pmsg(4, "again")}));
    EXPECT_TRUE(topAs<ChatPage>());
}

TEST_F(Routes, AStripHidesOpenPagesUntilItGoes)
{
    build();
    routes->openChat();
    ASSERT_TRUE(topAs<ChatPage>());
    state->setStrips(true, 1);
    settle();
    EXPECT_FALSE(top()->isVisibleTo(page));
    EXPECT_EQ(state->screen(), Screen::Strips);
    state->setStrips(false, 0);
    settle();
    EXPECT_TRUE(top()->isVisibleTo(page));
}

TEST_F(Routes, GroupsButtonListAndOneGroupOpensDirectly)
{
    build();
    groupsFile(Json::array());
    EXPECT_FALSE(screenButton("groups"));
    routes->openGroups();
    EXPECT_EQ(stack()->depth(), 0);  // no group: nothing

    groupsFile(Json::array({group("g1", "Nguyen family", Json::array({pmsg(1, "hi")}))}));
    ASSERT_TRUE(screenButton("groups"));
    EXPECT_EQ(screenButton("groups")->text(), "Family group");
    // One group: its chat opens directly, whatever was asked.
    screenButton("groups")->click();
    settle();
    auto* chat = topAs<GroupChatPage>();
    ASSERT_TRUE(chat);
    EXPECT_EQ(chat->groupId(), "g1");
    EXPECT_EQ(chat->findChild<QLabel*>("title")->text(), "Nguyen family");
    EXPECT_EQ(chat->findChild<QLabel*>("subtitle")->text(), "Mom, Dad, Na, Bin");
    EXPECT_EQ(routes->groups().openGroup(), "g1");
    // No group calls yet: no call buttons, no strip.
    EXPECT_FALSE(chat->findChild<QToolButton*>("videoCall"));
    EXPECT_FALSE(chat->findChild<QFrame*>("callStrip"));
    routes->openGroups();
    EXPECT_EQ(stack()->depth(), 1);  // a group page is open already
    click(top(), "back");
    settle();
    EXPECT_FALSE(routes->groups().openGroup());
}

TEST_F(Routes, GroupListBadgesSiblingNamesAndTheHook)
{
    build();
    const Json base = Json::array({pmsg(1, "hi")});
    groupsFile(Json::array({group("g1", "Family", base), group("g2", "Cousins")}));
    // Three messages while a strip holds the window: counted in the list.
    state->setStrips(true, 1);
    Json more = base;
    more.push_back(Json{{"id", 2}, {"from", "child"}, {"deviceId", "dev-bin"}, {"by", "Bin"}, {"text", "<i>yo</i>"}, {"at", "2026-12-16T07:06:00Z"}});
    more.push_back(pmsg(3, "dinner"));
    more.push_back(Json{{"id", 4}, {"from", "child"}, {"deviceId", "dev-me"}, {"by", "Na"}, {"text", "ok"}, {"at", "2026-12-16T07:07:00Z"}});
    more.push_back(pmsg(5, "at 7", "Dad"));
    groupsFile(Json::array({group("g1", "Family", more), group("g2", "Cousins")}));
    EXPECT_EQ(routes->groups().unreadTotal(), 3);
    EXPECT_EQ(stack()->depth(), 0);
    state->setStrips(false, 0);
    settle();
    EXPECT_EQ(screenButton("groups")->text(), "New message in your family group");
    EXPECT_EQ(screenButton("groups")->property("badge").toInt(), 3);

    // Two groups: the tray item opens the list.
    tray.choose("groups");
    settle();
    auto* list = topAs<GroupsPage>();
    ASSERT_TRUE(list);
    auto cards = list->findChildren<QFrame*>("groupCard");
    ASSERT_EQ(cards.size(), 2);
    EXPECT_EQ(cards[0]->findChild<QLabel*>("groupName")->text(), "Family");
    EXPECT_EQ(cards[0]->findChild<QLabel*>("badge")->text(), "3");
    EXPECT_TRUE(cards[1]->findChild<QLabel*>("chevron"));
    QTest::mouseClick(cards[0], Qt::LeftButton);
    settle();
    auto* chat = topAs<GroupChatPage>();
    ASSERT_TRUE(chat);
    EXPECT_EQ(routes->groups().unreadTotal(), 0);
    // Names: siblings and parents by their full name, the child's own without one.
    EXPECT_EQ(bubbleTexts(chat, "bubbleName"), (std::vector<QString>{"Mom@family.example", "Bin", "Mom@family.example", "Dad"}));
    EXPECT_EQ(bubbleTexts(chat, "bubbleText")[1], "<i>yo</i>");
    const auto bubbles = chat->findChildren<QFrame*>("bubble");
    EXPECT_TRUE(bubbles[3]->property("mine").toBool());
    EXPECT_FALSE(bubbles[1]->property("mine").toBool());
    click(chat, "back");
    settle();
    // The list redraws without the badge.
    EXPECT_FALSE(topAs<GroupsPage>()->findChildren<QFrame*>("groupCard")[0]->findChild<QLabel*>("badge"));
    click(top(), "back");
    settle();

    // A sibling's message with the page closed opens that group's chat (two groups: by the hook).
    more.push_back(Json{{"id", 6}, {"from", "child"}, {"deviceId", "dev-bin"}, {"by", "Bin"}, {"text", "hello"}, {"at", "2026-12-16T07:08:00Z"}});
    groupsFile(Json::array({group("g1", "Family", more), group("g2", "Cousins")}));
    chat = topAs<GroupChatPage>();
    ASSERT_TRUE(chat);
    EXPECT_EQ(chat->groupId(), "g1");
    EXPECT_EQ(bubbleTexts(chat, "bubbleName").back(), "Bin");

    // The group goes away while its page is open: the bare title bar.
    groupsFile(Json::array({group("g2", "Cousins")}));
    EXPECT_EQ(chat->findChild<QLabel*>("title")->text(), "Family group");
    EXPECT_FALSE(chat->findChild<MessageInput*>()->isVisibleTo(chat));
}

TEST_F(Routes, MemberNamesInTheGroupListTooltipAreShownAsTyped)
{
    build();
    const std::string marked = "<span style='color:red;font-size:40pt'>Bin</span>";
    Json g = group("g1", "Family");
    g["members"] = Json::array({"Mom", marked, "A & B"});
    groupsFile(Json::array({g, group("g2", "Cousins")}));
    tray.choose("groups");
    settle();
    auto* list = topAs<GroupsPage>();
    ASSERT_TRUE(list);
    auto* members = list->findChildren<QFrame*>("groupCard")[0]->findChild<QLabel*>("groupMembers");
    ASSERT_TRUE(members);
    EXPECT_EQ(shownToolTip(members->toolTip()), QString::fromStdString("Mom, " + marked + ", A & B"));
    EXPECT_EQ(members->textFormat(), Qt::PlainText);
    // Ordinary text stays as it is.
    EXPECT_EQ(list->findChildren<QFrame*>("groupCard")[1]->findChild<QLabel*>("groupMembers")->toolTip(),
              "Mom, Dad, Na, Bin");
}

TEST_F(Routes, GroupCallStripShowsWhileTheGroupRingsWithItsButtonOnlyWhenCallsExist)
{
    build();
    groupsFile(Json::array({group("g1", "Family")}));
    std::optional<QString> ringing;
    routes->groups().calls = GroupCallView{[&](const QString& id) { return id == "g1" ? ringing : std::nullopt; },
                                           [] { return false; }, {}};
    routes->openGroups();
    auto* chat = topAs<GroupChatPage>();
    ASSERT_TRUE(chat);
    EXPECT_FALSE(chat->findChild<QFrame*>("callStrip"));
    ringing = "call-1";
    routes->groups().notify();
    settle();
    auto* strip = chat->findChild<QFrame*>("callStrip");
    ASSERT_TRUE(strip);
    EXPECT_TRUE(strip->findChild<QLabel*>() != nullptr);
    EXPECT_FALSE(strip->findChild<QPushButton*>("joinCall")->isVisibleTo(chat));
    EXPECT_FALSE(chat->findChild<QToolButton*>("videoCall"));

    // With group calls: the buttons, and joining the ringing call (voice: the ring says no video).
    std::vector<std::string> calls;
    routes->groups().calls->call = [&](const QString& id, const QString& name, bool video, std::optional<QString> callId) {
        calls.push_back(id.toStdString() + "|" + name.toStdString() + "|" + (video ? "video" : "voice") + "|" +
                        callId.value_or("new").toStdString());
    };
    routes->groups().notify();
    settle();
    strip = chat->findChild<QFrame*>("callStrip");
    ASSERT_TRUE(strip);
    EXPECT_EQ(chat->findChild<QToolButton*>("videoCall")->toolTip(), "Video call");
    strip->findChild<QPushButton*>("joinCall")->click();
    chat->findChild<QToolButton*>("voiceCall")->click();
    EXPECT_EQ(calls, (std::vector<std::string>{"g1|Family|voice|call-1", "g1|Family|voice|new"}));

    ringing.reset();
    routes->groups().notify();
    settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(chat->findChild<QFrame*>("callStrip"));
}

TEST_F(Routes, TrayMenuFollowsGroupsAndLanguageAndItsItemsAct)
{
    build();
    EXPECT_EQ(tray.keys(), (std::vector<std::string>{"open", "more", "chat", "files"}));
    EXPECT_EQ(tray.label("open"), "Open Wardlyn");
    EXPECT_EQ(tray.label("more"), "Ask for more time");
    EXPECT_EQ(tray.label("chat"), "Message your parents");
    EXPECT_EQ(tray.label("files"), "Files from parents");
    EXPECT_EQ(tray.toolTip, "Wardlyn: this computer is managed by your parents");
    EXPECT_EQ(tray.icon.size(), QSize(36, 36));

    groupsFile(Json::array({group("g1", "Family")}));
    EXPECT_EQ(tray.keys(), (std::vector<std::string>{"open", "more", "chat", "groups", "files"}));
    EXPECT_EQ(tray.label("groups"), "Family group");
    const int builds = tray.menuBuilds;
    groupsFile(Json::array({group("g1", "Renamed")}));
    EXPECT_EQ(tray.menuBuilds, builds);  // a new name alone does not rebuild the menu
    groupsFile(Json::array());
    EXPECT_EQ(tray.keys(), (std::vector<std::string>{"open", "more", "chat", "files"}));

    // The language of the status document reaches the menu.
    writeStatus(paired({{"lang", "vi"}}));
    state->refresh();
    advance(100);
    EXPECT_EQ(tray.label("open"), "Mở Wardlyn");
    EXPECT_EQ(tray.label("chat"), QString::fromStdString(tk("chat.title")));
    EXPECT_NE(tray.label("chat"), "Message your parents");
    writeStatus(paired({{"lang", "en"}}));
    state->refresh();
    advance(100);

    // Files from parents: the folder opens, the window stays hidden.
    window.visible = false;
    window.calls.clear();
    tray.choose("files");
    EXPECT_EQ(opened, (std::vector<QString>{dir.filePath("home/Downloads/Wardlyn")}));
    EXPECT_TRUE(QFileInfo(dir.filePath("home/Downloads/Wardlyn")).isDir() || !QFileInfo(dir.filePath("home/Downloads")).exists());
    EXPECT_FALSE(window.visible);

    // Ask for more time: shown, focused, the dialog opens.
    tray.choose("more");
    settle();
    EXPECT_TRUE(window.visible);
    EXPECT_TRUE(overlay("moreTimeDialog"));

    // A left click shows the window; "open" only that.
    window.visible = false;
    tray.click();
    EXPECT_TRUE(window.visible);
    window.visible = false;
    tray.choose("open");
    EXPECT_TRUE(window.visible);
    EXPECT_EQ(stack()->depth(), 0);
    tray.choose("chat");
    settle();
    EXPECT_TRUE(topAs<ChatPage>());
}

TEST_F(Routes, WithoutATrayHostTheAppRunsOn)
{
    tray.hasTray = false;
    build();
    chatFile(Json::array({pmsg(1, "hi")}));
    chatFile(Json::array({pmsg(1, "hi"), pmsg(2, "there")}));
    EXPECT_TRUE(topAs<ChatPage>());
}
