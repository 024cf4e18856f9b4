#include "talk/talk_session.h"

#include <QDebug>

namespace wdn::ui {

TalkSession::TalkSession(QString offerPath, MediaSessionEnv env, QObject* parent)
    : ParentSession(std::move(offerPath), QStringLiteral("talk"), env, parent),
      m_guard(env.volume ? *env.volume : platform::systemVolumeControl(),
              [debugPrint = env.debugPrint](const QString& t) {
                  if (debugPrint) debugPrint(t);
                  else qDebug().noquote() << t;
              })
{
}

TalkSession::~TalkSession()
{
    if (m_channel) m_channel->onText = nullptr;
    // The level of before the session is put back even when the UI quits during it.
    m_guard.restore();
}

rtc::AnswerOptions TalkSession::answerOptions() const
{
    // The audio section answers send-and-receive; until the microphone is on it sends silence.
    rtc::AnswerOptions options;
    options.sendAudio = true;
    return options;
}

void TalkSession::peerReady(rtc::PeerConnection& peer, uint64_t gen)
{
    m_audioSender = false;
    peer.onRemoteTrack = [this, gen](rtc::MediaKind kind, rtc::VideoRenderer*) {
        if (!current(gen) || kind != rtc::MediaKind::Audio) return;
        setConnected();
    };
    peer.onDataChannel = [this, gen](std::shared_ptr<rtc::DataChannel> channel) {
        if (!current(gen) || !channel) return;
        if (m_channel) m_channel->onText = nullptr;
        m_channel = channel;
        std::weak_ptr<bool> alive = aliveToken();
        channel->onText = [this, alive, gen](const std::string& text) {
            if (!alive.expired() && current(gen)) onMessage(text);
        };
        channel->onBinary = nullptr;  // dropped
        // A channel the parent opened arrives open.
        if (channel->state() == rtc::ChannelState::Open) sendState();
        else
            channel->onOpen = [this, alive, gen] {
                if (!alive.expired() && current(gen)) sendState();
            };
    };
}

void TalkSession::answered(uint64_t)
{
    m_audioSender = hasAudioSection(peer()->remoteDescription());
}

void TalkSession::sendState()
{
    if (m_channel && m_channel->state() == rtc::ChannelState::Open)
        m_channel->sendText(json::dump(Json{{"mic", m_micOn}}));
}

void TalkSession::onMessage(const std::string& text)
{
    const auto message = json::parseObject(text);
    if (!message) return;
    if (auto it = message->find("speaking"); it != message->end() && it->is_boolean()) {
        m_speaking = it->get<bool>();
        if (m_speaking) m_guard.ensureAudible();
        notify();
    }
    if (auto it = message->find("volume"); it != message->end() && it->is_number()) m_guard.setLevel(it->get<double>());
}

void TalkSession::setMic(bool on, std::function<void()> done)
{
    auto finish = [done = std::move(done)] {
        if (done) done();
    };
    if (!peer() || on == m_micOn || m_micOpening) return finish();
    // Without a sender on the parent's audio section there is nothing to send on.
    if (!m_audioSender) return finish();
    if (!on) {
        releaseMedia();
        sendState();
        notify();
        return finish();
    }
    const uint64_t gen = generation();
    m_micOpening = true;
    std::weak_ptr<bool> alive = aliveToken();
    askMicPermission([this, alive, gen, finish](bool granted) {
        if (alive.expired()) return finish();
        m_micOpening = false;
        // The session may have ended while the permission was asked: open nothing then.
        if (!current(gen) || !peer()) return finish();
        if (!granted) {
            print(QStringLiteral("talk mic: microphone permission not granted"));
        } else if (!peer()->setLocalSource(rtc::LocalSource::microphone())) {
            print(QStringLiteral("talk mic: the microphone could not be opened"));
        } else {
            peer()->setTrackEnabled(rtc::MediaKind::Audio, true);
            m_micOn = true;
        }
        sendState();
        notify();
        finish();
    });
}

void TalkSession::releaseMedia()
{
    const bool wasOn = m_micOn;
    m_micOn = false;
    m_micOpening = false;
    // Silence takes the microphone's place on the sender, which lets the device go.
    if (wasOn && peer()) {
        rtc::LocalSource silence;
        silence.kind = rtc::LocalSource::Kind::Silence;
        peer()->setLocalSource(silence);
    }
    if (!offer()) {
        if (m_channel) m_channel->onText = nullptr;
        m_channel.reset();
        m_speaking = false;
        m_audioSender = false;
    }
}

void TalkSession::stopped()
{
    m_guard.restore();
}

}  // namespace wdn::ui
