// The agent against a flooded inbox: the real wdn_agent, paired with the stand-in backend, finds
// 100,000 valid more-time requests (unless told otherwise) in its inbox and runs at its default
// 10 s tick (or --tick-ms). Every 10 s the files left, the requests the parents got so far and the
// agent's CPU in that window are printed; at the end the time until the inbox was clean and the
// CPU over the whole flood. Goal: under 10 % of one core at the default tick, the inbox clean
// within minutes, the parents bothered a few times a minute at most.
#include "agent_driver.h"

#include <QElapsedTimer>

#include <cstdio>

using wdn::bench::cpuSeconds;
using wdn::bench::waitUntil;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int files = 100'000;
    int tickMs = 0;
    int limitS = 30 * 60;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--files") && i + 1 < args.size()) files = args[++i].toInt();
        else if (args[i] == QLatin1String("--tick-ms") && i + 1 < args.size()) tickMs = args[++i].toInt();
        else if (args[i] == QLatin1String("--limit-s") && i + 1 < args.size()) limitS = args[++i].toInt();
        else {
            std::fprintf(stderr, "usage: inbox_flood_bench [--files N] [--tick-ms MS] [--limit-s S]\n");
            return 2;
        }
    }

    wdn::bench::AgentBench bench;
    if (tickMs > 0) bench.agent.extraEnv.insert("WDN_AGENT_TICK_MS", QString::number(tickMs));
    const wdn::agent::AgentPaths& paths = bench.agent.paths;
    QDir().mkpath(paths.inbox);
    QElapsedTimer made;
    made.start();
    const QByteArray request = R"({"type":"more_time","minutes":30,"message":"please"})";
    const qint64 ms = QDateTime::currentMSecsSinceEpoch();
    for (int i = 0; i < files; ++i) wdn::bench::writeFile(paths.inbox + QStringLiteral("/req-%1.json").arg(ms + i), request);
    std::printf("%d request files written in %lld ms; tick %s\n", files, static_cast<long long>(made.elapsed()),
                tickMs > 0 ? qPrintable(QStringLiteral("%1 ms").arg(tickMs)) : "10 s (default)");
    if (!bench.start("inbox_flood_bench")) return 1;
    const qint64 pid = bench.agent.process.processId();
    auto left = [&] { return static_cast<long long>(QDir(paths.inbox).count()) - 2; };
    auto asked = [&] { return bench.backend.device() ? bench.backend.device()->timeRequests.size() : size_t(0); };

    QElapsedTimer flood;
    flood.start();
    const double cpuStart = cpuSeconds(pid);
    double windowCpu = cpuStart;
    std::printf("%8s %12s %16s %10s\n", "time s", "files left", "parents asked", "CPU %");
    long long remaining = left();
    while (remaining > 0 && flood.elapsed() < limitS * 1000LL) {
        waitUntil([] { return false; }, 10'000);
        const double cpu = cpuSeconds(pid);
        remaining = left();
        std::printf("%8.0f %12lld %16zu %10.1f\n", flood.elapsed() / 1000.0, remaining, asked(),
                    100.0 * (cpu - windowCpu) / 10.0);
        std::fflush(stdout);
        windowCpu = cpu;
    }
    const double floodS = flood.elapsed() / 1000.0;
    const double floodCpu = cpuSeconds(pid) - cpuStart;
    if (remaining > 0) std::printf("the inbox still held %lld files after %d s\n", remaining, limitS);
    else std::printf("inbox clean within %.0f s (to the 10 s window)\n", floodS);
    std::printf("agent CPU over the flood: %.1f s in %.0f s = %.1f %% of one core (goal: under 10 %%)\n", floodCpu, floodS,
                100.0 * floodCpu / floodS);
    std::printf("more-time requests the parents got: %zu\n", asked());
    // After the flood: back at rest.
    const double restStart = cpuSeconds(pid);
    waitUntil([] { return false; }, 30'000);
    std::printf("agent CPU in the 30 s after: %.1f %% of one core\n", 100.0 * (cpuSeconds(pid) - restStart) / 30.0);
    return remaining > 0 ? 1 : 0;
}
