#pragma once
// The stand-in parent: connects to the session relay and makes the offer the parent's
// application makes: video to receive (VP8, and AV1 so the child's answer edit has work),
// audio both ways when asked, and the data channels of the session.

#include "peer_end.h"

namespace wdn::peer {

struct ParentOptions : EndOptions {
    bool receiveVideo = true;
    bool sendVideo = false;                       // a moving test picture out (a call's camera)
    bool audio = false;                           // the child's audio in, and with audioOut a test tone out
    bool audioOut = true;
    double toneHz = 330;
    bool audioFirst = false;                      // the audio section before the video one, as a
                                                  // parent app that took its microphone first offers
    std::vector<std::string> channels{"ctl", "input"};
    std::vector<std::string> videoCodecs{"VP8", "AV1"};
};

// What a parent's application offers in a one-to-one call: audio and video both ways from
// test sources, and the call's state channel.
ParentOptions callOptions();

class ParentPeer : public PeerEnd {
    Q_OBJECT
public:
    ParentPeer(rtc::RtcFactory& factory, ParentOptions options, QObject* parent = nullptr);

protected:
    void onSocketOpen() override;
    void onSdp(const std::string& type, const std::string& sdp) override;

private:
    ParentOptions m_parent;
};

}  // namespace wdn::peer
