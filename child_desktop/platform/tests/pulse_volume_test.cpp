// The Linux volume backend against a real PulseAudio daemon of the test's own.
#include "wdn/platform/volume_control.h"
#include "wdn/testing/pulse_daemon.h"
#include "wdn/testing/qt_wait.h"

#include <gtest/gtest.h>

using namespace wdn;
using namespace wdn::platform;

TEST(PulseVolumeLive, ReadsAndSetsTheDefaultSink)
{
    test::PulseDaemon pulse;
    ASSERT_TRUE(pulse.ready()) << pulse.error().toStdString();
    ASSERT_TRUE(pulse.setSink(30, true));
    auto control = makePulseVolumeControl(systemProcessRunner());

    std::optional<VolumeSetting> read;
    bool done = false;
    control->read([&](std::optional<VolumeSetting> s, QString) {
        read = s;
        done = true;
    });
    ASSERT_TRUE(test::waitUntil([&] { return done; }));
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->muted);
    EXPECT_NEAR(read->level, 0.30, 0.005);

    done = false;
    QString error = "pending";
    control->write(64, false, [&](QString e) {
        error = e;
        done = true;
    });
    ASSERT_TRUE(test::waitUntil([&] { return done; }));
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    EXPECT_EQ(pulse.sinkPercent(), 64);
    EXPECT_EQ(pulse.sinkMuted(), false);
}
