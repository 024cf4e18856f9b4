#pragma once
// Plays a sound file once to its end on the default output, and stops it at once on demand.

#include <QString>

#include <functional>
#include <memory>

namespace wdn::platform {

class SoundPlayer {
public:
    // One play of one file. Destroying it stops the sound at once; finished is not called then.
    class Playback {
    public:
        virtual ~Playback() = default;
    };

    virtual ~SoundPlayer() = default;
    // Starts playing; finished(ok) follows once on the Qt thread when the sound has ended (ok) or
    // could not be played (missing file, no output device). It is never called from inside play.
    virtual std::unique_ptr<Playback> play(const QString& path, std::function<void(bool ok)> finished) = 0;
};

// The system's player (GStreamer on Linux).
SoundPlayer& systemSoundPlayer();

}  // namespace wdn::platform
