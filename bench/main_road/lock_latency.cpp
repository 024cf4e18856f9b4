// Lock latency and the idle app, on the X server of DISPLAY (run it under xvfb-run): the stand-in
// backend in-process, the real agent and the real app. Prints, over the rounds, the time from the
// backend's policy push to the app's window covering the screen, then the app's CPU time,
// wake-ups a second and peak resident memory over an idle spell.
//
//   xvfb-run -a -s "-screen 0 1280x800x24" build/bench/lock_latency [--rounds 20] [--idle-seconds 300]

#include "dev_backend.h"
#include "http_server.h"

#include "wdn/json.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

// X11 last: its macros clash with names in the headers above.
#include "x_desktop.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <unistd.h>
#include <vector>

using namespace wdn;

namespace {

bool waitUntil(const std::function<bool()>& pred, int timeoutMs, int stepMs = 2)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!pred()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, stepMs);
        QThread::msleep(1);
    }
    return true;
}

// CPU time (user + system) in clock ticks, resident memory in KiB and wake-ups (the times one of
// its threads went to sleep of its own accord, summed over its threads) of a process.
struct ProcSample {
    long long cpuTicks = 0;
    long long rssKiB = 0;
    long long wakeUps = 0;
};

long long statusField(const QString& path, const QByteArray& key)
{
    QFile status(path);
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(key)) return line.mid(key.size()).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

ProcSample sample(qint64 pid)
{
    ProcSample s;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 13) s.cpuTicks = fields[11].toLongLong() + fields[12].toLongLong();
    }
    s.rssKiB = statusField(QStringLiteral("/proc/%1/status").arg(pid), "VmRSS:");
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        s.wakeUps += statusField(tasks + "/" + task + "/status", "voluntary_ctxt_switches:");
    return s;
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(std::min<double>(v.size() - 1, p * (v.size() - 1) + 0.5))];
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int rounds = 20;
    int idleSeconds = 300;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == "--rounds") rounds = args[i + 1].toInt();
        if (args[i] == "--idle-seconds") idleSeconds = args[i + 1].toInt();
    }
    xtest::Desktop desktop;
    if (!desktop.d) {
        std::fprintf(stderr, "lock_latency: needs an X server (run it under xvfb-run)\n");
        return 2;
    }

    dev::HttpServer server;
    dev::DevBackend backend(server);
    if (!server.listen(0)) return 1;
    QTemporaryDir data, home;
    const QString shared = data.path() + "/public", inbox = shared + "/inbox";
    QFile origin(data.path() + "/server.txt");
    origin.open(QIODevice::WriteOnly);
    origin.write(server.origin().toUtf8() + "\n");
    origin.close();

    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("WDN_DATA_DIR", data.path());
    env.insert("WDN_AUTOSTART_DIR", data.path() + "/autostart");
    env.insert("HOME", home.path());
    env.insert("XDG_RUNTIME_DIR", home.path());
    env.insert("QT_QPA_PLATFORM", "xcb");
    QProcess agent, ui;
    agent.setProcessEnvironment(env);
    agent.setStandardErrorFile(QProcess::nullDevice());
    agent.start(QStringLiteral(WDN_AGENT_BIN), {"run", "--data", data.path()});
    ui.setProcessEnvironment(env);
    ui.start(QStringLiteral(WARDLYN_EXE), {});
    auto stop = [&] {
        for (QProcess* p : {&ui, &agent}) {
            p->terminate();
            if (!p->waitForFinished(3000)) p->kill();
        }
    };

    // Pairs as the pairing screen would, then waits for the app's window.
    const QString code = backend.issuePairingCode("Na");
    if (!waitUntil([&] { return QFile::exists(shared + "/status.json"); }, 15'000)) {
        std::fprintf(stderr, "lock_latency: the agent wrote no status\n");
        stop();
        return 1;
    }
    QDir().mkpath(inbox);
    QFile pair(inbox + QStringLiteral("/pair-%1-1.json").arg(QDateTime::currentMSecsSinceEpoch()));
    pair.open(QIODevice::WriteOnly);
    pair.write(QByteArray::fromStdString(Json{{"code", code.toStdString()}, {"name", "bench"}}.dump()));
    pair.close();
    if (!waitUntil([&] { return backend.openSockets() > 0 && desktop.window(ui.processId()); }, 30'000)) {
        std::fprintf(stderr, "lock_latency: no pairing or no window\n");
        stop();
        return 1;
    }
    const QRect full(QPoint(0, 0), desktop.screen());
    auto covered = [&] {
        const auto w = desktop.window(ui.processId());
        return w && desktop.rect(*w) == full;
    };

    std::vector<double> latencies;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer t;
        t.start();
        backend.setPolicy(Json{{"dailyLimitMin", 0}});
        if (!waitUntil(covered, 10'000)) {
            std::fprintf(stderr, "round %d: the lock screen did not show\n", round);
            continue;
        }
        latencies.push_back(t.nsecsElapsed() / 1e6);
        backend.setPolicy(Json{{"dailyLimitMin", 600 + round}});
        waitUntil([&] { return !covered() && !QFile::exists(inbox + "/lockscreen.json"); }, 10'000);
        waitUntil([] { return false; }, 300);
    }
    std::printf("lock shown after the policy push, %zu rounds: median %.0f ms, p90 %.0f ms, max %.0f ms (goal: median "
                "under 1000 ms)\n",
                latencies.size(), percentile(latencies, 0.5), percentile(latencies, 0.9),
                latencies.empty() ? 0.0 : *std::max_element(latencies.begin(), latencies.end()));
    std::fflush(stdout);

    // The idle app: normal window, nothing changing but the agent's ticks.
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    const ProcSample before = sample(ui.processId());
    long long peakKiB = before.rssKiB;
    QElapsedTimer idle;
    idle.start();
    while (idle.elapsed() < idleSeconds * 1000LL) {
        waitUntil([] { return false; }, 1000, 50);
        peakKiB = std::max(peakKiB, sample(ui.processId()).rssKiB);
    }
    const ProcSample after = sample(ui.processId());
    const double cpuSeconds = static_cast<double>(after.cpuTicks - before.cpuTicks) / ticksPerSecond;
    const double idleSecondsTaken = idle.elapsed() / 1000.0;
    std::printf("idle app over %d s: CPU %.2f s (%.3f %% of one core; goal under 1 %%), %.1f wake-ups a second, peak "
                "resident %.1f MiB (goal under 150 MiB)\n",
                idleSeconds, cpuSeconds, 100.0 * cpuSeconds / idleSecondsTaken,
                static_cast<double>(after.wakeUps - before.wakeUps) / idleSecondsTaken, peakKiB / 1024.0);
    stop();
    return 0;
}
