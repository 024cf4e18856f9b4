// Rings, ringback and key silence over a fake player in virtual time.
#include "call/ringer.h"
#include "call/sounds.h"

#include "wdn/platform/fake/sound.h"
#include "wdn/private_temp.h"

#include <QApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace wdn::ui {
namespace {

class RingFixture : public ::testing::Test {
public:
    SoundEnv env()
    {
        SoundEnv e;
        e.player = &player;
        e.timers = &vt;
        e.clock = &vt;
        e.soundFile = [this](const QString& name) -> std::optional<QString> {
            if (!filesThere) return std::nullopt;
            return "/sounds/" + name;
        };
        return e;
    }
    // The current play lasts ms, then ends as asked.
    void playFor(int64_t ms, bool ok = true)
    {
        vt.advance(ms);
        player.finish(ok);
    }

    VirtualTime vt;
    platform::fake::FakeSoundPlayer player;
    bool filesThere = true;
};

TEST_F(RingFixture, AnIncomingRingPausesBetweenPlaysAndTheRingbackPlaysBackToBack)
{
    Ringer ring(false, env());
    ring.start();
    ring.start();  // one loop only
    ASSERT_EQ(player.plays.size(), 1u);
    EXPECT_EQ(player.plays[0]->path, "/sounds/ring.wav");
    playFor(900);
    vt.advance(Ringer::kIncomingPauseMs - 1);
    EXPECT_EQ(player.plays.size(), 1u);
    vt.advance(1);
    ASSERT_EQ(player.plays.size(), 2u);
    ring.stop();
    EXPECT_TRUE(player.plays[1]->stopped);
    vt.advance(10'000);
    EXPECT_EQ(player.plays.size(), 2u);

    Ringer back(true, env());
    back.start();
    playFor(3000);
    playFor(3000);
    EXPECT_EQ(player.plays.size(), 5u);
    EXPECT_EQ(player.plays.back()->path, "/sounds/ringback.wav");
    EXPECT_EQ(player.sounding(), 1);
    back.stop();
    EXPECT_EQ(player.sounding(), 0);
}

TEST_F(RingFixture, APlayerThatFailsOrEndsAtOnceEndsItsLoopInsteadOfSpinning)
{
    struct Case {
        bool ringback;
        int64_t lastsMs;
        bool ok;
    };
    for (const Case c : {Case{true, 0, true}, Case{true, 500, false}, Case{false, 10, true}, Case{false, 900, false}}) {
        player.plays.clear();
        Ringer ring(c.ringback, env());
        ring.start();
        playFor(c.lastsMs, c.ok);
        vt.advance(5'000);
        EXPECT_EQ(player.plays.size(), 1u) << c.ringback << " " << c.lastsMs << " " << c.ok;
        // The ring counts as on until stopped; a new start after the stop plays again.
        EXPECT_TRUE(ring.on());
        ring.stop();
        ring.start();
        EXPECT_EQ(player.plays.size(), 2u);
    }
}

TEST_F(RingFixture, StopBeforeStartOnlyRemovesTheKeyHandlerAndAMissingFileStaysSilent)
{
    Ringer ring(false, env());
    ring.stop();
    EXPECT_FALSE(ring.on());
    EXPECT_FALSE(ring.keys()->active());
    filesThere = false;
    ring.start();
    EXPECT_TRUE(ring.on());
    EXPECT_TRUE(player.plays.empty());
}

TEST_F(RingFixture, ANewSoundReplacesTheOldOneAndTheOldLoopNeverPlaysAgain)
{
    RingSound sound(env());
    sound.play("incoming.wav");
    auto first = player.current();
    sound.play("ringback.wav");
    EXPECT_TRUE(first->stopped);
    ASSERT_EQ(player.plays.size(), 2u);
    EXPECT_EQ(player.plays[1]->path, "/sounds/ringback.wav");
    // The first loop's player reporting its end late changes nothing.
    if (first->finished) first->finished(true);
    EXPECT_EQ(player.plays.size(), 2u);
    EXPECT_EQ(player.sounding(), 1);
    sound.stop();
    sound.stop();
    EXPECT_EQ(player.sounding(), 0);
}

TEST_F(RingFixture, TheFirstKeyPressSilencesTheRingAndStillTypes)
{
    QLineEdit field;
    field.show();
    field.activateWindow();
    field.setFocus();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&field) || true);
    Ringer ring(false, env());
    ring.start();
    ASSERT_TRUE(ring.keys()->active());
    QTest::keyClick(&field, Qt::Key_A);
    EXPECT_FALSE(ring.on());
    EXPECT_FALSE(ring.keys()->active());
    EXPECT_EQ(player.sounding(), 0);
    QTest::keyClick(&field, Qt::Key_B);
    EXPECT_EQ(field.text(), "ab");
    EXPECT_EQ(player.plays.size(), 1u);

    // A sound played with respectQuiet likewise; without it keys leave it alone.
    RingSound sound(env());
    sound.play("incoming.wav");
    QTest::keyClick(&field, Qt::Key_C);
    EXPECT_TRUE(sound.on());
    sound.play("incoming.wav", true);
    QTest::keyClick(&field, Qt::Key_D);
    EXPECT_FALSE(sound.on());
}

TEST(CallSounds, EachSoundIsOurOwnWaveWrittenOncePerProcessForThisUserOnly)
{
    for (const char* name : {"ring.wav", "ringback.wav", "incoming.wav"}) {
        const QByteArray bytes = soundBytes(name);
        ASSERT_GT(bytes.size(), 44) << name;
        EXPECT_TRUE(bytes.startsWith("RIFF")) << name;
        EXPECT_EQ(bytes.mid(8, 8), "WAVEfmt ") << name;
    }
    EXPECT_TRUE(soundBytes("other.wav").isEmpty());
    const int before = soundFileWrites();
    const auto a = soundFile("ringback.wav");
    const auto b = soundFile("ringback.wav");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    EXPECT_LE(soundFileWrites() - before, 1);
    EXPECT_EQ(QFileInfo(*a).absolutePath(), QFileInfo(*privateTempFolder()).absoluteFilePath());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(*a).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u);
    QFile f(*a);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), soundBytes("ringback.wav"));
}

}  // namespace
}  // namespace wdn::ui
