// remote_control_bench: figures of a remote-control session on an X server (run under
// xvfb-run -s "-screen 0 1280x720x24"). The child is the UI executable in host mode, a process of
// its own so that its CPU can be read; the stand-in relay and parent run here.
//
// Prints: the time from the offer file appearing to the parent's first decoded frame; the time
// from the parent's offer to its first frame for the child, and for a bare answering peer with a
// test source (the floor: no capture, no session logic) in the same run, and their ratio; the
// frame rate the parent receives and the child's CPU for each quality preset while the screen
// moves; the time from an input message sent by the parent to the X pointer moving (median of
// many); and what twenty sessions in one process leave behind (pipelines, descriptors, threads,
// memory), with the stand-in parent in a process of its own and in this one, the latter with a
// round of the floor after each session, giving the median set-up times and their ratio.
// "--sessions" prints the twenty sessions' figures only, "--setup" the set-up times only.

#include "answering_peer.h"
#include "parent_peer.h"
#include "remote/remote_control.h"
#include "session_driver.h"
#include "session_relay.h"

#include "wdn/json.h"
#include "wdn/remote_input.h"
#include "wdn/testing/process_usage.h"
#include "wdn/time.h"

#include <QGuiApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <X11/Xlib.h>

#include <algorithm>
#include <memory>
#include <cstdio>
#include <unistd.h>
#include <vector>

using namespace wdn;
using bench::cpuSeconds;
using bench::pump;
using bench::waitFor;

namespace {

// A window that covers the screen and changes every frame, so the capture has work to do.
class MovingScreen {
public:
    explicit MovingScreen(Display* d) : m_d(d)
    {
        const int w = DisplayWidth(d, 0), h = DisplayHeight(d, 0);
        m_win = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, w, h, 0, 0, 0);
        m_gc = XCreateGC(d, m_win, 0, nullptr);
        XMapWindow(d, m_win);
        XSync(d, False);
        QObject::connect(&m_timer, &QTimer::timeout, [this, w, h] {
            ++m_step;
            for (int i = 0; i < 12; ++i) {
                XSetForeground(m_d, m_gc, (m_step * 2654435761u + i * 40503u) & 0xffffff);
                XFillRectangle(m_d, m_win, m_gc, (m_step * 7 + i * 97) % w, (m_step * 5 + i * 61) % h, 200, 120);
            }
            XFlush(m_d);
        });
        m_timer.start(16);
    }
    ~MovingScreen()
    {
        XFreeGC(m_d, m_gc);
        XDestroyWindow(m_d, m_win);
        XSync(m_d, False);
    }

private:
    Display* m_d;
    Window m_win;
    GC m_gc;
    QTimer m_timer;
    unsigned m_step = 0;
};

qint64 median(std::vector<qint64> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The floor: a bare answering peer sending a test picture of the screen's size, its source up
// before the parent's offer as the child's capture is. The parent's offer to its first picture,
// once per round; empty when a round fails.
std::vector<qint64> floorSetups(dev::SessionRelay& relay, int width, int height, int rounds)
{
    std::vector<qint64> out;
    for (int i = 0; i < rounds; ++i) {
        const QString token = relay.openSession();
        peer::AnswerSide side;
        side.video = rtc::LocalSource::testVideo(width, height, 24);
        peer::AnsweringPeer bare(rtc::gstRtcFactory(), side);
        bare.start(QUrl(relay.childUrl(token)));
        if (!waitFor([&] { return relay.isConnected(token, dev::RelaySide::child); }, 10'000)) return {};
        pump(300);
        peer::ParentPeer parent(rtc::gstRtcFactory(), peer::ParentOptions{});
        parent.start(QUrl(relay.parentUrl(token)));
        if (!waitFor([&] { return parent.videoFrames() > 0; }, 20'000)) return {};
        out.push_back(parent.firstFrameMs() - parent.offerSentMs());
        parent.stop(true);
        bare.stop(false);
        pump(300);
    }
    return out;
}

// Twenty remote-control sessions one after another: the UI's model in this process against the
// relay, the stand-in parent either here too (it then decodes the screen in this process) or in a
// process of its own, so that what is counted here is the child's alone. With floor set, a round
// of the floor follows every session, so that both see the same load of the machine.
std::vector<qint64> twentySessions(dev::SessionRelay& relay, const QString& url, bool parentApart,
                                   std::vector<qint64>* floor = nullptr, QSize screen = {})
{
    std::vector<qint64> setups;  // the parent's offer to its first picture, when the parent is here
    QTemporaryDir folder;
    QDir().mkpath(folder.filePath("public/inbox"));
    ui::RemoteControlEnv env;
    env.perms = ui::RcPermissions{};
    env.logPath = folder.filePath("rc.log");
    env.receivedDir = folder.filePath("home/Downloads/Wardlyn");
    env.homeDir = folder.filePath("home");
    ui::RemoteControl model(folder.filePath("public/remote.json"), false, env);
    model.start();
    test::ProcessUsage second;
    QString residents;
    for (int i = 0; i < 20; ++i) {
        const QString t = relay.openSession();
        bench::writeOffer(folder.filePath("public/remote.json"), "leak-" + std::to_string(i), t, url, "control");
        if (!waitFor([&] { return model.hasSocket(); }, 25'000)) {
            std::fprintf(stderr, "twenty sessions: session %d did not start\n", i + 1);
            return {};
        }
        std::unique_ptr<peer::ParentPeer> p;
        QProcess apart;
        QByteArray apartOut;
        bool framed = false;
        if (parentApart) {
            apart.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            apart.start(QStringLiteral(PARENT_PEER_EXE), {"--url", relay.parentUrl(t), "--seconds", "60"});
            framed = waitFor([&] {
                apartOut += apart.readAllStandardOutput();
                return apartOut.contains("first video frame");
            }, 20'000);
        } else {
            p = std::make_unique<peer::ParentPeer>(rtc::gstRtcFactory(), peer::ParentOptions{});
            p->start(QUrl(relay.parentUrl(t)));
            framed = waitFor([&] { return p->videoFrames() > 2; }, 20'000);
        }
        if (!framed) {
            std::fprintf(stderr, "twenty sessions: no frame in session %d\n", i + 1);
            return {};
        }
        if (p) setups.push_back(p->firstFrameMs() - p->offerSentMs());
        pump(200);
        relay.sendEnd(t, dev::RelaySide::child, "bench");
        waitFor([&] { return !model.offer() && !model.hasSocket(); }, 5'000);
        if (p) p->stop(false);
        p.reset();
        if (parentApart && !apart.waitForFinished(3'000)) {
            apart.kill();
            apart.waitForFinished(1'000);
        }
        QFile::remove(folder.filePath("public/remote.json"));
        pump(300);
        waitFor([] { return rtc::liveWebrtcElements() == 0; }, 5'000);
        if (floor) {
            const std::vector<qint64> round = floorSetups(relay, screen.width(), screen.height(), 1);
            floor->insert(floor->end(), round.begin(), round.end());
        }
        const auto now = test::processUsage();
        residents += QStringLiteral(" %1").arg(now.residentKb / 1024);
        if (i == 1) second = now;
    }
    pump(500);
    const auto last = test::processUsage();
    std::printf("20 sessions in one process, the parent %s: %d WebRTC elements left; descriptors %d -> %d, threads %d -> %d, "
                "resident %ld -> %ld kB (after the second -> after the 20th)\n",
                parentApart ? "in a process of its own" : "in this process (decoding here too)", rtc::liveWebrtcElements(),
                second.descriptors, last.descriptors, second.threads, last.threads, second.residentKb, last.residentKb);
    std::printf("  resident MB after each session:%s\n", qPrintable(residents));
    model.dispose();
    return setups;
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    // "--sessions": only the twenty sessions' figures; "--setup": only the set-up times.
    const bool sessionsOnly = app.arguments().contains("--sessions");
    const bool setupOnly = app.arguments().contains("--setup");
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    qputenv("WDN_ICE_LOOPBACK", "1");
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "remote_control_bench: needs an X server (xvfb-run -s \"-screen 0 1280x720x24\")\n");
        return 2;
    }
    std::printf("screen %dx%d\n", DisplayWidth(d, 0), DisplayHeight(d, 0));

    dev::HttpServer server;
    if (!server.listen()) return 1;
    dev::SessionRelay relay(server);
    const QString token = relay.openSession();
    const QString url = QStringLiteral("ws://127.0.0.1:%1%2").arg(server.port()).arg(dev::SessionRelay::kPath);
    if (sessionsOnly) {
        twentySessions(relay, url, true);
        twentySessions(relay, url, false);
        XCloseDisplay(d);
        return 0;
    }
    const QSize screen(DisplayWidth(d, 0), DisplayHeight(d, 0));
    // The set-up of the model in this process against the floor's, alternating.
    auto setupFigures = [&](qint64 firstChildMs) {
        std::vector<qint64> floor;
        const std::vector<qint64> setups = twentySessions(relay, url, false, &floor, screen);
        if (setups.empty() || floor.empty()) return false;
        if (firstChildMs > 0)
            std::printf("  ratio of the child's first session to the floor's median: %.2f\n", double(firstChildMs) / double(median(floor)));
        std::printf("parent's offer to first decoded frame: child median %lld ms of %zu, bare answering peer median %lld ms of %zu, "
                    "ratio %.2f (goal: at most 1.3)\n",
                    static_cast<long long>(median(setups)), setups.size(), static_cast<long long>(median(floor)), floor.size(),
                    double(median(setups)) / double(median(floor)));
        return true;
    };
    if (setupOnly) {
        const bool ok = setupFigures(0);
        XCloseDisplay(d);
        return ok ? 0 : 1;
    }

    // The child: the UI executable in host mode.
    bench::ChildUi host;
    if (!host.start(QStringLiteral(WARDLYN_EXE), {"--rc-host"})) return 1;
    pump(1500);

    auto moving = std::make_unique<MovingScreen>(d);
    pump(300);

    // A parent's phone that placed the offer is already running: its one-time costs (the
    // process's DTLS certificate, the codecs' first load) are paid before the clock starts.
    {
        auto warm = rtc::gstRtcFactory().createPeerConnection({});
        pump(500);
    }

    // The offer appears; the parent joins once the child is on the relay, so its offer goes out
    // to a child that waits for it, as it does for the floor below.
    peer::ParentOptions options;
    peer::ParentPeer parent(rtc::gstRtcFactory(), options);
    QElapsedTimer sinceOffer;
    bench::writeOffer(host.shared("remote.json"), "bench", token, url, "control");
    sinceOffer.start();
    if (!waitFor([&] { return relay.isConnected(token, dev::RelaySide::child); }, 20'000)) return 1;
    parent.start(QUrl(relay.parentUrl(token)));
    if (!waitFor([&] { return parent.videoFrames() > 0; }, 20'000)) {
        std::fprintf(stderr, "no frame: %s\n", parent.error().c_str());
        return 1;
    }
    std::printf("offer file to first decoded frame: %lld ms (goal: 1500 ms)\n", static_cast<long long>(sinceOffer.elapsed()));
    const qint64 childMs = parent.firstFrameMs() - parent.offerSentMs();
    std::printf("parent's offer to first decoded frame: %lld ms (the child in a process of its own)\n", static_cast<long long>(childMs));

    if (!waitFor([&] { return parent.channel("ctl") && parent.channel("ctl")->isOpen() && parent.channel("input") &&
                              parent.channel("input")->isOpen(); }, 10'000))
        return 1;

    // Frame rate and the child's CPU per preset.
    for (const char* level : {"low", "auto", "high"}) {
        parent.channel("ctl")->channel().sendText(json::dump(Json{{"t", "quality"}, {"level", level}}));
        pump(2500);
        const uint64_t frames0 = parent.videoFrames();
        const double cpu0 = cpuSeconds(host.pid());
        QElapsedTimer t;
        t.start();
        pump(5000);
        const double seconds = t.elapsed() / 1000.0;
        const double fps = (parent.videoFrames() - frames0) / seconds;
        const double cpu = (cpuSeconds(host.pid()) - cpu0) / seconds * 100.0;
        const QImage frame = parent.lastFrame();
        std::printf("quality %-4s: %5.1f fps at %dx%d, child CPU %5.1f %% of one core\n", level, fps, frame.width(),
                    frame.height(), cpu);
    }
    std::printf("(goal: at least 25 fps on \"high\" using under one core)\n");

    // Input: parent message to X pointer movement.
    std::vector<double> latencies;
    const int w = DisplayWidth(d, 0), h = DisplayHeight(d, 0);
    for (int i = 0; i < 60; ++i) {
        const double x = (i % 2) ? 0.2 : 0.8;
        const double y = 0.3 + 0.005 * i;
        const int ex = static_cast<int>(std::lround(x * w)), ey = static_cast<int>(std::lround(y * h));
        QElapsedTimer t;
        t.start();
        parent.channel("input")->channel().sendText(json::dump(RemoteInput(PointerMove{x, y}).toJson()));
        const bool moved = waitFor([&] {
            Window root, child;
            int rx = 0, ry = 0, wx = 0, wy = 0;
            unsigned mask = 0;
            XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &mask);
            return rx == ex && ry == ey;
        }, 2000);
        if (moved) latencies.push_back(t.nsecsElapsed() / 1e6);
        pump(20);
    }
    std::sort(latencies.begin(), latencies.end());
    if (!latencies.empty())
        std::printf("input message to pointer moved: median %.2f ms, p90 %.2f ms over %zu moves (goal: 20 ms median)\n",
                    latencies[latencies.size() / 2], latencies[latencies.size() * 9 / 10], latencies.size());

    parent.stop(true);
    pump(500);
    QFile::remove(host.shared("remote.json"));
    host.process.waitForFinished(5000);
    moving.reset();

    // The child's own figure first, before the parent's decoding has used this process's heap.
    twentySessions(relay, url, true);
    if (!setupFigures(childMs)) return 1;
    XCloseDisplay(d);
    return 0;
}
