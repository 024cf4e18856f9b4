// The app killed while the computer is locked, end to end on an X server: the stand-in backend,
// the real agent (as root) and the real app run for the user at the screen, as the login item
// starts it. The child kills the app with SIGKILL; the agent starts it again for that user and
// the lock screen is back within 5 s. Screenshots before and after are saved for review.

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
        // The agent first, so that nothing starts the app again; then every copy of it.
        agent.reset();
        if (!exe.isEmpty())
            for (const auto& p : findUiProcesses(QStringLiteral("/proc"), exe, kChild)) ::kill(static_cast<pid_t>(p.pid), SIGKILL);
    }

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
        ASSERT_TRUE(writeScript(stubs + "/loginctl", "#!/bin/sh\n"
                                                     "case \"$1\" in\n"
                                                     "  show-seat) echo c9 ;;\n"
                                                     "  show-session) case \"$4\" in User) echo " +
                                                         QByteArray::number(kChild) + " ;; Display) echo \"$DISPLAY\" ;; esac ;;\n"
                                                     "  *) exit 1 ;;\n"
                                                     "esac\n"));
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
    startAgent();
    ASSERT_TRUE(waitUntil([&] { return data.status() && (*data.status())["locked"] == true; }, 15'000))
        << agent->errors().toStdString();
    const qint64 first = *uiPid();
    ASSERT_TRUE(waitUntil([&] { return lockScreenUp(first) && heartbeat().has_value(); }, 15'000)) << "no lock screen";
    pause(500);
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
    startAgent();
    ASSERT_TRUE(waitUntil([&] { return data.status() && (*data.status())["locked"] == false; }, 15'000))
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
