// How fast the agent's inbox watch hands a request over: the real wdn_agent (tick pause at its
// 10 s default, so ticks play no part) against the stand-in backend, 100 dial requests written
// the way the app writes them, one after the other. Prints the median and the worst time from
// the file appearing to the backend receiving the call. Goal: at most 400 ms.
#include "dev_backend.h"
#include "dev_relays.h"
#include "http_server.h"
#include "settings.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

bool waitUntil(const std::function<bool()>& pred, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!pred()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(200);
    }
    return true;
}

void writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(data);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    constexpr int kRequests = 100;

    wdn::dev::HttpServer server;
    if (!server.listen(0)) return 1;
    wdn::dev::DevBackend backend(server);
    wdn::dev::DevRelays relays(server, backend);
    wdn::dev::Device& device = backend.addDevice();

    QTemporaryDir dir;
    writeFile(dir.path() + "/server.txt", server.origin().toUtf8());
    writeFile(dir.path() + "/lang.txt", "en");
    wdn::agent::DeviceConfig cfg;
    cfg.deviceId = device.id.toStdString();
    cfg.token = device.token.toStdString();
    wdn::agent::writePrivateJson(dir.path() + "/config.json", cfg.toJson());
    const wdn::agent::AgentPaths paths(dir.path());

    QProcess agent;
    agent.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    agent.setStandardErrorFile(QProcess::nullDevice());
    auto env = QProcessEnvironment::systemEnvironment();
    env.remove("WDN_AGENT_TICK_MS");
    // Keep the login item in the run's folder, not in the system's autostart folder.
    env.insert("WDN_AUTOSTART_DIR", dir.path() + "/autostart");
    agent.setProcessEnvironment(env);
    agent.start(QStringLiteral(WDN_AGENT_BIN), {"run", "--data", dir.path()});
    if (!waitUntil([&] { return backend.openSockets() == 1 && QDir(paths.inbox).exists(); }, 20'000)) {
        std::fprintf(stderr, "inbox_latency: the agent did not come up\n");
        return 1;
    }
    QThread::msleep(500);

    std::vector<double> ms;
    const QString request = paths.inbox + "/dial-request.json";
    for (int i = 0; i < kRequests; ++i) {
        const size_t before = relays.dials().size();
        writeFile(request + ".tmp", i % 2 ? "{\"op\":\"cancel\"}" : "{\"op\":\"ring\",\"to\":\"u1\",\"video\":true}");
        QElapsedTimer t;
        QFile::rename(request + ".tmp", request);
        t.start();
        if (!waitUntil([&] { return relays.dials().size() > before; }, 15'000)) {
            std::fprintf(stderr, "inbox_latency: request %d was not handed over\n", i);
            return 1;
        }
        ms.push_back(t.nsecsElapsed() / 1e6);
        waitUntil([&] { return !QFile::exists(request); }, 2'000);
        // Let the folder settle so every request is seen on its own.
        waitUntil([] { return false; }, 30);
    }
    agent.terminate();
    agent.waitForFinished(5'000);

    std::sort(ms.begin(), ms.end());
    const double median = (ms[kRequests / 2 - 1] + ms[kRequests / 2]) / 2;
    std::printf("inbox request to backend call over %d requests: median %.1f ms, worst %.1f ms (goal: at most 400 ms)\n",
                kRequests, median, ms.back());
    return 0;
}
