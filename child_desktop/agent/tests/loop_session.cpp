// The real agent as a hostile user would meet it: a flood of valid requests while a schedule
// lock begins, a backend that takes connections and never answers, and an app that cannot start
// while the computer is locked.
#include "backend_paths.h"
#include "inbox.h"
#include "support.h"

#include "wdn/device_records.h"
#include "wdn/time.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

using namespace wdn;
using namespace wdn::agent;
using namespace wdn::agent::test;

namespace {

// A lock schedule on every day from the next whole minute at least minLeadMs away, for an hour;
// gives the time it begins.
QDateTime lockSchedule(Json& policy, int64_t minLeadMs)
{
    const QDateTime now = QDateTime::currentDateTime();
    QDateTime start = now.addSecs(60 - now.time().second());
    start.setTime(QTime(start.time().hour(), start.time().minute()));
    if (now.msecsTo(start) < minLeadMs) start = start.addSecs(60);
    policy["schedules"] = Json::array({Json{{"label", "bed"},
                                           {"days", {1, 2, 3, 4, 5, 6, 7}},
                                           {"start", start.time().toString("HH:mm").toStdString()},
                                           {"end", start.time().addSecs(3600).toString("HH:mm").toStdString()},
                                           {"action", "lock"}}});
    return start;
}

// Peak resident memory of a process in KiB, from /proc.
int64_t peakKiB(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// A backend that accepts every connection and never says a word.
struct SilentBackend {
    QTcpServer server;
    std::vector<QTcpSocket*> held;
    SilentBackend()
    {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (auto* s = server.nextPendingConnection()) held.push_back(s);
        });
    }
    QString origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort()); }
};

}  // namespace

// 100,000 valid more-time requests in the inbox while a schedule lock begins: the lock is in
// the status within one tick of its start, the backend never sees more than a few calls at
// once, memory stays bounded and SIGTERM ends the agent at once.
TEST(AgentLoopSession, AFloodOfRequestsWhileAScheduleLockBegins)
{
    StandIn be;
    DataFolder data{be.origin()};
    ASSERT_TRUE(pairDevice(be, data));
    QElapsedTimer phase;
    phase.start();
    const QByteArray request = R"({"type":"more_time","minutes":30,"message":"please"})";
    for (int i = 0; i < 100'000; ++i) data.inbox(QStringLiteral("req-%1.json").arg(i, 6, 10, QLatin1Char('0')), request);
    std::printf("100,000 requests written in %lld ms\n", static_cast<long long>(phase.restart()));
    const int tickMs = 2'000;
    AgentProcess agent(data, tickMs);
    ASSERT_TRUE(waitUntil([&] { return data.status().has_value(); }, 15'000)) << agent.errors().toStdString();
    std::printf("first status %lld ms after the start\n", static_cast<long long>(phase.restart()));
    // The parents' schedule arrives while the agent works through the flood.
    Json policy = Json::object();
    const QDateTime lockAt = lockSchedule(policy, 5'000);
    be.backend.setPolicy(policy);
    ASSERT_TRUE(waitUntil([&] { return !data.statusValue("schedules").empty(); }, 5'000));
    EXPECT_EQ(data.statusValue("locked"), false);

    ASSERT_TRUE(waitUntil([&] { return data.statusValue("locked") == true; },
                          static_cast<int>(QDateTime::currentDateTime().msecsTo(lockAt)) + 2 * tickMs + 1'000))
        << agent.errors().toStdString();
    const int64_t late = lockAt.msecsTo(QDateTime::currentDateTime());
    std::printf("lock in status.json %lld ms after it began, %zu requests posted by then\n",
                static_cast<long long>(late), be.backend.device()->timeRequests.size());
    EXPECT_LE(late, 2 * tickMs);  // the pause, then one tick through the flood
    EXPECT_EQ(data.statusValue("lockReason"), "schedule");
    EXPECT_GT(be.backend.device()->timeRequests.size(), 0u);
    EXPECT_LT(be.backend.device()->timeRequests.size(), 100'000u);  // worked off in slices, not at once
    const int64_t peak = peakKiB(agent.process().processId());
    std::printf("agent peak resident memory: %lld KiB\n", static_cast<long long>(peak));
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, 300 * 1024);

    QElapsedTimer stop;
    stop.start();
    agent.process().terminate();
    EXPECT_TRUE(agent.process().waitForFinished(5'000));
    EXPECT_LT(stop.elapsed(), 5'000);
}

// A backend that takes connections and never answers: ticks go on at their pace (a request of
// an unknown type is deleted at every tick), the status is written all along.
TEST(AgentLoopSession, ASilentBackendNeverStretchesTheTicks)
{
    SilentBackend silent;
    DataFolder data{silent.origin()};
    ASSERT_TRUE(writePrivateJson(data.paths().config(),
                                 DeviceConfig{"d1", "tok", "Na", "hw", "2026-01-01T00:00:00.000Z"}.toJson()));
    const int tickMs = 2'000;
    AgentProcess agent(data, tickMs);
    ASSERT_TRUE(waitUntil([&] { return data.status().has_value(); }, 10'000)) << agent.errors().toStdString();
    // Longer than the backend calls' time-out, so waiting on one would show.
    QElapsedTimer all;
    all.start();
    int64_t worst = 0;
    int probes = 0;
    while (all.elapsed() < kCallTimeoutMs + 10'000) {
        data.inboxJson(QStringLiteral("probe-%1.json").arg(probes++), Json{{"type", "probe"}});
        QElapsedTimer t;
        t.start();
        ASSERT_TRUE(waitUntil([&] { return !data.inInbox(QStringLiteral("probe-%1.json").arg(probes - 1)); }, 15'000))
            << "a tick waited on the backend";
        worst = std::max<int64_t>(worst, t.elapsed());
    }
    std::printf("%d probes, longest wait for a tick %lld ms, %zu connections held\n", probes,
                static_cast<long long>(worst), silent.held.size());
    EXPECT_GT(silent.held.size(), 0u);
    EXPECT_LE(worst, tickMs + 2'000);
    EXPECT_TRUE(agent.running());
}

// Locked, and the app cannot start: the agent tries to bring it back, then locks the session
// with the system's lock (a stand-in "loginctl" records it), and says so in its log.
TEST(AgentLoopSession, AnAppThatCannotStartEndsInTheSessionLock)
{
    StandIn be;
    DataFolder data{be.origin()};
    ASSERT_TRUE(pairDevice(be, data, Json{{"lockedNow", true}}));
    const QString stubs = data.path() + "/seat-bin";
    QDir().mkpath(stubs);
    const QString locks = data.path() + "/locks.txt";
    auto script = [](const QString& path, const QByteArray& text) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
    };
    // Somebody is at the screen; the seat's session locks on request.
    script(stubs + "/loginctl", "#!/bin/sh\n"
                                "case \"$1\" in\n"
                                "  show-seat) echo c9 ;;\n"
                                "  show-session) case \"$4\" in User) echo 65534 ;; *) echo ;; esac ;;\n"
                                "  lock-session) echo \"lock-session $2\" >> '" + locks.toUtf8() + "' ;;\n"
                                "  *) exit 1 ;;\n"
                                "esac\n");
    // The app: gone at once, whatever it is asked.
    script(stubs + "/Wardlyn", "#!/bin/sh\nexit 1\n");
    QProcessEnvironment extra;
    extra.insert("PATH", stubs + ":" + QProcessEnvironment::systemEnvironment().value("PATH"));
    extra.insert("WDN_UI_EXECUTABLE", stubs + "/Wardlyn");
    AgentProcess agent(data, 500, extra);
    ASSERT_TRUE(waitUntil([&] { return data.statusValue("locked") == true; }, 15'000))
        << agent.errors().toStdString();
    QElapsedTimer t;
    t.start();
    auto locked = [&] {
        QFile f(locks);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    ASSERT_TRUE(waitUntil([&] { return locked().endsWith('\n'); }, 45'000)) << agent.errors().toStdString();
    std::printf("session locked %lld ms after the lock began\n", static_cast<long long>(t.elapsed()));
    EXPECT_EQ(locked(), "lock-session c9\n");
    const QString log = agent.errors();
    const auto restartStep = log.indexOf("màn hình khoá không báo về, khởi động lại ứng dụng");
    const auto lockStep = log.indexOf("khoá phiên của người dùng");
    EXPECT_GE(restartStep, 0) << log.toStdString();
    EXPECT_GT(lockStep, restartStep) << log.toStdString();
    EXPECT_TRUE(waitUntil([&] { return agent.errors().contains("Đã khoá phiên c9 bằng loginctl"); }, 5'000))
        << agent.errors().toStdString();
}
