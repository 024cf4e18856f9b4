// The session monitors as the status page drives them from its status reads.

#include "monitors/session_monitors.h"

#include "monitor_support.h"
#include "status_fixture.h"

#include "perm/mac_perm.h"
#include "perm/mac_perm_card.h"
#include "wdn/platform/fake/foreground.h"

namespace wdn::ui::testing {
namespace {

struct MonitorsFixture : StatusFixture {
    test::ScriptedChannel perm, location;
    platform::fake::FakeScreenGrabber grabber;
    GrabberShotTools tools{grabber};
    bool remoteOffer = false;
    std::unique_ptr<SessionMonitors> monitors;

    MonitorsFixture()
    {
        perm.install(hub, "wdn/perm");
        location.install(hub, "wdn/location");
        perm.value("front", Json{{"id", "com.apple.Safari"}, {"path", "/Applications/Safari.app"}});
        perm.value("automation", 0);
        location.value("locate", Json{{"lat", 21.03}, {"lon", 105.85}, {"acc", 40}});
        probes.front = "/Applications/Safari.app/";
        processes.responder = [](const FakeProcessRunner::Call&) {
            ProcessResult r;
            r.started = true;
            r.exitCode = 0;
            r.stdOut = "A https://www.youtube.com/shorts/x\n1 1 https://www.youtube.com/shorts/x\n";
            return r;
        };
    }
    ~MonitorsFixture() override
    {
        if (state) state->dispose();
        monitors.reset();
    }
    void start()
    {
        make(false);
        monitors = std::make_unique<SessionMonitors>(
            *state, SessionMonitors::Deps{&hub, time, time, processes, tools, folders.inbox, folders.shared,
                                          [this] { return remoteOffer; }});
        state->start();
        settle();
    }
    QStringList inboxFiles(const char* pattern) const
    {
        return QDir(folders.inbox).entryList({pattern}, QDir::Files);
    }
    int osascriptRuns() const
    {
        int n = 0;
        for (const auto& c : processes.calls) n += c.program == "/usr/bin/osascript";
        return n;
    }
};

TEST_F(MonitorsFixture, PairedStatusDrivesShotsTabGuardAndLocation)
{
    writeStatus(paired({{"screenshots", true},
                        {"shotEverySec", 60},
                        {"location", true},
                        {"locateAt", "2027-01-15T08:00:00Z"},
                        {"blockShorts", true}}));
    start();
    EXPECT_EQ(inboxFiles("shot-*.jpg").size(), 1);
    EXPECT_EQ(inboxFiles("location-*.json").size(), 1);
    EXPECT_TRUE(monitors->tabTimerRunning());

    advance(2100);
    // The guard ran with the page's last front path and the status flags: list, then turn back.
    EXPECT_EQ(osascriptRuns(), 2);
    EXPECT_TRUE(inInbox("mac_tabs.json"));
    ASSERT_TRUE(inbox("mac_tabs_diag.json"));
    EXPECT_EQ((*inbox("mac_tabs_diag.json"))["step"], "blocked");
    EXPECT_EQ(inbox("mac_web.json")->at("domains"), Json{"www.youtube.com"});

    advance(60'000);
    EXPECT_EQ(inboxFiles("shot-*.jpg").size(), 2);
    EXPECT_EQ(inboxFiles("location-*.json").size(), 1);
}

TEST_F(MonitorsFixture, UnpairedOrRemoteControlStopsWhatMustStop)
{
    writeStatus(paired({{"screenshots", true}, {"location", true}}));
    remoteOffer = true;
    start();
    EXPECT_TRUE(inboxFiles("shot-*.jpg").isEmpty());
    EXPECT_TRUE(monitors->tabTimerRunning());

    writeStatus(Json{{"state", "unpaired"}, {"location", true}, {"screenshots", false}});
    advance(5100);
    EXPECT_FALSE(monitors->tabTimerRunning());
    const int runs = osascriptRuns();
    const size_t locates = location.calls.size();
    advance(20'000);
    EXPECT_EQ(osascriptRuns(), runs);
    EXPECT_EQ(location.calls.size(), locates);
}

TEST_F(MonitorsFixture, StatusScreenShowsThePermissionCard)
{
    writeStatus(paired());
    start();
    ASSERT_TRUE(state->hooks().permissionCard);
    QWidget parent;
    auto* card = state->hooks().permissionCard(&parent);
    EXPECT_NE(dynamic_cast<MacPermCard*>(card), nullptr);
}

TEST(DesktopProbes, PermissionsAndForegroundThroughTheSharedHelpers)
{
    platform::ChannelHub hub;
    test::ScriptedChannel perm;
    perm.install(hub, "wdn/perm");
    perm.value("screen", true);
    perm.value("ax", false);
    perm.value("front", Json{{"id", "XTerm"}, {"path", "/usr/bin/xterm"}});
    MacPerm::Env env;
    env.hub = &hub;
    MacPerm::configure(env);
    auto fake = std::make_unique<platform::fake::FakeForegroundProbe>();
    fake->front = "/usr/bin/xterm.app/";
    fake->apps = {"/usr/bin/xterm.app/", "/usr/bin/xterm.app/"};
    DesktopSessionProbes probes(hub, std::move(fake));

    std::optional<PermissionGrants> grants;
    probes.permissions([&](PermissionGrants g) { grants = g; });
    std::optional<std::string> front;
    probes.foregroundApp([&](std::optional<std::string> f) { front = f; });
    std::vector<std::string> apps;
    probes.openApps([&](std::vector<std::string> a) { apps = a; });
    test::settle();
    ASSERT_TRUE(grants);
    EXPECT_FALSE(grants->ax);
    EXPECT_TRUE(grants->screen);
    EXPECT_EQ(front, std::optional<std::string>("/usr/bin/xterm.app/"));
    EXPECT_EQ(apps, std::vector<std::string>{"/usr/bin/xterm.app/"});
    MacPerm::configure({});
}

}  // namespace
}  // namespace wdn::ui::testing
