// The agent's tick with a flooded inbox: 100,000 valid more-time requests (unless told
// otherwise) wait in the inbox, the backend takes every call and answers none (or answers at
// once with --answering). The agent runs in virtual time; each tick's own length is measured on
// the real clock and printed, with the files left and the peak resident memory.
// Goal: every tick well under the 10 s between ticks, memory bounded whatever the flood.
#include "agent.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

using namespace wdn;
using namespace wdn::agent;

namespace {

// Takes every call; answers none, or each at once.
class StandInBackend : public Backend {
public:
    bool answering = false;
    size_t calls = 0;
    std::vector<BackendCallback> held;
    void call(const QByteArray&, const QString&, const std::optional<Json>&, int, BackendCallback done) override
    {
        ++calls;
        if (!answering) {
            held.push_back(std::move(done));
            return;
        }
        BackendResult r;
        r.kind = BackendResult::Kind::Ok;
        r.status = 200;
        r.body = Json::object();
        done(r);
    }
    void upload(const QString&, std::vector<UploadPart>, int, BackendCallback done) override { held.push_back(std::move(done)); }
};

class QuietSystem : public SystemTools {
public:
    QString hardwareId() override { return QStringLiteral("bench"); }
    QString osVersion() override { return QStringLiteral("bench"); }
    void ensureUi() override {}
    void shutdown(const QString&) override {}
    void restart(const QString&) override {}
    void signOut() override {}
    void closeApp(const QString&) override {}
    void notify(const QString&) override {}
};

double peakMiB()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).simplified().split(' ').value(0).toDouble() / 1024.0;
    return -1;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int files = 100'000;
    int ticks = 12;
    bool answering = false;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--files") && i + 1 < args.size()) files = args[++i].toInt();
        else if (args[i] == QLatin1String("--ticks") && i + 1 < args.size()) ticks = args[++i].toInt();
        else if (args[i] == QLatin1String("--answering")) answering = true;
        else {
            std::fprintf(stderr, "usage: inbox_flood_bench [--files N] [--ticks N] [--answering]\n");
            return 2;
        }
    }

    QTemporaryDir dir;
    const AgentPaths paths(dir.path());
    ensureSharedFolders(paths);
    QElapsedTimer made;
    made.start();
    const QByteArray request = R"({"type":"more_time","minutes":30,"message":"please"})";
    for (int i = 0; i < files; ++i) {
        QFile f(paths.inbox + QStringLiteral("/req-%1.json").arg(i, 7, 10, QLatin1Char('0')));
        if (f.open(QIODevice::WriteOnly)) f.write(request);
    }
    std::printf("%d request files written in %lld ms; backend %s\n", files, static_cast<long long>(made.elapsed()),
                answering ? "answering at once" : "taking calls and never answering");

    VirtualTime vt{QDateTime::currentDateTime()};
    StandInBackend backend;
    backend.answering = answering;
    QuietSystem system;
    AgentEnv env{paths, QUrl(QStringLiteral("http://127.0.0.1:9")), DeviceConfig{"d1", "tok", "Na", "hw", "2026-01-01T00:00:00.000Z"},
                 vt, vt, backend, system, kTickPauseMs, false, false, "en", "en_US"};
    Agent agent(env);
    agent.start();
    std::printf("%5s %10s %12s %14s\n", "tick", "length ms", "files left", "backend calls");
    for (int t = 0; t < ticks; ++t) {
        QElapsedTimer one;
        one.start();
        vt.advance(t == 0 ? 0 : kTickPauseMs);
        const qint64 ms = one.elapsed();
        std::printf("%5d %10lld %12zu %14zu\n", t + 1, static_cast<long long>(ms), static_cast<size_t>(QDir(paths.inbox).count() - 2),
                    backend.calls);
    }
    agent.stop();
    std::printf("peak resident memory: %.1f MiB\n", peakMiB());
    return 0;
}
