// The Linux system layer: the equivalents of the macOS tools where Linux has them.
#include "system.h"

#include "inbox.h"
#include "log.h"

#include "wdn/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace wdn::agent {

namespace {

class LinuxSystem : public SystemTools {
public:
    LinuxSystem(ProcessRunner& runner, LinuxSystemOptions options) : m_run(runner), m_opt(std::move(options)) {}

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

    // The login item is a system-wide autostart entry; the desktop starts "Wardlyn --tray" at login.
    void ensureUi() override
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
};

}  // namespace

std::unique_ptr<SystemTools> makeLinuxSystem(ProcessRunner& runner, LinuxSystemOptions options)
{
    return std::make_unique<LinuxSystem>(runner, std::move(options));
}

std::unique_ptr<SystemTools> makePlatformSystem(ProcessRunner& runner)
{
#ifdef Q_OS_MACOS
    return makeMacSystem(runner);
#else
    LinuxSystemOptions options;
    const QString autostart = qEnvironmentVariable("WDN_AUTOSTART_DIR");
    if (!autostart.isEmpty()) options.autostartDir = autostart;
    return makeLinuxSystem(runner, options);
#endif
}

}  // namespace wdn::agent
