// Parent actions from the child's window: pause, resume, exit, verify, and the lock-out.
#include "agent_fixture.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

using namespace wdn;
using namespace wdn::agent;
using namespace wdn::agent::test;

namespace {

struct AuthFixture : AgentFixture {
    int n = 0;
    Json ask(Json request)
    {
        request["type"] = "parent_auth";
        const QString name = QStringLiteral("auth-%1-%2").arg(vt.nowMs()).arg(n++);
        data.inboxJson(name + ".json", request);
        tick();
        EXPECT_FALSE(data.inInbox(name + ".json"));
        return data.result(name).value_or(Json());
    }
    static Json answer(bool ok, const std::string& message) { return Json{{"ok", ok}, {"message", message}}; }
};

}  // namespace

TEST(ParentAuth, ActionsAndTheirAnswers)
{
    AuthFixture f;
    f.policy = Json{{"lockedNow", true}, {"pcPassword", passwordRecord()}};
    f.start();
    ASSERT_EQ(f.status()["locked"], true);

    EXPECT_EQ(f.ask(Json{{"action", "verify"}, {"password", "secret"}}), f.answer(true, "Password correct."));
    EXPECT_EQ(f.ask(Json{{"password", "secret"}}), f.answer(true, "Password correct."));  // no action: verify
    EXPECT_EQ(f.ask(Json{{"action", "exit"}, {"password", "secret"}}), f.answer(true, "Password correct."));
    EXPECT_EQ(f.status()["pausedUntil"], nullptr);

    const QDateTime before = f.vt.now();
    EXPECT_EQ(f.ask(Json{{"action", "pause"}, {"password", "secret"}, {"minutes", 30}}),
              f.answer(true, "Management paused for 30 min."));
    // The answer and the new status come from the same pass.
    const QDateTime until = before.addSecs(10 + 30 * 60);
    EXPECT_EQ(f.status()["pausedUntil"], formatLocalIso(until));
    EXPECT_EQ(f.status()["locked"], false);  // the relaxed verdict while paused

    EXPECT_EQ(f.ask(Json{{"action", "pause"}, {"password", "secret"}, {"minutes", 2}}),
              f.answer(true, "Management paused for 5 min."));
    EXPECT_EQ(f.ask(Json{{"action", "pause"}, {"password", "secret"}}), f.answer(true, "Management paused for 15 min."));
    EXPECT_EQ(f.ask(Json{{"action", "pause"}, {"password", "secret"}, {"minutes", -1}}),
              f.answer(true, "Pause management: Until the end of today."));

    // Resume needs no password.
    EXPECT_EQ(f.ask(Json{{"action", "resume"}}), f.answer(true, "Management resumed."));
    EXPECT_EQ(f.status()["pausedUntil"], nullptr);
    EXPECT_EQ(f.status()["locked"], true);

    // A pause runs out by itself.
    f.ask(Json{{"action", "pause"}, {"password", "secret"}, {"minutes", 5}});
    EXPECT_EQ(f.status()["locked"], false);
    f.vt.advance(5 * 60'000);
    EXPECT_EQ(f.status()["locked"], true);
    EXPECT_EQ(f.status()["pausedUntil"], nullptr);
}

TEST(ParentAuth, WrongPasswordsLeadToALockOutOfFiveMinutes)
{
    AuthFixture f;
    f.policy = Json{{"pcPassword", passwordRecord()}};
    f.start();
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(f.ask(Json{{"action", "pause"}, {"password", "Secret"}}), f.answer(false, "Wrong password.")) << i;
    EXPECT_EQ(f.ask(Json{{"action", "pause"}, {"password", ""}}),
              f.answer(false, "Too many wrong attempts. Try again in 5 minutes."));
    // Even the right password waits out the lock-out; resume needs none.
    EXPECT_EQ(f.ask(Json{{"action", "pause"}, {"password", "secret"}}),
              f.answer(false, "Too many wrong attempts. Try again in 5 minutes."));
    EXPECT_EQ(f.ask(Json{{"action", "resume"}}), f.answer(true, "Management resumed."));
    f.vt.advance(5 * 60'000);
    EXPECT_EQ(f.ask(Json{{"action", "verify"}, {"password", "secret"}}), f.answer(true, "Password correct."));
    EXPECT_EQ(f.status()["pausedUntil"], nullptr);
}

TEST(ParentAuth, NoPasswordSetAndABrokenRecord)
{
    AuthFixture f;
    f.start();
    EXPECT_EQ(f.ask(Json{{"action", "pause"}, {"password", "x"}}),
              f.answer(false, "Your parents have not set a computer password in the parent app."));
    // A record whose salt is not Base64 refuses like a wrong password.
    Json bad = passwordRecord();
    bad["salt"] = "***";
    f.push(Json{{"pcPassword", bad}});
    EXPECT_EQ(f.ask(Json{{"action", "pause"}, {"password", "secret"}}), f.answer(false, "Wrong password."));
}

TEST(ParentAuth, AnUnboundedIterationCountIsRefusedWithoutHashing)
{
    AuthFixture f;
    Json record = passwordRecord();
    record["iterations"] = 2'000'000'000;
    f.policy = Json{{"pcPassword", record}};
    f.start();
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(f.ask(Json{{"action", "pause"}, {"password", "secret"}}), f.answer(false, "Wrong password."));
    EXPECT_LT(t.elapsed(), 2000);
}

TEST(ParentAuth, ANewPauseEndFromTheParentsEndsThePause)
{
    AuthFixture f;
    f.policy = Json{{"lockedNow", true}, {"pcPassword", passwordRecord()}, {"pauseEnd", "2026-01-01T00:00:00.000Z"}};
    f.start();
    f.ask(Json{{"action", "pause"}, {"password", "secret"}, {"minutes", 60}});
    ASSERT_NE(f.status()["pausedUntil"], nullptr);

    // The same pauseEnd: the pause goes on.
    Json same = f.policy;
    same["dailyLimitMin"] = 100;
    f.push(same);
    EXPECT_NE(f.status()["pausedUntil"], nullptr);
    EXPECT_TRUE(f.system.calls.isEmpty());

    Json ended = same;
    ended["pauseEnd"] = "2026-12-14T10:00:00.000Z";
    f.push(ended);
    EXPECT_EQ(f.status()["pausedUntil"], nullptr);
    EXPECT_EQ(f.status()["locked"], true);
    EXPECT_EQ(f.system.calls, QStringList{"notify:A parent turned management back on from the parent app."});
}
