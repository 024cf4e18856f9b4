#include "monitors/mac_tabs.h"

#include "monitor_support.h"

#include <gtest/gtest.h>

using namespace wdn;
using namespace wdn::ui;
using wdn::ui::test::Reports;
using wdn::ui::test::ScriptedChannel;
using wdn::ui::test::settle;

namespace {

TEST(TabScripts, ListScriptText)
{
    EXPECT_EQ(listScript("Safari"),
              "if application \"Safari\" is running then\n"
              "  with timeout of 4 seconds\n"
              "    tell application \"Safari\"\n"
              "      set out to \"\"\n"
              "      try\n"
              "        set out to \"A \" & (URL of current tab of front window as text) & linefeed\n"
              "      end try\n"
              "      set wi to 0\n"
              "      repeat with w in windows\n"
              "        set wi to wi + 1\n"
              "        set ti to 0\n"
              "        repeat with t in tabs of w\n"
              "          set ti to ti + 1\n"
              "          try\n"
              "            set out to out & wi & \" \" & ti & \" \" & (URL of t as text) & linefeed\n"
              "          end try\n"
              "        end repeat\n"
              "      end repeat\n"
              "      return out\n"
              "    end tell\n"
              "  end timeout\n"
              "end if");
    const std::string chrome = listScript("Google Chrome");
    EXPECT_NE(chrome.find("if application \"Google Chrome\" is running then\n"), std::string::npos);
    EXPECT_NE(chrome.find("(URL of active tab of front window as text)"), std::string::npos);
}

TEST(TabScripts, SetScriptText)
{
    EXPECT_EQ(setScript("Arc", {{1, 3, "https://www.youtube.com/"}, {2, 1, "https://www.facebook.com/"}}),
              "if application \"Arc\" is running then\n"
              "  with timeout of 4 seconds\n"
              "    tell application \"Arc\"\n"
              "      try\n"
              "        set URL of tab 3 of window 1 to \"https://www.youtube.com/\"\n"
              "      end try\n"
              "      try\n"
              "        set URL of tab 1 of window 2 to \"https://www.facebook.com/\"\n"
              "      end try\n"
              "    end tell\n"
              "  end timeout\n"
              "end if");
}

TEST(TabRules, UrlTable)
{
    struct Case {
        const char* url;
        bool shorts;
        bool fb;
    } cases[] = {
        {"https://www.youtube.com/shorts/abc123", true, false},
        {"https://m.youtube.com/shorts", true, false},
        {"HTTPS://WWW.YOUTUBE.COM/SHORTS?feature=x", true, false},
        {"youtube.com/shorts#t", true, false},
        {"https://www.youtube.com/shortsabc", false, false},
        {"https://www.youtube.com/watch?v=1", false, false},
        {"https://notyoutube.com/shorts/abc", false, false},
        {"https://www.youtube.com.evil.example/shorts/x", false, false},
        {"https://www.facebook.com/someone/videos/123", false, true},
        {"https://www.facebook.com/someone/photos", false, false},
        {"https://www.facebook.com/reel/987", false, true},
        {"https://www.facebook.com/reels", false, true},
        {"https://web.facebook.com/watch?v=5", false, true},
        {"https://www.facebook.com/watchparty", false, false},
        {"https://www.facebook.com/a b/videos/1", false, false},
        {"https://fb.watch/abcd/", false, true},
        {"https://fb.watch", false, true},
        {"https://fb.watchers.example/", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isShortVideoUrl(c.url), c.shorts) << c.url;
        EXPECT_EQ(isFacebookVideoUrl(c.url), c.fb) << c.url;
    }
}

TEST(TabRules, BlockedTabsFollowTheFlagsInOutputOrder)
{
    const std::string out = "A https://www.youtube.com/shorts/x\n"
                            "1 1 https://example.com/\n"
                            "1 3 https://www.youtube.com/shorts/abc\n"
                            "  2 1 https://www.facebook.com/someone/videos/123  \n"
                            "2 2 https://www.youtube.com/shortsabc\n"
                            "x 4 https://www.youtube.com/shorts/no\n"
                            "3 1 https://www.youtube.com/shorts/z\n\n";
    const std::string yt = shortVideoHome(), fb = facebookHome();
    EXPECT_EQ(blockedTabs(out, true, true), (std::vector<BlockedTab>{{1, 3, yt}, {2, 1, fb}, {3, 1, yt}}));
    EXPECT_EQ(blockedTabs(out, true, false), (std::vector<BlockedTab>{{1, 3, yt}, {3, 1, yt}}));
    EXPECT_EQ(blockedTabs(out, false, true), (std::vector<BlockedTab>{{2, 1, fb}}));
    EXPECT_TRUE(blockedTabs(out, false, false).empty());

    EXPECT_EQ(activeUrlOf(out), std::optional<std::string>("https://www.youtube.com/shorts/x"));
    EXPECT_EQ(activeUrlOf("1 1 https://a.example/\n"), std::nullopt);
}

TEST(TabRules, BrowserOfBundlePaths)
{
    EXPECT_EQ(browserOf("/Applications/Safari.app/"), std::optional<std::string>("Safari"));
    EXPECT_EQ(browserOf("/Applications/Google Chrome.app"), std::optional<std::string>("Google Chrome"));
    EXPECT_EQ(browserOf("/Users/kid/Applications/Arc.app/"), std::optional<std::string>("Arc"));
    EXPECT_EQ(browserOf("/Applications/NotSafari.app/"), std::nullopt);
    EXPECT_EQ(browserOf("/usr/bin/firefox.app/"), std::nullopt);
    EXPECT_EQ(bundleIdOf("Brave Browser"), std::optional<std::string>("com.brave.Browser"));
}

struct TabGuardFixture : ::testing::Test {
    VirtualTime time;
    platform::ChannelHub hub;
    ScriptedChannel perm;
    FakeProcessRunner runner;
    Reports reports;
    std::unique_ptr<MacTabGuard> guard;
    std::string listOutput;

    void SetUp() override
    {
        perm.install(hub, "wdn/perm");
        AutomationState::instance().set(std::nullopt);
        guard = std::make_unique<MacTabGuard>(MacTabGuard::Deps{&hub, time, runner, reports.writer()});
        runner.responder = [this](const FakeProcessRunner::Call& c) {
            ProcessResult r;
            r.started = true;
            r.exitCode = 0;
            if (c.args.value(1).contains("repeat with w in windows")) r.stdOut = QByteArray::fromStdString(listOutput);
            return r;
        };
    }
    void front(const char* id, const char* path) { perm.value("front", Json{{"id", id}, {"path", path}}); }
    // One tick, run to its end.
    void tick(bool fb = false, bool shorts = false, std::optional<std::string> path = std::nullopt)
    {
        bool ended = false;
        guard->tick(fb, path, shorts, [&] { ended = true; });
        settle();
        EXPECT_TRUE(ended);
    }
    std::vector<Json> diags() const
    {
        std::vector<Json> out;
        for (Json d : reports.of("mac_tabs_diag.json")) {
            EXPECT_TRUE(d.contains("at"));
            d.erase("at");
            out.push_back(d);
        }
        return out;
    }
    int scriptRuns() const { return static_cast<int>(runner.calls.size()); }
};

TEST_F(TabGuardFixture, NonBrowserInFrontIsRecordedOncePerFiveMinutes)
{
    front("com.apple.finder", "/System/Library/CoreServices/Finder.app");
    for (int i = 0; i < 150; ++i) {  // 5 minutes of 2 s ticks
        tick();
        time.advance(2000);
    }
    EXPECT_EQ(diags(), (std::vector<Json>{{{"fg", "com.apple.finder"}, {"step", "not-browser"}}}));
    tick();
    EXPECT_EQ(diags().size(), 2u);
    EXPECT_EQ(scriptRuns(), 0);

    // Without the channel the given path decides; without a path the front is "-".
    hub.setHandler("wdn/perm", {});
    time.advance(2000);
    tick(false, false, "/Applications/Zalo.app/");
    tick();
    EXPECT_EQ(diags().back(), (Json{{"fg", "-"}, {"step", "not-browser"}}));
    EXPECT_EQ(diags()[2], (Json{{"fg", "/Applications/Zalo.app/"}, {"step", "not-browser"}}));
}

TEST_F(TabGuardFixture, RefusedAutomationAsksAgainAtMostEveryTenMinutes)
{
    front("com.google.Chrome", "/Applications/Google Chrome.app");
    perm.value("automation", -1743);
    tick(false, true);
    EXPECT_EQ(guard->autoOk(), std::optional<bool>(false));
    EXPECT_EQ(MacTabGuard::automation().value(), std::optional<bool>(false));
    EXPECT_EQ(diags().back(), (Json{{"fg", "com.google.Chrome"},
                                    {"app", "Google Chrome"},
                                    {"perm", -1743},
                                    {"step", "no-permission"}}));
    EXPECT_EQ(scriptRuns(), 0);
    EXPECT_EQ(guard->autoStatus().at("Google Chrome"), -1743);

    for (int i = 0; i < 300; ++i) {  // 10 minutes of ticks
        time.advance(2000);
        tick(false, true);
    }
    std::vector<Json> asks;
    for (const auto& a : perm.argumentsOf("automation"))
        if (a["ask"] == true) asks.push_back(a);
    ASSERT_EQ(asks.size(), 2u);  // at the start and 10 minutes later
    EXPECT_EQ(asks[0], (Json{{"bundle", "com.google.Chrome"}, {"ask", true}}));
    EXPECT_EQ(perm.argumentsOf("automation").size(), 301u + 2u);
}

TEST_F(TabGuardFixture, BrowserNotRunningCountsAsGranted)
{
    front("", "/Applications/Safari.app/");
    perm.value("automation", -600);
    listOutput = "";
    tick();
    ASSERT_EQ(scriptRuns(), 1);
    EXPECT_EQ(runner.calls[0].program, "/usr/bin/osascript");
    EXPECT_EQ(runner.calls[0].args, (QStringList{"-e", QString::fromStdString(listScript("Safari"))}));
    EXPECT_EQ(runner.calls[0].timeoutMs, 8000);
    EXPECT_EQ(guard->autoOk(), std::optional<bool>(true));
    EXPECT_EQ(diags().back(), (Json{{"fg", "/Applications/Safari.app/"},
                                    {"app", "Safari"},
                                    {"perm", -600},
                                    {"step", "ok"},
                                    {"tabs", 0},
                                    {"host", nullptr},
                                    {"shorts", false},
                                    {"fb", false}}));
    EXPECT_EQ(reports.of("mac_tabs.json").size(), 1u);
}

TEST_F(TabGuardFixture, ShortsTabIsTurnedBackOnlyWithTheFlag)
{
    front("com.google.Chrome", "/Applications/Google Chrome.app");
    perm.value("automation", 0);
    listOutput = "A https://www.youtube.com/shorts/abc\n1 1 https://example.com/\n1 3 https://www.youtube.com/shorts/abc\n\n";

    tick(false, false);
    EXPECT_EQ(scriptRuns(), 1);
    EXPECT_EQ(diags().back()["tabs"], 2);
    EXPECT_EQ(diags().back()["host"], "www.youtube.com");

    time.advance(2000);
    tick(false, true);
    ASSERT_EQ(scriptRuns(), 3);
    EXPECT_EQ(runner.calls[2].args,
              (QStringList{"-e", QString::fromStdString(setScript("Google Chrome", {{1, 3, shortVideoHome()}}))}));
    EXPECT_EQ(diags().back(), (Json{{"fg", "com.google.Chrome"},
                                    {"app", "Google Chrome"},
                                    {"step", "blocked"},
                                    {"n", 1},
                                    {"exit", 0},
                                    {"err", ""}}));
}

TEST_F(TabGuardFixture, ScriptsRunEveryFiveSecondsUnlessABlockIsOn)
{
    front("com.apple.Safari", "/Applications/Safari.app/");
    perm.value("automation", 0);
    for (int i = 0; i < 10; ++i) {  // 20 s of ticks
        tick();
        time.advance(2000);
    }
    EXPECT_EQ(scriptRuns(), 4);  // at 0, 6, 12 and 18 s
    runner.calls.clear();
    for (int i = 0; i < 5; ++i) {
        tick(true, false);
        time.advance(2000);
    }
    EXPECT_EQ(scriptRuns(), 5);
}

TEST_F(TabGuardFixture, ScriptFailures)
{
    front("com.apple.Safari", "/Applications/Safari.app/");
    perm.value("automation", 0);
    const std::string longErr = "execution error: Not authorised to send Apple events to Safari. (-1743) " +
                                std::string(300, 'x');
    runner.responder = [&](const FakeProcessRunner::Call&) {
        ProcessResult r;
        r.started = true;
        r.exitCode = 1;
        r.stdErr = QByteArray::fromStdString("  " + longErr + "\n");
        return r;
    };
    tick(true);
    EXPECT_EQ(guard->autoOk(), std::optional<bool>(false));
    Json d = diags().back();
    EXPECT_EQ(d["step"], "osascript");
    EXPECT_EQ(d["exit"], 1);
    EXPECT_EQ(d["err"], longErr.substr(0, 200));
    EXPECT_EQ(std::vector<std::string>({"fg", "app", "perm", "step", "exit", "err"}),
              [&] {
                  std::vector<std::string> keys;
                  for (auto it = d.begin(); it != d.end(); ++it) keys.push_back(it.key());
                  return keys;
              }());

    // Another error leaves the permission state alone; a run past 8 s is a failed tick.
    runner.responder = [](const FakeProcessRunner::Call&) {
        ProcessResult r;
        r.started = true;
        r.timedOut = true;
        return r;
    };
    tick(true);
    EXPECT_EQ(diags().back()["step"], "error");
    EXPECT_FALSE(guard->busy());
    runner.responder = [](const FakeProcessRunner::Call&) {
        ProcessResult r;
        r.started = true;
        r.exitCode = 1;
        r.stdErr = "syntax error";
        return r;
    };
    tick(true);
    EXPECT_EQ(diags().back()["err"], "syntax error");
    EXPECT_EQ(guard->autoOk(), std::optional<bool>(false));
}

TEST_F(TabGuardFixture, DomainsAndHeartbeatFollowTheirThrottles)
{
    front("com.apple.Safari", "/Applications/Safari.app/");
    perm.value("automation", 0);
    auto at = [&](const char* url) { listOutput = std::string("A ") + url + "\n1 1 " + url + "\n"; };
    at("https://Www.Example.com/page");
    tick(true);
    at("http://localhost:8080/");  // no dot: never a domain
    time.advance(2000);
    tick(true);
    at("https://news.example.org/a");
    time.advance(2000);
    tick(true);
    auto web = reports.of("mac_web.json");
    ASSERT_EQ(web.size(), 2u);
    EXPECT_EQ(web[1]["domains"], (Json{"www.example.com", "news.example.org"}));
    EXPECT_EQ(reports.of("mac_tabs.json").size(), 1u);

    // Nothing changes for 2 minutes: rewritten once a minute; the heartbeat on the first tick
    // 15 s or more after the last one (every 16 s with 2 s ticks).
    for (int i = 0; i < 60; ++i) {
        time.advance(2000);
        tick(true);
    }
    web = reports.of("mac_web.json");
    EXPECT_EQ(web.size(), 4u);
    EXPECT_EQ(reports.of("mac_tabs.json").size(), 8u);  // at 0, 16, ... 112 s

    // A minute more: the first domain, not seen for 3 minutes, drops out.
    for (int i = 0; i < 30; ++i) {
        time.advance(2000);
        tick(true);
    }
    EXPECT_EQ(reports.of("mac_web.json").back()["domains"], (Json{"news.example.org"}));
    EXPECT_EQ(guard->seenDomains(), std::vector<std::string>{"news.example.org"});
}

TEST_F(TabGuardFixture, OneTickAtATime)
{
    front("com.apple.Safari", "/Applications/Safari.app/");
    std::vector<platform::Reply> held;  // answered only when the test lets go
    perm.answers["automation"] = [&](const platform::MethodCall&, platform::Reply r) { held.push_back(r); };
    int ended = 0;
    guard->tick(true, std::nullopt, false, [&] { ++ended; });
    settle();
    EXPECT_TRUE(guard->busy());
    guard->tick(true, std::nullopt, false, [&] { ++ended; });
    settle();
    EXPECT_EQ(perm.argumentsOf("automation").size(), 1u);
    EXPECT_EQ(ended, 0);
    // Dropped unanswered, the call ends with an error, which counts as granted: the step goes on.
    held.clear();
    settle();
    EXPECT_EQ(ended, 1);
    EXPECT_FALSE(guard->busy());
    EXPECT_EQ(scriptRuns(), 1);
}

}  // namespace
