#include "service.h"

#include "agent.h"
#include "backend.h"
#include "log.h"
#include "pairing.h"
#include "settings.h"
#include "system.h"

#include "wdn/i18n.h"
#include "wdn/paths.h"
#include "wdn/process.h"
#include "wdn/stop_signals.h"
#include "wdn/time.h"

#include <QDir>
#include <QLocale>

#include <csignal>
#include <cstdio>
#include <memory>

namespace wdn::agent {

namespace {

const char* kUsage =
    "Usage: wdn_agent run [--data DIR]\n"
    "\n"
    "Commands:\n"
    "  run           pair when needed, then run the service loop until stopped\n"
    "\n"
    "Options:\n"
    "  --data DIR    data folder (default: $WDN_DATA_DIR, else /Library/Application Support/Wardlyn)\n"
    "  -h, --help    show this text\n";

int usageError(const QString& why)
{
    std::fprintf(stderr, "wdn_agent: %s\n\n%s", why.toUtf8().constData(), kUsage);
    return 2;
}

// SIGTERM and SIGINT end the loop from inside the event loop.
void quitOnSignals(QCoreApplication& app)
{
    onStopSignals(&app, {SIGTERM, SIGINT}, [&app](int) {
        logLine(QStringLiteral("Nhận tín hiệu dừng, kết thúc vòng lặp"));
        app.quit();
    });
}

int64_t tickPauseFromEnvironment()
{
    bool ok = false;
    const qint64 ms = qEnvironmentVariable("WDN_AGENT_TICK_MS").toLongLong(&ok);
    return ok && ms >= 50 && ms <= kTickPauseMs ? ms : kTickPauseMs;
}

int runService(QCoreApplication& app, const QString& dataDir)
{
    const AgentPaths paths(dataDir);
    if (!QDir().mkpath(paths.data)) {
        std::fprintf(stderr, "wdn_agent: cannot create the data folder %s\n", paths.data.toUtf8().constData());
        return 1;
    }
    setLogFile(paths.log());
    QString why;
    const auto origin = readServerOrigin(paths, &why);
    if (!origin) {
        logLine(QStringLiteral("Không khởi động được: %1").arg(why));
        return 1;
    }
    setCoreLanguage(resolveChildLanguage(QLocale::system().name().toStdString(),
                                         readInstallerLanguage(paths).toStdString()));
    logLine(QStringLiteral("Khởi động dịch vụ, máy chủ %1, ngôn ngữ %2")
                .arg(origin->toString(), QString::fromStdString(coreLanguage())));

    quitOnSignals(app);
    auto system = makePlatformSystem(systemProcessRunner(), paths.data);
    HttpBackend backend(*origin, QString());
    PairingWait pairing(paths, systemClock(), qtTimers(), backend, *system);
    std::unique_ptr<Agent> agent;
    pairing.start([&](const DeviceConfig& cfg) {
        backend.setToken(QString::fromStdString(cfg.token));
        AgentEnv env{paths, *origin, cfg, systemClock(), qtTimers(), backend, *system, kTickPauseMs, true, true, {}, {}};
        env.tickPauseMs = tickPauseFromEnvironment();
        env.installerLanguage = readInstallerLanguage(paths).toStdString();
        env.platformLocale = QLocale::system().name().toStdString();
        agent = std::make_unique<Agent>(env);
        agent->start();
    });
    const int rc = app.exec();
    if (agent) agent->stop();
    logLine(QStringLiteral("Dịch vụ đã dừng"));
    return rc;
}

}  // namespace

int runCommandLine(QCoreApplication& app)
{
    const QStringList args = app.arguments().mid(1);
    QString command;
    QString dataDir;
    bool dataSet = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("-h") || a == QLatin1String("--help")) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a == QLatin1String("--data")) {
            if (i + 1 >= args.size()) return usageError(QStringLiteral("--data needs a folder"));
            dataDir = args[++i];
            dataSet = true;
        } else if (a.startsWith(QLatin1String("--data="))) {
            dataDir = a.mid(7);
            dataSet = true;
        } else if (a.startsWith(QLatin1Char('-'))) {
            return usageError(QStringLiteral("unknown option %1").arg(a));
        } else if (command.isEmpty()) {
            command = a;
        } else {
            return usageError(QStringLiteral("unexpected argument %1").arg(a));
        }
    }
    if (dataSet && dataDir.isEmpty()) return usageError(QStringLiteral("--data needs a folder"));
    if (command.isEmpty()) return usageError(QStringLiteral("no command given"));
    if (command != QLatin1String("run")) return usageError(QStringLiteral("unknown command %1").arg(command));
    return runService(app, dataSet ? QDir(dataDir).absolutePath() : defaultDataDir());
}

}  // namespace wdn::agent
