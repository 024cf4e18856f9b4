// The volume backends' exact command lines and how they read the tools' answers.
#include "wdn/platform/volume_control.h"
#include "wdn/testing/qt_wait.h"

#include <gtest/gtest.h>

using namespace wdn;
using namespace wdn::platform;

namespace {

ProcessResult answer(const QByteArray& out, int code = 0)
{
    ProcessResult r;
    r.started = true;
    r.exitCode = code;
    r.stdOut = out;
    return r;
}

struct Read {
    bool done = false;
    std::optional<VolumeSetting> setting;
    QString error;
};

Read readFrom(VolumeControl& control)
{
    Read r;
    control.read([&r](std::optional<VolumeSetting> s, QString e) {
        r.done = true;
        r.setting = s;
        r.error = e;
    });
    test::waitUntil([&] { return r.done; }, 2'000);
    return r;
}

QString writeTo(VolumeControl& control, int percent, bool muted)
{
    bool done = false;
    QString error;
    control.write(percent, muted, [&](QString e) {
        done = true;
        error = e;
    });
    test::waitUntil([&] { return done; }, 2'000);
    EXPECT_TRUE(done);
    return error;
}

}  // namespace

TEST(MacVolume, ReadRunsTheTwoScriptLines)
{
    FakeProcessRunner runner;
    runner.queued.push_back(answer("true;40\n"));
    auto control = makeMacVolumeControl(runner);
    const Read r = readFrom(*control);
    ASSERT_EQ(runner.calls.size(), 1u);
    EXPECT_EQ(runner.calls[0].program, "/usr/bin/osascript");
    EXPECT_EQ(runner.calls[0].args,
              (QStringList{"-e", "set s to get volume settings", "-e",
                           "return ((output muted of s) as text) & \";\" & ((output volume of s) as text)"}));
    ASSERT_TRUE(r.setting);
    EXPECT_TRUE(r.setting->muted);
    EXPECT_DOUBLE_EQ(r.setting->level, 0.4);
}

TEST(MacVolume, WriteRunsOneSetLine)
{
    FakeProcessRunner runner;
    auto control = makeMacVolumeControl(runner);
    EXPECT_TRUE(writeTo(*control, 60, false).isEmpty());
    EXPECT_TRUE(writeTo(*control, 30, true).isEmpty());
    ASSERT_EQ(runner.calls.size(), 2u);
    EXPECT_EQ(runner.calls[0].program, "/usr/bin/osascript");
    EXPECT_EQ(runner.calls[0].args, (QStringList{"-e", "set volume output volume 60 without output muted"}));
    EXPECT_EQ(runner.calls[1].args, (QStringList{"-e", "set volume output volume 30 with output muted"}));
}

TEST(MacVolume, FailingToolIsAnErrorNotAReading)
{
    // A reading made up from a failed run would be put back as the state of before.
    FakeProcessRunner runner;
    ProcessResult notRun;
    runner.queued.push_back(notRun);
    runner.queued.push_back(answer("", 1));
    auto control = makeMacVolumeControl(runner);
    Read r = readFrom(*control);
    EXPECT_FALSE(r.setting);
    EXPECT_EQ(r.error, "osascript could not be run");
    r = readFrom(*control);
    EXPECT_FALSE(r.setting);
    EXPECT_TRUE(r.error.startsWith("osascript exited with 1"));
}

TEST(MacVolume, ParsesTheReading)
{
    struct Case {
        const char* out;
        bool muted;
        double level;
    };
    const Case cases[] = {
        {"true;40", true, 0.40},   {"false;80\n", false, 0.80}, {"  false;7  ", false, 0.07},
        {"true", true, 0.50},      {"false;", false, 0.50},     {"false;missing value", false, 0.50},
        {"", false, 0.50},         {"TRUE;30", false, 0.30},    {"false;62.5", false, 0.625},
    };
    for (const auto& c : cases) {
        const VolumeSetting s = parseMacVolume(QString::fromUtf8(c.out));
        EXPECT_EQ(s.muted, c.muted) << c.out;
        EXPECT_DOUBLE_EQ(s.level, c.level) << c.out;
    }
}

TEST(PulseVolume, CommandLinesOnTheDefaultSink)
{
    FakeProcessRunner runner;
    runner.responder = [](const FakeProcessRunner::Call& c) {
        if (c.args.value(0) == "get-sink-mute") return answer("Mute: yes\n");
        if (c.args.value(0) == "get-sink-volume")
            return answer("Volume: front-left: 19660 /  30% / -31.37 dB,   front-right: 19660 /  30% / -31.37 dB\n"
                          "        balance 0.00\n");
        return answer("");
    };
    auto control = makePulseVolumeControl(runner);
    const Read r = readFrom(*control);
    ASSERT_TRUE(r.setting);
    EXPECT_TRUE(r.setting->muted);
    EXPECT_DOUBLE_EQ(r.setting->level, 0.30);
    EXPECT_TRUE(writeTo(*control, 56, false).isEmpty());
    ASSERT_EQ(runner.calls.size(), 4u);
    for (const auto& c : runner.calls) EXPECT_EQ(c.program, "pactl");
    EXPECT_EQ(runner.calls[0].args, (QStringList{"get-sink-mute", "@DEFAULT_SINK@"}));
    EXPECT_EQ(runner.calls[1].args, (QStringList{"get-sink-volume", "@DEFAULT_SINK@"}));
    EXPECT_EQ(runner.calls[2].args, (QStringList{"set-sink-volume", "@DEFAULT_SINK@", "56%"}));
    EXPECT_EQ(runner.calls[3].args, (QStringList{"set-sink-mute", "@DEFAULT_SINK@", "0"}));
}

TEST(PulseVolume, FailuresStopTheOperation)
{
    FakeProcessRunner runner;
    runner.queued.push_back(answer("", 1));
    auto control = makePulseVolumeControl(runner);
    EXPECT_FALSE(readFrom(*control).setting);
    EXPECT_EQ(runner.calls.size(), 1u);
    runner.queued.push_back(answer("", 1));
    EXPECT_TRUE(writeTo(*control, 40, true).startsWith("pactl exited with 1"));
    // The mute state is not set after a failed volume.
    EXPECT_EQ(runner.calls.size(), 2u);
}

TEST(PulseVolume, ParsesTheReading)
{
    EXPECT_EQ(parsePulseVolume("Volume: mono: 52428 /  80% / -5.81 dB\n", "Mute: no\n"), (VolumeSetting{false, 0.80}));
    EXPECT_EQ(parsePulseVolume("Volume: front-left: 1 /  20% / x,   front-right: 1 /  40% / x\n        balance 0.33\n",
                               "Mute: yes"),
              (VolumeSetting{true, 0.30}));
    EXPECT_EQ(parsePulseVolume("Volume: front-left: 98304 / 150% / 10.57 dB\n", "Mute: no"), (VolumeSetting{false, 1.5}));
    EXPECT_EQ(parsePulseVolume("", ""), (VolumeSetting{false, 0.5}));
}
