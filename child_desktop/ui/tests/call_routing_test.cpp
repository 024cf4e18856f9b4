// Which page the window shows when calls ring: over a session strip (which gives way and comes
// back), under no chat or group page, over the lock screen (which no other leftover page hides),
// and through a change of language. The whole status page with its strips, call routes, chat and
// group routes, in virtual time over fakes.
#include "call/call_page.h"
#include "call/call_routes.h"
#include "call/call_texts.h"
#include "chat/chat_page.h"
#include "chat/conversation.h"
#include "group_routes_fixture.h"
#include "groups/group_pages.h"
#include "lock/lock_view.h"
#include "remote/remote_control.h"
#include "remote/strips.h"
#include "texts/comm_texts.h"
#include "widgets/page_stack.h"

#include "wdn/platform/fake/input.h"
#include "wdn/ui/app_frame.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedLayout>
#include <QTest>
#include <QToolButton>

using namespace wdn;
using namespace wdn::ui;
using namespace wdn::ui::testing;

namespace {

class CallRouting : public GroupRoutesFixture {
public:
    void build(const Json& status = paired())
    {
        writeStatus(status);
        window.visible = false;
        AppLanguage::instance().set("en");
        make();
        remote = std::make_unique<RemoteControl>(
            folders.shared + "/remote.json", false,
            ui::test::bannerOnlyEnv(rtc, time, clipboard, dir.path(), dir.filePath("home/Downloads/Wardlyn")));
        strips = std::make_unique<SessionStrips>(*state, *remote,
                                                 SessionStrips::Deps{time, processes, [](const QString&, auto) {}, {}});
        // A file-browsing session's strip, switched by the test.
        strips->addStrip({[this] { return browsing; }, SessionStrips::kNarrowHeight, true,
                          [](QWidget* parent) -> QWidget* { return new QWidget(parent); }});

        CallPageEnv callEnv;
        callEnv.publicDir = folders.shared;
        callEnv.clock = &time;
        callEnv.timers = &time;
        callEnv.call.rtc = &rtc;
        callEnv.call.sockets = [this] {
            sockets.push_back(std::make_shared<ui::test::SocketState>());
            return std::make_unique<ui::test::FakeSocket>(sockets.back());
        };
        callEnv.call.micAccess = [](std::function<void(bool)> done) { done(true); };
        callEnv.call.debugPrint = [](const QString&) {};
        callEnv.sound.player = &player;
        callEnv.sound.soundFile = [](const QString& name) -> std::optional<QString> { return "/sounds/" + name; };
        calls = std::make_unique<CallRoutes>(*state, callEnv);
        calls->install();

        makeGroupRoutes();
        app = new ChildApp([this](QWidget* parent) -> QWidget* { return new StatusPage(*state, parent); }, &host);
        app->resize(440, 680);
        settle();
        writeGroups();
    }

    void TearDown() override
    {
        delete app;
        app = nullptr;
        settle();
        groupCalls.reset();
        routes.reset();
        calls.reset();
        strips.reset();
        if (remote) remote->dispose();
        remote.reset();
        settle();
        setCoreLanguage("en");
        AppLanguage::instance().set("en");
    }

    void setBrowsing(bool on)
    {
        browsing = on;
        strips->refresh();
        settle();
    }
    // A parent's ring in "call.json", as the agent writes it, and the check that follows.
    void ring(const std::string& sid)
    {
        writeFile(folders.shared + "/call.json",
                  json::dump(Json{{"sid", sid}, {"token", "t-" + sid}, {"url", "ws://127.0.0.1:9/v1/rc/ws"},
                                  {"by", "Mum"}, {"ice", Json::array()}, {"kind", "call"}, {"video", true},
                                  {"incoming", true}, {"at", formatUtcIso(time.now())}}));
        calls->checkIncomingCall();
        settle();
    }
    // The page stack of the home page now shown (a new language builds a new one).
    PageStack* stack() const { return app->homePage() ? app->homePage()->findChild<PageStack*>() : nullptr; }
    // What the window shows: the page on top of the stack, or the home screen's holder.
    QWidget* shown() const
    {
        auto* layout = stack() ? stack()->findChild<QStackedLayout*>() : nullptr;
        return layout ? layout->currentWidget() : nullptr;
    }
    template <typename T>
    T* shownAs() const
    {
        return qobject_cast<T*>(shown());
    }
    bool homeShown() const { return shown() && shown()->objectName() == "homeScreen"; }
    // The ring's page shows alone, in place of the page left open before it; declining it
    // leaves the home screen.
    void declineRingInPlaceOf(const QPointer<CallPage>& before)
    {
        auto* incoming = shownAs<CallPage>();
        ASSERT_TRUE(incoming);
        ASSERT_EQ(incoming->phase(), "incoming");
        EXPECT_FALSE(before);
        EXPECT_EQ(stack()->depth(), 1);
        incoming->findChild<QPushButton*>("decline")->click();
        settle();
        ASSERT_TRUE(homeShown());
    }
    void lock()
    {
        writeStatus(locked());
        state->refresh();
        settle();
        ASSERT_TRUE(state->lockMode());
    }

    platform::fake::FakeClipboard clipboard;
    std::vector<std::shared_ptr<ui::test::SocketState>> sockets;
    std::unique_ptr<RemoteControl> remote;
    std::unique_ptr<SessionStrips> strips;
    std::unique_ptr<CallRoutes> calls;
    ChildApp* app = nullptr;
    bool browsing = false;
};

const QSize kStrip(SessionStrips::kNarrowWidth, SessionStrips::kNarrowHeight);

}  // namespace

// A parent's call while a file-browsing strip holds the window: the window leaves the strip for
// the ring, the child answers or declines on it, and the strip comes back after it while its
// session runs; the next ring is shown too.
TEST_F(CallRouting, ARingDuringASessionStripIsShownAndTheStripComesBack)
{
    build();
    setBrowsing(true);
    ASSERT_TRUE(state->stripMode());
    ASSERT_EQ(window.rect.size(), kStrip);

    ring("s1");
    ASSERT_TRUE(shownAs<CallPage>());
    EXPECT_EQ(shownAs<CallPage>()->phase(), "incoming");
    EXPECT_FALSE(state->stripMode());
    EXPECT_EQ(window.rect.size(), kNormalSize);
    EXPECT_TRUE(window.visible);
    EXPECT_TRUE(window.onTop);
    // The session changing meanwhile leaves the window to the ring.
    setBrowsing(true);
    EXPECT_EQ(window.rect.size(), kNormalSize);

    shownAs<CallPage>()->findChild<QPushButton*>("decline")->click();
    settle();
    EXPECT_FALSE(calls->callOpen());
    EXPECT_TRUE(state->stripMode());
    EXPECT_EQ(window.rect.size(), kStrip);
    EXPECT_TRUE(window.onTop);

    // The next ring takes the window again; after it, the session's end hides the window as
    // it was before the strip.
    ring("s2");
    ASSERT_TRUE(shownAs<CallPage>());
    shownAs<CallPage>()->closePage();
    settle();
    EXPECT_EQ(window.rect.size(), kStrip);
    setBrowsing(false);
    EXPECT_FALSE(state->stripMode());
    EXPECT_EQ(window.rect.size(), kNormalSize);
    EXPECT_FALSE(window.visible);
}

TEST_F(CallRouting, AGroupRingDuringASessionStripIsShownAndAnsweredThenTheStripComesBack)
{
    build();
    setBrowsing(true);
    writeGroupRing(groupRing("c1", false));
    auto* incoming = shownAs<GroupIncomingPage>();
    ASSERT_TRUE(incoming);
    EXPECT_EQ(window.rect.size(), kNormalSize);
    // Answering replaces the ring by the call page: the window stays with the call.
    incoming->answer(false);
    settle();
    auto* call = shownAs<GroupCallPage>();
    ASSERT_TRUE(call);
    EXPECT_EQ(window.rect.size(), kNormalSize);
    EXPECT_FALSE(state->stripMode());
    call->leave();
    settle();
    EXPECT_TRUE(state->stripMode());
    EXPECT_EQ(window.rect.size(), kStrip);
}

// A parent's or the group's message while a call rings or runs waits as unread; the call page
// stays in front with its buttons.
TEST_F(CallRouting, NoMessagePageCoversARingingOrRunningCall)
{
    build();
    ring("s1");
    auto* page = shownAs<CallPage>();
    ASSERT_TRUE(page);
    routes->onChat(ChatMsg{});
    routes->onGroupMessage(routes->groups().groups().front(), GroupMsg{});
    routes->onTrayEvent({platform::TrayEvent::Kind::MenuItem, "chat"});
    settle();
    EXPECT_EQ(shown(), page);
    EXPECT_EQ(stack()->depth(), 1);

    // Answered and connecting: still in front.
    page->findChild<QPushButton*>("answerAudio")->click();
    settle();
    EXPECT_EQ(page->phase(), "call");
    routes->onChat(ChatMsg{});
    settle();
    EXPECT_EQ(shown(), page);

    // Once the call is over, a message opens its page again.
    page->closePage();
    settle();
    routes->onChat(ChatMsg{});
    settle();
    EXPECT_EQ(stack()->depth(), 1);
    EXPECT_NE(shown(), nullptr);
    EXPECT_FALSE(homeShown());
}

// The incoming page closes because another call rang in place of its own: that ring is shown.
// A declined ring still in the file is not shown again.
TEST_F(CallRouting, ARingThatReplacesTheShownOneGetsItsPage)
{
    build();
    writeGroupRing(groupRing("c1", false));
    ASSERT_TRUE(shownAs<GroupIncomingPage>());
    writeGroupRing(groupRing("c2", false));
    auto* second = shownAs<GroupIncomingPage>();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->callId(), "c2");
    EXPECT_TRUE(groupCalls->ringOpen());

    second->decline();
    settle();
    EXPECT_FALSE(groupCalls->ringOpen());
    EXPECT_TRUE(homeShown());
    EXPECT_EQ(stack()->depth(), 0);
}

// The first key only silences a ring: Space reaches no button of a ringing page (it used to
// decline the group call).
TEST_F(CallRouting, NoButtonOfARingingPageTakesTheSilencingKey)
{
    build();
    host.show();
    writeGroupRing(groupRing("c1", false));
    auto* incoming = shownAs<GroupIncomingPage>();
    ASSERT_TRUE(incoming);
    for (auto* b : incoming->findChildren<QAbstractButton*>()) EXPECT_EQ(b->focusPolicy(), Qt::NoFocus) << b->objectName().toStdString();
    host.activateWindow();
    QApplication::setActiveWindow(&host);
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &host, Qt::Key_Space);
    settle();
    EXPECT_FALSE(incoming->ringSound().playing());
    EXPECT_FALSE(incoming->isDone());
    EXPECT_FALSE(groupRequest().has_value());
    incoming->decline();
    settle();

    ring("s1");
    auto* page = shownAs<CallPage>();
    ASSERT_TRUE(page);
    for (auto* b : page->findChildren<QAbstractButton*>()) EXPECT_EQ(b->focusPolicy(), Qt::NoFocus) << b->objectName().toStdString();
    host.hide();
}

// While locked the lock screen shows: a leftover page (a group call that nobody answered) stays
// under it; a chat or call page opened over it goes back to it when closed.
TEST_F(CallRouting, OnlyChatAndCallPagesStandOverTheLockScreen)
{
    build();
    groupCalls->openCall("g1", "Family", false, std::nullopt);
    settle();
    auto* leftover = shownAs<GroupCallPage>();
    ASSERT_TRUE(leftover);
    advance(21'000, 1000);  // the ticket never comes: the call fails
    ASSERT_FALSE(leftover->call().active());

    lock();
    EXPECT_TRUE(homeShown());
    EXPECT_TRUE(qobject_cast<LockView*>(app->findChild<StatusPage*>()->current()));

    routes->openChat();
    settle();
    ASSERT_NE(shown(), nullptr);
    EXPECT_FALSE(homeShown());
    // A group opened from a message page stands over it too.
    QWidget* chat = shown();
    pushGroupChat(chat, routes->groups(), "g1");
    settle();
    ASSERT_TRUE(shownAs<GroupChatPage>());
    closePage(shown());
    settle();
    EXPECT_EQ(shown(), chat);
    closePage(shown());
    settle();
    EXPECT_TRUE(homeShown());

    ring("s1");
    auto* page = shownAs<CallPage>();
    ASSERT_TRUE(page);
    page->closePage();
    settle();
    EXPECT_TRUE(homeShown());

    // Unlocked, the leftover page is there again until the child closes it.
    writeStatus(paired());
    state->refresh();
    settle();
    EXPECT_EQ(shown(), leftover);
}

// The parents change the language during a live group call with a ring on top: both pages stay,
// the call goes on, the ring page says its texts in the new language.
TEST_F(CallRouting, ALanguageChangeKeepsOpenPagesAndCalls)
{
    build();
    groupCalls->openCall("g1", "Family", false, std::nullopt);
    settle();
    QPointer<GroupCallPage> call = shownAs<GroupCallPage>();
    ASSERT_TRUE(call);
    ring("s1");
    QPointer<CallPage> ringing = shownAs<CallPage>();
    ASSERT_TRUE(ringing);

    writeStatus(paired({{"lang", "vi"}}));
    state->refresh();
    settle();
    ASSERT_EQ(coreLanguage(), "vi");
    ASSERT_TRUE(call);
    ASSERT_TRUE(ringing);
    EXPECT_TRUE(call->call().active());
    EXPECT_EQ(ringing->phase(), "incoming");
    EXPECT_EQ(shown(), ringing.data());
    EXPECT_EQ(stack()->depth(), 2);
    auto* status = ringing->findChild<QLabel*>("status");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->text(), callText("incomingVideo", "Mum"));
    EXPECT_TRUE(groupCalls->callPage() == call.data());
    ringing->closePage();
    settle();
    EXPECT_EQ(shown(), call.data());
}

// The child opened the page to call a parent, then the lock came: the page waits under the lock
// screen, out of the child's reach. A parent's ring, held while the page was in sight, shows at
// the next check, and the waiting page is closed for it; so does the lock screen's own call
// button. After the unlock the closed page does not come back.
TEST_F(CallRouting, APageWaitingUnderTheLockGivesWayToARingAndToTheCallButton)
{
    writeFile(folders.shared + "/dial.json",
              json::dump(Json{{"parents", Json::array({Json{{"uid", "p1"}, {"name", "Mum"}}})}}));
    build();
    calls->openCall();
    settle();
    QPointer<CallPage> pick = shownAs<CallPage>();
    ASSERT_TRUE(pick);
    ASSERT_EQ(pick->phase(), "pick");
    // In sight, the page the child is using holds a ring until it closes.
    ring("s1");
    EXPECT_EQ(shown(), pick.data());

    lock();
    // The refresh that locked looked for the ring again.
    ASSERT_NO_FATAL_FAILURE(declineRingInPlaceOf(pick));

    // A second page left open before a lock: the lock screen's call button opens a page over it.
    writeStatus(paired());
    state->refresh();
    settle();
    EXPECT_TRUE(homeShown()) << "a closed page came back";
    calls->openCall();
    settle();
    pick = shownAs<CallPage>();
    ASSERT_TRUE(pick);
    lock();
    EXPECT_TRUE(homeShown());
    auto* lockView = qobject_cast<LockView*>(app->findChild<StatusPage*>()->current());
    ASSERT_TRUE(lockView);
    click(lockView, "call");
    auto* fresh = shownAs<CallPage>();
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->phase(), "pick");
    EXPECT_FALSE(pick);
    EXPECT_EQ(stack()->depth(), 1);
    // And it rings over the lock screen when the child dials.
    fresh->findChild<QPushButton*>("audio:p1")->click();
    settle();
    EXPECT_EQ(shown(), fresh);
    EXPECT_EQ(fresh->phase(), "ringing");
}

// A dial that ended without a call (declined, failed, nobody answered) leaves its message on the
// page with "Call again" and "Back"; a parent who rings back meanwhile is shown at once.
TEST_F(CallRouting, APageShowingAnEndedDialGivesWayToARing)
{
    writeFile(folders.shared + "/dial.json",
              json::dump(Json{{"parents", Json::array({Json{{"uid", "p1"}, {"name", "Mum"}}})}}));
    build();
    struct Case {
        const char* name;
        std::function<void()> end;
    };
    const auto dialState = [this](const char* s) {
        writeFile(folders.shared + "/dial.json",
                  json::dump(Json{{"parents", Json::array({Json{{"uid", "p1"}, {"name", "Mum"}}})},
                                  {"state", s}, {"at", formatUtcIso(time.now())}}));
        advance(CallPage::kPollMs, CallPage::kPollMs);
    };
    const std::vector<Case> cases{{"declined", [&] { dialState("declined"); }},
                                  {"failed", [&] { dialState("failed"); }},
                                  {"no answer", [&] { advance(CallPage::kNoAnswerMs, 1'000); }}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        calls->openCall();
        settle();
        QPointer<CallPage> dial = shownAs<CallPage>();
        ASSERT_TRUE(dial);
        dial->findChild<QPushButton*>("audio:p1")->click();
        settle();
        c.end();
        ASSERT_TRUE(dial);
        ASSERT_EQ(dial->phase(), "message");

        ring("back" + std::to_string(++n));
        ASSERT_NO_FATAL_FAILURE(declineRingInPlaceOf(dial));
        writeFile(folders.shared + "/dial.json",
                  json::dump(Json{{"parents", Json::array({Json{{"uid", "p1"}, {"name", "Mum"}}})}}));
    }
}

// A group call that failed stays on its final words until the child closes it; a ring of the
// group meanwhile is shown, and answering it opens the new call in place of the old page.
TEST_F(CallRouting, AnEndedGroupCallGivesWayToTheAnsweredRing)
{
    build();
    groupCalls->openCall("g1", "Family", false, std::nullopt);
    settle();
    QPointer<GroupCallPage> old = shownAs<GroupCallPage>();
    ASSERT_TRUE(old);
    advance(21'000, 1000);  // the ticket never comes: the call fails
    ASSERT_FALSE(old->call().active());

    writeGroupRing(groupRing("c2", false));
    auto* incoming = shownAs<GroupIncomingPage>();
    ASSERT_TRUE(incoming);
    incoming->answer(false);
    settle();
    auto* joined = shownAs<GroupCallPage>();
    ASSERT_TRUE(joined);
    EXPECT_NE(joined, old.data());
    EXPECT_FALSE(old);
    EXPECT_EQ(groupCalls->callPage(), joined);
    const auto request = groupRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->value("op", ""), "join");
    EXPECT_EQ(request->value("callId", ""), "c2");
}

namespace {

// The fixed pieces (placeholders cut out) of every English text of the communication pages
// that reads otherwise in Vietnamese.
std::vector<QString> englishPieces()
{
    std::vector<QString> out;
    auto add = [&out](const QString& en, const QString& vi) {
        if (en == vi) return;
        static const QRegularExpression placeholder(QStringLiteral("\\{[a-z]+\\}"));
        for (const QString& piece : en.split(placeholder))
            if (piece.trimmed().size() >= 6) out.push_back(piece.trimmed());
    };
    for (const auto* table : {&talkTexts(), &groupTexts()})
        for (const auto& [key, text] : table->at("en"))
            add(QString::fromStdString(text), QString::fromStdString(table->at("vi").count(key) ? table->at("vi").at(key) : ""));
    for (std::string_view key : callTextKeys()) add(callTextIn("en", key), callTextIn("vi", key));
    return out;
}

// Every text a page shows or tells: labels, buttons, tips, accessible names and input hints.
QStringList textsOf(QWidget* page)
{
    QStringList out;
    for (QWidget* w : page->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(page)) continue;
        if (auto* l = qobject_cast<QLabel*>(w)) out << l->text();
        if (auto* b = qobject_cast<QAbstractButton*>(w)) out << b->text();
        if (auto* e = qobject_cast<QPlainTextEdit*>(w)) out << e->placeholderText();
        out << w->toolTip() << w->accessibleName();
    }
    return out;
}

}  // namespace

// The parents switch the language while pages of every kind are open: each says all it shows
// in the new language at once, what it shows kept (a message, a notice, the typed text).
TEST_F(CallRouting, EveryOpenPageFollowsANewLanguage)
{
    writeFile(folders.shared + "/dial.json",
              json::dump(Json{{"parents", Json::array({Json{{"uid", "p1"}, {"name", "Mum"}}})}}));
    build();
    writeFile(folders.shared + "/chat.json",
              json::dump(Json{{"messages", Json::array({Json{{"id", 1}, {"from", "parent"}, {"text", "hi"},
                                                              {"at", "2026-12-16T07:05:00Z"}}})},
                              {"updatedAt", "c1"}}));
    routes->chat().read();
    routes->chat().send(QStringLiteral("on my way"));
    settle();
    std::vector<QPointer<QWidget>> pages;
    auto push = [&](const std::function<QWidget*(QWidget*)>& make) {
        QWidget* page = state->pushPage(make);
        ASSERT_TRUE(page);
        pages.emplace_back(page);
        settle();
    };
    push([&](QWidget* parent) { return new ChatPage(routes->chat(), parent); });
    qobject_cast<ChatPage*>(pages.back().data())->view()->input()->setPlainText(QStringLiteral("typed"));
    push([&](QWidget* parent) { return new GroupsPage(routes->groups(), parent); });
    push([&](QWidget* parent) { return new GroupChatPage(routes->groups(), "g1", parent); });
    // A group call that failed, and one running with a notice.
    groupCalls->openCall("g1", "Family", false, std::nullopt);
    settle();
    pages.emplace_back(shownAs<GroupCallPage>());
    advance(21'000, 1000);
    ASSERT_FALSE(groupCalls->callPage()->call().active());
    // The call page after a declined dial, and one ringing.
    calls->openCall();
    settle();
    auto* dial = shownAs<CallPage>();
    ASSERT_TRUE(dial);
    pages.emplace_back(dial);
    dial->findChild<QPushButton*>("audio:p1")->click();
    settle();
    writeFile(folders.shared + "/dial.json",
              json::dump(Json{{"parents", Json::array({Json{{"uid", "p1"}, {"name", "Mum"}}})}, {"state", "declined"},
                              {"at", formatUtcIso(time.now())}}));
    advance(CallPage::kPollMs, CallPage::kPollMs);
    ASSERT_EQ(dial->phase(), "message");
    writeGroupRing(groupRing("c9", false));
    pages.emplace_back(shownAs<GroupIncomingPage>());
    for (const auto& p : pages) ASSERT_TRUE(p);

    writeStatus(paired({{"lang", "vi"}}));
    state->refresh();
    settle();
    ASSERT_EQ(coreLanguage(), "vi");
    const auto english = englishPieces();
    ASSERT_GT(english.size(), 50u);
    for (const auto& p : pages) {
        ASSERT_TRUE(p) << "a page closed with the change";
        SCOPED_TRACE(p->metaObject()->className());
        for (const QString& text : textsOf(p))
            for (const QString& piece : english)
                EXPECT_FALSE(text.contains(piece)) << "'" << text.toStdString() << "' still says '" << piece.toStdString() << "'";
    }
    // What the pages show stays.
    EXPECT_EQ(qobject_cast<ChatPage*>(pages[0].data())->view()->input()->toPlainText(), "typed");
    EXPECT_EQ(dial->message(), callTextIn("vi", "declined", "Mum"));
    EXPECT_EQ(dial->findChild<QLabel*>("message")->text(), callTextIn("vi", "declined", "Mum"));
}
