#pragma once
// The computer's sound output: read and set its volume and mute state. The macOS backend
// speaks "osascript", the Linux one PulseAudio's "pactl" on the default sink; both run their
// tools through the one ProcessRunner and answer asynchronously on the caller's thread.

#include "wdn/process.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace wdn::platform {

struct VolumeSetting {
    bool muted = false;
    double level = 0.5;  // 0 to 1 (PulseAudio may report more)
    bool operator==(const VolumeSetting&) const = default;
};

class VolumeControl {
public:
    using ReadDone = std::function<void(std::optional<VolumeSetting> setting, QString error)>;
    using WriteDone = std::function<void(QString error)>;  // empty error: done

    virtual ~VolumeControl() = default;
    // The output's current setting; none with an error text when it cannot be read.
    virtual void read(ReadDone done) = 0;
    // Sets the output to a whole percentage and a mute state.
    virtual void write(int percent, bool muted, WriteDone done) = 0;
};

inline constexpr int kVolumeToolTimeoutMs = 5'000;

// macOS: "osascript" with one "-e" argument per script line.
std::unique_ptr<VolumeControl> makeMacVolumeControl(ProcessRunner& runner);
// Linux: "pactl" on @DEFAULT_SINK@.
std::unique_ptr<VolumeControl> makePulseVolumeControl(ProcessRunner& runner);
// The backend of this platform, on the system process runner.
VolumeControl& systemVolumeControl();

// The reading of the macOS script ("true;40"): muted when the first part is "true"; the level
// is the second part / 100, 50 % when it is missing or not a number.
VolumeSetting parseMacVolume(const QString& output);
// The reading of "pactl get-sink-volume" / "get-sink-mute": the mean of the channels'
// percentages (50 % when none is found); muted when it says "Mute: yes".
VolumeSetting parsePulseVolume(const QString& volumeOutput, const QString& muteOutput);

}  // namespace wdn::platform
