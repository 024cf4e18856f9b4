#pragma once
// Talk through the speakers: a parent speaks to the child without the child answering anything.
// The model follows the agent's offer file "talk.json", plays the parent's voice at once, keeps
// the speakers audible through the speaker guard while the parent speaks (or sets the level),
// and sends the child's microphone only while the child has turned it on.

#include "session/parent_session.h"
#include "talk/speaker_guard.h"

namespace wdn::ui {

class TalkSession : public ParentSession {
    Q_OBJECT
public:
    // offerPath: the shared folder's "talk.json".
    explicit TalkSession(QString offerPath, MediaSessionEnv env = {}, QObject* parent = nullptr);
    ~TalkSession() override;

    // The banner's reply button; done once the microphone is on, off or refused.
    void setMic(bool on, std::function<void()> done = {});

    bool speaking() const { return m_speaking; }
    bool micOn() const { return m_micOn; }
    SpeakerGuard& guard() { return m_guard; }

protected:
    rtc::AnswerOptions answerOptions() const override;
    void peerReady(rtc::PeerConnection& peer, uint64_t generation) override;
    void answered(uint64_t generation) override;
    void releaseMedia() override;
    void stopped() override;

private:
    void onMessage(const std::string& text);
    void sendState();

    bool m_speaking = false;
    bool m_micOn = false;
    // A microphone request waits for the permission; another one meanwhile opens nothing.
    bool m_micOpening = false;
    // The parent offered audio: the answer has a sender for the microphone.
    bool m_audioSender = false;
    std::shared_ptr<rtc::DataChannel> m_channel;
    SpeakerGuard m_guard;
};

}  // namespace wdn::ui
