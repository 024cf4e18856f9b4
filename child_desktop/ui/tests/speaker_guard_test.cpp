// The speaker guard: at least 60 % and unmuted while the parent speaks, the parent's level, the
// state of before put back at the end, every operation one after the other.
#include "talk/speaker_guard.h"

#include "mac_speaker.h"

#include "wdn/testing/qt_wait.h"

#include <gtest/gtest.h>

using namespace wdn;
using namespace wdn::ui;

namespace {

const QStringList kReadArgs{"-e", "set s to get volume settings", "-e",
                            "return ((output muted of s) as text) & \";\" & ((output volume of s) as text)"};

struct GuardFixture : ::testing::Test {
    wdn::ui::test::MacSpeaker speaker;
    std::unique_ptr<platform::VolumeControl> control = platform::makeMacVolumeControl(speaker.runner);
    QStringList printed;
    SpeakerGuard guard{*control, [this](const QString& t) { printed << t; }};

    void settle() { ASSERT_TRUE(wdn::test::waitUntil([&] { return !guard.busy(); }, 3'000)); }
};

}  // namespace

TEST_F(GuardFixture, SpeakingRaisesAndUnmutesThenRestorePutsBack)
{
    speaker.percent = 30;
    speaker.muted = true;
    guard.ensureAudible();
    EXPECT_TRUE(guard.active());
    settle();
    EXPECT_EQ(speaker.percent, 60);
    EXPECT_FALSE(speaker.muted);
    EXPECT_EQ(guard.savedMuted(), true);
    EXPECT_DOUBLE_EQ(guard.savedLevel().value_or(-1), 0.30);
    guard.restore();
    EXPECT_FALSE(guard.active());
    settle();
    EXPECT_EQ(speaker.percent, 30);
    EXPECT_TRUE(speaker.muted);
    EXPECT_FALSE(guard.savedLevel());
    EXPECT_EQ(speaker.log(), (QStringList{"read", "set 60 without", "read", "set 30 with"}));
    // Exact command lines.
    ASSERT_EQ(speaker.runner.calls.size(), 4u);
    EXPECT_EQ(speaker.runner.calls[0].program, "/usr/bin/osascript");
    EXPECT_EQ(speaker.runner.calls[0].args, kReadArgs);
    EXPECT_EQ(speaker.runner.calls[1].args, (QStringList{"-e", "set volume output volume 60 without output muted"}));
    EXPECT_EQ(speaker.runner.calls[3].args, (QStringList{"-e", "set volume output volume 30 with output muted"}));
}

TEST_F(GuardFixture, LoudEnoughStaysAndIsUnmuted)
{
    speaker.percent = 80;
    speaker.muted = true;
    guard.ensureAudible();
    settle();
    EXPECT_EQ(speaker.percent, 80);
    EXPECT_FALSE(speaker.muted);
    // Once per session: a second call runs nothing.
    guard.ensureAudible();
    settle();
    EXPECT_EQ(speaker.runner.calls.size(), 2u);
}

TEST_F(GuardFixture, ParentLevelsAreClampedAndRounded)
{
    struct Case {
        double level;
        int percent;
    };
    const Case cases[] = {{0.01, 5}, {3, 100}, {0.555, 56}, {0.3, 30}, {-1, 5}, {0.999, 100}, {0.125, 13}};
    for (const auto& c : cases) {
        guard.setLevel(c.level);
        settle();
        EXPECT_EQ(speaker.percent, c.percent) << c.level;
        EXPECT_FALSE(speaker.muted);
    }
}

TEST_F(GuardFixture, VolumeRightBehindSpeakingSavesOnceAndNeverInterleaves)
{
    speaker.percent = 20;
    speaker.muted = true;
    // Both from one frame, before any tool has answered.
    guard.ensureAudible();
    guard.setLevel(0.4);
    guard.setLevel(0.9);
    settle();
    EXPECT_EQ(speaker.log(), (QStringList{"read", "set 60 without", "read", "set 40 without", "read", "set 90 without"}));
    EXPECT_DOUBLE_EQ(guard.savedLevel().value_or(-1), 0.20);
    guard.restore();
    settle();
    EXPECT_EQ(speaker.percent, 20);
    EXPECT_TRUE(speaker.muted);
}

TEST_F(GuardFixture, VolumeWithoutSpeakingSavesTheStateFirst)
{
    speaker.percent = 70;
    guard.setLevel(0.1);
    EXPECT_TRUE(guard.active());
    settle();
    EXPECT_EQ(speaker.log(), (QStringList{"read", "set 70 without", "read", "set 10 without"}));
    guard.restore();
    settle();
    EXPECT_EQ(speaker.percent, 70);
}

TEST_F(GuardFixture, RestoreRightAfterSpeakingWaitsForTheSavedState)
{
    // The session may end before the first read has answered.
    speaker.percent = 35;
    speaker.muted = true;
    guard.ensureAudible();
    guard.restore();
    settle();
    EXPECT_EQ(speaker.percent, 35);
    EXPECT_TRUE(speaker.muted);
    EXPECT_FALSE(guard.savedLevel());
    EXPECT_FALSE(guard.savedMuted());
}

TEST_F(GuardFixture, RestoreWithoutTakingOverDoesNothing)
{
    guard.restore();
    settle();
    EXPECT_TRUE(speaker.runner.calls.empty());
}

TEST_F(GuardFixture, QueuedOperationsFinishAfterTheGuardIsGone)
{
    speaker.percent = 25;
    {
        SpeakerGuard shortLived(*control, [](const QString&) {});
        shortLived.ensureAudible();
        shortLived.restore();
    }
    ASSERT_TRUE(wdn::test::waitUntil([&] { return speaker.runner.calls.size() == 4; }, 3'000));
    EXPECT_EQ(speaker.percent, 25);
}

TEST_F(GuardFixture, FailuresArePrintedAndTheSessionGoesOn)
{
    speaker.failing = true;
    guard.ensureAudible();
    settle();
    EXPECT_TRUE(guard.active());
    EXPECT_FALSE(guard.savedLevel());
    guard.setLevel(0.5);
    settle();
    guard.restore();
    settle();
    EXPECT_EQ(printed, (QStringList{"volume: osascript could not be run", "volume set: osascript could not be run"}));
    // Nothing was saved, so nothing is put back.
    EXPECT_EQ(speaker.runner.calls.size(), 2u);
    speaker.failing = false;
    speaker.percent = 45;
    guard.ensureAudible();
    settle();
    guard.restore();
    settle();
    EXPECT_EQ(speaker.percent, 45);
}
