// The main loop against a flooded inbox and a silent backend, the inbox sweep, and the guard
// that brings the lock screen back.
#include "agent_fixture.h"

#include "inbox.h"
#include "inbox_sweep.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace wdn;
using namespace wdn::agent;
using namespace wdn::agent::test;

namespace {

// A lock schedule on every day from the minute after now, for an hour.
Json lockFromNextMinute(const QDateTime& now)
{
    const QTime start = QTime(now.time().hour(), now.time().minute()).addSecs(60);
    return Json{{"schedules", Json::array({Json{{"label", "bed"},
                                               {"days", {1, 2, 3, 4, 5, 6, 7}},
                                               {"start", start.toString("HH:mm").toStdString()},
                                               {"end", start.addSecs(3600).toString("HH:mm").toStdString()},
                                               {"action", "lock"}}})}};
}

void writeRequests(const AgentFixture& f, const QString& prefix, int n, const Json& body)
{
    const QByteArray text = QByteArray::fromStdString(body.dump());
    for (int i = 0; i < n; ++i) f.data.inbox(QStringLiteral("%1-%2.json").arg(prefix).arg(i, 6, 10, QLatin1Char('0')), text);
}

size_t inboxCount(const AgentFixture& f) { return listFolder(f.data.paths().inbox).size(); }

}  // namespace

// A backend that takes calls and never answers: the ticks go on every 10 s, the schedule's
// lock is in the status at the first tick past its start, and nothing is posted twice.
TEST(AgentLoop, ASilentBackendHoldsNeitherTheTicksNorTheStatus)
{
    AgentFixture f;
    f.backend.hold = true;
    f.start();
    f.push(lockFromNextMinute(f.vt.now()));
    EXPECT_FALSE(f.status()["locked"].get<bool>());
    f.data.inboxJson("req-1.json", Json{{"type", "more_time"}});
    const uint64_t first = f.agent->loop().ticks();
    for (int i = 1; i <= 8; ++i) {
        f.tick();
        EXPECT_FALSE(f.agent->loop().ticking());
        EXPECT_EQ(f.agent->loop().ticks(), first + static_cast<uint64_t>(i));
    }
    // 80 s later the lock has begun.
    EXPECT_TRUE(f.status()["locked"].get<bool>());
    EXPECT_EQ(f.status()["lockReason"], "schedule");
    EXPECT_EQ(f.backend.callsTo(paths::kRequest).size(), 1u);   // under way, not posted again
    EXPECT_EQ(f.backend.callsTo(paths::kPolicy).size(), 1u);    // one sync at a time
    EXPECT_TRUE(f.data.inInbox("req-1.json"));
    // The answers arrive late: the request goes, and syncs start again.
    f.backend.hold = false;
    f.backend.release();
    EXPECT_FALSE(f.data.inInbox("req-1.json"));
    f.tick();
    EXPECT_EQ(f.backend.callsTo(paths::kPolicy).size(), 2u);
}

// A flood: the parents' request answered at once all the same, the backlog cut to the newest
// requests without reading the rest, a bounded number of posts under way, none posted twice, and
// the rest worked off minute by minute.
TEST(AgentLoop, AFloodOfRequestsIsCutAndWorkedOffWithoutRepeats)
{
    AgentFixture f;
    f.backend.hold = true;
    f.start();
    f.push(Json{{"pcPassword", passwordRecord()}});
    const size_t n = kInboxReadsPerTick + kInboxReadsPerTick / 2;
    writeRequests(f, "req", static_cast<int>(n), Json{{"type", "more_time"}});
    f.data.inboxJson("auth-9-9.json", Json{{"type", "parent_auth"}, {"action", "verify"}, {"password", "secret"}});
    f.tick();
    EXPECT_EQ(f.data.result("auth-9-9"), (Json{{"ok", true}, {"message", "Password correct."}}));
    EXPECT_EQ(f.backend.callsTo(paths::kRequest).size(), static_cast<size_t>(kMoreTimePerMinute));
    EXPECT_EQ(inboxCount(f), kMaxWaitingRequests);
    f.tick();
    EXPECT_EQ(f.backend.callsTo(paths::kRequest).size(), static_cast<size_t>(kMoreTimePerMinute));  // under way
    f.backend.hold = false;
    f.backend.release();
    EXPECT_EQ(inboxCount(f), kMaxWaitingRequests - kMoreTimePerMinute);
    for (int m = 0; m < 3; ++m) f.vt.advance(60'000);
    EXPECT_EQ(inboxCount(f), 0u);
    EXPECT_EQ(f.backend.callsTo(paths::kRequest).size(), kMaxWaitingRequests);
}

// Files the child keeps writing in front of a request (in name order) cannot keep it waiting:
// they are the oldest of a backlog, cut first.
TEST(AgentLoop, FilesWrittenInFrontOfARequestCannotHoldItBack)
{
    AgentFixture f;
    f.start();
    writeRequests(f, "aab", kInboxReadsPerTick + kInboxReadsPerTick / 2, Json{{"type", "nothing"}});
    f.data.inboxJson("zzz.json", Json{{"type", "more_time"}});
    f.tick();
    EXPECT_EQ(f.backend.callsTo(paths::kRequest).size(), 1u);
    EXPECT_FALSE(f.data.inInbox("zzz.json"));
    // Meanwhile the child writes as many again in front of another.
    writeRequests(f, "aaa", kInboxReadsPerTick, Json{{"type", "nothing"}});
    f.data.inboxJson("zzz.json", Json{{"type", "more_time"}});
    f.tick();
    EXPECT_EQ(f.backend.callsTo(paths::kRequest).size(), 2u);
    EXPECT_FALSE(f.data.inInbox("zzz.json"));
    EXPECT_EQ(inboxCount(f), 0u);
}

// Files and folders under names no reader takes go after a minute (a link goes, never its
// target); the outbox, reports, screenshots and the readers' own temporary files stay for their
// own rules.
TEST(InboxSweep, FilesNoReaderTakesGoAfterAMinute)
{
    AgentFixture f;
    f.start();
    const QString inbox = f.data.paths().inbox;
    const QString target = f.data.path() + "/target.txt";
    {
        QFile t(target);
        ASSERT_TRUE(t.open(QIODevice::WriteOnly));
        t.write("keep");
    }
    QFile big(inbox + "/movie.bin");
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    ASSERT_TRUE(big.resize(512LL * 1024 * 1024));
    big.close();
    f.data.inbox("empty", "");
    f.data.inbox("notes.txt", "x");
    f.data.inbox("dial-request.json.tmp", "{");
    ASSERT_EQ(::mkfifo(QFile::encodeName(inbox + "/pipe").constData(), 0666), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(inbox + "/link").constData()), 0);
    ASSERT_TRUE(QDir(inbox).mkpath("outbox"));
    ASSERT_TRUE(QDir(inbox).mkpath("stuff"));
    const QStringList gone = {"movie.bin", "empty", "notes.txt", "dial-request.json.tmp", "pipe", "link", "stuff"};
    const QStringList kept = {"lockscreen.json", "mac_tabs_diag.json", "abcdef", "location-1.json.tmp", "outbox"};
    f.data.inbox("lockscreen.json", "{}");
    f.data.inbox("mac_tabs_diag.json", "{}");
    f.data.inbox("abcdef", "scratch");
    f.data.inbox("location-1.json.tmp", "{");
    auto ageAll = [&](int64_t ms) {
        for (const QString& n : gone + kept) f.age(n, ms);
    };
    ageAll(kUnclaimedInboxMs - kTickPauseMs - 2'000);  // just under a minute at the next tick
    f.tick();
    for (const QString& n : gone + kept) EXPECT_TRUE(f.data.inInbox(n)) << n.toStdString();
    ageAll(kUnclaimedInboxMs + 1'000 - kTickPauseMs);
    f.tick();
    for (const QString& n : gone) EXPECT_FALSE(f.data.inInbox(n)) << n.toStdString();
    for (const QString& n : kept) EXPECT_TRUE(f.data.inInbox(n)) << n.toStdString();
    EXPECT_TRUE(QFile::exists(target));
}

// A filled inbox: 12,000 files under ignored names are gone within a few ticks.
TEST(InboxSweep, AFilledInboxIsEmptiedTickByTick)
{
    AgentFixture f;
    f.start();
    for (int i = 0; i < 12'000; ++i) f.data.inbox(QStringLiteral("junk-%1").arg(i), "");
    for (const auto& e : listFolder(f.data.paths().inbox)) f.age(e.name, 2 * kUnclaimedInboxMs);
    f.tick();
    EXPECT_GE(inboxCount(f), 12'000u - kInboxSweepsPerTick);  // bounded work per tick
    EXPECT_LT(inboxCount(f), 12'000u);
    for (int i = 0; i < 10 && inboxCount(f) > 0; ++i) f.tick();
    EXPECT_EQ(inboxCount(f), 0u);
}

// Locked, and the lock screen does not report: after its 15 s window the app is started again;
// still silent 15 s later, the session is locked by the system; every minute after that the
// round starts again. A report ends it.
TEST(LockScreenGuard, RestartsTheAppThenLocksTheSession)
{
    AgentFixture f;
    f.policy = Json{{"lockedNow", true}};
    f.start();  // the policy arrives with the first sync
    auto steps = [&] { return f.system.calls.filter(QRegularExpression("^(restartUi|lockSession)$")); };
    f.tick();  // 10 s: the first tick that finds the computer locked
    f.tick();  // 20 s: within the report's window
    EXPECT_TRUE(steps().isEmpty());
    f.tick();  // 30 s
    EXPECT_EQ(steps(), QStringList{"restartUi"});
    f.tick();  // 40 s: the restarted app still has time
    EXPECT_EQ(steps(), QStringList{"restartUi"});
    f.tick();  // 50 s
    EXPECT_EQ(steps(), (QStringList{"restartUi", "lockSession"}));
    for (int i = 0; i < 5; ++i) f.tick();  // 100 s
    EXPECT_EQ(steps().size(), 2);
    f.tick();  // 110 s: a minute after the session lock
    EXPECT_EQ(steps(), (QStringList{"restartUi", "lockSession", "restartUi"}));
    // The lock screen reports: nothing more.
    for (int i = 0; i < 10; ++i) {
        f.data.inboxJson("lockscreen.json", Json{{"at", formatUtcIso(f.vt.now())}});
        f.tick();
    }
    EXPECT_EQ(steps().size(), 3);
}

TEST(LockScreenGuard, NothingWhileUnlockedPausedOrReporting)
{
    struct Case { Json policy; bool heartbeat; bool pause; } cases[] = {
        {Json::object(), false, false},
        {Json{{"lockedNow", true}}, true, false},
        {Json{{"lockedNow", true}, {"pcPassword", passwordRecord()}}, false, true},
    };
    for (const auto& c : cases) {
        AgentFixture f;
        f.policy = c.policy;
        f.start();
        f.push(c.policy);
        if (c.pause) {
            f.data.inboxJson("auth-1-1.json", Json{{"type", "parent_auth"}, {"action", "pause"}, {"password", "secret"}, {"minutes", 30}});
        }
        for (int i = 0; i < 12; ++i) {
            if (c.heartbeat) f.data.inboxJson("lockscreen.json", Json{{"at", formatUtcIso(f.vt.now().addSecs(5))}});
            f.tick();
        }
        EXPECT_FALSE(f.system.calls.contains("restartUi")) << c.policy.dump();
        EXPECT_FALSE(f.system.calls.contains("lockSession")) << c.policy.dump();
    }
}

// The app the agent started ended or was stopped while locked: the system layer starts it again
// at once, so the guard does not; a second such loss in the same lock locks the session as
// well. A new lock starts counting again.
TEST(LockScreenGuard, ASecondLossOfTheAppInOneLockLocksTheSession)
{
    AgentFixture f;
    f.policy = Json{{"lockedNow", true}};
    f.start();
    auto steps = [&] { return f.system.calls.filter(QRegularExpression("^(restartUi|lockSession)$")); };
    auto beat = [&] { f.data.inboxJson("lockscreen.json", Json{{"at", formatUtcIso(f.vt.now())}}); };
    beat();
    f.tick();
    EXPECT_TRUE(f.system.lockedAsked);
    f.system.losses = 1;
    beat();
    f.vt.advance(kLockLookMs);  // seen within a look, not only at a tick
    EXPECT_TRUE(steps().isEmpty());
    for (int i = 0; i < 6; ++i) {
        beat();
        f.tick();
    }
    EXPECT_TRUE(steps().isEmpty());
    f.system.losses = 2;
    beat();
    f.vt.advance(kLockLookMs);
    EXPECT_EQ(steps(), QStringList{"lockSession"});

    // Unlocked, then locked again: one loss is a restart only.
    f.push(Json::object());
    f.tick();
    EXPECT_FALSE(f.system.lockedAsked);
    f.system.losses = 3;
    f.tick();
    f.push(Json{{"lockedNow", true}});
    beat();
    f.tick();
    f.system.losses = 4;
    beat();
    f.tick();
    EXPECT_EQ(steps(), QStringList{"lockSession"});
}

// The heartbeat says the lock screen is up, but where the agent can look no window of its app
// covers the screen (a forged heartbeat): after the report's window the app is started again,
// and the session locked when that does not help. Seen, a fresh heartbeat is trusted over a
// long lock: nothing is restarted.
TEST(LockScreenGuard, AHeartbeatWithoutTheWindowDoesNotCount)
{
    struct Case { LockSight sight; QStringList steps; } cases[] = {
        {LockSight::Hidden, {"restartUi", "lockSession"}},
        {LockSight::Shown, {}},
        {LockSight::Unknown, {}},
    };
    for (const auto& c : cases) {
        AgentFixture f;
        f.policy = Json{{"lockedNow", true}};
        f.system.sight = c.sight;
        f.start();
        auto steps = [&] { return f.system.calls.filter(QRegularExpression("^(restartUi|lockSession)$")); };
        // Locked from the tick at 10 s; the window of the report is 15 s, looks come every 3 s.
        std::vector<QStringList> seen;
        for (int i = 0; i < 4 * 60 / 10; ++i) {  // four minutes, the heartbeat always fresh
            f.data.inboxJson("lockscreen.json", Json{{"at", formatUtcIso(f.vt.now())}});
            f.tick();
            seen.push_back(steps());
        }
        if (c.steps.isEmpty()) {
            EXPECT_TRUE(steps().isEmpty()) << static_cast<int>(c.sight);
            continue;
        }
        EXPECT_TRUE(seen[1].isEmpty());                // 20 s
        EXPECT_EQ(seen[2], QStringList{"restartUi"});  // 30 s
        EXPECT_EQ(seen[4], c.steps);                   // 50 s
    }
}
