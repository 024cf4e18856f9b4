#include "channels.h"
#include "locator.h"
#include "test_util.h"

#include "wdn/platform/fake/kiosk.h"
#include "wdn/platform/fake/location.h"
#include "wdn/platform/fake/permission.h"
#include "wdn/platform/fake/window.h"

#include <gtest/gtest.h>

#include <thread>

using namespace wdn;
using namespace wdn::platform;
using namespace wdn::shell;
using wdn::shell::test::call;

namespace {

struct PermFixture : ::testing::Test {
    fake::FakePermissionProbe probe;
    FakeProcessRunner runner;
    ChannelHub hub;
    void SetUp() override { hub.setHandler(kPermChannel, makePermHandler({probe, runner, kBundleId, 4242})); }
    Json value(const std::string& method, Json arg = nullptr)
    {
        auto r = call(hub, kPermChannel, method, std::move(arg));
        EXPECT_TRUE(r && r->isValue()) << method;
        return r ? r->value : Json();
    }
};

}  // namespace

TEST_F(PermFixture, AnswersFromTheSystemState)
{
    probe.screen = false;
    probe.screenRequestAnswer = true;
    probe.ax = false;
    probe.media[MediaKind::Microphone] = MediaAuthorization::Denied;
    probe.media[MediaKind::Camera] = MediaAuthorization::NotDetermined;
    EXPECT_EQ(value("screen"), false);
    EXPECT_EQ(value("requestScreen"), true);
    EXPECT_EQ(value("mediaStatus"), (Json{{"mic", false}, {"cam", false}}));
    EXPECT_EQ(value("micAccess"), false);
    // Only the undecided camera is asked; the answer does not wait for it.
    EXPECT_EQ(value("requestMedia"), true);
    EXPECT_EQ(probe.mediaRequests, std::vector<MediaKind>{MediaKind::Camera});
    EXPECT_EQ(value("front"), (Json{{"id", ""}, {"path", ""}}));
    probe.front = FrontApp{"firefox", "/usr/lib/firefox/firefox"};
    EXPECT_EQ(value("front"), (Json{{"id", "firefox"}, {"path", "/usr/lib/firefox/firefox"}}));
    auto r = call(hub, kPermChannel, "nope");
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->isNotImplemented());
}

TEST_F(PermFixture, AccessibilityPromptsOnlyForATrueArgument)
{
    struct Case { Json arg; bool prompt; } cases[] = {{true, true}, {false, false}, {nullptr, false}, {"true", false}, {1, false}};
    for (const auto& c : cases) {
        probe.axPrompts.clear();
        EXPECT_EQ(value("ax", c.arg), true);
        ASSERT_EQ(probe.axPrompts.size(), 1u);
        EXPECT_EQ(probe.axPrompts[0], c.prompt) << c.arg.dump();
    }
}

TEST_F(PermFixture, MicAccessWaitsForTheUsersChoice)
{
    probe.media[MediaKind::Microphone] = MediaAuthorization::NotDetermined;
    std::optional<ChannelResult> got;
    hub.invoke(kPermChannel, "micAccess", nullptr, [&](const ChannelResult& r) { got = r; });
    test::spin(50);
    EXPECT_FALSE(got);
    ASSERT_EQ(probe.pendingMedia.size(), 1u);
    std::thread([done = probe.pendingMedia[0]] { done(true); }).join();  // the system answers on its own thread
    test::spin(50);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->value, true);
}

TEST_F(PermFixture, AutomationArguments)
{
    probe.automation = -1743;
    struct Case { Json arg; int answer; bool asked; bool prompt; } cases[] = {
        {nullptr, -50, false, false},
        {"com.google.Chrome", -50, false, false},
        {Json::object(), -50, false, false},
        {Json{{"bundle", ""}}, -50, false, false},
        {Json{{"bundle", 5}}, -50, false, false},
        {Json{{"bundle", "com.google.Chrome"}}, -1743, true, false},
        {Json{{"bundle", "com.google.Chrome"}, {"ask", true}}, -1743, true, true},
        {Json{{"bundle", "com.google.Chrome"}, {"ask", "yes"}}, -1743, true, false},
    };
    for (const auto& c : cases) {
        {
            std::lock_guard g(probe.lock);
            probe.automationCalls.clear();
        }
        EXPECT_EQ(value("automation", c.arg), c.answer) << c.arg.dump();
        std::lock_guard g(probe.lock);
        ASSERT_EQ(probe.automationCalls.size(), c.asked ? 1u : 0u) << c.arg.dump();
        if (c.asked) {
            EXPECT_EQ(probe.automationCalls[0].second, c.prompt) << c.arg.dump();
        }
    }
}

TEST_F(PermFixture, OpenSettingsPanes)
{
    const std::string base = "x-apple.systempreferences:com.apple.preference.security?";
    struct Case { Json key; std::string pane; } cases[] = {
        {"ax", "Privacy_Accessibility"}, {"mic", "Privacy_Microphone"}, {"cam", "Privacy_Camera"},
        {"auto", "Privacy_Automation"}, {"screen", "Privacy_ScreenCapture"}, {"other", "Privacy_ScreenCapture"},
        {nullptr, "Privacy_ScreenCapture"}, {42, "Privacy_ScreenCapture"},
    };
    probe.openOk = false;  // nothing can be opened: still true
    for (const auto& c : cases) {
        probe.openedUrls.clear();
        EXPECT_EQ(value("openSettings", c.key), true);
        ASSERT_EQ(probe.openedUrls.size(), 1u);
        EXPECT_EQ(probe.openedUrls[0].toStdString(), base + c.pane) << c.key.dump();
    }
}

TEST_F(PermFixture, ScreenLiveLooksForAnotherApplicationsNamedWindow)
{
    probe.screen = false;
    auto win = [](std::optional<int64_t> pid, std::string owner, std::optional<std::string> name) {
        return OnScreenWindow{pid, std::move(owner), std::move(name)};
    };
    struct Case { std::optional<std::vector<OnScreenWindow>> windows; bool live; } cases[] = {
        {std::nullopt, false},
        {std::vector<OnScreenWindow>{}, false},
        {std::vector{win(4242, "Wardlyn", "Wardlyn"), win(7, "Dock", "Dock")}, false},
        {std::vector{win(std::nullopt, "x", "named"), win(8, "Finder", "")}, false},
        {std::vector{win(8, "Finder", std::nullopt), win(9, "Terminal", "bash")}, true},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        probe.windows = cases[i].windows;
        EXPECT_EQ(value("screenLive"), cases[i].live) << i;
    }
    probe.screen = true;
    probe.windows = std::nullopt;
    EXPECT_EQ(value("screenLive"), true);
}

TEST_F(PermFixture, ResetTccRunsAllThreeAndFailsIfAnyFails)
{
    ProcessResult failed, ok;
    ok.started = true;
    ok.exitCode = 0;
    runner.queued = {failed, ok, ok};
    EXPECT_EQ(value("resetTcc"), false);
    ASSERT_EQ(runner.calls.size(), 3u);
    const char* services[] = {"Accessibility", "ScreenCapture", "AppleEvents"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(runner.calls[i].program, "/usr/bin/tccutil");
        EXPECT_EQ(runner.calls[i].args, (QStringList{"reset", services[i], "org.wardlyn.child"}));
    }
    runner.calls.clear();
    EXPECT_EQ(value("resetTcc"), true);
    EXPECT_EQ(runner.calls.size(), 3u);

    ChannelHub noBundle;
    FakeProcessRunner other;
    noBundle.setHandler(kPermChannel, makePermHandler({probe, other, "", 1}));
    auto r = call(noBundle, kPermChannel, "resetTcc");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->value, false);
    EXPECT_TRUE(other.calls.empty());
}

TEST(LockChannel, KioskArgumentAndAnswer)
{
    fake::FakeWindow window;
    fake::FakeKioskSystem system;
    auto kiosk = std::make_unique<Kiosk>(window, system);
    ChannelHub hub;
    hub.setHandler(kLockChannel, makeLockHandler([&]() { return kiosk.get(); }));

    struct Case { Json arg; bool on; } cases[] = {{true, true}, {false, false}, {true, true}, {"true", false},
                                                 {true, true}, {nullptr, false}, {true, true}, {1, false}};
    for (const auto& c : cases) {
        auto r = call(hub, kLockChannel, "kiosk", c.arg);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->value, true) << c.arg.dump();
        EXPECT_EQ(kiosk->isOn(), c.on) << c.arg.dump();
    }
    system.failGrab = true;
    auto failed = call(hub, kLockChannel, "kiosk", true);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->value, false);

    auto other = call(hub, kLockChannel, "fullscreen", true);
    ASSERT_TRUE(other);
    EXPECT_TRUE(other->isNotImplemented());
    kiosk.reset();  // the window is gone
    auto gone = call(hub, kLockChannel, "kiosk", false);
    ASSERT_TRUE(gone);
    EXPECT_TRUE(gone->isNotImplemented());
}

TEST(LocationChannel, LocateThroughTheLocator)
{
    VirtualTime time;
    fake::FakeLocationProvider provider;
    provider.cached = LocationFix{10.5, 106.25, 65, time.now().addSecs(-10)};
    auto locator = std::make_unique<Locator>(provider, time, time);
    ChannelHub hub;
    hub.setHandler(kLocationChannel, makeLocationHandler([&]() { return locator.get(); }));
    auto r = call(hub, kLocationChannel, "locate");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->value, (Json{{"lat", 10.5}, {"lon", 106.25}, {"acc", 65.0}}));
    EXPECT_TRUE(call(hub, kLocationChannel, "where")->isNotImplemented());
    locator.reset();
    EXPECT_TRUE(call(hub, kLocationChannel, "locate")->isNotImplemented());
}
