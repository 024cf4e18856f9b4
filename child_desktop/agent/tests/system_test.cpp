// The system layer's command lines, checked with a fake runner.
#include "system.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace wdn;
using namespace wdn::agent;

namespace {

ProcessResult okWith(const QByteArray& out)
{
    ProcessResult r;
    r.started = true;
    r.exitCode = 0;
    r.stdOut = out;
    return r;
}

ProcessResult failed()
{
    ProcessResult r;
    r.started = true;
    r.exitCode = 113;
    return r;
}

QStringList lines(const FakeProcessRunner& runner)
{
    QStringList out;
    for (const auto& c : runner.calls) out << (QStringList{c.program} + c.args).join(QLatin1Char(' '));
    return out;
}

}  // namespace

TEST(MacSystem, EnsureUiLoadsTheLoginItemOnlyWhenLaunchdLacksIt)
{
    QTemporaryDir dir;
    const QString plist = dir.path() + QStringLiteral("/org.wardlyn.ui.plist");
    FakeProcessRunner runner;
    bool loaded = false;
    runner.responder = [&](const FakeProcessRunner::Call& c) {
        if (c.program == QLatin1String("/usr/bin/stat")) return okWith("501\n");
        if (c.args.value(0) == QLatin1String("print")) return loaded ? okWith("") : failed();
        return okWith("");
    };
    MacSystemOptions opt;
    opt.launchAgentPlist = plist;
    opt.chownRoot = false;
    auto sys = makeMacSystem(runner, opt);

    sys->ensureUi();
    EXPECT_EQ(lines(runner), (QStringList{
                                 "/usr/bin/stat -f %u /dev/console",
                                 "/bin/launchctl print gui/501/org.wardlyn.ui",
                                 "/bin/launchctl enable gui/501/org.wardlyn.ui",
                                 "/bin/launchctl bootstrap gui/501 " + plist,
                             }));
    QFile f(plist);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    EXPECT_TRUE(text.contains("<string>org.wardlyn.ui</string>"));
    EXPECT_TRUE(text.contains("<string>/Applications/Wardlyn.app/Contents/MacOS/Wardlyn</string>\n\t\t<string>--tray</string>"));
    EXPECT_TRUE(text.contains("<key>RunAtLoad</key>\n\t<true/>"));
    EXPECT_TRUE(text.contains("<key>KeepAlive</key>\n\t<true/>"));
    EXPECT_TRUE(text.contains("<key>LimitLoadToSessionType</key>\n\t<string>Aqua</string>"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(plist).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    // Loaded: only the check runs.
    runner.calls.clear();
    loaded = true;
    sys->ensureUi();
    EXPECT_EQ(lines(runner), (QStringList{"/usr/bin/stat -f %u /dev/console",
                                          "/bin/launchctl print gui/501/org.wardlyn.ui"}));

    // Nobody at the screen (the login window belongs to root): nothing to load.
    runner.calls.clear();
    runner.responder = [](const FakeProcessRunner::Call&) { return okWith("0\n"); };
    sys->ensureUi();
    EXPECT_EQ(runner.calls.size(), 1u);
}

TEST(MacSystem, PowerSessionAppsAndIds)
{
    FakeProcessRunner runner;
    runner.responder = [](const FakeProcessRunner::Call& c) {
        if (c.program == QLatin1String("/usr/bin/stat")) return okWith("501\n");
        if (c.program == QLatin1String("/usr/sbin/ioreg"))
            return okWith("+-o Mac  <class IOPlatformExpertDevice>\n  {\n    \"IOPlatformSerialNumber\" = \"C02\"\n"
                          "    \"IOPlatformUUID\" = \"3F2504E0-4F89-11D3-9A0C-0305E82C3301\"\n  }\n");
        if (c.program == QLatin1String("/usr/bin/sw_vers")) return okWith("14.5\n");
        return okWith("");
    };
    auto sys = makeMacSystem(runner);
    EXPECT_EQ(sys->hardwareId(), QStringLiteral("3F2504E0-4F89-11D3-9A0C-0305E82C3301"));
    EXPECT_EQ(sys->osVersion(), QStringLiteral("macOS 14.5"));
    runner.calls.clear();
    sys->shutdown(QStringLiteral("Save \"now\""));
    sys->restart(QStringLiteral("bye"));
    sys->signOut();
    sys->closeApp(QStringLiteral("Minecraft"));
    sys->closeApp(QStringLiteral("-9"));  // never an option
    EXPECT_EQ(lines(runner),
              (QStringList{
                  "/usr/bin/stat -f %u /dev/console",
                  "/bin/launchctl asuser 501 /usr/bin/osascript -e display notification \"Save \\\"now\\\"\" with title \"Wardlyn\"",
                  "/sbin/shutdown -h +1",
                  "/usr/bin/stat -f %u /dev/console",
                  "/bin/launchctl asuser 501 /usr/bin/osascript -e display notification \"bye\" with title \"Wardlyn\"",
                  "/sbin/shutdown -r +1",
                  "/usr/bin/stat -f %u /dev/console",
                  "/bin/launchctl bootout gui/501",
                  "/usr/bin/killall Minecraft",
              }));
}

TEST(LinuxSystem, AutostartEntryIdsAndPower)
{
    QTemporaryDir dir;
    auto write = [&](const char* name, const QByteArray& text) {
        QFile f(dir.path() + QLatin1Char('/') + QLatin1String(name));
        f.open(QIODevice::WriteOnly);
        f.write(text);
    };
    write("machine-id", "0123456789abcdef0123456789abcdef\n");
    // As on Debian, "/etc/os-release" is a link into /usr/lib.
    write("usr-os-release", "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n");
    QFile::link(dir.path() + "/usr-os-release", dir.path() + "/os-release");
    FakeProcessRunner runner;
    runner.responder = [](const FakeProcessRunner::Call& c) {
        if (c.args.value(0) == QLatin1String("show-seat")) return okWith("c2\n");
        return okWith("");
    };
    LinuxSystemOptions opt;
    opt.autostartDir = dir.path();
    opt.machineIdFile = dir.path() + QStringLiteral("/machine-id");
    opt.osReleaseFile = dir.path() + QStringLiteral("/os-release");
    auto sys = makeLinuxSystem(runner, opt);
    EXPECT_EQ(sys->hardwareId(), QStringLiteral("0123456789abcdef0123456789abcdef"));
    EXPECT_EQ(sys->osVersion(), QStringLiteral("Debian GNU/Linux 12 (bookworm)"));

    sys->ensureUi();
    QFile entry(dir.path() + QStringLiteral("/org.wardlyn.ui.desktop"));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    EXPECT_TRUE(entry.readAll().contains("Exec=Wardlyn --tray\n"));

    sys->shutdown(QStringLiteral("in 1 min"));
    sys->restart(QStringLiteral("again"));
    sys->signOut();
    sys->closeApp(QStringLiteral("firefox"));
    EXPECT_EQ(lines(runner), (QStringList{
                                 "/sbin/shutdown -h +1 in 1 min",
                                 "/sbin/shutdown -r +1 again",
                                 "loginctl show-seat seat0 -p ActiveSession --value",
                                 "loginctl terminate-session c2",
                                 "killall firefox",
                             }));
}
