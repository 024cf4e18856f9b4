#include "perm/mac_perm.h"

#include "monitor_support.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace wdn;
using namespace wdn::ui;
using wdn::ui::test::ScriptedChannel;
using wdn::ui::test::settle;

namespace {

struct MacPermFixture : ::testing::Test {
    VirtualTime time;
    platform::ChannelHub hub;
    ScriptedChannel perm;
    FakeProcessRunner runner;
    QTemporaryDir home;
    std::vector<int> exits;

    void SetUp() override
    {
        perm.install(hub, "wdn/perm");
        configure(&hub);
    }
    void TearDown() override { MacPerm::configure({}); }

    void configure(platform::ChannelHub* h)
    {
        MacPerm::configure({h, &time, &time, &runner, "/Applications/Wardlyn.app/Contents/MacOS/Wardlyn",
                            home.filePath(".wdn_perm_state"), [this](int code) { exits.push_back(code); }});
    }
    QByteArray stateText() const
    {
        QFile f(MacPerm::stateFile());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    void writeState(const QByteArray& text) const
    {
        QFile f(MacPerm::stateFile());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    // Advances virtual time in 1 s steps, letting queued answers arrive in between.
    void run(int64_t ms)
    {
        for (int64_t done = 0; done < ms; done += 1000) {
            time.advance(std::min<int64_t>(1000, ms - done));
            settle();
        }
    }
    template <typename T, typename Start>
    T await(Start start)
    {
        std::optional<T> out;
        start([&](T v) { out = v; });
        settle();
        EXPECT_TRUE(out.has_value());
        return out.value_or(T{});
    }
    void grantOnlyInFreshProcess(int exitCode = 0)
    {
        perm.value("screen", false);
        perm.value("screenLive", false);
        runner.responder = [exitCode](const FakeProcessRunner::Call&) {
            ProcessResult r;
            r.started = true;
            r.exitCode = exitCode;
            return r;
        };
    }
    int permChecks() const
    {
        int n = 0;
        for (const auto& c : runner.calls) n += c.args == QStringList{"--perm-check"};
        return n;
    }
};

TEST_F(MacPermFixture, StampsReadOnlyWellFormedLines)
{
    const int64_t now = time.nowMs();
    struct Case {
        QByteArray file;
        int64_t ax;
    } cases[] = {
        {"ax=123\n", 123},
        {"axe=5\nax=7\n", 7},          // a longer key is another key
        {"ax=8\nax=9\n", 8},           // the first line counts
        {"ax=12abc\n", 0},             // letters after the "=": never stamped
        {"ax=\n", 0},
        {"screenAsk=5", 0},
        {"ax=-4\r\n", -4},
    };
    for (const auto& c : cases) {
        writeState(c.file);
        EXPECT_EQ(MacPerm::stamp("ax"), c.ax) << c.file.toStdString();
    }
    QFile::remove(MacPerm::stateFile());
    EXPECT_EQ(MacPerm::stamp("ax"), 0);
    EXPECT_FALSE(MacPerm::within("ax", MacPerm::kPromptSpanMs));

    // Marks replace the key's lines and keep the others; every write ends with a newline.
    writeState("ax=1\nkeep=2\nax=3");
    MacPerm::mark("ax");
    EXPECT_EQ(stateText(), "keep=2\nax=" + QByteArray::number(now) + "\n");
    EXPECT_TRUE(MacPerm::within("ax", 1));
    MacPerm::clear({"ax", "keep"});
    EXPECT_EQ(stateText(), "");
    QFile::remove(MacPerm::stateFile());
    MacPerm::clear({"ax"});
    EXPECT_EQ(stateText(), "<missing>");
}

TEST_F(MacPermFixture, ChannelAnswersAndFallbacks)
{
    struct Case {
        std::function<void()> script;
        bool fallback;
        bool expected;
    } cases[] = {
        {[&] { perm.value("screen", true); }, false, true},
        {[&] { perm.value("screen", false); }, true, false},
        {[&] { perm.value("screen", nullptr); }, true, false},   // absent answer
        {[&] { perm.value("screen", "yes"); }, false, false},    // not a bool: the fallback
        {[&] { perm.value("screen", "yes"); }, true, true},
        {[&] { perm.error("screen"); }, true, true},
        {[&] { perm.answers.erase("screen"); }, false, false},  // not implemented
        {[&] { perm.answers.erase("screen"); }, true, true},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        cases[i].script();
        EXPECT_EQ(await<bool>([&](auto done) { MacPerm::call("screen", nullptr, cases[i].fallback, done); }),
                  cases[i].expected)
            << "case " << i;
    }
}

TEST_F(MacPermFixture, WithoutTheChannelEverythingIsGranted)
{
    configure(nullptr);
    EXPECT_EQ(await<PermStatus>([](auto done) { MacPerm::status(done); }), (PermStatus{true, true}));
    EXPECT_EQ(await<PermAll>([](auto done) { MacPerm::all(done); }), (PermAll{true, true, true, true}));

    configure(&hub);  // a hub without a "wdn/perm" handler
    hub.setHandler("wdn/perm", {});
    EXPECT_EQ(await<PermAll>([](auto done) { MacPerm::all(done); }), (PermAll{true, true, true, true}));
    EXPECT_EQ(runner.calls.size(), 0u);
}

TEST_F(MacPermFixture, AllCombinesMediaStatusAndTheFreshScreenCheck)
{
    perm.value("mediaStatus", Json{{"mic", false}});  // "cam" missing counts as granted
    perm.value("screen", true);
    perm.value("ax", false);
    EXPECT_EQ(await<PermAll>([](auto done) { MacPerm::all(done); }), (PermAll{false, true, false, true}));
    EXPECT_EQ(perm.argumentsOf("ax"), std::vector<Json>{false});  // never a prompt

    // Preflight refused: a fresh process decides.
    grantOnlyInFreshProcess(0);
    perm.error("mediaStatus");
    EXPECT_EQ(await<PermAll>([](auto done) { MacPerm::all(done); }), (PermAll{false, true, true, true}));
    ASSERT_EQ(runner.calls.size(), 1u);
    EXPECT_EQ(runner.calls[0].program, "/Applications/Wardlyn.app/Contents/MacOS/Wardlyn");
    EXPECT_EQ(runner.calls[0].args, QStringList{"--perm-check"});
    EXPECT_EQ(runner.calls[0].timeoutMs, 10'000);
}

TEST_F(MacPermFixture, FreshCheckOutcomes)
{
    perm.value("screenLive", false);
    struct Case {
        ProcessResult result;
        bool expected;
    } cases[] = {
        {{true, false, 0, {}, {}}, true},
        {{true, false, 3, {}, {}}, false},
        {{true, true, -1, {}, {}}, false},   // killed at the time limit: the live answer
        {{false, false, -1, {}, {}}, false},  // could not start: the live answer
    };
    for (const auto& c : cases) {
        runner.queued = {c.result};
        EXPECT_EQ(await<bool>([](auto done) { MacPerm::grantedFresh(done); }), c.expected);
        time.advance(MacPerm::kFreshCacheMs);  // past the cache
    }
    // A live grant needs no process; the answer is kept for 10 s.
    perm.value("screenLive", true);
    runner.calls.clear();
    EXPECT_TRUE(await<bool>([](auto done) { MacPerm::grantedFresh(done); }));
    perm.value("screenLive", false);
    time.advance(MacPerm::kFreshCacheMs - 1);
    EXPECT_TRUE(await<bool>([](auto done) { MacPerm::grantedFresh(done); }));
    EXPECT_TRUE(runner.calls.empty());
}

TEST_F(MacPermFixture, EnsurePromptsAtABoundedRate)
{
    perm.value("screen", false);
    perm.value("ax", false);
    perm.value("requestScreen", false);
    perm.value("requestMedia", true);
    perm.value("screenLive", false);

    EXPECT_EQ(await<PermStatus>([](auto done) { MacPerm::ensure(false, done); }), (PermStatus{false, false}));
    EXPECT_EQ(perm.argumentsOf("ax"), (std::vector<Json>{false, true}));
    EXPECT_EQ(perm.argumentsOf("requestScreen").size(), 1u);
    EXPECT_EQ(perm.argumentsOf("requestMedia").size(), 1u);
    EXPECT_TRUE(MacPerm::watching());
    EXPECT_EQ(MacPerm::stamp("ax"), time.nowMs());
    EXPECT_EQ(MacPerm::stamp("screenAsk"), time.nowMs());

    // Within 12 hours: no prompt, unless the child asked.
    configure(&hub);  // ends the watch; the stamps stay
    time.advance(MacPerm::kPromptSpanMs - 1);
    perm.calls.clear();
    MacPerm::ensure(false);
    settle();
    EXPECT_EQ(perm.argumentsOf("ax"), std::vector<Json>{false});
    EXPECT_TRUE(perm.argumentsOf("requestScreen").empty());
    EXPECT_EQ(perm.argumentsOf("requestMedia").size(), 1u);
    perm.calls.clear();
    MacPerm::ensure(true);
    settle();
    EXPECT_EQ(perm.argumentsOf("ax"), (std::vector<Json>{false, true}));

    configure(&hub);
    time.advance(MacPerm::kPromptSpanMs);
    perm.calls.clear();
    MacPerm::ensureScreen();
    settle();
    EXPECT_EQ(perm.argumentsOf("requestScreen").size(), 1u);
}

TEST_F(MacPermFixture, StartPromptComesThreeSecondsAfterStart)
{
    perm.value("screen", true);
    perm.value("ax", false);
    perm.value("requestMedia", true);
    MacPerm::ensureAfterStart();
    run(MacPerm::kStartPromptDelayMs - 1000);
    EXPECT_TRUE(perm.calls.empty());
    run(1000);
    EXPECT_EQ(perm.argumentsOf("ax"), (std::vector<Json>{false, true}));
    EXPECT_EQ(perm.argumentsOf("requestMedia").size(), 1u);

    // Dropped when the helper is set up anew before it is due.
    perm.calls.clear();
    time.advance(MacPerm::kPromptSpanMs);
    MacPerm::ensureAfterStart();
    configure(&hub);
    run(MacPerm::kStartPromptDelayMs);
    EXPECT_TRUE(perm.calls.empty());
}

TEST_F(MacPermFixture, OpenSettingsAsksForTheKeyFirst)
{
    for (const char* m : {"requestMedia", "requestScreen", "ax", "openSettings"}) perm.value(m, true);
    const std::map<std::string, std::vector<std::string>> expected{
        {"mic", {"requestMedia", "openSettings"}},
        {"cam", {"requestMedia", "openSettings"}},
        {"screen", {"requestScreen", "openSettings"}},
        {"ax", {"ax", "openSettings"}},
        {"auto", {"openSettings"}},
    };
    for (const auto& [key, methods] : expected) {
        perm.calls.clear();
        bool done = false;
        MacPerm::openSettings(key, [&] { done = true; });
        settle();
        EXPECT_TRUE(done);
        EXPECT_EQ(perm.methods(), methods) << key;
        EXPECT_EQ(perm.argumentsOf("openSettings"), std::vector<Json>{key});
        if (key == "ax") {
            EXPECT_EQ(perm.argumentsOf("ax"), std::vector<Json>{true});
        }
    }
}

TEST_F(MacPermFixture, RelaunchNowQuitsOnceWithinAMinute)
{
    EXPECT_TRUE(MacPerm::relaunchNow());
    EXPECT_EQ(MacPerm::stamp("relaunch"), time.nowMs());
    time.advance(599);
    EXPECT_TRUE(exits.empty());
    time.advance(1);
    EXPECT_EQ(exits, std::vector<int>{0});

    // Still alive (the hook did not end the test): a second ask within 60 s does nothing.
    time.advance(MacPerm::kRelaunchAskSpanMs - 601);
    EXPECT_FALSE(MacPerm::relaunchNow());
    time.advance(1000);
    EXPECT_EQ(exits, std::vector<int>{0});
    time.advance(1);
    EXPECT_TRUE(MacPerm::relaunchNow());
}

TEST_F(MacPermFixture, ResetStaleRunsAtMostEvery120Seconds)
{
    for (const char* m : {"ax", "requestScreen", "openSettings", "screen"}) perm.value(m, true);
    perm.value("resetTcc", false);
    writeState("ax=1\nscreenAsk=2\nrelaunch=3\nrelaunchAsk=4\n");

    EXPECT_FALSE(await<bool>([](auto done) { MacPerm::resetStale(done); }));
    EXPECT_EQ(perm.methods(), (std::vector<std::string>{"resetTcc", "ax", "requestScreen", "openSettings"}));
    EXPECT_EQ(perm.argumentsOf("openSettings"), std::vector<Json>{"screen"});
    const QByteArray now = QByteArray::number(time.nowMs());
    EXPECT_EQ(stateText(), "relaunchAsk=4\nax=" + now + "\nscreenAsk=" + now + "\n");
    EXPECT_TRUE(MacPerm::watching());

    run(MacPerm::kResetSpanMs - 1000);
    perm.calls.clear();
    time.advance(999);
    EXPECT_TRUE(await<bool>([](auto done) { MacPerm::resetStale(done); }));
    EXPECT_TRUE(perm.calls.empty());
    time.advance(1);
    perm.error("resetTcc");  // a failing channel counts as a failed reset
    EXPECT_FALSE(await<bool>([](auto done) { MacPerm::resetStale(done); }));
    EXPECT_EQ(perm.argumentsOf("resetTcc").size(), 1u);
}

TEST_F(MacPermFixture, WatchQuitsWhenAFreshProcessSeesTheGrant)
{
    grantOnlyInFreshProcess(3);
    MacPerm::watchScreen();
    run(5000);
    EXPECT_EQ(permChecks(), 1);
    // Granted now; the cached "no" delays the quit by at most 10 s.
    runner.responder = {};
    run(5000);
    EXPECT_TRUE(exits.empty());
    EXPECT_EQ(permChecks(), 1);
    run(5000);
    EXPECT_EQ(exits, std::vector<int>{0});
    EXPECT_EQ(MacPerm::stamp("relaunch"), time.nowMs());
    EXPECT_FALSE(MacPerm::watching());

    // The restarted UI starts its watch again: no quit within 600 s of the stamp.
    exits.clear();
    configure(&hub);
    runner.calls.clear();
    MacPerm::watchScreen();
    run(MacPerm::kRelaunchQuietMs - 5000);
    EXPECT_TRUE(exits.empty());
    EXPECT_EQ(permChecks(), 0);
    run(10'000);
    EXPECT_EQ(exits, std::vector<int>{0});
}

TEST_F(MacPermFixture, WatchEndsOnGrantInProcessOrAfterHalfAnHour)
{
    grantOnlyInFreshProcess(3);
    MacPerm::watchScreen();
    MacPerm::watchScreen();  // one watch at most
    run(30 * 60 * 1000);
    EXPECT_TRUE(MacPerm::watching());
    EXPECT_EQ(MacPerm::watchTicks(), 360);
    run(5000);
    EXPECT_FALSE(MacPerm::watching());
    EXPECT_EQ(permChecks(), 180);  // one per 10 s of cache
    EXPECT_TRUE(exits.empty());

    MacPerm::watchScreen();  // a new start begins a new half hour
    EXPECT_TRUE(MacPerm::watching());
    perm.value("screen", true);
    run(5000);
    EXPECT_FALSE(MacPerm::watching());
    EXPECT_TRUE(exits.empty());
}

}  // namespace
