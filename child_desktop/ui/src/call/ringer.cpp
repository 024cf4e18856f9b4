#include "call/ringer.h"

#include "call/sounds.h"

#include <QCoreApplication>
#include <QDebug>
#include <QKeyEvent>
#include <QPointer>
#include <QWidget>

namespace wdn::ui {

namespace {

SoundEnv withDefaults(SoundEnv env)
{
    if (!env.player) env.player = &platform::systemSoundPlayer();
    if (!env.timers) env.timers = &qtTimers();
    if (!env.clock) env.clock = &systemClock();
    if (!env.soundFile) env.soundFile = &soundFile;
    return env;
}

}  // namespace

// ---------------------------------------------------------------------------------------

KeySilence::KeySilence(std::function<void()> onSilence, QObject* keys)
    : m_onSilence(std::move(onSilence)), m_keys(keys ? keys : QCoreApplication::instance())
{
}

KeySilence::~KeySilence()
{
    off();
}

void KeySilence::on()
{
    if (m_active || !m_keys) return;
    m_active = true;
    m_keys->installEventFilter(this);
}

void KeySilence::off()
{
    if (!m_active) return;
    m_active = false;
    if (m_keys) m_keys->removeEventFilter(this);
}

bool KeySilence::eventFilter(QObject*, QEvent* event)
{
    // The application sees one key event several times on its way to the focused widget: the
    // first one decides, and the key goes on to where it was going.
    if (m_active && event->type() == QEvent::KeyPress && !static_cast<QKeyEvent*>(event)->isAutoRepeat()) {
        off();
        if (m_onSilence) m_onSilence();
    }
    return false;
}

// ---------------------------------------------------------------------------------------

SoundLoop::SoundLoop(SoundEnv env, QString logPrefix) : m_env(withDefaults(std::move(env))), m_prefix(std::move(logPrefix)) {}

SoundLoop::~SoundLoop()
{
    *m_alive = false;
    end();
}

void SoundLoop::run(const QString& path, int64_t pauseMs)
{
    end();
    playOnce(m_loop, path, pauseMs);
}

void SoundLoop::end()
{
    ++m_loop;
    if (m_pause) m_env.timers->cancel(m_pause);
    m_pause = 0;
    m_playback.reset();
}

void SoundLoop::playOnce(uint64_t loop, const QString& path, int64_t pauseMs)
{
    const int64_t startedMs = m_env.clock->nowMs();
    std::weak_ptr<bool> alive = m_alive;
    ++m_plays;
    m_playback = m_env.player->play(path, [this, alive, loop, path, pauseMs, startedMs](bool ok) {
        if (alive.expired() || loop != m_loop) return;
        // Destroying the playback inside its own callback is allowed: nothing runs after it.
        m_playback.reset();
        const int64_t lastedMs = m_env.clock->nowMs() - startedMs;
        if (!ok || lastedMs < kMinPlayMs) {
            qDebug().noquote() << m_prefix << (ok ? "the sound ended at once; stopped" : "the sound could not play; stopped");
            return;
        }
        if (pauseMs <= 0) return playOnce(loop, path, pauseMs);
        m_pause = m_env.timers->start(pauseMs, [this, alive, loop, path, pauseMs] {
            if (alive.expired() || loop != m_loop) return;
            m_pause = 0;
            playOnce(loop, path, pauseMs);
        });
    });
}

void whenDrawn(QWidget* page, std::function<void()> start)
{
    QPointer<QWidget> p(page);
    QMetaObject::invokeMethod(page, [p, start = std::move(start)] {
        if (!p) return;
        if (p->isVisible()) p->repaint();
        start();
    }, Qt::QueuedConnection);
}

// ---------------------------------------------------------------------------------------

Ringer::Ringer(bool ringback, SoundEnv env) : m_ringback(ringback), m_loop(std::move(env), QStringLiteral("ring:")) {}

KeySilence& Ringer::keySilence()
{
    if (!m_keys) m_keys = std::make_unique<KeySilence>([this] { stop(); }, m_loop.env().keys);
    return *m_keys;
}

void Ringer::start()
{
    if (m_on) return;
    m_on = true;
    const QString name = m_ringback ? QStringLiteral("ringback.wav") : QStringLiteral("ring.wav");
    if (!m_ringback) keySilence().on();
    // Without its file the ring stays silent; the next start tries again.
    const auto path = m_loop.env().soundFile(name);
    if (!path) return;
    m_loop.run(*path, m_ringback ? 0 : kIncomingPauseMs);
}

void Ringer::stop()
{
    keySilence().off();
    if (!m_on) return;
    m_on = false;
    m_loop.end();
}

// ---------------------------------------------------------------------------------------

RingSound::RingSound(SoundEnv env) : m_loop(std::move(env), QStringLiteral("ring sound:")) {}

KeySilence& RingSound::keySilence()
{
    if (!m_keys) m_keys = std::make_unique<KeySilence>([this] { stop(); }, m_loop.env().keys);
    return *m_keys;
}

void RingSound::play(const QString& name, bool respectQuiet)
{
    stop();
    m_on = true;
    if (respectQuiet) keySilence().on();
    const auto path = m_loop.env().soundFile(name);
    if (!path) return;
    m_loop.run(*path, 0);
}

void RingSound::stop()
{
    if (m_keys) m_keys->off();
    m_on = false;
    m_loop.end();
}

}  // namespace wdn::ui
