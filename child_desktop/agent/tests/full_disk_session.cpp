// The real agent on a volume the child has filled: a lock the parents push still reaches the
// status document. The data folder lies on a small tmpfs of its own, in a mount namespace of
// the test's own (mounting needs root; the test is skipped, saying so, where it cannot mount).
#include "small_volume.h"
#include "support.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

using namespace wdn;
using namespace wdn::agent;
using namespace wdn::agent::test;

// The stand-in backend and a data folder on a 4 MiB volume of its own, installed.
struct FullDiskSession : ::testing::Test {
    StandIn be;
    DataFolder data{be.origin()};
    std::unique_ptr<SmallVolume> volume;

    void SetUp() override
    {
        if (::geteuid() != 0) GTEST_SKIP() << "mounting a small volume needs root";
        volume = std::make_unique<SmallVolume>(data.path(), "4m");
        if (!volume->mounted) GTEST_SKIP() << "cannot mount a tmpfs here: " << volume->error.toStdString();
        // The mount hides what the folder held: the installer's files again, on the volume.
        ASSERT_TRUE(data.install(be.origin()));
    }
};

TEST_F(FullDiskSession, APushedLockReachesTheStatusOnAFullVolume)
{
    ASSERT_TRUE(pairDevice(be, data));
    AgentProcess agent(data, 10'000);
    ASSERT_TRUE(waitUntil([&] { return data.statusValue("locked") == false; }, 15'000))
        << agent.errors().toStdString();

    // The child fills the volume (its own files elsewhere on it; here beside the data folder).
    ASSERT_GT(fillVolumeFrom(data.path() + "/home"), 0);

    QElapsedTimer t;
    t.start();
    be.backend.setPolicy(Json{{"lockedNow", true}});
    const bool locked = waitUntil([&] { return data.statusValue("locked") == true; }, 8'000);
    std::printf("lock in status.json %lld ms after the push, on the full volume\n", static_cast<long long>(t.elapsed()));
    ASSERT_TRUE(locked) << agent.errors().toStdString();
    EXPECT_LE(t.elapsed(), 2'000);
    EXPECT_EQ(data.statusValue("lockReason"), "parent");
    // It went through the reserve: nothing else had room.
    EXPECT_TRUE(waitUntil([&] { return agent.errors().contains("status.json được ghi vào phần dự trữ"); }, 5'000))
        << agent.errors().toStdString();
    EXPECT_TRUE(agent.running());
}

// The child fills the volume through a file it deleted and holds open, then takes every page
// freed on it at once. A status that went through the reserve must not have given the reserve
// away: the lock pushed next, and the unlock after it, still reach the status document.
TEST_F(FullDiskSession, TheReserveOutlastsAChildTakingEveryFreedByte)
{
    ASSERT_TRUE(pairDevice(be, data, Json{{"dailyLimitMin", 300}}));
    AgentProcess agent(data, 10'000);
    ASSERT_TRUE(waitUntil([&] { return data.statusValue("dailyLimitMin") == 300; }, 15'000))
        << agent.errors().toStdString();

    VolumeGrabber child(data.path() + "/home");
    ASSERT_TRUE(child.full());
    ASSERT_TRUE(volumeFull(data.path()));

    // A change of the rules: its status has room only in the reserve.
    be.backend.setPolicy(Json{{"dailyLimitMin", 240}});
    ASSERT_TRUE(waitUntil([&] { return data.statusValue("dailyLimitMin") == 240; }, 8'000))
        << agent.errors().toStdString();
    ASSERT_TRUE(waitUntil([&] { return agent.errors().contains("status.json được ghi vào phần dự trữ"); }, 5'000))
        << agent.errors().toStdString();

    struct Step {
        const char* what;
        Json policy;
        bool locked;
    };
    const Step steps[] = {{"lock", Json{{"dailyLimitMin", 240}, {"lockedNow", true}}, true},
                          {"unlock", Json{{"dailyLimitMin", 240}}, false},
                          {"lock again", Json{{"dailyLimitMin", 240}, {"lockedNow", true}}, true}};
    for (const Step& step : steps) {
        QElapsedTimer t;
        t.start();
        be.backend.setPolicy(step.policy);
        const bool arrived =
            waitUntil([&] { return data.statusValue("locked") == step.locked; }, 8'000);
        std::printf("%s in status.json %lld ms after the push, on the full volume\n", step.what,
                    static_cast<long long>(t.elapsed()));
        ASSERT_TRUE(arrived) << step.what << "\n" << agent.errors().toStdString();
        EXPECT_LE(t.elapsed(), 2'000) << step.what;
        EXPECT_TRUE(volumeFull(data.path())) << "the child let go of the volume";
    }
    EXPECT_TRUE(agent.running());
}
