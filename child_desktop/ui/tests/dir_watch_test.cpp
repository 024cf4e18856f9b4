#include "wdn/ui/dir_watch.h"

#include "fake_watches.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace wdn;
using namespace wdn::ui;
using wdn::ui::testing::FakeWatches;

namespace {

struct DirWatchFixture : ::testing::Test {
    VirtualTime time;
    FakeWatches watches;
    int runs = 0;
    bool active = false;
    std::function<void()> pendingDone;  // set while a reading is in progress and held open
    bool holdRuns = false;

    std::unique_ptr<DirWatch> make()
    {
        return std::make_unique<DirWatch>(
            "/shared", std::set<QString>{"chat.json"},
            [this](std::function<void()> done) {
                ++runs;
                if (holdRuns)
                    pendingDone = std::move(done);
                else
                    done();
            },
            [this] { return active; }, 2000, 15000, time, watches.factory());
    }
    void finishRun()
    {
        auto d = std::move(pendingDone);
        pendingDone = nullptr;
        d();
    }
};

}  // namespace

TEST_F(DirWatchFixture, EventsDuringARunFoldIntoOneMoreRun)
{
    auto w = make();
    holdRuns = true;
    w->start();
    EXPECT_EQ(runs, 1);
    for (int i = 0; i < 3; ++i) watches.event(FolderEvent::Kind::Modify, "chat.json");
    w->run();  // returns at once, without waiting for the reading
    EXPECT_EQ(runs, 1);
    finishRun();
    EXPECT_EQ(runs, 2);
    finishRun();
    EXPECT_EQ(runs, 2);
    // Exactly one timer is armed after the follow-up run: slow, as the owner is idle and watched.
    EXPECT_EQ(time.pending(), 1u);
    holdRuns = false;
    time.advance(14'999);
    EXPECT_EQ(runs, 2);
    time.advance(1);
    EXPECT_EQ(runs, 3);
}

TEST_F(DirWatchFixture, OnlyWatchedNamesCountAndARenameCountsByItsDestination)
{
    auto w = make();
    w->start();
    struct Case { FolderEvent::Kind kind; QString name, destination; bool runs; } cases[] = {
        {FolderEvent::Kind::Create, "chat.json.tmp", {}, false},
        {FolderEvent::Kind::Modify, "chat.json.tmp", {}, false},
        {FolderEvent::Kind::Move, "chat.json.tmp", "chat.json", true},
        {FolderEvent::Kind::Move, "chat.json", "old.json", true},
        {FolderEvent::Kind::Move, "a.tmp", "groups.json", false},
        {FolderEvent::Kind::Delete, "chat.json", {}, true},
        {FolderEvent::Kind::Create, "chat.json", {}, true},
    };
    for (const auto& c : cases) {
        const int before = runs;
        watches.event(c.kind, c.name, c.destination);
        EXPECT_EQ(runs - before, c.runs ? 1 : 0) << c.name.toStdString() << " -> " << c.destination.toStdString();
    }
}

TEST_F(DirWatchFixture, IntervalFollowsActivityAndTheWatch)
{
    watches.folderExists = false;
    auto w = make();
    w->start();
    EXPECT_FALSE(w->watching());
    // Missing folder: polled at the fast interval.
    time.advance(2000);
    EXPECT_EQ(runs, 2);
    time.advance(2000);
    EXPECT_EQ(runs, 3);
    // The folder appears: the next run starts watching, and the idle owner is polled slowly.
    watches.folderExists = true;
    time.advance(2000);
    EXPECT_EQ(runs, 4);
    EXPECT_TRUE(w->watching());
    time.advance(2000);
    EXPECT_EQ(runs, 4);
    time.advance(13'000);
    EXPECT_EQ(runs, 5);
    // Active owner: fast again.
    active = true;
    w->run();
    time.advance(2000);
    EXPECT_EQ(runs, 7);
    // A failing watch is dropped and polling turns fast until a run restarts it.
    active = false;
    watches.hooks.onEnd();
    QCoreApplication::processEvents();
    EXPECT_FALSE(w->watching());
    time.advance(15'000);
    EXPECT_EQ(runs, 8);
    EXPECT_TRUE(w->watching());
    EXPECT_EQ(watches.started, 2);
}

TEST_F(DirWatchFixture, ErrorsOfTheReadingAreSwallowed)
{
    auto w = std::make_unique<DirWatch>(
        "/shared", std::set<QString>{"chat.json"},
        [this](std::function<void()>) {
            ++runs;
            throw std::runtime_error("unreadable");
        },
        [] { return false; }, 2000, 15000, time, watches.factory());
    w->start();
    watches.event(FolderEvent::Kind::Modify, "chat.json");
    time.advance(15'000);
    EXPECT_EQ(runs, 3);
}

TEST_F(DirWatchFixture, DisposeIsFinal)
{
    auto w = make();
    holdRuns = true;
    w->start();
    watches.event(FolderEvent::Kind::Modify, "chat.json");
    w->dispose();
    finishRun();  // the run in progress ends but arms nothing and does not repeat
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(time.pending(), 0u);
    QCoreApplication::processEvents();
    EXPECT_EQ(watches.live, nullptr);
    watches.event(FolderEvent::Kind::Modify, "chat.json");
    w->run();
    time.advance(60'000);
    EXPECT_EQ(runs, 1);
    // A reading that finishes after its watch is destroyed does nothing.
    auto w2 = make();
    w2->start();
    w2.reset();
    finishRun();
    EXPECT_EQ(time.pending(), 0u);
}

TEST(DirWatchInotify, TempFileRenamedOntoTheNameIsSeen)
{
    QTemporaryDir dir;
    int runs = 0;
    DirWatch w(dir.path(), {"chat.json"}, [&](std::function<void()> done) { ++runs; done(); }, [] { return false; },
               60'000, 60'000);
    w.start();
    ASSERT_EQ(runs, 1);
    ASSERT_TRUE(w.watching());
    auto settle = [] {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 150) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    };
    QFile tmp(dir.filePath("chat.json.tmp"));
    ASSERT_TRUE(tmp.open(QIODevice::WriteOnly));
    tmp.write("{}");
    tmp.close();
    settle();
    EXPECT_EQ(runs, 1);
    ASSERT_TRUE(QFile::rename(dir.filePath("chat.json.tmp"), dir.filePath("chat.json")));
    settle();
    EXPECT_EQ(runs, 2);
    ASSERT_TRUE(QFile::remove(dir.filePath("chat.json")));
    settle();
    EXPECT_EQ(runs, 3);
    // The folder goes away: the watch ends, and polling takes over.
    ASSERT_TRUE(QDir(dir.path()).removeRecursively());
    settle();
    EXPECT_FALSE(w.watching());
}
