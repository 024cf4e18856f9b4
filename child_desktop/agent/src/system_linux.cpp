// The Linux system layer: the equivalents of the macOS tools where Linux has them.
#include "system.h"

#include "inbox.h"
#include "log.h"

#include "wdn/atomic_file.h"
#include "wdn/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSocketNotifier>

#include <algorithm>
#include <csignal>
#include <map>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace wdn::agent {

namespace {

constexpr int64_t kUiStartGapMs = 5'000;  // a UI that does not come up is started again after this
constexpr int64_t kProcFileMaxBytes = 256 * 1024;

// The variables that place the app in the user's session, each with the shape its value must
// have. Nothing else of a process the child may have started reaches the app the agent starts:
// no program, library or data folder of the child's choosing.
bool printable(const QString& value)
{
    return std::none_of(value.begin(), value.end(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
}

bool absolutePath(const QString& value)
{
    return value.startsWith(QLatin1Char('/')) && value.size() < 4096 && printable(value) &&
           !value.split(QLatin1Char('/')).contains(QStringLiteral(".."));
}

bool wellFormedSessionValue(const QString& name, const QString& value)
{
    static const QRegularExpression display(QStringLiteral(R"(^[A-Za-z0-9.\-]{0,253}:\d{1,5}(\.\d{1,3})?$)"));
    static const QRegularExpression bus(QStringLiteral(R"(^unix:[A-Za-z0-9_\-./=,;%]{1,1000}$)"));
    static const QRegularExpression language(QStringLiteral(R"(^[A-Za-z0-9_.@:\-]{0,200}$)"));
    static const QRegularExpression localeName(QStringLiteral("^LC_[A-Z]{1,20}$"));
    if (name == QLatin1String("DISPLAY")) return display.match(value).hasMatch();
    if (name == QLatin1String("XAUTHORITY") || name == QLatin1String("XDG_RUNTIME_DIR") || name == QLatin1String("HOME"))
        return absolutePath(value);
    if (name == QLatin1String("DBUS_SESSION_BUS_ADDRESS")) return bus.match(value).hasMatch();
    if (name == QLatin1String("LANG") || name == QLatin1String("LANGUAGE") || localeName.match(name).hasMatch())
        return language.match(value).hasMatch();
    return false;
}

// "NAME=value" when the entry is one of the session's variables and well formed.
std::optional<QString> sessionVariable(const QByteArray& entry)
{
    const qsizetype eq = entry.indexOf('=');
    if (eq <= 0) return std::nullopt;
    const QString name = QString::fromLatin1(entry.left(eq));
    const QString value = QString::fromUtf8(entry.mid(eq + 1));
    if (!wellFormedSessionValue(name, value)) return std::nullopt;
    return name + QLatin1Char('=') + value;
}

// A path of the user's own: not a link, of the kind asked, owned by that user.
bool ownedBy(const QString& path, uint uid, bool folder)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || st.st_uid != uid) return false;
    return folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
}

// The real user id of a /proc/<pid>/status text; nullopt when absent.
std::optional<uint> realUid(const QByteArray& status)
{
    for (const QByteArray& line : status.split('\n')) {
        if (!line.startsWith("Uid:")) continue;
        bool ok = false;
        const uint uid = QString::fromLatin1(line.mid(4)).simplified().section(QLatin1Char(' '), 0, 0).toUInt(&ok);
        return ok ? std::optional<uint>(uid) : std::nullopt;
    }
    return std::nullopt;
}

QList<QByteArray> nulSeparated(const QByteArray& text)
{
    QList<QByteArray> parts = text.split('\0');
    if (!parts.isEmpty() && parts.back().isEmpty()) parts.pop_back();
    return parts;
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
    void ensureUi() override
    {
        writeAutostartEntry();
        keepUiAlive();
    }

    void restartUi() override
    {
        if (m_opt.uiExecutable.isEmpty()) return;
        const auto uid = consoleUid();
        if (!uid) return;
        // A copy that runs without reporting may hang or be stopped, or read another folder: it makes way.
        for (const auto& p : findUiProcesses(m_opt.procDir, m_opt.uiExecutable, *uid)) {
            if (!p.environment.isEmpty()) m_env[*uid] = p.environment;
            if (::kill(static_cast<pid_t>(p.pid), SIGKILL) == 0)
                logLine(QStringLiteral("Kết thúc giao diện không phản hồi (tiến trình %1)").arg(p.pid));
        }
        m_lastStartMs.reset();
        startUi(*uid);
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
    std::optional<uint> consoleUid() override
    {
        const QString session = activeSession();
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

    void closeApp(const QString& name) override
    {
        if (name.isEmpty() || name.startsWith(QLatin1Char('-'))) return;
        m_run.run(QStringLiteral("killall"), {name}, kToolTimeoutMs);
    }

    // A root service has no way into the user's notification bus; the log keeps the text.
    void notify(const QString& text) override { logLine(QStringLiteral("Thông báo cho trẻ: %1").arg(text)); }

private:
    void keepUiAlive()
    {
        if (m_opt.uiExecutable.isEmpty()) return;
        const auto uid = consoleUid();
        if (!uid) return;
        bool ours = false;
        bool ending = false;
        for (const auto& p : findUiProcesses(m_opt.procDir, m_opt.uiExecutable, *uid)) {
            if (!p.environment.isEmpty()) m_env[*uid] = p.environment;
            watch(p.pid);
            if (readsOurFolder(p)) {
                ours = true;
                continue;
            }
            // The app on a folder of the child's making shows what that folder says, never the
            // lock: it ends, and the one started in its place reads this agent's folder.
            if (::kill(static_cast<pid_t>(p.pid), SIGKILL) == 0)
                logLine(QStringLiteral("Kết thúc giao diện dùng thư mục dữ liệu khác (tiến trình %1)").arg(p.pid));
            ending = ending || m_watched.count(p.pid) > 0;  // started again once it is gone
        }
        if (!ours && !ending) startUi(*uid);
    }

    bool readsOurFolder(const UiProcess& p) const
    {
        if (p.dataDir.isEmpty()) return true;  // not known: left alone
        return QDir::cleanPath(p.dataDir) == m_dataDir;
    }

    // Its end is seen at once, not at the next tick.
    void watch(qint64 pid)
    {
        if (m_watched.count(pid)) return;
        const int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
        if (fd < 0) return;  // gone already, or an old kernel: the next tick looks again
        auto* n = new QSocketNotifier(static_cast<qintptr>(fd), QSocketNotifier::Read);
        m_watched[pid] = n;
        QObject::connect(n, &QSocketNotifier::activated, n, [this, pid, n] {
            n->setEnabled(false);
            ::close(static_cast<int>(n->socket()));
            n->deleteLater();
            m_watched.erase(pid);
            logLine(QStringLiteral("Giao diện (tiến trình %1) đã thoát").arg(pid));
            keepUiAlive();
        });
    }

    void startUi(uint uid)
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
        // Nothing of the agent's own environment reaches the user's program, and of the last
        // UI's only where the session is.
        const QStringList env = uiEnvironment(uid, QString::fromLocal8Bit(pw->pw_dir));
        QStringList args = QStringList{QStringLiteral("-i")} + env + QStringList{m_opt.uiExecutable, QStringLiteral("--tray")};
        QString program = QStringLiteral("/usr/bin/env");
        if (uid != ::geteuid()) {
            args = QStringList{QStringLiteral("-u"), user, QStringLiteral("--"), program} + args;
            program = QStringLiteral("/usr/sbin/runuser");
        }
        qint64 pid = 0;
        if (m_run.startDetached(program, args, &pid))
            logLine(QStringLiteral("Khởi động giao diện cho người dùng %1 (tiến trình %2)").arg(user).arg(pid));
        else
            logLine(QStringLiteral("Không khởi động được giao diện cho người dùng %1").arg(user));
    }

    // The environment the agent starts the app with: the user's home, a fixed PATH, the session
    // variables of the user's last UI (else the session's own), each path one of the user's
    // own, and this agent's data folder.
    QStringList uiEnvironment(uint uid, const QString& passwdHome)
    {
        const QStringList seen = m_env.count(uid) ? m_env[uid] : sessionEnvironment(uid);
        QString home = passwdHome;
        QStringList session;
        for (const QString& entry : seen) {
            const auto v = sessionVariable(entry.toUtf8());
            if (!v) continue;
            const QString name = v->section(QLatin1Char('='), 0, 0);
            const QString value = v->mid(name.size() + 1);
            if (name == QLatin1String("HOME")) {
                if (ownedBy(value, uid, true)) home = value;
                continue;
            }
            if ((name == QLatin1String("XAUTHORITY") && !ownedBy(value, uid, false)) ||
                (name == QLatin1String("XDG_RUNTIME_DIR") && !ownedBy(value, uid, true)))
                continue;
            session << *v;
        }
        return QStringList{QStringLiteral("HOME=") + home, QStringLiteral("PATH=/usr/local/bin:/usr/bin:/bin")} + session +
               QStringList{QStringLiteral("WDN_DATA_DIR=") + m_dataDir};
    }

    // The session's own settings, for a UI never seen running since the agent started.
    QStringList sessionEnvironment(uint uid)
    {
        const QString runtime = m_opt.runtimeRoot + QStringLiteral("/%1").arg(uid);
        QStringList env{QStringLiteral("XDG_RUNTIME_DIR=") + runtime,
                        QStringLiteral("DBUS_SESSION_BUS_ADDRESS=unix:path=") + runtime + QStringLiteral("/bus")};
        const QString session = activeSession();
        if (!session.isEmpty()) {
            const auto r = m_run.run(QStringLiteral("loginctl"),
                                     {QStringLiteral("show-session"), session, QStringLiteral("-p"),
                                      QStringLiteral("Display"), QStringLiteral("--value")},
                                     kToolTimeoutMs);
            const QString display = QString::fromUtf8(r.stdOut).trimmed();
            if (r.ok() && !display.isEmpty()) env << QStringLiteral("DISPLAY=") + display;
        }
        return env;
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
    std::map<uint, QStringList> m_env;  // the session variables of the user's UI when last seen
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
        QByteArray text;
        if (readUntrusted(dir + QStringLiteral("/status"), kProcFileMaxBytes, &text) != ReadStatus::Ok ||
            realUid(text) != uid)
            continue;
        if (readUntrusted(dir + QStringLiteral("/cmdline"), kProcFileMaxBytes, &text) != ReadStatus::Ok) continue;
        const auto args = nulSeparated(text);
        if (args.contains("--rc-host") || args.contains("--perm-check")) continue;
        UiProcess p;
        p.pid = pid;
        if (readUntrusted(dir + QStringLiteral("/environ"), kProcFileMaxBytes, &text) == ReadStatus::Ok) {
            p.dataDir = QString::fromUtf8(kProductDataDir);
            for (const QByteArray& v : nulSeparated(text)) {
                if (v.startsWith("WDN_DATA_DIR=") && v.size() > 13) p.dataDir = QFile::decodeName(v.mid(13));
                else if (auto var = sessionVariable(v)) p.environment << *var;
            }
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
