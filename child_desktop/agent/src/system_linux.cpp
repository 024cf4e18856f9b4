// The Linux system layer: the equivalents of the macOS tools where Linux has them.
#include "system.h"

#include "inbox.h"
#include "linux_session.h"
#include "log.h"

#include "wdn/atomic_file.h"
#include "wdn/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QStandardPaths>

#include <algorithm>
#include <csignal>
#include <map>
#include <poll.h>
#include <pwd.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace wdn::agent {

namespace {

constexpr int64_t kUiStartGapMs = 5'000;  // a UI that does not come up is started again after this
constexpr int64_t kProcFileMaxBytes = 256 * 1024;
constexpr int64_t kPlaceFreshMs = 60'000;   // the session's places are looked up again after this
constexpr int kHolderExitWaitMs = 1'000;
// The app's single-instance lock in the user's runtime folder: whoever holds it keeps the app
// the agent starts from coming up.
constexpr char kInstanceLockName[] = "org.wardlyn.child.lock";

QList<QByteArray> nulSeparated(const QByteArray& text)
{
    QList<QByteArray> parts = text.split('\0');
    if (!parts.isEmpty() && parts.back().isEmpty()) parts.pop_back();
    return parts;
}

int openPidFd(qint64 pid) { return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)); }

// Ends these processes and waits a little for them to be gone, so that what they held is free.
void endAndWait(const std::vector<qint64>& pids, int waitMs)
{
    std::vector<pollfd> fds;
    for (const qint64 pid : pids) {
        const int fd = openPidFd(pid);
        if (fd < 0) continue;
        if (::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0) != 0) {
            ::close(fd);
            continue;
        }
        fds.push_back(pollfd{fd, POLLIN, 0});
    }
    QElapsedTimer t;
    t.start();
    size_t gone = 0;
    while (gone < fds.size() && t.elapsed() < waitMs) {
        if (::poll(fds.data(), fds.size(), static_cast<int>(waitMs - t.elapsed())) <= 0) break;
        for (auto& f : fds) {
            if (f.fd >= 0 && (f.revents & POLLIN)) {
                ::close(f.fd);
                f.fd = -1;  // poll skips it from now on
                ++gone;
            }
        }
    }
    for (const auto& f : fds)
        if (f.fd >= 0) ::close(f.fd);
}

class LinuxSystem : public SystemTools {
public:
    LinuxSystem(ProcessRunner& runner, LinuxSystemOptions options)
        : m_run(runner), m_opt(std::move(options)), m_clock(m_opt.clock ? *m_opt.clock : systemClock()),
          m_dataDir(QDir::cleanPath(QDir(m_opt.dataDir).absolutePath()))
    {
    }

    ~LinuxSystem() override
    {
        for (auto& [pid, n] : m_watched) {
            ::close(static_cast<int>(n->socket()));
            delete n;
        }
    }

    QString hardwareId() override { return readText(m_opt.machineIdFile).trimmed(); }

    QString osVersion() override
    {
        for (const QString& line : readText(m_opt.osReleaseFile).split(QLatin1Char('\n'))) {
            if (!line.startsWith(QLatin1String("PRETTY_NAME="))) continue;
            QString v = line.mid(12).trimmed();
            if (v.size() >= 2 && v.startsWith(QLatin1Char('"')) && v.endsWith(QLatin1Char('"'))) v = v.mid(1, v.size() - 2);
            return v;
        }
        return QStringLiteral("Linux");
    }

    // The login item is a system-wide autostart entry; the desktop starts "Wardlyn --tray" at
    // login. Unlike launchd, it does not start the UI again when it ends: the agent does.
    void ensureUi(bool locked) override
    {
        m_locked = locked;
        writeAutostartEntry();
        keepUiAlive();
    }

    int uiLosses() const override { return m_losses; }

    // As root, the session's X server is asked whether a viewable window of the app the agent
    // started covers the screen: the app's own heartbeat is a claim the child can write.
    void lookAtLockScreen(std::function<void(LockSight)> done) override
    {
        if (m_opt.uiExecutable.isEmpty() || !m_opt.lookAtScreen.value_or(::geteuid() == 0)) {
            done(LockSight::Unknown);
            return;
        }
        if (!m_ourPid || !m_ourUid) {
            done(LockSight::Hidden);
            return;
        }
        const SessionPlace& place = placeFor(m_placeSession.isEmpty() ? activeSession() : m_placeSession, *m_ourUid);
        if (place.display.isEmpty()) {
            done(LockSight::Unknown);  // no X display in this session: nothing to ask
            return;
        }
        lookForCoveringWindow(m_run, place.display, place.xauthority, *m_ourPid, std::move(done));
    }

    void restartUi() override
    {
        if (m_opt.uiExecutable.isEmpty()) return;
        const QString session = activeSession();
        const auto uid = sessionUid(session);
        if (!uid) return;
        // The app that runs without showing the lock may hang or be stopped: it makes way, and
        // so does every other copy of the user's.
        const QString why = QStringLiteral("Kết thúc giao diện không phản hồi (tiến trình %1)");
        if (m_ourPid && m_ourUid == uid) endUi(*m_ourPid, why);
        for (const auto& p : otherCopies(*uid)) endUi(p.pid, why);
        m_ourPid.reset();
        m_lastStartMs.reset();
        startUi(*uid, session);
    }

    void lockSession() override
    {
        const QString session = activeSession();
        if (session.isEmpty()) {
            logLine(QStringLiteral("Không có phiên đang hoạt động để khoá"));
            return;
        }
        const auto r = m_run.run(QStringLiteral("loginctl"), {QStringLiteral("lock-session"), session}, kToolTimeoutMs);
        if (r.ok()) logLine(QStringLiteral("Đã khoá phiên %1 bằng loginctl").arg(session));
        else logLine(QStringLiteral("loginctl không khoá được phiên %1: %2").arg(session, QString::fromUtf8(r.stdErr).trimmed()));
    }

    void writeAutostartEntry()
    {
        const QString path = m_opt.autostartDir + QStringLiteral("/org.wardlyn.ui.desktop");
        if (QFileInfo::exists(path) || !QFileInfo(m_opt.autostartDir).isWritable()) return;
        const QByteArray entry = QStringLiteral("[Desktop Entry]\nType=Application\nName=Wardlyn\nExec=%1\n"
                                                "X-GNOME-Autostart-enabled=true\nNoDisplay=true\n")
                                     .arg(m_opt.uiCommand)
                                     .toUtf8();
        AtomicWriteOptions o;
        o.mode = 0644;
        QString err;
        if (!writeFileAtomic(path, entry, o, &err))
            logLine(QStringLiteral("Không ghi được mục khởi động của giao diện: %1").arg(err));
    }

    void shutdown(const QString& notice) override
    {
        m_run.run(QStringLiteral("/sbin/shutdown"), {QStringLiteral("-h"), QStringLiteral("+1"), notice}, kToolTimeoutMs);
    }

    void restart(const QString& notice) override
    {
        m_run.run(QStringLiteral("/sbin/shutdown"), {QStringLiteral("-r"), QStringLiteral("+1"), notice}, kToolTimeoutMs);
    }

    void signOut() override
    {
        const QString session = activeSession();
        if (session.isEmpty()) return;
        m_run.run(QStringLiteral("loginctl"), {QStringLiteral("terminate-session"), session}, kToolTimeoutMs);
    }

    // The user of the active session on the first seat; nobody at the greeter (root) or without one.
    std::optional<uint> consoleUid() override { return sessionUid(activeSession()); }

    void closeApp(const QString& name) override
    {
        if (name.isEmpty() || name.startsWith(QLatin1Char('-'))) return;
        m_run.run(QStringLiteral("killall"), {name}, kToolTimeoutMs);
    }

    // A root service has no way into the user's notification bus; the log keeps the text.
    void notify(const QString& text) override { logLine(QStringLiteral("Thông báo cho trẻ: %1").arg(text)); }

private:
    std::optional<uint> sessionUid(const QString& session)
    {
        if (session.isEmpty()) return std::nullopt;
        const auto r = m_run.run(QStringLiteral("loginctl"),
                                 {QStringLiteral("show-session"), session, QStringLiteral("-p"), QStringLiteral("User"),
                                  QStringLiteral("--value")},
                                 kToolTimeoutMs);
        bool ok = false;
        const uint uid = QString::fromUtf8(r.stdOut).trimmed().toUInt(&ok);
        if (!r.ok() || !ok || uid == 0) return std::nullopt;
        return uid;
    }

    void keepUiAlive()
    {
        if (m_opt.uiExecutable.isEmpty()) return;
        const QString session = activeSession();
        const auto uid = sessionUid(session);
        if (!uid) return;
        if (m_ourUid != uid) m_ourPid.reset();  // another user at the screen: their app is kept
        bool up = false;
        if (m_ourPid) {
            const char state = processState(m_opt.procDir, *m_ourPid);
            if (state != 0 && !stoppedState(state)) {
                up = true;
            } else {
                // Stopped, it shows nothing yet holds the app's lock: it makes way at once.
                if (state != 0) endUi(*m_ourPid, QStringLiteral("Kết thúc giao diện bị dừng (tiến trình %1)"));
                lost();
            }
        }
        for (const auto& p : otherCopies(*uid)) {
            // While locked only the app the agent started counts: a copy of the child's may show
            // the lock where nobody looks (offscreen, another display) and write the heartbeat.
            // Unlocked, the login item's app on this agent's folder is the app.
            if (!m_locked && !p.stopped && readsOurFolder(p)) {
                up = true;
                watch(p.pid);
                continue;
            }
            endUi(p.pid, m_locked    ? QStringLiteral("Máy đang khoá: kết thúc bản giao diện không do tác tử khởi động (tiến trình %1)")
                         : p.stopped ? QStringLiteral("Kết thúc giao diện bị dừng (tiến trình %1)")
                                     : QStringLiteral("Kết thúc giao diện dùng thư mục dữ liệu khác (tiến trình %1)"));
        }
        if (!up) startUi(*uid, session);
    }

    // The user's copies of the app other than the one the agent started.
    std::vector<UiProcess> otherCopies(uint uid) const
    {
        std::vector<UiProcess> copies = findUiProcesses(m_opt.procDir, m_opt.uiExecutable, uid);
        if (m_ourPid)
            copies.erase(std::remove_if(copies.begin(), copies.end(), [&](const UiProcess& p) { return p.pid == *m_ourPid; }),
                         copies.end());
        return copies;
    }

    // Ends a copy of the app at once (a stopped one too) and logs why: line holds its number as %1.
    static void endUi(qint64 pid, const QString& line)
    {
        if (::kill(static_cast<pid_t>(pid), SIGKILL) == 0) logLine(line.arg(pid));
    }

    // The app the agent started is gone or had to go.
    void lost()
    {
        if (m_locked) ++m_losses;
        m_ourPid.reset();
    }

    bool readsOurFolder(const UiProcess& p) const
    {
        return !p.dataDir.isEmpty() && QDir::cleanPath(p.dataDir) == m_dataDir;
    }

    // Its end is seen at once, not at the next tick.
    void watch(qint64 pid)
    {
        if (m_watched.count(pid)) return;
        const int fd = openPidFd(pid);
        if (fd < 0) return;  // gone already, or an old kernel: the next tick looks again
        auto* n = new QSocketNotifier(static_cast<qintptr>(fd), QSocketNotifier::Read);
        m_watched[pid] = n;
        QObject::connect(n, &QSocketNotifier::activated, n, [this, pid, n] {
            n->setEnabled(false);
            ::close(static_cast<int>(n->socket()));
            n->deleteLater();
            m_watched.erase(pid);
            logLine(QStringLiteral("Giao diện (tiến trình %1) đã thoát").arg(pid));
            if (m_ourPid == pid) lost();
            keepUiAlive();
        });
    }

    // The session's places, looked up again when the session changes and now and then.
    const SessionPlace& placeFor(const QString& session, uint uid)
    {
        const int64_t now = m_clock.nowMs();
        if (!m_place || m_placeSession != session || m_placeUid != uid || now - m_placeAtMs >= kPlaceFreshMs ||
            now < m_placeAtMs) {
            const struct passwd* pw = ::getpwuid(uid);
            m_place = sessionPlace(m_run, session, uid, m_opt.procDir, m_opt.runtimeRoot,
                                   pw ? QString::fromLocal8Bit(pw->pw_dir) : QString());
            m_placeSession = session;
            m_placeUid = uid;
            m_placeAtMs = now;
        }
        return *m_place;
    }

    void startUi(uint uid, const QString& session)
    {
        const int64_t now = m_clock.nowMs();
        if (m_lastStartMs && now - *m_lastStartMs < kUiStartGapMs && now >= *m_lastStartMs) return;
        m_lastStartMs = now;
        const struct passwd* pw = ::getpwuid(uid);
        if (!pw) {
            logLine(QStringLiteral("Không tìm thấy người dùng %1 để khởi động giao diện").arg(uid));
            return;
        }
        const QString user = QString::fromLocal8Bit(pw->pw_name);
        // Every place comes from the session itself, never from a copy the child ran.
        const SessionPlace place = placeFor(session, uid);
        if (place.display.isEmpty()) {
            logLine(QStringLiteral("Phiên của người dùng %1 không có màn hình X: chưa khởi động giao diện").arg(user));
            return;
        }
        if (!place.runtimeDir.isEmpty()) freeInstanceLock(uid, place.runtimeDir + QLatin1Char('/') + QLatin1String(kInstanceLockName));
        const QStringList env = QStringList{QStringLiteral("HOME=") + place.home, QStringLiteral("PATH=/usr/local/bin:/usr/bin:/bin")} +
                                place.variables + QStringList{QStringLiteral("WDN_DATA_DIR=") + m_dataDir};
        QStringList args = QStringList{QStringLiteral("-i")} + env + QStringList{m_opt.uiExecutable, QStringLiteral("--tray")};
        QString program = QStringLiteral("/usr/bin/env");
        if (uid != ::geteuid()) {
            // setpriv becomes the app itself: no process of root stays between the agent and the
            // app (one that waited on it would stop with it and keep it as a zombie), and the
            // process id the agent gets is the app's.
            args = QStringList{QStringLiteral("--reuid=%1").arg(uid), QStringLiteral("--regid=%1").arg(pw->pw_gid),
                               QStringLiteral("--init-groups"), QStringLiteral("--"), program} +
                   args;
            program = QStringLiteral("/usr/bin/setpriv");
        }
        qint64 pid = 0;
        if (!m_run.startDetached(program, args, &pid)) {
            logLine(QStringLiteral("Không khởi động được giao diện cho người dùng %1").arg(user));
            return;
        }
        logLine(QStringLiteral("Khởi động giao diện cho người dùng %1 (tiến trình %2)").arg(user).arg(pid));
        if (pid <= 0) return;
        m_ourPid = pid;
        m_ourUid = uid;
        watch(pid);
    }

    // Whoever holds the app's single-instance lock would make the app exit at its start: every
    // process of the user's holding it (the app the agent started is not running now) ends.
    void freeInstanceLock(uint uid, const QString& lockFile)
    {
        std::vector<qint64> holders = processesHolding(m_opt.procDir, uid, lockFile);
        if (holders.empty()) return;
        for (const qint64 pid : holders)
            logLine(QStringLiteral("Kết thúc tiến trình %1 đang giữ khoá của giao diện").arg(pid));
        endAndWait(holders, kHolderExitWaitMs);
    }

    QString activeSession()
    {
        const auto r = m_run.run(QStringLiteral("loginctl"),
                                 {QStringLiteral("show-seat"), QStringLiteral("seat0"), QStringLiteral("-p"),
                                  QStringLiteral("ActiveSession"), QStringLiteral("--value")},
                                 kToolTimeoutMs);
        return r.ok() ? QString::fromUtf8(r.stdOut).trimmed() : QString();
    }

    // System files, owned by root: links are normal here ("/etc/os-release" is one).
    static QString readText(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.read(64 * 1024)) : QString();
    }

    ProcessRunner& m_run;
    LinuxSystemOptions m_opt;
    Clock& m_clock;
    const QString m_dataDir;
    std::optional<int64_t> m_lastStartMs;
    bool m_locked = false;
    std::optional<qint64> m_ourPid;  // the app the agent started, while it runs
    std::optional<uint> m_ourUid;
    int m_losses = 0;
    std::optional<SessionPlace> m_place;
    QString m_placeSession;
    uint m_placeUid = 0;
    int64_t m_placeAtMs = 0;
    std::map<qint64, QSocketNotifier*> m_watched;
};

}  // namespace

std::vector<UiProcess> findUiProcesses(const QString& procDir, const QString& executable, uint uid)
{
    std::vector<UiProcess> out;
    const QString want = QFileInfo(executable).canonicalFilePath();
    if (want.isEmpty()) return out;
    for (const auto& e : listFolder(procDir)) {
        bool number = false;
        const qint64 pid = e.name.toLongLong(&number);
        if (!number || !e.folder) continue;
        const QString dir = procDir + QLatin1Char('/') + e.name;
        if (QFileInfo(dir + QStringLiteral("/exe")).symLinkTarget() != want) continue;
        if (processUid(procDir, pid) != uid) continue;
        QByteArray text;
        if (readUntrusted(dir + QStringLiteral("/cmdline"), kProcFileMaxBytes, &text) != ReadStatus::Ok) continue;
        const auto args = nulSeparated(text);
        if (args.contains("--rc-host") || args.contains("--perm-check")) continue;
        UiProcess p;
        p.pid = pid;
        p.stopped = stoppedState(processState(procDir, pid));
        // The app takes the first WDN_DATA_DIR; one that names two folders, or that cannot be
        // read whole, is on no folder the agent can vouch for.
        if (readUntrusted(dir + QStringLiteral("/environ"), kProcFileMaxBytes, &text) == ReadStatus::Ok) {
            std::optional<QString> named;
            bool twoFolders = false;
            for (const QByteArray& v : nulSeparated(text)) {
                if (!v.startsWith("WDN_DATA_DIR=")) continue;
                const QString folder = QFile::decodeName(v.mid(13));
                if (named && QDir::cleanPath(*named) != QDir::cleanPath(folder)) twoFolders = true;
                if (!named) named = folder;
            }
            if (!twoFolders) p.dataDir = named && !named->isEmpty() ? *named : QString::fromUtf8(kProductDataDir);
        }
        out.push_back(std::move(p));
    }
    return out;
}

std::unique_ptr<SystemTools> makeLinuxSystem(ProcessRunner& runner, LinuxSystemOptions options)
{
    return std::make_unique<LinuxSystem>(runner, std::move(options));
}

std::unique_ptr<SystemTools> makePlatformSystem(ProcessRunner& runner, const QString& dataDir)
{
#ifdef Q_OS_MACOS
    return makeMacSystem(runner);
#else
    LinuxSystemOptions options;
    options.dataDir = dataDir;
    const QString autostart = qEnvironmentVariable("WDN_AUTOSTART_DIR");
    if (!autostart.isEmpty()) options.autostartDir = autostart;
    // Set but empty: no UI is kept running (the agent's own tests).
    options.uiExecutable = qEnvironmentVariable("WDN_UI_EXECUTABLE");
    if (!qEnvironmentVariableIsSet("WDN_UI_EXECUTABLE")) {
        const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/Wardlyn");
        options.uiExecutable = QFileInfo(beside).isExecutable() ? beside : QStandardPaths::findExecutable(QStringLiteral("Wardlyn"));
    }
    return makeLinuxSystem(runner, options);
#endif
}

}  // namespace wdn::agent
