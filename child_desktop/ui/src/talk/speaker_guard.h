#pragma once
// Makes sure the child hears a parent who talks through the speakers: unmutes the output and
// raises it to at least 60 %, lets the parent set the level, and puts back the volume and mute
// state of before the session when it ends. Every volume operation runs through one queue, so
// a read and a write of two messages never interleave.

#include "wdn/platform/volume_control.h"

#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace wdn::ui {

class SpeakerGuard {
public:
    static constexpr double kAudibleLevel = 0.6;
    static constexpr double kMinLevel = 0.05;
    static constexpr double kMaxLevel = 1.0;

    // print: where failures go ("volume: ...").
    SpeakerGuard(platform::VolumeControl& control, std::function<void(const QString&)> print);
    // Queued operations still finish after the guard is gone, so the level of before the
    // session is put back also when the session's owner goes first.
    ~SpeakerGuard() = default;

    // Unmutes and raises to at least 60 %, saving the state of before; once per session.
    void ensureAudible(std::function<void()> done = {});
    // The parent's level, clamped to 5 % .. 100 %; saves the state of before first.
    void setLevel(double level, std::function<void()> done = {});
    // Puts back the saved state.
    void restore(std::function<void()> done = {});
    // Runs fn once every operation asked for so far has finished.
    void whenIdle(std::function<void()> fn);

    bool active() const { return m_state->active; }
    std::optional<bool> savedMuted() const { return m_state->savedMuted; }
    std::optional<double> savedLevel() const { return m_state->savedLevel; }
    // True while an operation runs or waits.
    bool busy() const { return m_state->running || !m_state->queue.empty(); }

    // The whole percentage sent for a level: rounded half away from zero.
    static int percentFor(double level);

private:
    using Op = std::function<void(std::function<void()> next)>;
    struct State {
        platform::VolumeControl* control = nullptr;
        std::function<void(const QString&)> print;
        bool active = false;
        std::optional<bool> savedMuted;
        std::optional<double> savedLevel;
        std::deque<Op> queue;
        bool running = false;
    };

    static void enqueue(const std::shared_ptr<State>& state, Op op);
    static void pump(const std::shared_ptr<State>& state);
    // Reads the output, sets it (unmuted or not; to at least atLeast, or to set) and gives the
    // state of before this call, or an error.
    static void run(const std::shared_ptr<State>& state, bool muted, std::optional<double> atLeast,
                    std::optional<double> set,
                    std::function<void(std::optional<platform::VolumeSetting>, QString error)> done);

    std::shared_ptr<State> m_state;
};

}  // namespace wdn::ui
