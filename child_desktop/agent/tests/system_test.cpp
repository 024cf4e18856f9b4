// The system layer's command lines, checked with a fake runner.
#include "linux_session.h"
#include "system.h"

#include "wdn/time.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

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

    sys->ensureUi(false);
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
    sys->ensureUi(false);
    EXPECT_EQ(lines(runner), (QStringList{"/usr/bin/stat -f %u /dev/console",
                                          "/bin/launchctl print gui/501/org.wardlyn.ui"}));

    // Nobody at the screen (the login window belongs to root): nothing to load.
    runner.calls.clear();
    runner.responder = [](const FakeProcessRunner::Call&) { return okWith("0\n"); };
    sys->ensureUi(false);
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

    sys->ensureUi(false);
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
    void add(qint64 pid, const QString& program, uint uid, const QByteArray& cmdline, const QByteArray& environ,
             char state = 'S') const
    {
        const QString d = proc + "/" + QString::number(pid);
        QDir().mkpath(d);
        QFile::link(program, d + "/exe");
        write(pid, "status", QStringLiteral("Name:\tWardlyn\nUmask:\t0022\nUid:\t%1\t%1\t%1\t%1\nGid:\t0\t0\t0\t0\n").arg(uid).toLatin1());
        write(pid, "cmdline", cmdline);
        write(pid, "environ", environ);
        setState(pid, state);
    }
    // A name with ") T (" in it: only the last ')' ends it.
    void setState(qint64 pid, char state) const
    {
        write(pid, "stat", QByteArray::number(pid) + " (Wa) T (rdlyn) " + QByteArray(1, state) + " 1 1 1 0 -1\n");
    }
    void write(qint64 pid, const char* name, const QByteArray& text) const
    {
        QFile f(proc + "/" + QString::number(pid) + "/" + name);
        f.open(QIODevice::WriteOnly);
        f.write(text);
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

QStringList detachedStarts(const FakeProcessRunner& runner)
{
    QStringList out;
    for (const auto& c : runner.calls)
        if (c.detached) out << (QStringList{c.program} + c.args).join(QLatin1Char(' '));
    return out;
}

// The seat's session c2 of nobody, its leader a process of the fake /proc.
std::function<ProcessResult(const FakeProcessRunner::Call&)> seat(const QByteArray& display, qint64 leader)
{
    return [=](const FakeProcessRunner::Call& c) {
        if (c.args.value(0) == QLatin1String("show-seat")) return okWith("c2\n");
        if (c.args.contains(QStringLiteral("User"))) return okWith(QByteArray::number(kNobody) + "\n");
        if (c.args.contains(QStringLiteral("Leader")))
            return okWith("Display=" + display + "\nLeader=" + QByteArray::number(leader) + "\n");
        return okWith("");
    };
}

// A Linux system layer over a fake /proc and a user's places of the test's own.
struct Seat {
    FakeProc p;
    FakeProcessRunner runner;
    VirtualTime vt;
    QString home = p.dir.path() + "/home";
    QString runtime = p.dir.path() + "/run/65534";
    QString cookie = home + "/.Xauthority";
    LinuxSystemOptions opt;
    std::unique_ptr<SystemTools> sys;
    Seat(bool ownPlaces = true)
    {
        QDir().mkpath(home);
        QDir().mkpath(runtime);
        QFile(cookie).open(QIODevice::WriteOnly);
        // The places count only as the user's own.
        if (ownPlaces)
            for (const QString& path : {home, runtime, cookie})
                if (::chown(QFile::encodeName(path).constData(), kNobody, static_cast<gid_t>(-1)) != 0) ownable = false;
        runner.detachedPid = 800000001;
        opt.autostartDir = p.dir.path();
        opt.uiExecutable = p.exe;
        opt.procDir = p.proc;
        opt.runtimeRoot = p.dir.path() + "/run";
        opt.dataDir = "/data/w/";
        opt.clock = &vt;
        opt.lookAtScreen = true;
        sys = makeLinuxSystem(runner, opt);
    }
    bool ownable = true;  // only root can give files to another user
    // The session's leader: a process of the display manager's with the session's places.
    void leader(const QByteArray& environ, uint uid = 0) const
    {
        p.add(700000001, "/usr/sbin/lightdm", uid, nul({"lightdm", "--session-child"}), environ);
    }
    QString start(const QString& variables) const
    {
        return "/usr/bin/setpriv --reuid=65534 --regid=65534 --init-groups -- /usr/bin/env -i HOME=" + home +
               " PATH=/usr/local/bin:/usr/bin:/bin " + variables + " WDN_DATA_DIR=/data/w " + p.exe + " --tray";
    }
};

}  // namespace

TEST(LinuxSystem, FindsTheUiOfThatUserItsFolderAndWhetherItIsStopped)
{
    FakeProc p;
    const QByteArray env = nul({"DISPLAY=:5", "LD_PRELOAD=/tmp/evil.so", "WDN_DATA_DIR=/d", "TOKEN=s"});
    p.add(900000001, p.exe, kNobody, nul({p.exe, "--tray"}), env);
    p.add(900000002, p.exe, kNobody + 1, nul({p.exe, "--tray"}), env);      // another user
    p.add(900000003, p.exe, kNobody, nul({p.exe, "--rc-host"}), env);       // the host
    p.add(900000004, p.exe, kNobody, nul({p.exe, "--perm-check"}), env);
    p.add(900000005, "/bin/sh", kNobody, nul({"Wardlyn"}), env);             // only the name
    const auto found = findUiProcesses(p.proc, p.exe, kNobody);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].pid, 900000001);
    EXPECT_EQ(found[0].dataDir, "/d");
    EXPECT_FALSE(found[0].stopped);
    EXPECT_TRUE(findUiProcesses(p.proc, p.dir.path() + "/bin/missing", kNobody).empty());
}

// The folder a copy reads is the first WDN_DATA_DIR of its environment, as the app takes it;
// two that differ, or an environment too large to read whole, name no folder at all. A copy
// stopped by a signal or a tracer shows nothing.
TEST(LinuxSystem, WhatTheFolderCheckAndTheStopCheckSee)
{
    const QByteArray huge = "FILL=" + QByteArray(300 * 1024, 'x');
    struct Case { const char* what; QByteArray environ; char state; QString folder; bool stopped; } cases[] = {
        {"plain", nul({"WDN_DATA_DIR=/data/w"}), 'S', "/data/w", false},
        {"none: the product's", nul({"HOME=/h"}), 'R', QString::fromUtf8(kProductDataDir), false},
        {"twice, the same", nul({"WDN_DATA_DIR=/data/w", "WDN_DATA_DIR=/data//w/"}), 'S', "/data/w", false},
        {"twice, another last", nul({"WDN_DATA_DIR=/home/c/fake", "WDN_DATA_DIR=/data/w"}), 'S', "", false},
        {"twice, another first", nul({"WDN_DATA_DIR=/data/w", "WDN_DATA_DIR=/home/c/fake"}), 'S', "", false},
        {"over 256 KiB", huge + '\0' + nul({"WDN_DATA_DIR=/data/w"}), 'S', "", false},
        {"stopped", nul({"WDN_DATA_DIR=/data/w"}), 'T', "/data/w", true},
        {"traced", nul({"WDN_DATA_DIR=/data/w"}), 't', "/data/w", true},
        {"a zombie", nul({"WDN_DATA_DIR=/data/w"}), 'Z', "/data/w", true},
        {"asleep on the disk", nul({"WDN_DATA_DIR=/data/w"}), 'D', "/data/w", false},
    };
    for (const auto& c : cases) {
        FakeProc p;
        p.add(900000001, p.exe, kNobody, nul({p.exe, "--tray"}), c.environ, c.state);
        const auto found = findUiProcesses(p.proc, p.exe, kNobody);
        ASSERT_EQ(found.size(), 1u) << c.what;
        EXPECT_EQ(found[0].dataDir, c.folder) << c.what;
        EXPECT_EQ(found[0].stopped, c.stopped) << c.what;
    }
}

// The session's leader may carry anything: of its environment only the session's variables
// are taken, each of the shape it must have; nothing names a program, a library or a folder.
TEST(LinuxSystem, OnlyWellFormedSessionVariablesAreTaken)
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
        {"WDN_DATA_DIR=/home/c/fake", false},
        {"WDN_PINNED_DOMAIN=x.example", false},
        {"LD_PRELOAD=/tmp/evil.so", false},
        {"QT_PLUGIN_PATH=/tmp/p", false},
        {"QT_QPA_PLATFORM=offscreen", false},
        {"=DISPLAY=:0", false},
        {"DISPLAY", false},
    };
    for (const auto& c : cases) {
        const QByteArray env = QByteArray(c.entry) + '\0';
        const QString entry = QString::fromUtf8(env.chopped(1));
        if (c.kept) EXPECT_EQ(sessionVariables(env), QStringList{entry}) << c.entry;
        else EXPECT_TRUE(sessionVariables(env).isEmpty()) << c.entry;
    }
}

// The app's display, X authority and runtime folder come from logind's session (its Display,
// its leader's environment), the paths only where they are the user's own; a copy the child
// ran, whatever its environment, never decides them. The app runs as the user through setpriv,
// which becomes the app: the process id the agent keeps is the app's.
TEST(LinuxSystem, TheAppStartsInTheSessionsOwnPlaces)
{
    if (::geteuid() != 0) GTEST_SKIP() << "the user's own places need root to make";
    Seat s;
    ASSERT_TRUE(s.ownable);
    s.leader(nul({"XAUTHORITY=" + s.cookie, "XDG_RUNTIME_DIR=" + s.runtime, "HOME=" + s.home, "LANG=vi_VN.UTF-8",
                  "LD_PRELOAD=/tmp/e.so", "DISPLAY=:9"}));
    s.runner.responder = seat(":0", 700000001);
    // A copy of the child's on another display with places of its own, before the agent looks.
    s.p.add(900000001, s.p.exe, kNobody, nul({s.p.exe, "--tray"}),
            nul({"DISPLAY=:7", "XAUTHORITY=/tmp/x", "XDG_RUNTIME_DIR=/tmp", "WDN_DATA_DIR=/data/w"}));
    s.sys->ensureUi(false);
    EXPECT_TRUE(detachedStarts(s.runner).isEmpty());  // unlocked, a copy on this folder is the app
    s.p.remove(900000001);
    s.vt.advance(10'000);
    s.sys->ensureUi(false);
    const QString places = "DISPLAY=:0 XAUTHORITY=" + s.cookie + " XDG_RUNTIME_DIR=" + s.runtime +
                           " DBUS_SESSION_BUS_ADDRESS=unix:path=" + s.runtime + "/bus LANG=vi_VN.UTF-8";
    EXPECT_EQ(detachedStarts(s.runner), QStringList{s.start(places)});

    // No Display from logind: the leader's; neither: no app that could only abort.
    s.runner.calls.clear();
    s.runner.responder = seat("", 700000001);
    s.vt.advance(120'000);
    s.sys->restartUi();
    EXPECT_TRUE(detachedStarts(s.runner).value(0).contains(" DISPLAY=:9 ")) << detachedStarts(s.runner).join("\n").toStdString();
    s.runner.calls.clear();
    s.leader(nul({"XAUTHORITY=" + s.cookie}));
    s.vt.advance(120'000);
    s.sys->restartUi();
    EXPECT_TRUE(detachedStarts(s.runner).isEmpty());
}

// Paths named by the session that are not the user's own (another owner, a link) are not
// taken; the user's runtime folder under the runtime root and "~/.Xauthority" stand in.
TEST(LinuxSystem, SessionPlacesNotOfTheUsersOwnAreLeftOut)
{
    if (::geteuid() != 0) GTEST_SKIP() << "the user's own places need root to make";
    Seat s;
    const QString link = s.p.dir.path() + "/cookie-link";
    QFile::link(s.cookie, link);
    s.leader(nul({"XAUTHORITY=" + link, "XDG_RUNTIME_DIR=/tmp", "HOME=/root"}));
    s.runner.responder = seat(":0", 700000001);
    const auto place = sessionPlace(s.runner, "c2", kNobody, s.p.proc, s.opt.runtimeRoot, s.home);
    EXPECT_EQ(place.display, ":0");
    EXPECT_EQ(place.xauthority, s.cookie);
    EXPECT_EQ(place.runtimeDir, s.runtime);
    EXPECT_EQ(place.home, s.home);
    // A leader of another user's counts for nothing.
    s.leader(nul({"DISPLAY=:4"}), kNobody + 1);
    s.runner.responder = seat("", 700000001);
    EXPECT_TRUE(sessionPlace(s.runner, "c2", kNobody, s.p.proc, s.opt.runtimeRoot, s.home).display.isEmpty());
}

// While locked only the app the agent started counts: any other copy of the user's ends, on
// whatever folder; the agent's own app stopped is ended and started again at once, and that
// counts as a loss of the lock screen. Unlocked, a stopped copy is no app either.
TEST(LinuxSystem, WhileLockedOnlyTheAppTheAgentStartedCounts)
{
    if (::geteuid() != 0) GTEST_SKIP() << "the user's own places need root to make";
    Seat s;
    s.leader(nul({"XAUTHORITY=" + s.cookie, "XDG_RUNTIME_DIR=" + s.runtime}));
    s.runner.responder = seat(":0", 700000001);
    s.sys->ensureUi(true);
    ASSERT_EQ(detachedStarts(s.runner).size(), 1);
    const qint64 ours = 800000001;
    s.p.add(ours, s.p.exe, kNobody, nul({s.p.exe, "--tray"}), nul({"WDN_DATA_DIR=/data/w"}));
    // A copy on this very folder: not the agent's, so it does not count.
    s.p.add(900000001, s.p.exe, kNobody, nul({s.p.exe, "--tray"}), nul({"WDN_DATA_DIR=/data/w"}));
    s.vt.advance(10'000);
    s.sys->ensureUi(true);
    EXPECT_EQ(detachedStarts(s.runner).size(), 1);
    EXPECT_EQ(s.sys->uiLosses(), 0);
    s.p.remove(900000001);  // ended (made-up processes are ended by hand)
    // The agent's app stopped: started again at once, a loss.
    s.p.setState(ours, 'T');
    s.vt.advance(10'000);
    s.sys->ensureUi(true);
    EXPECT_EQ(detachedStarts(s.runner).size(), 2);
    EXPECT_EQ(s.sys->uiLosses(), 1);
    s.p.remove(ours);
    // Unlocked: the copy on this folder is the app again, unless it is stopped.
    s.p.add(800000002, s.p.exe, kNobody, nul({s.p.exe, "--tray"}), nul({"WDN_DATA_DIR=/data/w"}), 'T');
    s.vt.advance(10'000);
    s.sys->ensureUi(false);
    EXPECT_EQ(detachedStarts(s.runner).size(), 3);
    s.p.remove(800000002);
    s.p.add(800000003, s.p.exe, kNobody, nul({s.p.exe, "--tray"}), nul({"WDN_DATA_DIR=/data/w"}));
    s.vt.advance(10'000);
    s.sys->ensureUi(false);
    EXPECT_EQ(detachedStarts(s.runner).size(), 3);
    EXPECT_EQ(s.sys->uiLosses(), 1);  // losses count only while locked
}

// The child starts the UI on a folder of its own (whose status says unlocked) with an
// environment of its making: that copy is not the one kept running, and the one the agent
// starts reads the agent's folder, with nothing of that environment: only the session's places.
TEST(LinuxSystem, AUiOnAnotherFolderGivesWayToOneOnTheAgentsFolder)
{
    if (::geteuid() != 0) GTEST_SKIP() << "the user's own places need root to make";
    Seat s;
    s.leader(nul({"XAUTHORITY=" + s.cookie, "XDG_RUNTIME_DIR=" + s.runtime, "HOME=" + s.home, "LANG=vi_VN.UTF-8"}));
    s.runner.responder = seat(":3", 700000001);
    const QString ours = s.start("DISPLAY=:3 XAUTHORITY=" + s.cookie + " XDG_RUNTIME_DIR=" + s.runtime +
                                 " DBUS_SESSION_BUS_ADDRESS=unix:path=" + s.runtime + "/bus LANG=vi_VN.UTF-8");

    // On this agent's folder, however it is spelt: it is the one kept.
    s.p.add(900000001, s.p.exe, kNobody, nul({s.p.exe, "--tray"}), nul({"DISPLAY=:3", "WDN_DATA_DIR=/data//w/."}));
    s.sys->ensureUi(false);
    EXPECT_TRUE(detachedStarts(s.runner).isEmpty());
    s.p.remove(900000001);

    // On a folder of the child's: replaced at once.
    s.p.add(900000002, s.p.exe, kNobody, nul({s.p.exe, "--tray"}),
            nul({"DISPLAY=:5", "WDN_DATA_DIR=/home/c/fake", "WDN_evil", "PATH=/home/c/bin", "LD_PRELOAD=/home/c/e.so",
                 "LANG=C", "XAUTHORITY=/etc/shadow", "XDG_RUNTIME_DIR=/tmp"}));
    s.vt.advance(10'000);
    s.sys->ensureUi(false);
    EXPECT_EQ(detachedStarts(s.runner), QStringList{ours});
    // The restart of the lock guard starts the same.
    s.vt.advance(10'000);
    s.sys->restartUi();
    EXPECT_EQ(detachedStarts(s.runner), (QStringList{ours, ours}));
}

// The UI ended: it is started again for the console user at most every few seconds while it
// does not come up; a restart does not wait; the session is locked by logind.
TEST(LinuxSystem, StartsTheUiAgainForTheConsoleUser)
{
    if (::geteuid() != 0) GTEST_SKIP() << "the user's own places need root to make";
    Seat s;
    s.leader(nul({"XAUTHORITY=" + s.cookie, "XDG_RUNTIME_DIR=" + s.runtime}));
    s.runner.responder = seat(":0", 700000001);
    s.sys->ensureUi(false);
    s.sys->ensureUi(false);
    EXPECT_EQ(detachedStarts(s.runner).size(), 1);
    s.vt.advance(5'000);
    s.sys->ensureUi(false);
    EXPECT_EQ(detachedStarts(s.runner).size(), 2);
    s.sys->restartUi();
    EXPECT_EQ(detachedStarts(s.runner).size(), 3);
    s.runner.calls.clear();
    s.sys->lockSession();
    EXPECT_EQ(lines(s.runner), (QStringList{"loginctl show-seat seat0 -p ActiveSession --value", "loginctl lock-session c2"}));
}

// A process of the user's holding the app's single-instance lock would make the app exit at its
// start: it is found by the file it holds open, whatever name that file has now.
TEST(LinuxSystem, FindsWhoHoldsAFileOpen)
{
    QTemporaryDir dir;
    const QString lock = dir.path() + "/org.wardlyn.child.lock";
    QFile held(lock);
    ASSERT_TRUE(held.open(QIODevice::ReadWrite));
    const auto holders = processesHolding("/proc", ::geteuid(), lock);
    EXPECT_NE(std::find(holders.begin(), holders.end(), ::getpid()), holders.end());
    EXPECT_TRUE(processesHolding("/proc", ::geteuid() + 1, lock).empty());
    QFile other(dir.path() + "/other");
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    const auto none = processesHolding("/proc", ::geteuid(), dir.path() + "/other2");
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(processState("/proc", ::getpid()), 'R');
    EXPECT_EQ(processState("/proc", 0), 0);
}

// What xwininfo and xprop print, read so that a window title (which the child chooses, line
// breaks and all) cannot make a window cover the screen, be viewable or belong to the app.
TEST(XScreenLook, ToolOutputIsReadFromItsEnd)
{
    const QByteArray tree =
        "\nxwininfo: Window id: 0x50d (the root window) (has no name)\n\n"
        "  Root window id: 0x50d (the root window) (has no name)\n  Parent window id: 0x0 (none)\n     4 children:\n"
        "     0x200002 \"Wardlyn\": (\"Wardlyn\" \"Wardlyn\")  1280x800+0+0  +0+0\n"
        "     0x300001 \"small  1280x800+0+0  +0+0\": ()  200x100+10+10  +10+10\n"
        "     0x300002 \"evil\n0x300003 x: ()  1280x800+0+0  +0+0\n  Width: 10\": ()  10x10+0+0  +0+0\n"
        "     0x300004 (has no name): ()  1300x900+-10+-10  +-10+-10\n"
        "\n  Absolute upper-left X:  0\n  Absolute upper-left Y:  0\n  Width: 1280\n  Height: 800\n"
        "  Map State: IsViewable\n";
    QRect root;
    const auto covering = windowsCoveringRoot(tree, 32, &root);
    EXPECT_EQ(root, QRect(0, 0, 1280, 800));
    // 0x300003 is a title's text; naming a window only costs a look at it.
    EXPECT_EQ(covering, (std::vector<quint64>{0x200002, 0x300003, 0x300004}));
    EXPECT_EQ(windowsCoveringRoot(tree, 1).size(), 1u);
    EXPECT_TRUE(windowsCoveringRoot("no root here", 32).empty());

    const QByteArray info = "xwininfo: Window id: 0x200002 \"Map State: IsViewable\nWidth: 1280\"\n\n"
                            "  Absolute upper-left X:  0\n  Absolute upper-left Y:  0\n  Width: 640\n  Height: 800\n"
                            "  Map State: IsUnMapped\n";
    const auto w = parseWindowInfo(info);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->rect, QRect(0, 0, 640, 800));
    EXPECT_FALSE(w->viewable);
    EXPECT_FALSE(parseWindowInfo("xwininfo: error: No such window"));

    EXPECT_EQ(parseWmPid("_NET_WM_PID(CARDINAL) = 4242\n"), 4242);
    EXPECT_FALSE(parseWmPid("_NET_WM_PID:  not found.\n"));
    EXPECT_FALSE(parseWmPid("_NET_WM_PID(CARDINAL) = 4242, 77\n"));
}

// One look: the windows that cover the screen, each one's owner, then its map state, with the
// session's X authority; the first viewable covering window of the app's process answers Shown.
TEST(XScreenLook, AskTheSessionsServerForTheAppsCoveringWindow)
{
    const QByteArray tree = "     0x200001 \"desk\": ()  1280x800+0+0  +0+0\n"
                            "     0x200002 \"Wardlyn\": ()  1280x800+0+0  +0+0\n"
                            "  Absolute upper-left X:  0\n  Absolute upper-left Y:  0\n  Width: 1280\n  Height: 800\n";
    struct Case { const char* what; bool treeOk; QByteArray pid; QByteArray state; QByteArray width; LockSight sight; } cases[] = {
        {"shown", true, "4242", "IsViewable", "1280", LockSight::Shown},
        {"unmapped", true, "4242", "IsUnMapped", "1280", LockSight::Hidden},
        {"under an unmapped parent", true, "4242", "IsUnviewable", "1280", LockSight::Hidden},
        {"shrunk since", true, "4242", "IsViewable", "1000", LockSight::Hidden},
        {"another process's", true, "77", "IsViewable", "1280", LockSight::Hidden},
        {"no server", false, "4242", "IsViewable", "1280", LockSight::Hidden},
    };
    for (const auto& c : cases) {
        FakeProcessRunner runner;
        runner.responder = [&](const FakeProcessRunner::Call& call) {
            if (call.args.contains("-tree")) return c.treeOk ? okWith(tree) : failed();
            const bool app = call.args.contains("0x200002");
            if (call.args.contains("_NET_WM_PID")) return okWith("_NET_WM_PID(CARDINAL) = " + (app ? c.pid : QByteArray("1")) + "\n");
            return okWith("  Absolute upper-left X:  0\n  Absolute upper-left Y:  0\n  Width: " + c.width +
                          "\n  Height: 800\n  Map State: " + c.state + "\n");
        };
        std::optional<LockSight> sight;
        lookForCoveringWindow(runner, ":0", "/home/c/.Xauthority", 4242, [&](LockSight s) { sight = s; });
        QTRY_VERIFY_WITH_TIMEOUT(sight.has_value(), 2'000);
        EXPECT_EQ(*sight, c.sight) << c.what;
        if (!c.treeOk) continue;
        EXPECT_EQ(lines(runner).value(0), "/usr/bin/env -i XAUTHORITY=/home/c/.Xauthority /usr/bin/xwininfo -display :0 -root -tree -stats");
        EXPECT_EQ(lines(runner).value(1), "/usr/bin/env -i XAUTHORITY=/home/c/.Xauthority /usr/bin/xprop -display :0 -id 0x200001 _NET_WM_PID");
    }
}
