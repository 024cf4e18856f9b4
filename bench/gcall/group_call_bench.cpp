// Figures of a family group video call for 2, 3, 4, 6 and 7 other members (a call of eight): the time from the child
// starting to join until every member's first frame is on the child's side, the child's CPU and
// memory during the call, and the frames the child received from each member per second. The
// child is the group call controller with the real adapter in this process (test camera and
// microphone); each member is a stand-in member program of its own, so this process's CPU is the
// child's alone (and the stand-in relay's, which is small).
//
//   group_call_bench [--seconds 10] [--members 2,3,4,6,7]

#include "groups/group_call.h"

#include "dev_backend.h"
#include "dev_relays.h"
#include "http_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <QWebSocket>

#include <sys/resource.h>

#include <cstdio>

using namespace wdn;
using namespace wdn::ui;

namespace {

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long rssKb()
{
    QFile f("/proc/self/status");
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int seconds = 10;
    QList<int> counts{2, 3, 4, 6, 7};
    for (int i = 1; i + 1 < argc; ++i) {
        if (QByteArray(argv[i]) == "--seconds") seconds = std::max(3, atoi(argv[i + 1]));
        if (QByteArray(argv[i]) == "--members") {
            counts.clear();
            for (const auto& n : QByteArray(argv[i + 1]).split(',')) counts.push_back(std::max(1, n.toInt()));
        }
    }
    qputenv("WDN_ICE_LOOPBACK", "1");
    qputenv("WDN_TEST_SOURCES", "camera,microphone");

    dev::HttpServer server;
    dev::DevBackend backend(server);
    dev::DevRelays relays(server, backend);
    if (!server.listen()) {
        std::fprintf(stderr, "group_call_bench: cannot listen\n");
        return 1;
    }
    relays.setGroups({dev::DevGroup{"g1", "Family", Json::array({"Child", "M1", "M2", "M3", "M4", "M5", "M6", "M7"}), {}}});
    std::printf("members  join_ms  cpu_%%_of_one_core  rss_mb  frames_per_s_per_member (min..max)\n");
    double lastCpu = 0;
    int lastCount = 0;
    for (int n : counts) {
        const auto ring = relays.ringGroup("g1", true, "M1");
        std::vector<std::unique_ptr<QProcess>> members;
        for (int i = 0; i < n; ++i) {
            const std::string token = i == 0 ? ring.token : relays.joinToken(ring.callId, "M" + std::to_string(i + 1));
            auto p = std::make_unique<QProcess>();
            p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            p->setStandardOutputFile(QProcess::nullDevice());
            p->start(QStringLiteral(PARENT_PEER_EXE),
                     {"--gcall", "--url", relays.gcallUrl(token), "--name", QString("M%1").arg(i + 1), "--seconds",
                      QString::number(seconds + 60)});
            members.push_back(std::move(p));
        }
        // The members meet first.
        const bool met = QTest::qWaitFor([&] {
            const auto* c = relays.call(ring.callId);
            int in = 0;
            for (const auto& [t, p] : c->tickets) in += p.socket ? 1 : 0;
            return in == n;
        }, 30'000);
        if (!met) std::fprintf(stderr, "group_call_bench: only some of %d members came\n", n);

        QElapsedTimer joining;
        joining.start();
        GroupCallEnv env;
        env.micAccess = [](std::function<void(bool)> done) { done(true); };
        env.debugPrint = [](const QString&) {};
        const std::string callId = ring.callId;
        GroupCallController child(
            [&](GroupCallController::TicketDone done) {
                done(Json{{"token", relays.joinToken(callId, "Child")}, {"ice", Json::array()}, {"joined", true}}, {});
            },
            [&](const QString& token) {
                auto s = pinnedSessionSockets()();
                s->open(QUrl(relays.gcallUrl(token.toStdString())));
                return s;
            },
            [](bool) {}, true, false, env);
        child.start();
        const bool joined = QTest::qWaitFor([&] {
            if (static_cast<int>(child.peers().size()) != n) return false;
            for (const auto& p : child.peers())
                if (!p->hasFrame) return false;
            return true;
        }, 60'000);
        const qint64 joinMs = joined ? joining.elapsed() : -1;
        if (!joined) {
            int pictures = 0;
            for (const auto& p : child.peers()) pictures += p->hasFrame ? 1 : 0;
            std::fprintf(stderr, "group_call_bench: %d members, %zu peers, %d with a picture\n", n, child.peers().size(), pictures);
        }

        std::vector<uint64_t> before;
        for (const auto& p : child.peers()) before.push_back(p->renderer->frameCount());
        const double cpu0 = cpuSeconds();
        QElapsedTimer wall;
        wall.start();
        QTest::qWait(seconds * 1000);
        const double cpu = 100.0 * (cpuSeconds() - cpu0) / (wall.elapsed() / 1000.0);
        double minFps = 1e9, maxFps = 0;
        for (size_t i = 0; i < child.peers().size() && i < before.size(); ++i) {
            const double fps = double(child.peers()[i]->renderer->frameCount() - before[i]) / (wall.elapsed() / 1000.0);
            minFps = std::min(minFps, fps);
            maxFps = std::max(maxFps, fps);
        }
        if (child.peers().empty()) minFps = 0;
        std::printf("%7d  %7lld  %18.1f  %6.1f  %.1f..%.1f\n", n, static_cast<long long>(joinMs), cpu, rssKb() / 1024.0,
                    minFps, maxFps);
        if (lastCount) std::printf("         growth per member from %d: %.1f %% of one core\n", lastCount, (cpu - lastCpu) / (n - lastCount));
        std::fflush(stdout);
        lastCpu = cpu;
        lastCount = n;
        child.leave();
        relays.endCall(ring.callId);
        for (auto& p : members) {
            p->terminate();
            if (!p->waitForFinished(5000)) p->kill();
        }
        QTest::qWait(1000);
    }
    return 0;
}
