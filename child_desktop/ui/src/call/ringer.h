#pragma once
// The sounds of calls. Ringer: the one-to-one call page's ring (a parent calls: the ring sound
// with 1.2 s between plays, silenced by the first key press) and ringback (the child dials: back
// to back). RingSound: a named sound of the group-call pages in a loop. KeySilence: the first
// key-down while it is on stops the sound; the key still reaches the focused control.
//
// A play that fails, or ends implausibly fast (no device, a broken file), ends that loop: the
// sound falls silent instead of restarting in a tight loop. Each start runs one loop; a loop of
// an earlier start never plays again.

#include "wdn/platform/sound_player.h"
#include "wdn/time.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace wdn::ui {

struct SoundEnv {
    platform::SoundPlayer* player = nullptr;  // default: the system's player
    TimerSource* timers = nullptr;            // default: Qt timers
    const Clock* clock = nullptr;             // default: the system clock
    // The file of a named sound; default: soundFile.
    std::function<std::optional<QString>(const QString& name)> soundFile;
    // Where key presses are watched; default: the application.
    QObject* keys = nullptr;
};

class KeySilence : public QObject {
    Q_OBJECT
public:
    explicit KeySilence(std::function<void()> onSilence, QObject* keys = nullptr);
    ~KeySilence() override;
    void on();
    void off();
    bool active() const { return m_active; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void()> m_onSilence;
    QObject* m_keys;
    bool m_active = false;
};

// One looping sound; the shared part of Ringer and RingSound.
class SoundLoop {
public:
    static constexpr int64_t kMinPlayMs = 150;
    SoundLoop(SoundEnv env, QString logPrefix);
    ~SoundLoop();
    // Starts a new loop of path with pauseMs between plays (ending any earlier loop).
    void run(const QString& path, int64_t pauseMs);
    // Ends the loop at once: the sound stops and no play follows.
    void end();
    bool playing() const { return m_playback != nullptr; }
    // Plays started by loops of this object.
    int plays() const { return m_plays; }
    const SoundEnv& env() const { return m_env; }

private:
    void playOnce(uint64_t loop, const QString& path, int64_t pauseMs);

    SoundEnv m_env;
    QString m_prefix;
    std::unique_ptr<platform::SoundPlayer::Playback> m_playback;
    TimerSource::Id m_pause = 0;
    uint64_t m_loop = 0;
    int m_plays = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// Runs start (a ring) once page is on screen: at the next turn of the event loop, after drawing
// the page at once. A player's first start can hold the event loop for a second, and the child
// must see who calls (over the lock screen too) before that.
void whenDrawn(QWidget* page, std::function<void()> start);

class Ringer {
public:
    static constexpr int64_t kIncomingPauseMs = 1'200;
    explicit Ringer(bool ringback, SoundEnv env = {});
    void start();
    void stop();
    bool ringback() const { return m_ringback; }
    bool on() const { return m_on; }
    bool playing() const { return m_loop.playing(); }
    int plays() const { return m_loop.plays(); }
    const KeySilence* keys() const { return m_keys.get(); }

private:
    KeySilence& keySilence();
    bool m_ringback;
    bool m_on = false;
    SoundLoop m_loop;
    std::unique_ptr<KeySilence> m_keys;
};

class RingSound {
public:
    explicit RingSound(SoundEnv env = {});
    // Starts the named sound in a loop, ending any sound of this object first.
    void play(const QString& name, bool respectQuiet = false);
    void stop();
    bool on() const { return m_on; }
    bool playing() const { return m_loop.playing(); }
    int plays() const { return m_loop.plays(); }
    const KeySilence* keys() const { return m_keys.get(); }

private:
    KeySilence& keySilence();
    bool m_on = false;
    SoundLoop m_loop;
    std::unique_ptr<KeySilence> m_keys;
};

}  // namespace wdn::ui
