#include "monitors/foreground.h"

#include "monitor_support.h"

#include "wdn/platform/fake/foreground.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace wdn;
using namespace wdn::ui;
using wdn::ui::test::ScriptedChannel;
using wdn::ui::test::settle;

namespace {

std::string fixture(const char* name)
{
    QFile f(QStringLiteral(WDN_UI_TEST_DATA "/") + name);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
    return f.readAll().toStdString();
}

// A listing of n foreground apps named App0 ... App<n-1>.
std::string listing(int n)
{
    std::string out = std::to_string(n) + " apps in the front session";
    for (int i = 0; i < n; ++i)
        out += "\n  " + std::to_string(i + 1) + ") \"App" + std::to_string(i) + "\" ASN:0x0-0x1:\n" +
               "      bundle path=\"/Applications/App" + std::to_string(i) + ".app\"\n" +
               "      pid = " + std::to_string(100 + i) + " type=\"Foreground\" flavor=3";
    return out;
}

ProcessResult output(const QByteArray& out, int code = 0)
{
    ProcessResult r;
    r.started = true;
    r.exitCode = code;
    r.stdOut = out;
    return r;
}

TEST(Lsappinfo, ListKeepsForegroundAppsOnceWithoutOwnAndFinder)
{
    EXPECT_EQ(parseLsappinfoList(fixture("lsappinfo_list.txt")),
              (std::vector<std::string>{"/Applications/Safari.app/", "/Applications/Roblox.app/"}));
    EXPECT_TRUE(parseLsappinfoList("").empty());
    EXPECT_TRUE(parseLsappinfoList("0 apps in the front session\n").empty());

    const auto many = parseLsappinfoList(listing(45));
    ASSERT_EQ(many.size(), 40u);
    EXPECT_EQ(many.front(), "/Applications/App0.app/");
    EXPECT_EQ(many.back(), "/Applications/App39.app/");
}

TEST(Lsappinfo, BundlePathOfInfo)
{
    EXPECT_EQ(bundlePathOfInfo("\"LSBundlePath\"=\"/Applications/Safari.app\"\n"),
              std::optional<std::string>("/Applications/Safari.app/"));
    EXPECT_EQ(bundlePathOfInfo("\"LSBundlePath\" =  \"/Applications/Zalo.app\" \"LSBundlePath\"=\"/x.app\""),
              std::optional<std::string>("/Applications/Zalo.app/"));
    EXPECT_EQ(bundlePathOfInfo("LSBundlePath=\"/Applications/Safari.app\""), std::nullopt);
    EXPECT_EQ(bundlePathOfInfo(""), std::nullopt);
}

struct ForegroundFixture : ::testing::Test {
    platform::ChannelHub hub;
    ScriptedChannel perm;
    FakeProcessRunner runner;
    LsappinfoProbe probe{runner};

    void SetUp() override { perm.install(hub, "wdn/perm"); }
    std::optional<std::string> front()
    {
        std::optional<std::optional<std::string>> out;
        foregroundApp(&hub, probe, [&](std::optional<std::string> v) { out = v; });
        settle();
        EXPECT_TRUE(out.has_value());
        return out.value_or(std::nullopt);
    }
};

TEST_F(ForegroundFixture, ChannelBundleFirstThenLsappinfo)
{
    perm.value("front", Json{{"id", "com.apple.Safari"}, {"path", "/Applications/Safari.app"}});
    EXPECT_EQ(front(), std::optional<std::string>("/Applications/Safari.app/"));
    EXPECT_TRUE(runner.calls.empty());

    // A command-line tool in front: the system is asked.
    perm.value("front", Json{{"id", ""}, {"path", "/usr/bin/top"}});
    runner.queued = {output("ASN:0x0-0x3003:\n"), output("\"LSBundlePath\"=\"/Applications/Zalo.app\"\n")};
    EXPECT_EQ(front(), std::optional<std::string>("/Applications/Zalo.app/"));
    ASSERT_EQ(runner.calls.size(), 2u);
    EXPECT_EQ(runner.calls[0].program, "lsappinfo");
    EXPECT_EQ(runner.calls[0].args, QStringList{"front"});
    EXPECT_EQ(runner.calls[1].args, (QStringList{"info", "-only", "bundlepath", "ASN:0x0-0x3003:"}));
}

TEST_F(ForegroundFixture, NoFrontApplication)
{
    struct Case {
        std::vector<ProcessResult> results;
        size_t runs;
    } cases[] = {
        {{output("[ NULL ] \n")}, 1},
        {{output("  \n")}, 1},
        {{ProcessResult{}}, 1},  // could not run
        {{output("ASN:0x0-0x1:"), output("\"LSBundlePath\"=(null)")}, 2},
        {{output("ASN:0x0-0x1:"), ProcessResult{true, true, -1, {}, {}}}, 2},
    };
    perm.error("front");
    for (const auto& c : cases) {
        runner.calls.clear();
        runner.queued.assign(c.results.begin(), c.results.end());
        EXPECT_EQ(front(), std::nullopt);
        EXPECT_EQ(runner.calls.size(), c.runs);
    }
}

TEST_F(ForegroundFixture, OpenAppsFromTheListCommand)
{
    runner.queued = {output(QByteArray::fromStdString(fixture("lsappinfo_list.txt")))};
    std::vector<std::string> apps{"unset"};
    openApps(probe, [&](std::vector<std::string> v) { apps = v; });
    settle();
    EXPECT_EQ(apps, (std::vector<std::string>{"/Applications/Safari.app/", "/Applications/Roblox.app/"}));
    EXPECT_EQ(runner.calls.at(0).args, QStringList{"list"});

    runner.queued = {ProcessResult{}};
    openApps(probe, [&](std::vector<std::string> v) { apps = v; });
    settle();
    EXPECT_TRUE(apps.empty());

    // Any probe's list goes through the same rules.
    platform::fake::FakeForegroundProbe x11;
    x11.apps = {"/usr/bin/xterm.app/", "/opt/Wardlyn/Wardlyn.app/", "/usr/bin/xterm.app/", "/usr/bin/gimp.app/"};
    openApps(x11, [&](std::vector<std::string> v) { apps = v; });
    settle();
    EXPECT_EQ(apps, (std::vector<std::string>{"/usr/bin/xterm.app/", "/usr/bin/gimp.app/"}));
}

}  // namespace
