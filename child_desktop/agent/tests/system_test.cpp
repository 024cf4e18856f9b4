// The system layer's command lines, checked with a fake runner.
#include "system.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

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

// The lock screen's way back on macOS: launchd restarts the login item at once; the session
// goes to the login window, or where that tool is missing, the display sleeps.
TEST(MacSystem, RestartUiAndLockSession)
{
    FakeProcessRunner runner;
    bool sessionTool = true;
    runner.responder = [&](const FakeProcessRunner::Call& c) {
        if (c.program == QLatin1String("/usr/bin/stat")) return okWith("501\n");
        if (c.args.contains(QStringLiteral("-suspend"))) return sessionTool ? okWith("") : failed();
        return okWith("");
    };
    auto sys = makeMacSystem(runner);
    sys->restartUi();
    sys->lockSession();
    sessionTool = false;
    sys->lockSession();
    const QString tool = "/System/Library/CoreServices/Menu Extras/User.menu/Contents/Resources/CGSession";
    EXPECT_EQ(lines(runner), (QStringList{
                                 "/usr/bin/stat -f %u /dev/console",
                                 "/bin/launchctl kickstart -k gui/501/org.wardlyn.ui",
                                 "/usr/bin/stat -f %u /dev/console",
                                 "/bin/launchctl asuser 501 " + tool + " -suspend",
                                 "/usr/bin/stat -f %u /dev/console",
                                 "/bin/launchctl asuser 501 " + tool + " -suspend",
                                 "/usr/bin/pmset displaysleepnow",
                             }));
    EXPECT_EQ(runner.calls[3].args.value(2), tool);  // one argument, spaces and all
}

namespace {

// A /proc folder with made-up processes (pids no real process has, so nothing real is touched).
struct FakeProc {
    QTemporaryDir dir;
    QString exe = dir.path() + "/bin/Wardlyn";
    QString proc = dir.path() + "/proc";
    FakeProc()
    {
        QDir().mkpath(dir.path() + "/bin");
        QDir().mkpath(proc);
        QFile f(exe);
        f.open(QIODevice::WriteOnly);
        f.write("#!/bin/sh\n");
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    void add(qint64 pid, const QString& program, uint uid, const QByteArray& cmdline, const QByteArray& environ) const
    {
        const QString d = proc + "/" + QString::number(pid);
        QDir().mkpath(d);
        QFile::link(program, d + "/exe");
        auto write = [&](const char* name, const QByteArray& text) {
            QFile f(d + "/" + name);
            f.open(QIODevice::WriteOnly);
            f.write(text);
        };
        write("status", QStringLiteral("Name:\tWardlyn\nUmask:\t0022\nUid:\t%1\t%1\t%1\t%1\nGid:\t0\t0\t0\t0\n").arg(uid).toLatin1());
        write("cmdline", cmdline);
        write("environ", environ);
    }
    void remove(qint64 pid) const { QDir(proc + "/" + QString::number(pid)).removeRecursively(); }
};

constexpr uint kNobody = 65534;

// Texts each ended by a NUL, as /proc writes command lines and environments.
QByteArray nul(std::initializer_list<QString> parts)
{
    QByteArray out;
    for (const QString& p : parts) out += p.toUtf8() + QByteArray(1, '\0');
    return out;
}

}  // namespace

TEST(LinuxSystem, FindsTheUiOfThatUserAndWhatPlacesItInTheSession)
{
    FakeProc p;
    const QByteArray env = nul({"DISPLAY=:5", "XAUTHORITY=/run/x", "LD_PRELOAD=/tmp/evil.so", "WDN_DATA_DIR=/d", "TOKEN=s", "LC_ALL=vi_VN"});
    p.add(900000001, p.exe, kNobody, nul({p.exe, "--tray"}), env);
    p.add(900000002, p.exe, kNobody + 1, nul({p.exe, "--tray"}), env);      // another user
    p.add(900000003, p.exe, kNobody, nul({p.exe, "--rc-host"}), env);       // the host
    p.add(900000004, p.exe, kNobody, nul({p.exe, "--perm-check"}), env);
    p.add(900000005, "/bin/sh", kNobody, nul({"Wardlyn"}), env);             // only the name
    const auto found = findUiProcesses(p.proc, p.exe, kNobody);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].pid, 900000001);
    EXPECT_EQ(found[0].environment, (QStringList{"DISPLAY=:5", "XAUTHORITY=/run/x", "LC_ALL=vi_VN"}));
    EXPECT_EQ(found[0].dataDir, "/d");
    EXPECT_TRUE(findUiProcesses(p.proc, p.dir.path() + "/bin/missing", kNobody).empty());
}

// The child may have started the UI itself: of its environment only the session's variables
// are taken, each of the shape it must have; nothing names a program, a library or a folder.
TEST(LinuxSystem, OnlyWellFormedSessionVariablesAreTakenFromAUi)
{
    struct Case { const char* entry; bool kept; } cases[] = {
        {"DISPLAY=:0", true},
        {"DISPLAY=:10.1", true},
        {"DISPLAY=localhost:12", true},
        {"DISPLAY=:0 --evil", false},
        {"DISPLAY=$(touch /tmp/x):0", false},
        {"DISPLAY=", false},
        {"XAUTHORITY=/home/c/.Xauthority", true},
        {"XAUTHORITY=relative/.Xauthority", false},
        {"XAUTHORITY=/home/c/../../etc/shadow", false},
        {"XAUTHORITY=/home/c/\x01x", false},
        {"HOME=/home/c\nPATH=/tmp", false},
        {"XDG_RUNTIME_DIR=/run/user/1000", true},
        {"DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus", true},
        {"DBUS_SESSION_BUS_ADDRESS=unix:abstract=/tmp/dbus-x,guid=0f", true},
        {"DBUS_SESSION_BUS_ADDRESS=autolaunch:", false},
        {"DBUS_SESSION_BUS_ADDRESS=unixexec:path=/tmp/evil", false},
        {"HOME=/home/c", true},
        {"LANG=vi_VN.UTF-8", true},
        {"LANGUAGE=vi:en", true},
        {"LC_ALL=C", true},
        {"LC_MESSAGES=en_US.UTF-8@euro", true},
        {"LC_ALL=../../tmp/locale", false},
        {"LC_=x", false},
        {"LOCPATH=/tmp/l", false},
        {"PATH=/home/c/bin", false},
        {"WDN_evil", false},
        {"WDN_DATA_DIR", false},
        {"WDN_PINNED_DOMAIN=x.example", false},
        {"LD_PRELOAD=/tmp/evil.so", false},
        {"QT_PLUGIN_PATH=/tmp/p", false},
        {"=DISPLAY=:0", false},
        {"DISPLAY", false},
    };
    for (const auto& c : cases) {
        FakeProc p;
        const QByteArray env = QByteArray(c.entry) + '\0';
        p.add(900000001, p.exe, kNobody, nul({p.exe, "--tray"}), env);
        const auto found = findUiProcesses(p.proc, p.exe, kNobody);
        ASSERT_EQ(found.size(), 1u);
        const QString entry = QString::fromUtf8(env.chopped(1));
        if (c.kept) EXPECT_EQ(found[0].environment, QStringList{entry}) << c.entry;
        else EXPECT_TRUE(found[0].environment.isEmpty()) << c.entry;
    }
}

// The UI ended: it is started again for the console user, as the user, with the environment it
// had, at most every few seconds while it does not come up; the session is locked by logind.
TEST(LinuxSystem, StartsTheUiAgainForTheConsoleUser)
{
    if (::geteuid() == kNobody) GTEST_SKIP();
    FakeProc p;
    FakeProcessRunner runner;
    runner.responder = [](const FakeProcessRunner::Call& c) {
        if (c.args.value(0) == QLatin1String("show-seat")) return okWith("c2\n");
        if (c.args.contains(QStringLiteral("User"))) return okWith(QByteArray::number(kNobody) + "\n");
        if (c.args.contains(QStringLiteral("Display"))) return okWith(":0\n");
        return okWith("");
    };
    VirtualTime vt;
    QTemporaryDir autostart;
    LinuxSystemOptions opt;
    opt.autostartDir = autostart.path();
    opt.uiExecutable = p.exe;
    opt.procDir = p.proc;
    opt.runtimeRoot = autostart.path() + "/run";  // no runtime folder of that user there
    opt.dataDir = "/data/w";
    opt.clock = &vt;
    auto sys = makeLinuxSystem(runner, opt);
    auto starts = [&] {
        QStringList out;
        for (const auto& c : runner.calls)
            if (c.detached) out << (QStringList{c.program} + c.args).join(QLatin1Char(' '));
        return out;
    };

    // Never seen running: the session's own settings.
    sys->ensureUi();
    const QString bus = "DBUS_SESSION_BUS_ADDRESS=unix:path=" + autostart.path() + "/run/65534/bus";
    const QString fallback = "/usr/sbin/runuser -u nobody -- /usr/bin/env -i HOME=/nonexistent "
                             "PATH=/usr/local/bin:/usr/bin:/bin " + bus + " DISPLAY=:0 WDN_DATA_DIR=/data/w " + p.exe + " --tray";
    EXPECT_EQ(starts(), QStringList{fallback});
    // It runs: nothing to do, and its environment is remembered.
    p.add(900000001, p.exe, kNobody, nul({p.exe, "--tray"}), nul({"DISPLAY=:7", "HOME=/h", "WDN_DATA_DIR=/data/w"}));
    vt.advance(10'000);
    sys->ensureUi();
    EXPECT_EQ(starts().size(), 1);
    // It ends: started again as it was; a UI that does not come up is tried again after 5 s.
    p.remove(900000001);
    vt.advance(10'000);
    sys->ensureUi();
    sys->ensureUi();
    // (A home that is not the user's own gives way to the user's home of record.)
    const QString again = "/usr/sbin/runuser -u nobody -- /usr/bin/env -i HOME=/nonexistent "
                          "PATH=/usr/local/bin:/usr/bin:/bin DISPLAY=:7 WDN_DATA_DIR=/data/w " + p.exe + " --tray";
    EXPECT_EQ(starts(), (QStringList{fallback, again}));
    vt.advance(5'000);
    sys->ensureUi();
    EXPECT_EQ(starts(), (QStringList{fallback, again, again}));
    // Restarting does not wait for the gap.
    sys->restartUi();
    EXPECT_EQ(starts().size(), 4);

    runner.calls.clear();
    sys->lockSession();
    EXPECT_EQ(lines(runner), (QStringList{"loginctl show-seat seat0 -p ActiveSession --value", "loginctl lock-session c2"}));
}

// The child starts the UI on a folder of its own (whose status says unlocked) with an
// environment of its making: that copy is not the one kept running, and the one the agent
// starts reads the agent's folder, with nothing of that environment but the session's places.
TEST(LinuxSystem, AUiOnAnotherFolderGivesWayToOneOnTheAgentsFolder)
{
    if (::geteuid() == kNobody) GTEST_SKIP();
    FakeProc p;
    FakeProcessRunner runner;
    runner.responder = [](const FakeProcessRunner::Call& c) {
        if (c.args.value(0) == QLatin1String("show-seat")) return okWith("c2\n");
        if (c.args.contains(QStringLiteral("User"))) return okWith(QByteArray::number(kNobody) + "\n");
        return okWith("");
    };
    VirtualTime vt;
    QTemporaryDir autostart;
    LinuxSystemOptions opt;
    opt.autostartDir = autostart.path();
    opt.uiExecutable = p.exe;
    opt.procDir = p.proc;
    opt.runtimeRoot = autostart.path() + "/run";
    opt.dataDir = "/data/w/";
    opt.clock = &vt;
    auto sys = makeLinuxSystem(runner, opt);
    auto starts = [&] {
        QStringList out;
        for (const auto& c : runner.calls)
            if (c.detached) out << (QStringList{c.program} + c.args).join(QLatin1Char(' '));
        return out;
    };
    const QString ours = "/usr/sbin/runuser -u nobody -- /usr/bin/env -i HOME=/nonexistent "
                         "PATH=/usr/local/bin:/usr/bin:/bin DISPLAY=:3 LANG=vi_VN.UTF-8 WDN_DATA_DIR=/data/w " +
                         p.exe + " --tray";

    // On this agent's folder, however it is spelt: it is the one kept.
    p.add(900000001, p.exe, kNobody, nul({p.exe, "--tray"}), nul({"DISPLAY=:3", "WDN_DATA_DIR=/data//w/."}));
    sys->ensureUi();
    EXPECT_TRUE(starts().isEmpty());
    p.remove(900000001);

    // On a folder of the child's: replaced at once.
    p.add(900000002, p.exe, kNobody, nul({p.exe, "--tray"}),
          nul({"DISPLAY=:3", "WDN_DATA_DIR=/home/c/fake", "WDN_evil", "PATH=/home/c/bin", "LD_PRELOAD=/home/c/e.so",
               "LANG=vi_VN.UTF-8", "XAUTHORITY=/etc/shadow", "XDG_RUNTIME_DIR=/tmp"}));
    vt.advance(10'000);
    sys->ensureUi();
    EXPECT_EQ(starts(), QStringList{ours});
    // The restart of the lock guard starts the same.
    vt.advance(10'000);
    sys->restartUi();
    EXPECT_EQ(starts(), (QStringList{ours, ours}));
}
