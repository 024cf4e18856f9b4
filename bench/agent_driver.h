#pragma once
// What the agent drivers share: the real wdn_agent paired with the stand-in backend in a
// temporary data folder, and waiting on the event loop.
#include "dev_backend.h"
#include "dev_relays.h"
#include "http_server.h"
#include "settings.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include <unistd.h>

namespace wdn::bench {

inline bool waitUntil(const std::function<bool()>& pred, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!pred()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(200);
    }
    return true;
}

inline void writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(data);
}

// The agent of a new device of the backend, its tick pause at the 10 s default (so ticks play no
// part), stopped when this goes.
class PairedAgent {
public:
    PairedAgent() : paths(dir.path()) {}
    ~PairedAgent()
    {
        process.terminate();
        process.waitForFinished(5'000);
    }
    // Starts it and waits until its device socket is open and its inbox exists; false (with a
    // line on standard error naming who asked) when it did not come up.
    bool start(dev::HttpServer& server, dev::DevBackend& backend, const char* who)
    {
        dev::Device& device = backend.addDevice();
        writeFile(dir.path() + "/server.txt", server.origin().toUtf8());
        writeFile(dir.path() + "/lang.txt", "en");
        agent::DeviceConfig cfg;
        cfg.deviceId = device.id.toStdString();
        cfg.token = device.token.toStdString();
        agent::writePrivateJson(dir.path() + "/config.json", cfg.toJson());
        process.setProcessChannelMode(QProcess::ForwardedOutputChannel);
        process.setStandardErrorFile(QProcess::nullDevice());
        auto env = QProcessEnvironment::systemEnvironment();
        env.remove("WDN_AGENT_TICK_MS");
        for (const QString& key : extraEnv.keys()) env.insert(key, extraEnv.value(key));
        // Keep the login item in the run's folder, not in the system's autostart folder.
        env.insert("WDN_AUTOSTART_DIR", dir.path() + "/autostart");
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(WDN_AGENT_BIN), {"run", "--data", dir.path()});
        if (!waitUntil([&] { return backend.openSockets() == 1 && QDir(paths.inbox).exists(); }, 20'000)) {
            std::fprintf(stderr, "%s: the agent did not come up\n", who);
            return false;
        }
        return true;
    }

    QTemporaryDir dir;
    agent::AgentPaths paths;
    QProcess process;
    QProcessEnvironment extraEnv;  // set before start, e.g. WDN_AGENT_TICK_MS
};

// utime + stime of a process in seconds, from /proc.
inline double cpuSeconds(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    const QByteArray text = f.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // Fields after the name start at 3 (state); utime is 14 and stime 15.
    const double ticks = fields.value(11).toDouble() + fields.value(12).toDouble();
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The stand-in backend with its relays and a paired agent: what the latency drivers measure.
class AgentBench {
public:
    // False (with a line on standard error naming who asked) when something did not come up.
    bool start(const char* who)
    {
        if (!listening) {
            std::fprintf(stderr, "%s: the stand-in backend could not listen\n", who);
            return false;
        }
        return agent.start(server, backend, who);
    }

    dev::HttpServer server;
    bool listening = server.listen(0);
    dev::DevBackend backend{server};
    dev::DevRelays relays{server, backend};
    PairedAgent agent;
};

// The median and the worst of a run's latencies (milliseconds); both 0 for none.
struct Latencies {
    double medianMs = 0;
    double worstMs = 0;
};
inline Latencies latencies(std::vector<double> ms)
{
    if (ms.empty()) return {};
    std::sort(ms.begin(), ms.end());
    const size_t n = ms.size();
    const double median = n % 2 ? ms[n / 2] : (ms[n / 2 - 1] + ms[n / 2]) / 2;
    return {median, ms.back()};
}

}  // namespace wdn::bench
