// Stop signals reach the event loop as calls of their handler, and the signal handler leaves the
// interrupted code as it found it.
#include "wdn/stop_signals.h"

#include "qt_loop.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <vector>

// The handler's write fails once its socket is full; the code a signal interrupted must still
// read its own errno afterwards. What got through reaches the loop as the signal's number.
TEST(StopSignals, TheHandlerKeepsErrnoAndEverySignalReachesTheLoop)
{
    ensureQtApp();
    QObject context;
    std::vector<int> seen;
    wdn::onStopSignals(&context, {SIGUSR2}, [&](int number) { seen.push_back(number); });
    int raised = 0;
    bool kept = true;
    // Far more than the socket holds, so the later writes fail.
    for (; raised < 200'000 && kept; ++raised) {
        errno = EDOM;
        ASSERT_EQ(::raise(SIGUSR2), 0);
        kept = errno == EDOM;
    }
    EXPECT_TRUE(kept) << "errno changed by signal " << raised;
    EXPECT_TRUE(runLoopUntil([&] { return !seen.empty(); }));
    ASSERT_FALSE(seen.empty());
    EXPECT_LE(static_cast<int>(seen.size()), raised);
    for (int number : seen) EXPECT_EQ(number, SIGUSR2);
}
