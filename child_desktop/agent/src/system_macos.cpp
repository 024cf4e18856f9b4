// The macOS system layer: exact command lines of the system tools.
#include "system.h"

#include "log.h"

#include "wdn/atomic_file.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace wdn::agent {

namespace {

constexpr const char* kLaunchctl = "/bin/launchctl";
constexpr const char* kUiLabel = "org.wardlyn.ui";
constexpr const char* kSessionTool = "/System/Library/CoreServices/Menu Extras/User.menu/Contents/Resources/CGSession";

class MacSystem : public SystemTools {
public:
    MacSystem(ProcessRunner& runner, MacSystemOptions options) : m_run(runner), m_opt(std::move(options)) {}

    QString hardwareId() override
    {
        const auto r = m_run.run(QStringLiteral("/usr/sbin/ioreg"), {QStringLiteral("-rd1"), QStringLiteral("-c"),
                                                                     QStringLiteral("IOPlatformExpertDevice")},
                                 kToolTimeoutMs);
        return r.ok() ? parseIoregPlatformUuid(r.stdOut) : QString();
    }

    QString osVersion() override
    {
        const auto r = m_run.run(QStringLiteral("/usr/bin/sw_vers"), {QStringLiteral("-productVersion")}, kToolTimeoutMs);
        const QString v = QString::fromUtf8(r.stdOut).trimmed();
        return r.ok() && !v.isEmpty() ? QStringLiteral("macOS ") + v : QStringLiteral("macOS");
    }

    // launchd keeps the login item's one app alive, locked or not.
    void ensureUi(bool /*locked*/) override
    {
        const auto uid = consoleUid();
        if (!uid) return;
        const QString domain = QStringLiteral("gui/%1").arg(*uid);
        const QString service = domain + QLatin1Char('/') + QLatin1String(kUiLabel);
        if (m_run.run(QLatin1String(kLaunchctl), {QStringLiteral("print"), service}, kToolTimeoutMs).ok()) return;
        if (!QFileInfo::exists(m_opt.launchAgentPlist)) {
            AtomicWriteOptions o;
            o.mode = 0644;
            if (m_opt.chownRoot) o.ownerUid = 0;  // wheel is the group root's files get on macOS
            QString err;
            if (!writeFileAtomic(m_opt.launchAgentPlist, uiLaunchAgentPlist(m_opt.uiExecutable), o, &err))
                logLine(QStringLiteral("Không ghi được mục khởi động của giao diện: %1").arg(err));
        }
        m_run.run(QLatin1String(kLaunchctl), {QStringLiteral("enable"), service}, kToolTimeoutMs);
        m_run.run(QLatin1String(kLaunchctl), {QStringLiteral("bootstrap"), domain, m_opt.launchAgentPlist},
                  kToolTimeoutMs);
    }

    // launchd keeps the UI alive; kickstart -k ends a copy that hangs and starts it again.
    void restartUi() override
    {
        const auto uid = consoleUid();
        if (!uid) return;
        m_run.run(QLatin1String(kLaunchctl),
                  {QStringLiteral("kickstart"), QStringLiteral("-k"), QStringLiteral("gui/%1/").arg(*uid) + QLatin1String(kUiLabel)},
                  kToolTimeoutMs);
    }

    // The login window over the user's session; where that tool is gone, the display sleeps,
    // which asks for the password on wake.
    void lockSession() override
    {
        const auto uid = consoleUid();
        if (!uid) return;
        const auto r = m_run.run(QLatin1String(kLaunchctl),
                                 {QStringLiteral("asuser"), QString::number(*uid), QLatin1String(kSessionTool),
                                  QStringLiteral("-suspend")},
                                 kToolTimeoutMs);
        if (r.ok()) return;
        m_run.run(QStringLiteral("/usr/bin/pmset"), {QStringLiteral("displaysleepnow")}, kToolTimeoutMs);
    }

    void shutdown(const QString& notice) override
    {
        notify(notice);
        m_run.run(QStringLiteral("/sbin/shutdown"), {QStringLiteral("-h"), QStringLiteral("+1")}, kToolTimeoutMs);
    }

    void restart(const QString& notice) override
    {
        notify(notice);
        m_run.run(QStringLiteral("/sbin/shutdown"), {QStringLiteral("-r"), QStringLiteral("+1")}, kToolTimeoutMs);
    }

    void signOut() override
    {
        const auto uid = consoleUid();
        if (!uid) return;
        m_run.run(QLatin1String(kLaunchctl), {QStringLiteral("bootout"), QStringLiteral("gui/%1").arg(*uid)},
                  kToolTimeoutMs);
    }

    void closeApp(const QString& name) override
    {
        if (name.isEmpty() || name.startsWith(QLatin1Char('-'))) return;
        m_run.run(QStringLiteral("/usr/bin/killall"), {name}, kToolTimeoutMs);
    }

    void notify(const QString& text) override
    {
        const auto uid = consoleUid();
        if (!uid) return;
        m_run.run(QLatin1String(kLaunchctl),
                  {QStringLiteral("asuser"), QString::number(*uid), QStringLiteral("/usr/bin/osascript"),
                   QStringLiteral("-e"),
                   QStringLiteral("display notification %1 with title \"Wardlyn\"").arg(appleScriptString(text))},
                  kToolTimeoutMs);
    }

    // The user logged in at the screen; none at the login window (owned by root).
    std::optional<uint> consoleUid() override
    {
        const auto r = m_run.run(QStringLiteral("/usr/bin/stat"),
                                 {QStringLiteral("-f"), QStringLiteral("%u"), QStringLiteral("/dev/console")},
                                 kToolTimeoutMs);
        bool ok = false;
        const uint uid = QString::fromUtf8(r.stdOut).trimmed().toUInt(&ok);
        if (!r.ok() || !ok || uid == 0) return std::nullopt;
        return uid;
    }

private:
    ProcessRunner& m_run;
    MacSystemOptions m_opt;
};

}  // namespace

QByteArray uiLaunchAgentPlist(const QString& executable)
{
    QString exe = executable.toHtmlEscaped();
    return QStringLiteral(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
               "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
               "<plist version=\"1.0\">\n"
               "<dict>\n"
               "\t<key>Label</key>\n\t<string>org.wardlyn.ui</string>\n"
               "\t<key>ProgramArguments</key>\n\t<array>\n\t\t<string>%1</string>\n\t\t<string>--tray</string>\n\t</array>\n"
               "\t<key>RunAtLoad</key>\n\t<true/>\n"
               "\t<key>KeepAlive</key>\n\t<true/>\n"
               "\t<key>LimitLoadToSessionType</key>\n\t<string>Aqua</string>\n"
               "</dict>\n"
               "</plist>\n")
        .arg(exe)
        .toUtf8();
}

QString appleScriptString(const QString& text)
{
    QString s = text;
    s.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    s.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return QLatin1Char('"') + s + QLatin1Char('"');
}

QString parseIoregPlatformUuid(const QByteArray& ioregOutput)
{
    static const QRegularExpression re(QStringLiteral(R"re("IOPlatformUUID"\s*=\s*"([^"]+)")re"));
    const auto m = re.match(QString::fromUtf8(ioregOutput));
    return m.hasMatch() ? m.captured(1) : QString();
}

std::unique_ptr<SystemTools> makeMacSystem(ProcessRunner& runner, MacSystemOptions options)
{
    return std::make_unique<MacSystem>(runner, std::move(options));
}

}  // namespace wdn::agent
