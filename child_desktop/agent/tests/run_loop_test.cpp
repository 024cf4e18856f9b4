// The main loop in virtual time.
#include "run_loop.h"

#include <gtest/gtest.h>

using namespace wdn;
using namespace wdn::agent;

TEST(RunLoop, TickThenPauseSlowTickAwaitedAndWake)
{
    VirtualTime vt;
    std::vector<int64_t> startedAt;
    std::function<void()> pendingDone;
    bool slow = false;
    RunLoop loop(vt, vt, [&](std::function<void()> done) {
        startedAt.push_back(vt.nowMs());
        if (slow) pendingDone = std::move(done);
        else done();
    });
    const int64_t t0 = vt.nowMs();
    loop.start();
    vt.advance(0);
    vt.advance(25'000);
    EXPECT_EQ(startedAt, (std::vector<int64_t>{t0, t0 + 10'000, t0 + 20'000}));

    // A slow tick: no second tick starts while it runs, even after 2 minutes.
    slow = true;
    vt.advance(5'000);  // t0 + 30 s
    ASSERT_EQ(startedAt.size(), 4u);
    vt.advance(200'000);
    EXPECT_EQ(startedAt.size(), 4u);
    EXPECT_TRUE(loop.ticking());
    slow = false;
    pendingDone();
    vt.advance(9'999);
    EXPECT_EQ(startedAt.size(), 4u);
    vt.advance(1);
    EXPECT_EQ(startedAt.size(), 5u);

    // A wake brings the next tick forward but never pushes it back.
    const int64_t t1 = vt.nowMs();
    loop.wake(400);
    vt.advance(400);
    EXPECT_EQ(startedAt.back(), t1 + 400);
    vt.advance(9'000);
    loop.wake(5'000);  // the tick due in 1 s stays due in 1 s
    vt.advance(1'000);
    EXPECT_EQ(startedAt.back(), t1 + 400 + 10'000);

    // A wake during a tick runs the next one shortly after it ends.
    slow = true;
    vt.advance(10'000);
    const int64_t t2 = vt.nowMs();
    loop.wake(400);
    slow = false;
    pendingDone();
    vt.advance(400);
    EXPECT_EQ(startedAt.back(), t2 + 400);

    loop.stop();
    const size_t n = startedAt.size();
    vt.advance(60'000);
    EXPECT_EQ(startedAt.size(), n);
}
