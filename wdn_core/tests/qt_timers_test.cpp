// The real timers: a long one ends on a round step, never early and at most 5 % late, so the
// periodic checks of an idle program, re-armed one after the other, share their wake-ups.
#include "wdn/time.h"

#include "qt_loop.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <vector>

using namespace wdn;

TEST(QtTimers, LongTimersEndOnARoundStepNeverEarlyAtMostFivePercentLate)
{
    struct Case {
        int64_t nowMs, delayMs, endMs;
        const char* what;
    } cases[] = {
        {10'003, 300, 10'303, "a short timer ends when asked"},
        {10'003, 0, 10'003, "at once"},
        {10'003, 1'000, 11'050, "a second: on a 50 ms step"},
        {10'047, 1'000, 11'050, "armed 44 ms later, the same step"},
        {10'050, 1'000, 11'050, "right on a step"},
        {10'003, 2'000, 12'100, "2 s: on a 100 ms step"},
        {10'003, 4'000, 14'200, "4 s: on a 200 ms step"},
        {10'003, 5'000, 15'250, "5 s: on a 250 ms step"},
        {10'003, 15'000, 25'500, "15 s: on a 500 ms step"},
        {10'003, 600'000, 611'000, "minutes: on a whole second"},
    };
    for (const auto& c : cases) {
        const int64_t end = timerEndMs(c.nowMs, c.delayMs);
        EXPECT_EQ(end, c.endMs) << c.what;
        EXPECT_GE(end, c.nowMs + c.delayMs) << c.what;
        EXPECT_LE(end, c.nowMs + c.delayMs + c.delayMs / 20) << c.what;
    }
}

TEST(QtTimers, ALongTimerNeverEndsEarlyAndACancelledOneNever)
{
    ensureQtApp();
    QElapsedTimer since;
    since.start();
    qint64 endedAtMs = -1;
    bool cancelledFired = false;
    qtTimers().start(1'000, [&] { endedAtMs = since.elapsed(); });
    const auto cancelled = qtTimers().start(1'000, [&] { cancelledFired = true; });
    qtTimers().start(500, [&] { qtTimers().cancel(cancelled); });
    ASSERT_TRUE(runLoopUntil([&] { return endedAtMs >= 0; }, 10'000));
    EXPECT_GE(endedAtMs, 1'000);
    EXPECT_FALSE(cancelledFired);
}
