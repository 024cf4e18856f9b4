#include "talk/speaker_guard.h"

#include <algorithm>
#include <cmath>

namespace wdn::ui {

SpeakerGuard::SpeakerGuard(platform::VolumeControl& control, std::function<void(const QString&)> print)
    : m_state(std::make_shared<State>())
{
    m_state->control = &control;
    m_state->print = std::move(print);
}

int SpeakerGuard::percentFor(double level)
{
    return static_cast<int>(std::lround(level * 100.0));
}

void SpeakerGuard::enqueue(const std::shared_ptr<State>& state, Op op)
{
    state->queue.push_back(std::move(op));
    pump(state);
}

void SpeakerGuard::pump(const std::shared_ptr<State>& state)
{
    if (state->running || state->queue.empty()) return;
    state->running = true;
    Op op = std::move(state->queue.front());
    state->queue.pop_front();
    op([state] {
        state->running = false;
        pump(state);
    });
}

void SpeakerGuard::run(const std::shared_ptr<State>& state, bool muted, std::optional<double> atLeast,
                       std::optional<double> set,
                       std::function<void(std::optional<platform::VolumeSetting>, QString)> done)
{
    state->control->read([state, muted, atLeast, set, done = std::move(done)](
                             std::optional<platform::VolumeSetting> before, QString error) mutable {
        if (!before) return done(std::nullopt, error);
        const double target = set ? *set : std::max(before->level, atLeast.value_or(0.0));
        state->control->write(percentFor(target), muted, [before, done = std::move(done)](QString error) {
            if (!error.isEmpty()) return done(std::nullopt, error);
            done(before, {});
        });
    });
}

void SpeakerGuard::ensureAudible(std::function<void()> done)
{
    if (m_state->active) {
        if (done) done();
        return;
    }
    // Set before the first command starts, so a "volume" right behind a "speaking" saves nothing twice.
    m_state->active = true;
    enqueue(m_state, [state = m_state, done = std::move(done)](std::function<void()> next) {
        run(state, false, kAudibleLevel, std::nullopt,
            [state, done, next](std::optional<platform::VolumeSetting> before, QString error) {
                if (before) {
                    state->savedMuted = before->muted;
                    state->savedLevel = before->level;
                } else {
                    state->print(QStringLiteral("volume: ") + error);
                }
                next();
                if (done) done();
            });
    });
}

void SpeakerGuard::setLevel(double level, std::function<void()> done)
{
    if (!std::isfinite(level)) level = kMinLevel;
    const double clamped = std::clamp(level, kMinLevel, kMaxLevel);
    // Queued behind the saving read, which runs first.
    if (!m_state->active) ensureAudible();
    enqueue(m_state, [state = m_state, clamped, done = std::move(done)](std::function<void()> next) {
        run(state, false, std::nullopt, clamped, [state, done, next](std::optional<platform::VolumeSetting> before, QString error) {
            if (!before) state->print(QStringLiteral("volume set: ") + error);
            next();
            if (done) done();
        });
    });
}

void SpeakerGuard::whenIdle(std::function<void()> fn)
{
    enqueue(m_state, [fn = std::move(fn)](std::function<void()> next) {
        next();
        if (fn) fn();
    });
}

void SpeakerGuard::restore(std::function<void()> done)
{
    if (!m_state->active) {
        if (done) done();
        return;
    }
    m_state->active = false;
    // The saved values are taken when the restore runs: the saving read may still be queued.
    enqueue(m_state, [state = m_state, done = std::move(done)](std::function<void()> next) {
        const auto muted = std::exchange(state->savedMuted, std::nullopt);
        const auto level = std::exchange(state->savedLevel, std::nullopt);
        if (!muted || !level) {
            next();
            if (done) done();
            return;
        }
        run(state, *muted, std::nullopt, *level, [state, done, next](std::optional<platform::VolumeSetting> before, QString error) {
            if (!before) state->print(QStringLiteral("volume restore: ") + error);
            next();
            if (done) done();
        });
    });
}

}  // namespace wdn::ui
