// The agent at rest: the real wdn_agent, paired with the stand-in backend, runs its idle ticks
// for a while (5 minutes unless told otherwise); then its CPU time and peak resident memory are
// printed. Goal: under 1 % of one core on average, under 40 MiB resident.
#include "agent_driver.h"
#include "backend.h"
#include "backend_paths.h"
#include "dev_backend.h"
#include "http_server.h"
#include "settings.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <unistd.h>

using namespace wdn;
using wdn::bench::cpuSeconds;

namespace {

void runFor(int ms, const std::function<bool()>& until = {})
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired() && !(until && until())) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(5);
    }
}

// A line such as "VmHWM:  12345 kB" of /proc/<pid>/status, in MiB.
double statusMiB(qint64 pid, const char* key)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key)) return line.mid(qstrlen(key)).simplified().split(' ').value(0).toDouble() / 1024.0;
    return -1;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int seconds = 300;
    for (int i = 1; i + 1 < argc; ++i)
        if (QByteArray(argv[i]) == "--seconds") seconds = std::max(10, QByteArray(argv[i + 1]).toInt());

    dev::HttpServer server;
    dev::DevBackend backend(server);
    if (!server.listen(0)) {
        std::fprintf(stderr, "agent_idle_bench: cannot listen on 127.0.0.1\n");
        return 1;
    }
    QTemporaryDir dir;
    {
        QFile s(dir.path() + "/server.txt");
        s.open(QIODevice::WriteOnly);
        s.write(server.origin().toUtf8());
    }

    // Paired the way the agent pairs, with a policy that gives the engine some work.
    const QString code = backend.issuePairingCode();
    agent::HttpBackend anon(QUrl(server.origin()), QString());
    std::optional<agent::BackendResult> paired;
    anon.call("POST", agent::paths::kPair, Json{{"code", code.toStdString()}}, 5000,
              [&](const agent::BackendResult& r) { paired = r; });
    runFor(5000, [&] { return paired.has_value(); });
    const auto cfg = paired ? agent::DeviceConfig::fromJson(paired->body) : std::nullopt;
    if (!cfg) {
        std::fprintf(stderr, "agent_idle_bench: pairing failed\n");
        return 1;
    }
    agent::writePrivateJson(dir.path() + "/config.json", cfg->toJson());
    backend.device()->policy = Json::parse(R"({
        "dailyLimitMin": 120,
        "schedules": [{"id": "n", "label": "Night", "days": [1,2,3,4,5,6,7], "start": "22:00", "end": "07:00"}],
        "web": {"enabled": true, "level": "strict"},
        "apps": {"enabled": true, "blockedApps": ["roblox", "minecraft"]},
        "screenshots": {"enabled": true, "intervalSec": 300}
    })");

    QProcess agentProc;
    auto env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("WDN_AGENT_TICK_MS"));
    env.insert(QStringLiteral("WDN_AUTOSTART_DIR"), dir.path() + "/autostart");
    agentProc.setProcessEnvironment(env);
    agentProc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    agentProc.start(QStringLiteral(WDN_AGENT_BIN), {QStringLiteral("run"), QStringLiteral("--data"), dir.path()});
    if (!agentProc.waitForStarted(5000)) {
        std::fprintf(stderr, "agent_idle_bench: cannot start %s\n", WDN_AGENT_BIN);
        return 1;
    }
    const qint64 pid = agentProc.processId();
    // Start-up is not idle: measure from the first sync on.
    runFor(15'000, [&] { return !backend.device()->statuses.empty(); });
    const double cpuStart = cpuSeconds(pid);
    std::printf("agent_idle_bench: %d s of paired idle ticks (pid %lld)...\n", seconds, static_cast<long long>(pid));
    std::fflush(stdout);
    runFor(seconds * 1000);
    const double cpu = cpuSeconds(pid) - cpuStart;
    const double peak = statusMiB(pid, "VmHWM:");
    const double rss = statusMiB(pid, "VmRSS:");
    const size_t reports = backend.device()->statuses.size();
    agentProc.terminate();
    agentProc.waitForFinished(5000);

    const double percent = 100.0 * cpu / seconds;
    std::printf("cpu time            %.3f s over %d s\n", cpu, seconds);
    std::printf("average cpu         %.3f %% of one core   (goal < 1 %%)\n", percent);
    std::printf("peak resident       %.1f MiB              (goal < 40 MiB)\n", peak);
    std::printf("resident at the end %.1f MiB\n", rss);
    std::printf("status reports      %zu\n", reports);
    return 0;
}
