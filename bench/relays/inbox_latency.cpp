// How fast the agent's inbox watch hands a request over: the real wdn_agent (tick pause at its
// 10 s default, so ticks play no part) against the stand-in backend, 60 chat requests written
// the way the app writes them, one after the other, paced within the agent's limit of messages
// a minute. Prints the median and the worst time from the file appearing to the backend
// receiving the call. Goal: at most 400 ms.
#include "agent_driver.h"

#include <QElapsedTimer>

#include <vector>

using wdn::bench::waitUntil;
using wdn::bench::writeFile;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    constexpr int kRequests = 60;
    constexpr int kPaceMs = 2'100;  // 30 messages a minute at most go through

    wdn::bench::AgentBench bench;
    if (!bench.start("inbox_latency")) return 1;
    const wdn::agent::AgentPaths& paths = bench.agent.paths;
    QThread::msleep(500);

    std::vector<double> ms;
    QElapsedTimer pace;
    for (int i = 0; i < kRequests; ++i) {
        if (i > 0) waitUntil([&] { return pace.elapsed() >= kPaceMs; }, kPaceMs + 1'000);
        pace.start();
        const size_t before = bench.relays.chat().size();
        const QString request = paths.inbox + QStringLiteral("/chat-%1.json").arg(QDateTime::currentMSecsSinceEpoch() * 1000);
        writeFile(request + ".tmp", QByteArray("{\"text\":\"hello ") + QByteArray::number(i) + "\"}");
        QElapsedTimer t;
        QFile::rename(request + ".tmp", request);
        t.start();
        if (!waitUntil([&] { return bench.relays.chat().size() > before; }, 15'000)) {
            std::fprintf(stderr, "inbox_latency: request %d was not handed over\n", i);
            return 1;
        }
        ms.push_back(t.nsecsElapsed() / 1e6);
        waitUntil([&] { return !QFile::exists(request); }, 2'000);
    }
    const auto took = wdn::bench::latencies(ms);
    std::printf("inbox request to backend call over %d requests: median %.1f ms, worst %.1f ms (goal: at most 400 ms)\n",
                kRequests, took.medianMs, took.worstMs);
    return 0;
}
