// Lock mode: the lock rule, the kiosk with its full-screen fallback, the hold loop and its
// heartbeat, the window guards, the way back to the normal window, and the lock screen.

#include "status_fixture.h"

#include "lock/lock_view.h"

#include <QPushButton>

using namespace wdn;
using namespace wdn::ui;
using namespace wdn::ui::testing;

namespace {

using LockTest = StatusFixture;

TEST_F(LockTest, LockRule)
{
    struct Case {
        const char* name;
        Json doc;
        bool lock;
    } cases[] = {
        {"locked", locked(), true},
        {"not locked", paired(), false},
        {"locked as text", locked({{"locked", "true"}}), false},
        {"locked as 1", locked({{"locked", 1}}), false},
        {"paused", locked({{"pausedUntil", "2027-01-15T18:00:00"}}), false},
        {"paused until an unreadable time", locked({{"pausedUntil", "soon"}}), false},
        {"pause key null", locked({{"pausedUntil", nullptr}}), true},
        {"unpaired", Json{{"state", "unpaired"}, {"locked", true}}, false},
    };
    for (const auto& c : cases) {
        state.reset();
        writeStatus(c.doc);
        auto& s = make();
        EXPECT_EQ(s.shouldLock(), c.lock) << c.name;
        EXPECT_EQ(s.lockMode(), c.lock) << c.name;
    }
}

TEST_F(LockTest, EnteringTakesTheWholeScreenThroughTheKiosk)
{
    writeStatus(paired());
    auto& s = make();
    StatusPage page(s);
    ASSERT_FALSE(s.lockMode());
    writeStatus(locked());
    watches.event(FolderEvent::Kind::Move, "status.json.1.tmp", "status.json");
    advance(300);
    ASSERT_TRUE(s.lockMode());
    EXPECT_EQ(page.current()->objectName(), "lockView");
    EXPECT_EQ(modes, std::vector<WindowMode>{WindowMode::Lock});
    EXPECT_TRUE(window.visible);
    EXPECT_FALSE(window.windowStyle.titleBar);
    EXPECT_FALSE(window.windowStyle.closable);
    EXPECT_FALSE(window.windowStyle.minimizable);
    EXPECT_FALSE(window.windowStyle.resizable);
    EXPECT_EQ(window.minSize, QSize(200, 200));
    EXPECT_TRUE(window.skipTaskbar);
    EXPECT_TRUE(window.onTop);
    EXPECT_FALSE(window.fullScreen);  // the kiosk answered true
    ASSERT_FALSE(kioskCalls.empty());
    EXPECT_TRUE(kioskCalls.front());
    EXPECT_NE(std::find(window.calls.begin(), window.calls.end(), "focus"), window.calls.end());
    auto beat = inbox("lockscreen.json");
    ASSERT_TRUE(beat);
    EXPECT_EQ(parseIso((*beat)["at"].get<std::string>())->toMSecsSinceEpoch(), time.nowMs());
}

TEST_F(LockTest, WithoutAKioskTheWindowGoesFullScreen)
{
    for (std::optional<bool> answer : {std::optional<bool>(false), std::optional<bool>()}) {
        state.reset();
        window = {};
        kioskAnswer = answer;
        writeStatus(locked());
        auto& s = make();
        ASSERT_TRUE(s.lockMode());
        EXPECT_TRUE(window.fullScreen);
        EXPECT_TRUE(window.onTop);
        // Unlocking takes it out of full screen again.
        writeStatus(paired());
        advance(5000);
        EXPECT_FALSE(s.lockMode());
        EXPECT_FALSE(window.fullScreen);
        EXPECT_FALSE(window.onTop);
    }
}

TEST_F(LockTest, HeartbeatAboutEveryFourSecondsNeverMoreOften)
{
    writeStatus(locked());
    auto& s = make();
    ASSERT_TRUE(s.lockMode());
    std::vector<int64_t> beats;
    auto look = [&] {
        if (auto b = inbox("lockscreen.json")) {
            const int64_t at = parseIso((*b)["at"].get<std::string>())->toMSecsSinceEpoch();
            if (beats.empty() || beats.back() != at) beats.push_back(at);
        }
    };
    const int64_t start = time.nowMs();
    look();
    for (int i = 0; i < 200; ++i) {
        advance(100);
        look();
    }
    ASSERT_GE(beats.size(), 5u);
    EXPECT_EQ(beats.front(), start);
    for (size_t i = 1; i < beats.size(); ++i) EXPECT_EQ(beats[i] - beats[i - 1], 4000) << i;
    // The hold steps keep asking for the kiosk every 2 s.
    EXPECT_GE(kioskCalls.size(), 10u);
}

TEST_F(LockTest, UnlockRestoresTheNormalWindow)
{
    for (bool visibleBefore : {false, true}) {
        state.reset();
        window = {};
        window.workArea = QRect(0, 0, 1280, 800);
        window.visible = visibleBefore;
        modes.clear();
        kioskCalls.clear();
        writeStatus(paired());
        auto& s = make();
        writeStatus(locked());
        advance(5000);
        ASSERT_TRUE(s.lockMode());
        ASSERT_TRUE(inInbox("lockscreen.json"));
        writeStatus(paired({{"usedMin", 120}, {"remainingMin", 15}}));
        advance(5000);
        EXPECT_FALSE(s.lockMode());
        EXPECT_FALSE(inInbox("lockscreen.json"));
        EXPECT_FALSE(kioskCalls.back());
        EXPECT_EQ(window.rect, QRect(420, 60, 440, 680));
        EXPECT_EQ(window.minSize, QSize(380, 520));
        EXPECT_EQ(window.windowStyle, platform::WindowStyle{});
        EXPECT_FALSE(window.skipTaskbar);
        EXPECT_FALSE(window.onTop);
        EXPECT_EQ(window.visible, visibleBefore);
        EXPECT_EQ(modes.back(), WindowMode::Normal);
        // Nothing holds the window any more.
        const size_t calls = kioskCalls.size();
        window.fire(platform::WindowEvent::Blur);
        advance(5000);
        EXPECT_EQ(kioskCalls.size(), calls);
        EXPECT_FALSE(inInbox("lockscreen.json"));
    }
}

TEST_F(LockTest, TheChildCannotLeaveTheLockScreen)
{
    writeStatus(locked());
    auto& s = make();
    ASSERT_TRUE(s.lockMode());
    advance(1000);
    window.calls.clear();
    // Minimised: back at once.
    window.minimized = true;
    window.fire(platform::WindowEvent::Minimize);
    EXPECT_FALSE(window.minimized);
    // Another app in front: focused again within 400 ms.
    window.fire(platform::WindowEvent::Blur);
    advance(350);
    EXPECT_EQ(std::count(window.calls.begin(), window.calls.end(), "focus"), 0);
    advance(100);
    EXPECT_EQ(std::count(window.calls.begin(), window.calls.end(), "focus"), 1);
    // Hidden some other way: shown by the next hold step.
    window.visible = false;
    advance(2000);
    EXPECT_TRUE(window.visible);
    // Closing is the frame's to refuse; it is told the mode.
    EXPECT_EQ(modes.back(), WindowMode::Lock);
}

// The display server says another program unmapped, covered or shrank the lock screen (the
// toolkit may still believe it shown): held again at once, not at the next hold step; a window
// that still holds the screen costs nothing, and a program fighting back is answered at most
// every 150 ms.
TEST_F(LockTest, ALockScreenAnotherProgramDisplacedIsHeldAgainAtOnce)
{
    writeStatus(locked());
    auto& s = make();
    ASSERT_TRUE(s.lockMode());
    const QRect screen(0, 0, 1280, 800);
    window.server = platform::ServerView{true, true, screen, screen};
    advance(1000, 10);  // midway between two hold steps
    auto shows = [&] { return std::count(window.calls.begin(), window.calls.end(), "show"); };
    auto displaced = [&](auto change) {
        change(*window.server);
        window.fire(platform::WindowEvent::Displaced);
    };

    const size_t kiosk = kioskCalls.size();
    displaced([](platform::ServerView&) {});
    advance(100, 10);
    EXPECT_EQ(kioskCalls.size(), kiosk) << "held though nothing was wrong";

    struct Case {
        const char* what;
        std::function<void(platform::ServerView&)> change;
        bool shown;  // brought back by showing (and raising) the window
    } cases[] = {
        {"unmapped", [](platform::ServerView& v) { v.viewable = false; }, true},
        {"covered", [](platform::ServerView& v) { v.onTop = false; }, true},
        {"resized", [](platform::ServerView& v) { v.frame = QRect(0, 0, 400, 300); }, false},
    };
    for (const auto& c : cases) {
        window.calls.clear();
        const size_t before = kioskCalls.size();
        displaced(c.change);
        advance(10, 10);
        EXPECT_EQ(shows(), c.shown ? 1 : 0) << c.what;
        EXPECT_EQ(kioskCalls.size(), before + 1) << c.what << ": the kiosk puts back the frame";
        EXPECT_TRUE(kioskCalls.back()) << c.what;
        // Back, as the server then says.
        displaced([&](platform::ServerView& v) { v = platform::ServerView{true, true, screen, screen}; });
        advance(200, 10);
    }

    // Fought back at once, over and over: the holds are spaced by 150 ms, then by twice as much
    // after each one that did not bring the screen back, until the server shows it held again.
    // (Just after a periodic hold step, so that none comes in between.)
    advance(320, 10);
    window.calls.clear();
    auto unmapped = [](platform::ServerView& v) { v.viewable = false; };
    displaced(unmapped);
    advance(10, 10);
    ASSERT_EQ(shows(), 1);
    displaced(unmapped);
    advance(100, 10);
    EXPECT_EQ(shows(), 1);
    advance(60, 10);
    EXPECT_EQ(shows(), 2);
    displaced(unmapped);
    advance(250, 10);
    EXPECT_EQ(shows(), 2);
    advance(60, 10);
    EXPECT_EQ(shows(), 3);
    displaced([](platform::ServerView&) {});  // held again, as the server says
    advance(200, 10);
    displaced(unmapped);
    advance(10, 10);
    EXPECT_EQ(shows(), 4);
    window.server = platform::ServerView{true, true, screen, screen};

    // Out of lock mode the window is left where it is.
    writeStatus(paired());
    advance(5000);
    ASSERT_FALSE(s.lockMode());
    window.calls.clear();
    const size_t after = kioskCalls.size();
    displaced([](platform::ServerView& v) { v.viewable = false; });
    advance(500, 10);
    EXPECT_EQ(shows(), 0);
    EXPECT_EQ(kioskCalls.size(), after);
}

TEST_F(LockTest, APauseEndsTheLockOnTheNextRead)
{
    writeStatus(locked());
    auto& s = make();
    ASSERT_TRUE(s.lockMode());
    writeStatus(locked({{"pausedUntil", "2027-01-15T18:00:00"}}));
    advance(5000);
    EXPECT_FALSE(s.lockMode());
    // Failed reads change nothing.
    writeStatus(locked());
    advance(5000);
    ASSERT_TRUE(s.lockMode());
    QFile::remove(folders.shared + "/status.json");
    advance(15'000);
    EXPECT_TRUE(s.lockMode());
    EXPECT_TRUE(s.status());
}

TEST_F(LockTest, LockScreenContent)
{
    struct Case {
        const char* name;
        Json doc;
        bool usedLine;
    } cases[] = {
        {"with usage", locked(), true},
        {"no usage minutes", [] { Json j = locked(); j.erase("usedMin"); return j; }(), false},
        {"no daily limit", locked({{"dailyLimitMin", nullptr}}), false},
    };
    for (const auto& c : cases) {
        LockViewInputs in;
        in.status = c.doc;
        int asked = 0, parents = 0;
        in.askMoreTime = [&] { ++asked; };
        in.parentArea = [&] { ++parents; };
        LockView view(in);
        EXPECT_EQ(view.findChild<QLabel*>("lockTitle")->text(), "This device is locked") << c.name;
        EXPECT_EQ(view.findChild<QLabel*>("lockSummary")->text(), "Time is up for today") << c.name;
        auto* used = view.findChild<QLabel*>("lockUsed");
        EXPECT_EQ(used != nullptr, c.usedLine) << c.name;
        if (used) {
            EXPECT_EQ(used->text(), "Used 2 h today");
        }
        EXPECT_TRUE(view.findChild<QLabel*>("lockHint")->text().startsWith("You can ask for more time"));
        EXPECT_EQ(view.findChild<QLabel*>("lockFooter")->text(), "This computer is managed by your parents");
        view.findChild<QPushButton*>("askMore")->click();
        view.findChild<QPushButton*>("forParents")->click();
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(parents, 1);
        // Features not there yet keep their buttons hidden.
        EXPECT_FALSE(view.findChild<QPushButton*>("chat"));
        EXPECT_FALSE(view.findChild<QPushButton*>("call"));
    }
    // With a chat and a callable parent: a badge with the unread count, and the call button.
    LockViewInputs in;
    in.status = locked({{"summary", "<i>Time</i> is up"}});
    in.openChat = [] {};
    in.chatLabel = "New message from your parents";
    in.unread = 3;
    in.openCall = [] {};
    in.callLabel = "Call your parents in the app";
    LockView view(in);
    auto* chat = view.findChild<QPushButton*>("chat");
    ASSERT_TRUE(chat);
    EXPECT_EQ(chat->text(), "New message from your parents");
    EXPECT_EQ(chat->property("badge").toInt(), 3);
    ASSERT_TRUE(view.findChild<QPushButton*>("call"));
    auto* summary = view.findChild<QLabel*>("lockSummary");
    EXPECT_EQ(summary->text(), "<i>Time</i> is up");
    EXPECT_EQ(summary->textFormat(), Qt::PlainText);
}

}  // namespace
