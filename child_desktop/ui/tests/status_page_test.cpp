// The status page's refresh loop: reads of the status document, reports, notices and the
// choice of screen, in virtual time.

#include "status_fixture.h"

#include "lock/lock_view.h"
#include "pair/pair_view.h"
#include "status/status_view.h"

#include "wdn/platform/file_opener.h"
#include "wdn/ui/app_frame.h"

#include <sys/stat.h>

#include <functional>

using namespace wdn;
using namespace wdn::ui;
using namespace wdn::ui::testing;

namespace {

using StatusPageTest = StatusFixture;

TEST_F(StatusPageTest, NoDocumentMeansWaitingAndNothingToClear)
{
    auto& s = make();
    StatusPage page(s);
    EXPECT_FALSE(s.status());
    EXPECT_EQ(s.screen(), Screen::Status);
    ASSERT_TRUE(page.findChild<QLabel*>("waiting"));
    advance(30'000);
    EXPECT_GE(s.failedReads(), 6);
    EXPECT_FALSE(s.status());
    EXPECT_FALSE(window.visible);
}

TEST_F(StatusPageTest, UnreadableDocumentKeepsTheLastOneUntilTheFourthFailure)
{
    writeStatus(paired());
    auto& s = make();
    ASSERT_TRUE(s.status());
    writeStatusText("{\"locked\": tr");  // half written
    for (int failure = 1; failure <= 3; ++failure) {
        advance(5000);
        EXPECT_EQ(s.failedReads(), failure);
        EXPECT_TRUE(s.status()) << "failure " << failure;
    }
    advance(5000);
    EXPECT_FALSE(s.status());
    // The same text as before is applied again: nothing is remembered of it.
    writeStatus(paired());
    advance(5000);
    ASSERT_TRUE(s.status());
    EXPECT_EQ(s.failedReads(), 0);
    EXPECT_EQ((*s.status())["summary"], "45 min left today");
}

TEST_F(StatusPageTest, NestedDocumentIsAFailedReadNotACrash)
{
    writeStatus(paired());
    auto& s = make();
    ASSERT_TRUE(s.status());
    writeStatusText("{\"summary\":" + std::string(200'000, '[') + std::string(200'000, ']') + "}");
    advance(5000);
    EXPECT_EQ(s.failedReads(), 1);
    EXPECT_EQ((*s.status())["summary"], "45 min left today");
}

TEST_F(StatusPageTest, WhatTheChildPutsInPlaceOfTheDocumentsNeverBlocksThePage)
{
    const QString statusPath = folders.shared + "/status.json";
    const QString noticesPath = folders.shared + "/notices.json";
    const QString elsewhere = dir.filePath("elsewhere.json");
    writeFile(elsewhere, json::dump(locked()));
    struct Case {
        const char* name;
        std::function<void(const QString& path)> put;
    } cases[] = {
        {"FIFO", [](const QString& p) { ASSERT_EQ(::mkfifo(QFile::encodeName(p).constData(), 0644), 0); }},
        {"1 GiB file", [](const QString& p) {
             QFile f(p);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             ASSERT_TRUE(f.resize(qint64(1) << 30));  // sparse: costs no disk
         }},
        {"link to a readable document", [&](const QString& p) { ASSERT_TRUE(QFile::link(elsewhere, p)); }},
        {"folder", [](const QString& p) { ASSERT_TRUE(QDir().mkdir(p)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        state.reset();
        writeStatus(paired());
        auto& s = make();
        ASSERT_TRUE(s.status());
        for (const QString& path : {statusPath, noticesPath}) {
            QFile::remove(path);
            c.put(path);
        }
        const int before = s.refreshCount();
        advance(25'000);
        // Every refresh ran to its end: the document counts as unreadable and nothing else.
        EXPECT_EQ(s.refreshCount(), before + 5);
        EXPECT_FALSE(s.refreshing());
        EXPECT_FALSE(s.status());
        EXPECT_FALSE(s.lockMode());
        for (const QString& path : {statusPath, noticesPath})
            if (!QFile::remove(path)) QDir().rmdir(path);
    }
}

TEST_F(StatusPageTest, TimerAndChangeEventsDriveTheRefreshes)
{
    writeStatus(paired());
    auto& s = make();
    EXPECT_EQ(s.refreshCount(), 1);
    advance(4900);
    EXPECT_EQ(s.refreshCount(), 1);
    advance(100);
    EXPECT_EQ(s.refreshCount(), 2);

    // A burst of events for status.json ends in one refresh, 300 ms after the last one.
    for (int i = 0; i < 5; ++i) {
        watches.event(FolderEvent::Kind::Modify, "status.json");
        advance(100);
    }
    EXPECT_EQ(s.refreshCount(), 2);
    advance(200);
    EXPECT_EQ(s.refreshCount(), 3);

    // The agent's rename of its temporary file onto the name counts; the temporary file alone does not.
    watches.event(FolderEvent::Kind::Create, "status.json.4.tmp");
    advance(400);
    EXPECT_EQ(s.refreshCount(), 3);
    watches.event(FolderEvent::Kind::Move, "status.json.4.tmp", "status.json");
    advance(300);
    EXPECT_EQ(s.refreshCount(), 4);
}

TEST_F(StatusPageTest, RefreshAskedForDuringOneRunsOnceMoreRightAfter)
{
    writeStatus(paired());
    auto& s = make();
    probes.hold = true;
    advance(5000);  // the timer's refresh now waits on the probe
    ASSERT_TRUE(s.refreshing());
    const int started = probes.foregroundCalls;
    writeStatus(locked());
    watches.event(FolderEvent::Kind::Move, "status.json.9.tmp", "status.json");
    advance(300);
    watches.event(FolderEvent::Kind::Modify, "status.json");
    advance(300);
    EXPECT_EQ(probes.foregroundCalls, started);
    probes.hold = false;
    probes.release();
    settle();
    // Exactly one more run, which sees the lock without waiting for the next tick.
    advance(100);
    EXPECT_EQ(probes.foregroundCalls, started + 1);
    EXPECT_TRUE(s.lockMode());
    EXPECT_FALSE(s.refreshing());
}

TEST_F(StatusPageTest, ReportsFollowTheirCadence)
{
    writeStatus(paired());
    probes.front = "/Applications/Safari.app/";
    probes.apps = {"/Applications/Safari.app/", "/Applications/Notes.app/"};
    probes.automationState = false;
    probes.grants = {false, true};
    auto& s = make();

    auto fg = inbox("foreground.json");
    ASSERT_TRUE(fg);
    EXPECT_EQ((*fg)["exe"], "/Applications/Safari.app/");
    auto perm = inbox("mac_perm.json");
    ASSERT_TRUE(perm);
    EXPECT_EQ(json::dump(*perm).substr(0, 36), R"({"screen":true,"ax":false,"auto":fal)");
    EXPECT_TRUE(parseIso((*perm)["at"].get<std::string>()));
    auto open = inbox("open_apps.json");
    ASSERT_TRUE(open);
    EXPECT_EQ((*open)["apps"].size(), 2u);

    // Which refreshes write what while nothing changes; refresh r runs at 5 * (r - 1) s.
    struct Row {
        int refresh;
        bool foreground, permissions, openApps;
    } rows[] = {
        {2, false, false, false},  {3, false, false, false}, {4, false, false, false},  // 15 s: checked, fresh
        {5, true, false, false},                                                       // 20 s old
        {6, false, false, false},  {7, false, false, false}, {8, false, false, false},
        {9, true, false, false},                                                       // 40 s
        {10, false, false, true},                                                      // open apps 45 s old
        {11, false, false, false}, {12, false, false, false},
        {13, true, true, false},                                                       // refresh 12 of the count
    };
    for (const auto& row : rows) {
        for (const char* f : {"foreground.json", "mac_perm.json", "open_apps.json"}) QFile::remove(folders.inbox + "/" + f);
        advance(5000);
        ASSERT_EQ(s.refreshCount(), row.refresh);
        EXPECT_EQ(inInbox("foreground.json"), row.foreground) << row.refresh;
        EXPECT_EQ(inInbox("mac_perm.json"), row.permissions) << row.refresh;
        EXPECT_EQ(inInbox("open_apps.json"), row.openApps) << row.refresh;
    }
    // A change is reported at once: the foreground on the next refresh, open apps on the next third one.
    probes.front = "/Applications/Notes.app/";
    probes.apps = {"/Applications/Notes.app/"};
    advance(5000);
    EXPECT_EQ((*inbox("foreground.json"))["exe"], "/Applications/Notes.app/");
    while (s.refreshCount() % 3 != 1) advance(5000);
    EXPECT_EQ((*inbox("open_apps.json"))["apps"], Json::array({"/Applications/Notes.app/"}));
    // No frontmost app: no report.
    probes.front.reset();
    QFile::remove(folders.inbox + "/foreground.json");
    advance(30'000);
    EXPECT_FALSE(inInbox("foreground.json"));
}

TEST_F(StatusPageTest, WindowShownWhenUnpairedOrScreenshotsStart)
{
    struct Case {
        const char* name;
        std::vector<Json> docs;
        bool shown;
    } cases[] = {
        {"unpaired while hidden", {paired(), Json{{"state", "unpaired"}, {"lang", "en"}}}, true},
        {"unpaired from the start", {Json{{"state", "unpaired"}, {"lang", "en"}}}, true},
        {"screenshots switched on", {paired({{"screenshots", false}}), paired({{"screenshots", true}})}, true},
        {"screenshots on from the first read", {paired({{"screenshots", true}})}, false},
        {"nothing new", {paired(), paired({{"usedMin", 80}})}, false},
    };
    for (const auto& c : cases) {
        state.reset();
        window.visible = false;
        window.calls.clear();
        writeStatus(c.docs[0]);
        auto& s = make();
        for (size_t i = 1; i < c.docs.size(); ++i) {
            writeStatus(c.docs[i]);
            advance(5000);
        }
        EXPECT_EQ(window.visible, c.shown) << c.name;
        EXPECT_EQ(std::count(window.calls.begin(), window.calls.end(), "show"), c.shown ? 1 : 0) << c.name;
        if (c.docs.back().contains("state")) {
            EXPECT_EQ(s.screen(), Screen::Pair) << c.name;
        }
    }
}

TEST_F(StatusPageTest, ScreenChoice)
{
    struct Case {
        const char* name;
        std::optional<Json> doc;
        Screen screen;
        const char* view;
    } cases[] = {
        {"no document", std::nullopt, Screen::Status, "statusView"},
        {"paired", paired(), Screen::Status, "statusView"},
        {"unpaired", Json{{"state", "unpaired"}}, Screen::Pair, "pairView"},
        {"locked", locked(), Screen::Lock, "lockView"},
        {"locked while unpaired", Json{{"state", "unpaired"}, {"locked", true}}, Screen::Pair, "pairView"},
        {"locked but paused", locked({{"pausedUntil", "2027-01-15T18:00:00"}}), Screen::Status, "statusView"},
    };
    for (const auto& c : cases) {
        state.reset();
        QFile::remove(folders.shared + "/status.json");
        if (c.doc) writeStatus(*c.doc);
        auto& s = make();
        StatusPage page(s);
        EXPECT_EQ(s.screen(), c.screen) << c.name;
        ASSERT_TRUE(page.current()) << c.name;
        EXPECT_EQ(page.current()->objectName(), c.view) << c.name;
    }
}

TEST_F(StatusPageTest, PairingScreenKeepsWhatIsTypedAcrossRebuilds)
{
    writeStatus(Json{{"state", "unpaired"}, {"lang", "en"}});
    auto& s = make();
    StatusPage page(s);
    auto* field = page.findChild<QLineEdit*>("pairCode");
    ASSERT_TRUE(field);
    field->setText("1234");
    writeStatus(Json{{"state", "unpaired"}, {"lang", "en"}, {"x", 1}});
    advance(5000);
    ASSERT_EQ(page.findChild<QLineEdit*>("pairCode"), field);
    EXPECT_EQ(field->text(), "1234");
    writeStatus(paired());
    advance(5000);
    EXPECT_EQ(page.current()->objectName(), "statusView");
}

TEST_F(StatusPageTest, LanguageFollowsTheDocument)
{
    writeStatus(paired({{"lang", "de"}}));
    QSignalSpy spy(&AppLanguage::instance(), &AppLanguage::changed);
    make();
    EXPECT_EQ(coreLanguage(), "de");
    EXPECT_EQ(AppLanguage::instance().value(), "de");
    ASSERT_EQ(spy.count(), 1);
    advance(5000);
    EXPECT_EQ(spy.count(), 1);
    writeStatus(paired({{"lang", "en"}}));
    advance(5000);
    EXPECT_EQ(AppLanguage::instance().value(), "en");
}

TEST_F(StatusPageTest, NoticesShownOnceWhileFresh)
{
    writeStatus(paired());
    const QDateTime now = time.now();
    auto notice = [&](int id, int secondsAgo, const char* text) {
        return Json{{"id", id}, {"text", text}, {"at", formatUtcIso(now.addSecs(-secondsAgo))}};
    };
    writeFile(folders.shared + "/notices.json",
              json::dump(Json::array({notice(1, 30, "Dinner at 7"), notice(2, 30, "<b>Bring</b> a coat"),
                                      notice(3, 180, "old news")})));
    auto& s = make();
    (void)s;
    EXPECT_TRUE(window.visible);
    EXPECT_TRUE(window.onTop);
    EXPECT_EQ(snack(), "Dinner at 7");
    advance(12'000);
    EXPECT_EQ(snack(), "<b>Bring</b> a coat");  // as typed, never markup
    EXPECT_EQ(host.findChild<QLabel*>("snackBar")->textFormat(), Qt::PlainText);
    EXPECT_FALSE(window.onTop);
    advance(12'000);
    EXPECT_EQ(snack(), "");  // the 3-minute-old notice never shows, the others only once

    // A notice arriving during lock mode is dropped and never shown afterwards.
    writeStatus(locked());
    writeFile(folders.shared + "/notices.json", json::dump(Json::array({notice(4, 0, "during the lock")})));
    advance(5000);
    EXPECT_TRUE(s.lockMode());
    EXPECT_EQ(snack(), "");
    writeStatus(paired());
    advance(5000);
    advance(5000);
    EXPECT_EQ(snack(), "");
}

TEST_F(StatusPageTest, FolderWatchThatCouldNotStartIsTriedAgain)
{
    watches.folderExists = false;
    writeStatus(paired());
    auto& s = make();
    EXPECT_FALSE(s.folderWatched());
    watches.folderExists = true;
    advance(5000);
    EXPECT_TRUE(s.folderWatched());
    // A watch that ends is replaced after the next refresh.
    watches.hooks.onEnd();
    settle();
    EXPECT_FALSE(s.folderWatched());
    advance(5000);
    EXPECT_TRUE(s.folderWatched());
}

TEST_F(StatusPageTest, AboutPageInTheLanguageOfTheSite)
{
    auto& s = make();
    for (auto [lang, query] : {std::pair{"vi", "vi"}, std::pair{"en", "en"}, std::pair{"de", "en"}}) {
        setCoreLanguage(lang);
        processes.calls.clear();
        s.openAboutPage();
        ASSERT_EQ(processes.calls.size(), 1u);
        const QString url = QString("https://wardlyn.example/about?lang=") + query;
        EXPECT_EQ(processes.calls[0].program, platform::FileOpener::thisSystem() == platform::OpenerSystem::MacOS ? "open" : "xdg-open");
        EXPECT_EQ(processes.calls[0].args, QStringList{url});
    }
    setCoreLanguage("en");
}

TEST_F(StatusPageTest, DisposeStopsEverything)
{
    writeStatus(paired());
    auto& s = make();
    const int calls = probes.foregroundCalls;
    s.dispose();
    watches.event(FolderEvent::Kind::Modify, "status.json");
    advance(20'000);
    EXPECT_EQ(probes.foregroundCalls, calls);
    EXPECT_EQ(time.pending(), 0u);
}

// Asking whether a call page holds the window changes nothing: a page that rang while nobody
// took the window for it holds it no longer once it stops. A page that took the window keeps it
// after its call ends, until it closes, however often it is asked.
TEST_F(StatusPageTest, AskingWhetherACallHoldsTheWindowChangesNothing)
{
    writeStatus(paired());
    auto& s = make();
    bool busy = false;
    auto* page = new QWidget(&host);
    s.addCallPage(page, [&busy] { return busy; });
    EXPECT_FALSE(s.callHoldsWindow());

    busy = true;
    EXPECT_TRUE(s.callHoldsWindow());
    EXPECT_TRUE(s.callHoldsWindow());
    busy = false;
    EXPECT_FALSE(s.callHoldsWindow()) << "the question took the window";

    busy = true;
    s.takeWindowForBusyCalls();
    busy = false;
    EXPECT_TRUE(s.callHoldsWindow());
    EXPECT_TRUE(s.callHoldsWindow());
    delete page;
    settle();
    EXPECT_FALSE(s.callHoldsWindow());
}

}  // namespace
