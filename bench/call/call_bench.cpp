// Figures of a one-to-one video call at 640 x 480: the time from the child answering to the first
// decoded frame on each side, and the child's CPU and memory during the call. The child is the
// call model with the real adapter in this process (test camera, the microphone of a PulseAudio
// daemon of its own, a sine source); the parent is the stand-in parent program, so this
// process's CPU is the child's alone (and the stand-in relay's, which is small).
//
//   call_bench [--seconds 10]

#include "call/call_session.h"

#include "dev_backend.h"
#include "http_server.h"
#include "session_relay.h"


#include "wdn/testing/pulse_daemon.h"
#include "wdn/time.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>

#include <cstdio>

using namespace wdn;

namespace {

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long statusKb(const char* key)
{
    QFile f("/proc/self/status");
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key)) return line.mid(qstrlen(key)).trimmed().split(' ').first().toLong();
    return -1;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int seconds = 10;
    for (int i = 1; i + 1 < argc; ++i)
        if (QByteArray(argv[i]) == "--seconds") seconds = std::max(3, atoi(argv[i + 1]));

    test::PulseDaemon pulse(880);
    if (!pulse.ready()) {
        std::fprintf(stderr, "call_bench: no PulseAudio daemon: %s\n", qPrintable(pulse.error()));
        return 1;
    }
    qputenv("WDN_TEST_SOURCES", "camera");
    qputenv("WDN_ICE_LOOPBACK", "1");

    dev::HttpServer server;
    dev::SessionRelay relay(server);
    if (!server.listen(0)) return 1;
    const QString token = relay.openSession();
    QTemporaryDir dir;
    const QString offerPath = dir.filePath("call.json");
    QUrl url(relay.childUrl(token));
    url.setQuery(QString());
    QFile f(offerPath);
    f.open(QIODevice::WriteOnly);
    f.write(QByteArray::fromStdString(json::dump(Json{{"sid", "bench"}, {"token", token.toStdString()},
                                                      {"url", url.toString().toStdString()}, {"by", "Mẹ"},
                                                      {"ice", Json::array()}, {"kind", "call"}, {"video", true},
                                                      {"incoming", true}, {"at", formatUtcIso(systemClock().now())}})));
    f.close();

    ui::CallEnv env;
    env.micAccess = [](std::function<void(bool)> done) { done(true); };
    ui::CallSession call(offerPath, env);
    qint64 childFirstMs = -1, parentFirstMs = -1;
    QElapsedTimer sinceAnswer;
    QObject::connect(call.remoteRenderer(), &rtc::VideoRenderer::frameChanged, &app, [&] {
        if (childFirstMs < 0) childFirstMs = sinceAnswer.elapsed();
    });

    // The parent joins first and waits, as a parent's phone does while it rings the child.
    QProcess parent;
    parent.setProcessEnvironment(pulse.environment());
    parent.start(QStringLiteral(PARENT_PEER_EXE), {"--url", relay.parentUrl(token), "--call", "--seconds", QString::number(seconds + 30)});
    if (!parent.waitForStarted(5000)) return 1;
    const qint64 answerEpoch = QDateTime::currentMSecsSinceEpoch();
    sinceAnswer.start();
    bool started = false;
    call.tryStart(std::nullopt, true, [&](bool ok) { started = ok; });
    const bool bothFirst = QTest::qWaitFor([&] {
        for (const QByteArray& line : parent.readAllStandardOutput().split('\n'))
            if (line.startsWith("first video frame at ")) parentFirstMs = line.mid(21).toLongLong() - answerEpoch;
        return childFirstMs >= 0 && parentFirstMs >= 0;
    }, 30'000);
    if (!bothFirst) std::fprintf(stderr, "call_bench: no first frame on one side within 30 s\n");
    std::printf("answer to first frame: child %lld ms, parent %lld ms (goal 1500)\n", static_cast<long long>(childFirstMs),
                static_cast<long long>(parentFirstMs));

    QTest::qWait(1000);
    const double cpu0 = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    const uint64_t frames0 = call.remoteRenderer()->frameCount();
    QTest::qWait(seconds * 1000);
    const double cores = (cpuSeconds() - cpu0) / (double(wall.elapsed()) / 1000.0);
    const double fps = double(call.remoteRenderer()->frameCount() - frames0) / (double(wall.elapsed()) / 1000.0);
    std::printf("child during the call: %.2f cores (goal < 0.5), resident %ld KiB (peak %ld KiB), parent's picture %.1f fps\n",
                cores, statusKb("VmRSS:"), statusKb("VmHWM:"), fps);
    call.stop();
    QTest::qWait(500);
    parent.kill();
    parent.waitForFinished(3000);
    return started && childFirstMs >= 0 && parentFirstMs >= 0 ? 0 : 1;
}
