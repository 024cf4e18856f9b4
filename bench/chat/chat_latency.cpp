// How long a parent's message takes to reach the child's chat page: the stand-in backend pushes
// it, the real wdn_agent writes "chat.json", and the app's chat store (inotify watch) reads it
// and the open chat page draws the new bubble. 50 messages, one after the other; prints the
// median and the worst time from the push to the bubble's first paint. Goal: under 500 ms.
// Runs offscreen without a display.
#include "chat/chat_page.h"
#include "chat/chat_store.h"

#include "dev_backend.h"
#include "dev_relays.h"
#include "http_server.h"
#include "settings.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFrame>
#include <QLabel>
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

// Notes the first paint of a bubble showing the awaited text.
class PaintSpy : public QObject {
public:
    QString awaited;
    bool painted = false;

protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() == QEvent::Paint && !painted) {
            auto* label = qobject_cast<QLabel*>(o);
            if (label && label->objectName() == QLatin1String("bubbleText") && label->text() == awaited) painted = true;
        }
        return false;
    }
};

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    constexpr int kMessages = 50;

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
    env.insert("WDN_AUTOSTART_DIR", dir.path() + "/autostart");
    agent.setProcessEnvironment(env);
    agent.start(QStringLiteral(WDN_AGENT_BIN), {"run", "--data", dir.path()});
    if (!waitUntil([&] { return backend.openSockets() == 1 && QFile::exists(paths.shared + "/chat.json"); }, 20'000)) {
        std::fprintf(stderr, "chat_latency: the agent did not come up\n");
        return 1;
    }

    wdn::ui::ChatStore::Deps deps;
    deps.shared = paths.shared;
    deps.inbox = paths.inbox;
    wdn::ui::ChatStore store(deps);
    store.start();
    QWidget window;
    window.resize(440, 680);
    auto* page = new wdn::ui::ChatPage(store, &window);
    page->resize(440, 680);
    window.show();
    PaintSpy spy;
    app.installEventFilter(&spy);
    QThread::msleep(300);
    waitUntil([] { return false; }, 300);

    std::vector<double> ms;
    for (int i = 0; i < kMessages; ++i) {
        spy.awaited = QStringLiteral("message %1").arg(i);
        spy.painted = false;
        QElapsedTimer t;
        t.start();
        relays.parentSays(spy.awaited.toStdString(), "Mẹ");
        if (!waitUntil([&] { return spy.painted; }, 10'000)) {
            std::fprintf(stderr, "chat_latency: message %d was not shown\n", i);
            return 1;
        }
        ms.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
        waitUntil([] { return false; }, 50);
    }
    agent.terminate();
    agent.waitForFinished(5000);

    std::sort(ms.begin(), ms.end());
    std::printf("chat_latency: %d parent messages, push to bubble painted: median %.1f ms, worst %.1f ms "
                "(goal: under 500 ms)\n",
                kMessages, ms[ms.size() / 2], ms.back());
    return 0;
}
