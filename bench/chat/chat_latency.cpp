// How long a parent's message takes to reach the child's chat page: the stand-in backend pushes
// it, the real wdn_agent writes "chat.json", and the app's chat store (inotify watch) reads it
// and the open chat page draws the new bubble. 50 messages, one after the other; prints the
// median and the worst time from the push to the bubble's first paint. Goal: under 500 ms.
// Runs offscreen without a display.
#include "chat/chat_page.h"
#include "chat/chat_store.h"

#include "agent_driver.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>

#include <vector>

namespace {

using wdn::bench::waitUntil;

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

    wdn::bench::AgentBench bench;
    if (!bench.start("chat_latency")) return 1;
    const wdn::agent::AgentPaths& paths = bench.agent.paths;
    if (!waitUntil([&] { return QFile::exists(paths.shared + "/chat.json"); }, 20'000)) {
        std::fprintf(stderr, "chat_latency: no chat.json from the agent\n");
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
        bench.relays.parentSays(spy.awaited.toStdString(), "Mẹ");
        if (!waitUntil([&] { return spy.painted; }, 10'000)) {
            std::fprintf(stderr, "chat_latency: message %d was not shown\n", i);
            return 1;
        }
        ms.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
        waitUntil([] { return false; }, 50);
    }
    const auto took = wdn::bench::latencies(ms);
    std::printf("chat_latency: %d parent messages, push to bubble painted: median %.1f ms, worst %.1f ms "
                "(goal: under 500 ms)\n",
                kMessages, took.medianMs, took.worstMs);
    return 0;
}
