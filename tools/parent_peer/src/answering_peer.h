#pragma once
// The child's end of a session, as the UI's sessions drive the adapter: it waits for the
// parent's offer on the socket, answers (sending video and audio where asked, the answer passed
// through an edit first) and takes the data channels the parent opens. For tests and benchmarks
// that need a child without the UI.

#include "peer_end.h"

#include "wdn/net/sdp_edit.h"

namespace wdn::peer {

struct AnswerSide : EndOptions {
    bool sendVideo = true;
    rtc::LocalSource video = rtc::LocalSource::testVideo(640, 480, 30);
    bool sendAudio = false;
    rtc::LocalSource audio = rtc::LocalSource::testAudio();
    // Applied to the answer before it is set and sent: the video sessions drop AV1.
    std::function<std::string(const std::string&)> editAnswer = dropVideoCodecs;
};

class AnsweringPeer : public PeerEnd {
    Q_OBJECT
public:
    AnsweringPeer(rtc::RtcFactory& factory, AnswerSide options, QObject* parent = nullptr);

protected:
    void onSocketOpen() override;
    void onSdp(const std::string& type, const std::string& sdp) override;

private:
    AnswerSide m_side;
};

}  // namespace wdn::peer
