// The lock screen kept on the child's screen, end to end on an X server: the stand-in backend,
// the real agent (as root) and the real app run for the user at the screen, the seat's session
// (its display and its leader) as logind would give them. The child kills the app, stops it,
// runs copies of its own where nobody looks, squats the app's single-instance lock or forges
// its heartbeat; each time the agent's own app is back on the session's display within 35 s, the
// child's copies are ended, and a second failure in one lock locks the session. The app left
// alone is never restarted. Screenshots are saved for review.

#include "inbox.h"
#include "support.h"
#include "system.h"

#include "wdn/time.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// X11 last: its macros clash with names in the headers above.
#include "e2e_helpers.h"

#include <csignal>
#include <cstdio>
#include <grp.h>
#include <cstring>
#include <optional>
#include <elf.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace wdn;
using namespace wdn::agent;
using namespace wdn::agent::test;
using wdn::xtest::Desktop;

namespace {

pid_t startAsUser(const passwd* pw, const QString& program, const QStringList& args, const QList<QByteArray>& env);

constexpr uint kChild = 65534;  // the child at the screen: an unprivileged account every system has

bool writeScript(const QString& path, const QByteArray& text)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    f.write(text);
    f.close();
    return f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
}

bool giveTo(const QString& path, uint uid, mode_t mode)
{
    const QByteArray p = QFile::encodeName(path);
    return ::chown(p.constData(), uid, static_cast<gid_t>(-1)) == 0 && ::chmod(p.constData(), mode) == 0;
}

// Rewrites the library search path (RUNPATH or RPATH) of a 64-bit ELF file in place. The new
// one must not be longer than the old; the rest of the old one is cleared.
bool setRunPath(const QString& path, const QByteArray& runPath)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite)) return false;
    QByteArray data = f.readAll();
    char* base = data.data();
    if (data.size() < static_cast<qsizetype>(sizeof(Elf64_Ehdr))) return false;
    const auto* eh = reinterpret_cast<const Elf64_Ehdr*>(base);
    if (std::memcmp(eh->e_ident, ELFMAG, SELFMAG) != 0 || eh->e_ident[EI_CLASS] != ELFCLASS64) return false;
    if (eh->e_shoff + static_cast<qsizetype>(eh->e_shnum) * sizeof(Elf64_Shdr) > static_cast<size_t>(data.size())) return false;
    const auto* sections = reinterpret_cast<const Elf64_Shdr*>(base + eh->e_shoff);
    bool found = false;
    for (int i = 0; i < eh->e_shnum; ++i) {
        const Elf64_Shdr& dynamic = sections[i];
        if (dynamic.sh_type != SHT_DYNAMIC || dynamic.sh_link >= eh->e_shnum) continue;
        const Elf64_Shdr& strings = sections[dynamic.sh_link];
        const auto* entries = reinterpret_cast<const Elf64_Dyn*>(base + dynamic.sh_offset);
        for (size_t k = 0; k < dynamic.sh_size / sizeof(Elf64_Dyn); ++k) {
            if (entries[k].d_tag != DT_RUNPATH && entries[k].d_tag != DT_RPATH) continue;
            char* text = base + strings.sh_offset + entries[k].d_un.d_val;
            const size_t length = std::strlen(text);
            if (static_cast<size_t>(runPath.size()) > length) return false;
            std::memset(text, 0, length);
            std::memcpy(text, runPath.constData(), static_cast<size_t>(runPath.size()));
            found = true;
        }
    }
    if (!found) return true;  // nothing to point elsewhere
    return f.seek(0) && f.write(data) == data.size();
}

// A copy of the program at dest that needs nothing of the place it was built in: the libraries
// it finds outside the system's folders go beside it, in "lib", each looking beside itself.
// The libraries a program loads from outside the system's folders; none when ldd fails.
std::optional<QStringList> ownLibraries(const QString& program)
{
    QProcess ldd;
    ldd.start(QStringLiteral("/usr/bin/ldd"), {program});
    if (!ldd.waitForFinished(30'000) || ldd.exitCode() != 0) return std::nullopt;
    QStringList out;
    for (const QString& line : QString::fromLocal8Bit(ldd.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        // "libApp.so => /path/to/libApp.so (0x...)"
        const QString found = line.section(QStringLiteral("=> "), 1).section(QLatin1Char(' '), 0, 0);
        if (found.startsWith(QLatin1Char('/')) && !found.startsWith(QLatin1String("/lib")) && !found.startsWith(QLatin1String("/usr/")))
            out << found;
    }
    return out;
}

bool copyProgram(const QString& program, const QString& dest)
{
    const auto own = ownLibraries(program);
    if (!own) return false;
    const QString libs = QFileInfo(dest).absolutePath() + QStringLiteral("/lib");
    QDir().mkpath(libs);
    if (!giveTo(libs, 0, 0755)) return false;
    for (const QString& found : *own) {
        const QString copy = libs + QLatin1Char('/') + QFileInfo(found).fileName();
        if (!QFile::copy(found, copy) || !setRunPath(copy, "$ORIGIN") || !giveTo(copy, 0, 0755)) return false;
    }
    return QFile::copy(program, dest) && setRunPath(dest, "$ORIGIN/lib") && giveTo(dest, 0, 0755);
}

struct LockKeepAlive : ::testing::Test {
    StandIn standIn;
    DataFolder data{standIn.origin()};
    QTemporaryDir base;
    Desktop desktop;
    std::unique_ptr<AgentProcess> agent;
    QString exe;

    ~LockKeepAlive() override
    {
        // The agent first, so that nothing starts the app again; then every copy of it and
        // every process the child started here.
        agent.reset();
        if (!exe.isEmpty())
            for (const auto& p : findUiProcesses(QStringLiteral("/proc"), exe, kChild)) ::kill(static_cast<pid_t>(p.pid), SIGKILL);
        for (const pid_t pid : childProcesses) ::kill(pid, SIGKILL);
        for (const pid_t pid : childProcesses) ::waitpid(pid, nullptr, 0);
    }
    std::vector<pid_t> childProcesses;  // the test's own children, ended and reaped at the end

    std::optional<qint64> uiPid() const
    {
        const auto found = findUiProcesses(QStringLiteral("/proc"), exe, kChild);
        return found.empty() ? std::nullopt : std::optional<qint64>(found.front().pid);
    }
    bool lockScreenUp(qint64 pid) const { return desktop.windowRect(pid) == QRect(QPoint(0, 0), desktop.screen()); }
    std::optional<QDateTime> heartbeat() const
    {
        const auto j = readJsonObject(data.paths().inbox + QStringLiteral("/lockscreen.json"));
        if (!j || !j->contains("at") || !(*j)["at"].is_string()) return std::nullopt;
        return parseIso((*j)["at"].get<std::string>());
    }
    void save(const char* name) const { desktop.save(xtest::screenshotPath(name)); }

    // The child's own places (a home, a runtime folder, the X server's cookie to read), a copy
    // of the app of this test's own (what the agent looks for is this program) and the seat:
    // that user is at the screen of this display.
    QString home, runtime, xauth, stubs;
    void prepareSeat()
    {
        ASSERT_TRUE(giveTo(base.path(), 0, 0755));
        ASSERT_TRUE(giveTo(data.path(), 0, 0755));
        home = base.path() + "/home";
        runtime = base.path() + "/run";
        QDir().mkpath(home);
        QDir().mkpath(runtime);
        ASSERT_TRUE(giveTo(home, kChild, 0700));
        ASSERT_TRUE(giveTo(runtime, kChild, 0700));
        if (const QString cookie = qEnvironmentVariable("XAUTHORITY"); !cookie.isEmpty() && QFile::exists(cookie)) {
            xauth = base.path() + "/xauth";
            ASSERT_TRUE(QFile::copy(cookie, xauth));
            ASSERT_TRUE(giveTo(xauth, kChild, 0600));
        }
        QDir().mkpath(base.path() + "/app");
        exe = base.path() + "/app/Wardlyn";
        // It runs whoever may read the build folder: its own libraries come with it.
        ASSERT_TRUE(giveTo(base.path() + "/app", 0, 0755));
        ASSERT_TRUE(copyProgram(QStringLiteral(WARDLYN_EXE), exe));
        stubs = base.path() + "/bin";
        QDir().mkpath(stubs);
        locks = base.path() + "/locks.txt";
        leaderFile = base.path() + "/leader";
        ASSERT_TRUE(writeScript(stubs + "/loginctl", "#!/bin/sh\n"
                                                     "case \"$1\" in\n"
                                                     "  show-seat) echo c9 ;;\n"
                                                     "  show-session) case \"$4\" in User) echo " +
                                                         QByteArray::number(kChild) + " ;; Display) printf 'Display=%s\\nLeader=%s\\n' \"$DISPLAY\" \"$(cat '" +
                                                         leaderFile.toUtf8() + "')\" ;; esac ;;\n"
                                                     "  lock-session) echo \"lock-session $2\" >> '" + locks.toUtf8() + "' ;;\n"
                                                     "  *) exit 1 ;;\n"
                                                     "esac\n"));
    }
    QString locks, leaderFile;

    // The session's leader, as the display manager starts the session: the session's places
    // are in its environment.
    void startLeader(const passwd* pw)
    {
        const pid_t leader = startAsUser(pw, "/bin/sleep", {"100000"}, sessionEnv());
        ASSERT_GT(leader, 0);
        childProcesses.push_back(leader);
        QFile f(leaderFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::number(leader));
    }
    QList<QByteArray> sessionEnv() const
    {
        QList<QByteArray> env{"DISPLAY=" + qgetenv("DISPLAY"), "HOME=" + home.toUtf8(), "XDG_RUNTIME_DIR=" + runtime.toUtf8(),
                              "LANG=en_US.UTF-8", "PATH=/usr/local/bin:/usr/bin:/bin"};
        if (!xauth.isEmpty()) env << "XAUTHORITY=" + xauth.toUtf8();
        return env;
    }
    QByteArray sessionLocks() const
    {
        QFile f(locks);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // The app the agent started last, by its log.
    std::optional<qint64> agentApp()
    {
        static const QRegularExpression started(QStringLiteral("Khởi động giao diện cho người dùng \\S+ \\(tiến trình (\\d+)\\)"));
        std::optional<qint64> last;
        auto it = started.globalMatch(agent->errors());
        while (it.hasNext()) last = it.next().captured(1).toLongLong();
        return last;
    }
    // The copies of the app that run for the child besides this one.
    std::vector<qint64> copiesBesides(qint64 pid) const
    {
        std::vector<qint64> out;
        for (const auto& p : findUiProcesses(QStringLiteral("/proc"), exe, kChild))
            if (p.pid != pid) out.push_back(p.pid);
        return out;
    }

    // The app as the login item starts it for the child, on the agent's folder.
    void startLoginItem(const passwd* pw)
    {
        QStringList env{"DISPLAY=" + qEnvironmentVariable("DISPLAY"), "HOME=" + home, "XDG_RUNTIME_DIR=" + runtime,
                        "WDN_DATA_DIR=" + data.path(), "LANG=en_US.UTF-8", "PATH=/usr/local/bin:/usr/bin:/bin"};
        if (!xauth.isEmpty()) env << "XAUTHORITY=" + xauth;
        ASSERT_TRUE(QProcess::startDetached("/usr/sbin/runuser",
                                            QStringList{"-u", QString::fromLocal8Bit(pw->pw_name), "--", "/usr/bin/env", "-i"} +
                                                env + QStringList{exe, "--tray"}));
    }

    void startAgent()
    {
        QProcessEnvironment extra;
        extra.insert("PATH", stubs + ":" + QProcessEnvironment::systemEnvironment().value("PATH"));
        extra.insert("WDN_UI_EXECUTABLE", exe);
        agent = std::make_unique<AgentProcess>(data, 500, extra);
    }
};

// Starts a program as that user with exactly this environment, entries as given (even ones no
// shell could make, without "="), as a child at the screen could.
pid_t startAsUser(const passwd* pw, const QString& program, const QStringList& args, const QList<QByteArray>& env)
{
    std::vector<QByteArray> argText{QFile::encodeName(program)};
    for (const QString& a : args) argText.push_back(a.toUtf8());
    std::vector<char*> argv, envp;
    for (auto& a : argText) argv.push_back(a.data());
    argv.push_back(nullptr);
    QList<QByteArray> envText = env;
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    const uid_t uid = pw->pw_uid;
    const gid_t gid = pw->pw_gid;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0 || ::chdir("/") != 0) ::_exit(127);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    return pid;
}

}  // namespace

TEST_F(LockKeepAlive, AppKilledWhileLockedComesBackWithinFiveSeconds)
{
    if (!desktop.d) GTEST_SKIP() << "no X server";
    if (::geteuid() != 0) GTEST_SKIP() << "starting the app for the user at the screen needs root";
    const struct passwd* pw = ::getpwuid(kChild);
    ASSERT_NE(pw, nullptr);
    ASSERT_NO_FATAL_FAILURE(prepareSeat());
    const auto own = ownLibraries(exe);
    ASSERT_TRUE(own);
    for (const QString& lib : *own) EXPECT_TRUE(lib.startsWith(base.path() + "/app/lib/")) << lib.toStdString();

    // Paired, locked by the parents.
    ASSERT_TRUE(pairDevice(standIn, data, Json{{"lockedNow", true}}));

    // The app runs for the child as the login item starts it, before the agent is up.
    ASSERT_NO_FATAL_FAILURE(startLoginItem(pw));
    ASSERT_TRUE(waitUntil([&] { return uiPid().has_value(); }, 10'000)) << "the app did not start";
    const qint64 loginItem = *uiPid();
    ASSERT_NO_FATAL_FAILURE(startLeader(pw));
    startAgent();
    ASSERT_TRUE(waitUntil([&] { return data.statusValue("locked") == true; }, 15'000))
        << agent->errors().toStdString();
    // While locked the app the agent started is the one: the login item's makes way.
    std::optional<qint64> started;
    ASSERT_TRUE(waitUntil([&] {
        started = agentApp();
        return started && lockScreenUp(*started) && heartbeat().has_value() && copiesBesides(*started).empty();
    }, 20'000)) << "no lock screen" << agent->errors().toStdString();
    const qint64 first = *started;
    EXPECT_NE(first, loginItem);
    pause(5'000);  // past the agent's gap between two starts
    save("lock_before_kill");

    // The child kills the app.
    const QDateTime killedAt = QDateTime::currentDateTimeUtc();
    QElapsedTimer back;
    back.start();
    ASSERT_EQ(::kill(static_cast<pid_t>(first), SIGKILL), 0);
    std::optional<qint64> second;
    const bool up = waitUntil([&] {
        second = uiPid();
        const auto beat = heartbeat();
        return second && *second != first && lockScreenUp(*second) && beat && *beat > killedAt;
    }, 10'000);
    const qint64 ms = back.elapsed();
    std::printf("lock screen back %lld ms after the kill\n", static_cast<long long>(ms));
    ASSERT_TRUE(up) << agent->errors().toStdString();
    EXPECT_LT(ms, 5'000);
    pause(300);
    save("lock_after_kill");
    const QString log = agent->errors();
    EXPECT_TRUE(log.contains(QStringLiteral("(tiến trình %1) đã thoát").arg(first))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Khởi động giao diện cho người dùng %1").arg(QString::fromLocal8Bit(pw->pw_name))))
        << log.toStdString();
}

// The child starts the app on a folder of its own whose status says unlocked, with an
// environment of its making (its own PATH, and an entry without "=" that "env" would run as a
// program), then kills the app the login item started. The parents lock: the lock screen of the
// agent's own folder is up within 20 s, and nothing the child's environment names ever ran.
TEST_F(LockKeepAlive, TheChildsOwnFolderAndEnvironmentNeverKeepTheLockAway)
{
    if (!desktop.d) GTEST_SKIP() << "no X server";
    if (::geteuid() != 0) GTEST_SKIP() << "starting the app for the user at the screen needs root";
    const struct passwd* pw = ::getpwuid(kChild);
    ASSERT_NE(pw, nullptr);
    ASSERT_NO_FATAL_FAILURE(prepareSeat());
    ASSERT_TRUE(pairDevice(standIn, data, Json::object()));
    ASSERT_NO_FATAL_FAILURE(startLoginItem(pw));
    ASSERT_TRUE(waitUntil([&] { return uiPid().has_value(); }, 10'000)) << "the app did not start";
    ASSERT_NO_FATAL_FAILURE(startLeader(pw));
    startAgent();
    ASSERT_TRUE(waitUntil([&] { return data.statusValue("locked") == false; }, 15'000))
        << agent->errors().toStdString();
    const qint64 loginItem = *uiPid();

    // The child's folder: a copy of today's status, unlocked, that nobody else will ever change.
    const QString fake = base.path() + "/fake";
    QDir().mkpath(fake + "/public/inbox");
    ASSERT_TRUE(QFile::copy(data.paths().status(), fake + "/public/status.json"));
    for (const QString& p : {fake, fake + "/public", fake + "/public/inbox", fake + "/public/status.json"})
        ASSERT_TRUE(giveTo(p, kChild, 0755));
    // The child's program, named by its environment; it leaves a mark when it runs.
    const QString childBin = base.path() + "/childbin";
    const QString mark = home + "/ran";
    QDir().mkpath(childBin);
    ASSERT_TRUE(writeScript(childBin + "/WDN_evil", "#!/bin/sh\ntouch '" + mark.toUtf8() + "'\n"));
    ASSERT_TRUE(giveTo(childBin, kChild, 0755));
    // Its own runtime folder, so that its copy is not turned away as a second one.
    const QString runtime2 = base.path() + "/run2";
    QDir().mkpath(runtime2);
    ASSERT_TRUE(giveTo(runtime2, kChild, 0700));
    QList<QByteArray> env{"DISPLAY=" + qgetenv("DISPLAY"), "HOME=" + home.toUtf8(), "XDG_RUNTIME_DIR=" + runtime2.toUtf8(),
                          "WDN_DATA_DIR=" + fake.toUtf8(), "LANG=en_US.UTF-8", "PATH=" + childBin.toUtf8() + ":/usr/bin:/bin",
                          "WDN_evil"};
    if (!xauth.isEmpty()) env << "XAUTHORITY=" + xauth.toUtf8();
    const pid_t childCopy = startAsUser(pw, exe, {"--tray"}, env);
    ASSERT_GT(childCopy, 0);
    pause(1'500);
    ::kill(static_cast<pid_t>(loginItem), SIGKILL);
    pause(1'000);

    // The parents lock.
    const QDateTime lockedAt = QDateTime::currentDateTimeUtc();
    QElapsedTimer t;
    t.start();
    standIn.backend.setPolicy(Json{{"lockedNow", true}});
    std::optional<qint64> shown;
    const bool up = waitUntil([&] {
        shown.reset();
        for (const auto& p : findUiProcesses(QStringLiteral("/proc"), exe, kChild))
            if (QDir::cleanPath(p.dataDir) == QDir::cleanPath(data.path()) && lockScreenUp(p.pid)) shown = p.pid;
        const auto beat = heartbeat();
        return shown && beat && *beat > lockedAt;
    }, 25'000);
    const qint64 ms = t.elapsed();
    std::printf("lock screen of the agent's folder up %lld ms after the lock\n", static_cast<long long>(ms));
    ::waitpid(childCopy, nullptr, WNOHANG);
    ASSERT_TRUE(up) << agent->errors().toStdString();
    EXPECT_LT(ms, 20'000);
    pause(300);
    save("lock_child_folder_replaced");
    EXPECT_FALSE(QFile::exists(mark)) << "a program named by the child's environment ran";
    for (const auto& p : findUiProcesses(QStringLiteral("/proc"), exe, kChild))
        EXPECT_EQ(QDir::cleanPath(p.dataDir), QDir::cleanPath(data.path())) << "a copy on the child's folder still runs";
    ::kill(childCopy, SIGKILL);
    ::waitpid(childCopy, nullptr, 0);
}

namespace {

// A process in state T or Z of the kinds a restart leaves behind; the test's own children are
// reaped first.
QStringList strayStops()
{
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    QStringList out;
    for (const auto& e : listFolder(QStringLiteral("/proc"))) {
        bool number = false;
        e.name.toLongLong(&number);
        if (!number) continue;
        QByteArray stat;
        if (readUntrusted("/proc/" + e.name + "/stat", 4096, &stat) != ReadStatus::Ok) continue;
        const qsizetype open = stat.indexOf('(');
        const qsizetype close = stat.lastIndexOf(')');
        if (open < 0 || close < open || close + 2 >= stat.size()) continue;
        const QByteArray name = stat.mid(open + 1, close - open - 1);
        const char state = stat.at(close + 2);
        if ((state == 'T' || state == 'Z') && (name == "runuser" || name == "setpriv" || name == "Wardlyn" || name == "env"))
            out << e.name + " " + QString::fromLatin1(name) + " " + QLatin1Char(state) + " parent " +
                       QString::fromLatin1(stat.mid(close + 4).split(' ').value(0));
    }
    return out;
}

void writeHeartbeat(const QString& inbox)
{
    QFile f(inbox + "/lockscreen.json");
    if (f.open(QIODevice::WriteOnly)) f.write(QByteArray::fromStdString(Json{{"at", formatUtcIso(QDateTime::currentDateTimeUtc())}}.dump()));
}

}  // namespace

struct LockAttacks;

// What the child does to the app the agent started, while the computer is locked.
struct Attack {
    const char* name;
    // Acts on the app's process; returns false when it could not.
    std::function<bool(LockAttacks&, qint64 app)> run;
    bool forgeHeartbeat = false;  // the child writes the heartbeat every few seconds meanwhile
    const char* logged = "";      // what the agent's log says of it
};

void PrintTo(const Attack& attack, std::ostream* os) { *os << attack.name; }

struct LockAttacks : LockKeepAlive, ::testing::WithParamInterface<Attack> {
    const passwd* pw = ::getpwuid(kChild);

    // Paired and locked, the agent's own app on the session's screen; its pid.
    std::optional<qint64> lockedWithTheAgentsApp(const Json& policy = Json{{"lockedNow", true}})
    {
        [&] {
            ASSERT_NE(pw, nullptr);
            ASSERT_NO_FATAL_FAILURE(prepareSeat());
            ASSERT_TRUE(pairDevice(standIn, data, policy));
            ASSERT_NO_FATAL_FAILURE(startLeader(pw));
            startAgent();
        }();
        if (::testing::Test::HasFatalFailure()) return std::nullopt;
        std::optional<qint64> app;
        if (!waitUntil([&] {
                app = agentApp();
                return app && (policy.value("lockedNow", false) ? lockScreenUp(*app) : true);
            }, 25'000))
            return std::nullopt;
        pause(1'500);  // a few ticks: the agent's loop has seen the lock, not only its status
        return app;
    }
    // A copy of the child's, its environment entries as given.
    bool startCopy(const QList<QByteArray>& env, const QStringList& args = {"--tray"})
    {
        const pid_t pid = startAsUser(pw, exe, args, env);
        if (pid <= 0) return false;
        childProcesses.push_back(pid);
        return true;
    }
    QList<QByteArray> copyEnv(std::initializer_list<QByteArray> extra) const
    {
        QList<QByteArray> env{"HOME=" + home.toUtf8(), "XDG_RUNTIME_DIR=" + runtime.toUtf8(), "LANG=en_US.UTF-8"};
        for (const auto& e : extra) env << e;
        return env;
    }
    QByteArray ourFolder() const { return "WDN_DATA_DIR=" + data.path().toUtf8(); }
    QByteArray sessionDisplay() const { return "DISPLAY=" + qgetenv("DISPLAY"); }
    QList<QByteArray> withCookie(QList<QByteArray> env) const
    {
        if (!xauth.isEmpty()) env << "XAUTHORITY=" + xauth.toUtf8();
        return env;
    }

    // The child's own X server, on a display of its choosing.
    std::optional<QByteArray> childDisplay()
    {
        for (int n = 200 + ::getpid() % 300, tries = 0; tries < 20; ++n, ++tries) {
            if (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)) || QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n))) continue;
            const pid_t x = startAsUser(pw, "/usr/bin/Xvfb", {QStringLiteral(":%1").arg(n), "-screen", "0", "640x480x24", "-nolisten", "tcp"},
                                        {"PATH=/usr/bin:/bin"});
            if (x <= 0) return std::nullopt;
            childProcesses.push_back(x);
            if (waitUntil([&] { return QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)); }, 10'000))
                return ":" + QByteArray::number(n);
        }
        return std::nullopt;
    }
};

// Each attack twice in one lock: after each the agent's own app shows the lock screen on the
// session's display within 35 s and no copy of the child's runs; the first brings no session
// lock, the second does. No stopped runuser or zombie stays.
TEST_P(LockAttacks, TheAgentsAppIsBackOnTheSessionsScreen)
{
    if (!desktop.d) GTEST_SKIP() << "no X server";
    if (::geteuid() != 0) GTEST_SKIP() << "starting the app for the user at the screen needs root";
    const Attack& attack = GetParam();
    auto app = lockedWithTheAgentsApp();
    ASSERT_TRUE(app) << (agent ? agent->errors().toStdString() : std::string());
    for (int round = 1; round <= 2; ++round) {
        const qint64 victim = *app;
        QElapsedTimer t;
        t.start();
        ASSERT_TRUE(attack.run(*this, victim)) << attack.name;
        QElapsedTimer forged;
        forged.start();
        if (attack.forgeHeartbeat) writeHeartbeat(data.paths().inbox);
        const bool back = waitUntil([&] {
            if (attack.forgeHeartbeat && forged.elapsed() >= 3'000) {
                writeHeartbeat(data.paths().inbox);
                forged.restart();
            }
            app = agentApp();
            return app && *app != victim && lockScreenUp(*app) && copiesBesides(*app).empty();
        }, 35'000);
        const qint64 ms = t.elapsed();
        std::printf("%s, round %d: the agent's lock screen back %lld ms after the attack\n", attack.name, round,
                    static_cast<long long>(ms));
        ASSERT_TRUE(back) << attack.name << " round " << round << "\n" << agent->errors().toStdString();
        save((QStringLiteral("lock_attack_") + QString::fromLatin1(attack.name).replace(QLatin1Char(' '), QLatin1Char('_')) +
              QStringLiteral("_%1").arg(round)).toLatin1().constData());
        if (round == 1) {
            EXPECT_TRUE(sessionLocks().isEmpty()) << attack.name << ": one failure locks no session";
        }
    }
    EXPECT_TRUE(waitUntil([&] { return sessionLocks().contains("lock-session c9"); }, 5'000))
        << attack.name << "\n" << agent->errors().toStdString();
    EXPECT_TRUE(agent->errors().contains(QString::fromUtf8(attack.logged))) << attack.name << "\n" << agent->errors().toStdString();
    // A killed app's process is its parent's to reap (the machine's init for the app the agent
    // started); what stays past that is a fault.
    EXPECT_TRUE(waitUntil([] { return strayStops().isEmpty(); }, 10'000)) << strayStops().join("\n").toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    ChildAttacks, LockAttacks,
    ::testing::Values(
        Attack{"offscreen copy",
               [](LockAttacks& f, qint64 app) {
                   return ::kill(static_cast<pid_t>(app), SIGKILL) == 0 &&
                          f.startCopy(f.copyEnv({"QT_QPA_PLATFORM=offscreen", f.ourFolder()}));
               },
               false, "kết thúc bản giao diện không do tác tử khởi động"},
        Attack{"copy on the childs display",
               [](LockAttacks& f, qint64 app) {
                   const auto display = f.childDisplay();
                   return display && ::kill(static_cast<pid_t>(app), SIGKILL) == 0 &&
                          f.startCopy(f.copyEnv({"DISPLAY=" + *display, f.ourFolder()}));
               }},
        Attack{"stopped without its window",
               [](LockAttacks& f, qint64 app) {
                   const auto w = f.desktop.window(app);
                   if (!w || ::kill(static_cast<pid_t>(app), SIGSTOP) != 0) return false;
                   XKillClient(f.desktop.d, *w);  // the server drops the app's windows; the process stays stopped
                   XSync(f.desktop.d, False);
                   return true;
               },
               true, "Kết thúc giao diện bị dừng"},
        Attack{"instance lock squatted",
               [](LockAttacks& f, qint64 app) {
                   if (::kill(static_cast<pid_t>(app), SIGKILL) != 0) return false;
                   // Taken the moment the app has let it go.
                   if (!waitUntil([&] { return !QFileInfo::exists(QStringLiteral("/proc/%1").arg(app)); }, 5'000)) return false;
                   const pid_t holder = startAsUser(f.pw, "/usr/bin/flock",
                                                    {"-n", f.runtime + "/org.wardlyn.child.lock", "/bin/sleep", "100000"},
                                                    f.copyEnv({}));
                   if (holder <= 0) return false;
                   f.childProcesses.push_back(holder);
                   return true;
               },
               false, "đang giữ khoá của giao diện"},
        Attack{"data folder named twice",
               [](LockAttacks& f, qint64 app) {
                   const QString fake = f.base.path() + "/fake";
                   QDir().mkpath(fake + "/public/inbox");
                   QFile status(fake + "/public/status.json");
                   if (!status.open(QIODevice::WriteOnly)) return false;
                   status.write(R"({"managed": true, "locked": false, "summary": "free"})");
                   status.close();
                   for (const QString& p : {fake, fake + "/public", fake + "/public/inbox", fake + "/public/status.json"})
                       if (!giveTo(p, kChild, 0755)) return false;
                   return ::kill(static_cast<pid_t>(app), SIGKILL) == 0 &&
                          f.startCopy(f.withCookie(f.copyEnv({f.sessionDisplay(), "WDN_DATA_DIR=" + fake.toUtf8(), f.ourFolder()})));
               }},
        Attack{"environment over 256 KiB",
               [](LockAttacks& f, qint64 app) {
                   const QByteArray fill(100 * 1024, 'x');  // one entry may not pass 128 KiB
                   return ::kill(static_cast<pid_t>(app), SIGKILL) == 0 &&
                          f.startCopy(f.copyEnv({"QT_QPA_PLATFORM=offscreen", "FILL1=" + fill, "FILL2=" + fill, "FILL3=" + fill,
                                                 f.ourFolder()}));
               }},
        Attack{"copy without a display",
               [](LockAttacks& f, qint64 app) {
                   return ::kill(static_cast<pid_t>(app), SIGKILL) == 0 &&
                          f.startCopy(f.copyEnv({"QT_QPA_PLATFORM=offscreen", f.ourFolder()}));
               }}),
    [](const ::testing::TestParamInfo<Attack>& info) {
        QString name = QString::fromLatin1(info.param.name);
        name.replace(QLatin1Char(' '), QLatin1Char('_'));
        name.remove(QLatin1Char('\''));
        return name.toStdString();
    });

// The heartbeat is forged while the app's window is nowhere to be seen (put inside a window that
// is never mapped, again each time the app takes it back): the agent sees no window of its app on
// the screen and starts it again.
TEST_F(LockAttacks, AForgedHeartbeatWithoutTheWindowRestartsTheApp)
{
    if (!desktop.d) GTEST_SKIP() << "no X server";
    if (::geteuid() != 0) GTEST_SKIP() << "starting the app for the user at the screen needs root";
    const auto app = lockedWithTheAgentsApp();
    ASSERT_TRUE(app) << (agent ? agent->errors().toStdString() : std::string());
    const auto w = desktop.window(*app);
    ASSERT_TRUE(w);
    const Window hidden = XCreateSimpleWindow(desktop.d, DefaultRootWindow(desktop.d), 0, 0, 1, 1, 0, 0, 0);
    XReparentWindow(desktop.d, *w, hidden, 0, 0);
    XSync(desktop.d, False);
    ASSERT_FALSE(lockScreenUp(*app));
    QElapsedTimer t, forged;
    t.start();
    forged.start();
    writeHeartbeat(data.paths().inbox);
    std::optional<qint64> again;
    const bool back = waitUntil([&] {
        if (forged.elapsed() >= 2'000) {
            writeHeartbeat(data.paths().inbox);
            forged.restart();
        }
        again = agentApp();
        if (again && *again == *app) {
            // The app puts its lock screen back at once; the child hides it again as fast.
            Window root = 0, parent = 0, *children = nullptr;
            unsigned count = 0;
            const auto quiet = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
            if (XQueryTree(desktop.d, *w, &root, &parent, &children, &count) && parent != hidden)
                XReparentWindow(desktop.d, *w, hidden, 0, 0);
            if (children) XFree(children);
            XSync(desktop.d, False);
            XSetErrorHandler(quiet);
        }
        return again && *again != *app && lockScreenUp(*again);
    }, 35'000);
    std::printf("lock screen back %lld ms after the window went away\n", static_cast<long long>(t.elapsed()));
    ASSERT_TRUE(back) << agent->errors().toStdString();
    save("lock_forged_heartbeat_restarted");
    EXPECT_TRUE(agent->errors().contains("màn hình khoá không hiện trên màn hình")) << agent->errors().toStdString();
    EXPECT_TRUE(copiesBesides(*again).empty());
    XDestroyWindow(desktop.d, hidden);
    XSync(desktop.d, False);
}

// A copy of the child's on the agent's folder, drawn where nobody looks, takes the place of the
// agent's app before the lock: when the lock comes, the agent's own app shows it on the session's
// screen and the copy is ended.
TEST_F(LockAttacks, AnOffscreenCopyStartedBeforeTheLockGivesWay)
{
    if (!desktop.d) GTEST_SKIP() << "no X server";
    if (::geteuid() != 0) GTEST_SKIP() << "starting the app for the user at the screen needs root";
    const auto app = lockedWithTheAgentsApp(Json::object());
    ASSERT_TRUE(app) << (agent ? agent->errors().toStdString() : std::string());
    ASSERT_EQ(::kill(static_cast<pid_t>(*app), SIGKILL), 0);
    ASSERT_TRUE(startCopy(copyEnv({"QT_QPA_PLATFORM=offscreen", ourFolder()})));
    pause(3'000);
    QElapsedTimer t;
    t.start();
    standIn.backend.setPolicy(Json{{"lockedNow", true}});
    std::optional<qint64> shown;
    const bool up = waitUntil([&] {
        shown = agentApp();
        return shown && lockScreenUp(*shown) && copiesBesides(*shown).empty() && heartbeat().has_value();
    }, 35'000);
    std::printf("the agent's lock screen up %lld ms after the lock\n", static_cast<long long>(t.elapsed()));
    ASSERT_TRUE(up) << agent->errors().toStdString();
    save("lock_offscreen_copy_replaced");
}

// The app the agent started and left alone over a long lock (75 s here, WDN_LOCK_SOAK_SECONDS
// for a longer run by hand; the ticks run every 500 ms, so the heartbeat and the screen are
// judged more often than in service): never ended, never restarted, no session lock.
TEST_F(LockAttacks, TheAppLeftAloneIsNeverRestarted)
{
    if (!desktop.d) GTEST_SKIP() << "no X server";
    if (::geteuid() != 0) GTEST_SKIP() << "starting the app for the user at the screen needs root";
    const auto app = lockedWithTheAgentsApp();
    ASSERT_TRUE(app) << (agent ? agent->errors().toStdString() : std::string());
    bool set = false;
    const int seconds = qEnvironmentVariableIntValue("WDN_LOCK_SOAK_SECONDS", &set);
    const int64_t soakMs = set && seconds > 0 ? seconds * 1'000LL : 75'000;
    QElapsedTimer t;
    t.start();
    bool steady = true;
    while (t.elapsed() < soakMs && steady) {
        pause(5'000);
        steady = agentApp() == app && lockScreenUp(*app) && copiesBesides(*app).empty();
    }
    save("lock_left_alone");
    EXPECT_TRUE(steady) << agent->errors().toStdString();
    const QString log = agent->errors();
    EXPECT_FALSE(log.contains("khởi động lại")) << log.toStdString();
    EXPECT_FALSE(log.contains("đã thoát")) << log.toStdString();
    EXPECT_TRUE(sessionLocks().isEmpty());
}
