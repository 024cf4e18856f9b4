// The GStreamer sound player against a PulseAudio daemon of the test's own: a ring plays its
// sound again and again for as long as it rings, in a UI that runs for weeks.
#include "wdn/platform/sound_player.h"
#include "wdn/testing/pulse_daemon.h"
#include "wdn/testing/qt_wait.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

using namespace wdn;
using namespace wdn::platform;

namespace {

int openDescriptors()
{
    return static_cast<int>(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size());
}

// A tenth of a second of a 16-bit mono tone.
bool writeWav(const QString& path)
{
    constexpr quint32 kRate = 8000, kSamples = kRate / 10;
    QByteArray out("RIFF");
    auto u32 = [&out](quint32 v) { v = qToLittleEndian(v); out.append(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&out](quint16 v) { v = qToLittleEndian(v); out.append(reinterpret_cast<const char*>(&v), 2); };
    u32(36 + kSamples * 2);
    out.append("WAVEfmt ");
    u32(16);
    u16(1);
    u16(1);
    u32(kRate);
    u32(kRate * 2);
    u16(2);
    u16(16);
    out.append("data");
    u32(kSamples * 2);
    for (quint32 i = 0; i < kSamples; ++i) u16(static_cast<quint16>((i % 20) < 10 ? 8000 : -8000));
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(out) == out.size();
}

}  // namespace

// Played to their end or stopped half-way, twenty plays leave no pipeline behind (each would
// keep its bus's descriptors).
TEST(GstSoundPlayer, ManyPlaysGiveBackWhatTheyTook)
{
    test::PulseDaemon pulse;
    ASSERT_TRUE(pulse.ready()) << pulse.error().toStdString();
    QTemporaryDir dir;
    const QString wav = dir.filePath("tone.wav");
    ASSERT_TRUE(writeWav(wav));
    SoundPlayer& player = systemSoundPlayer();

    struct Case {
        const char* name;
        bool toTheEnd;
    };
    for (const Case& c : {Case{"to the end", true}, Case{"stopped", false}}) {
        SCOPED_TRACE(c.name);
        int baseline = -1;
        for (int i = 0; i < 21; ++i) {
            int finished = 0;
            bool ok = false;
            auto playback = player.play(wav, [&](bool played) {
                ++finished;
                ok = played;
            });
            if (c.toTheEnd) {
                ASSERT_TRUE(test::waitUntil([&] { return finished > 0; }, 10'000)) << i;
                EXPECT_TRUE(ok) << i;
            } else {
                test::pause(30);
            }
            playback.reset();
            test::pause(50);
            // GStreamer's own threads and the daemon's connection come with the first play.
            if (i == 0) baseline = openDescriptors();
        }
        EXPECT_LE(openDescriptors(), baseline + 2) << "from " << baseline;
    }
}
