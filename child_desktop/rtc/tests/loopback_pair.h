#pragma once
// Two real peer connections in one process, signalled directly: the parent's role (offerer)
// and the child's (answerer), connected over 127.0.0.1.

#include "wdn/rtc/rtc.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace wdn::rtc::test {

struct Pair {
    std::unique_ptr<PeerConnection> parent = gstRtcFactory().createPeerConnection({{}, false});
    std::unique_ptr<PeerConnection> child = gstRtcFactory().createPeerConnection({{}, false});
    std::vector<std::shared_ptr<DataChannel>> childChannels;
    std::vector<IceCandidate> childCandidates;
    std::string answer;
    std::string error;
    std::function<void()> beforeAnswer;  // runs once the offer is set, as a call picks its devices then

    void negotiate(AnswerOptions options = {})
    {
        parent->onIceCandidate = [this](const IceCandidate& c) { child->addIceCandidate(c); };
        child->onIceCandidate = [this](const IceCandidate& c) {
            childCandidates.push_back(c);
            parent->addIceCandidate(c);
        };
        child->onDataChannel = [this](std::shared_ptr<DataChannel> ch) { childChannels.push_back(ch); };
        parent->createOffer([this, options](std::optional<std::string> offer, std::string err) {
            if (!offer) return void(error = "offer: " + err);
            child->setRemoteDescription(SdpType::Offer, *offer, [this, options](bool ok, std::string err) {
                if (!ok) return void(error = "remote offer: " + err);
                if (beforeAnswer) beforeAnswer();
                child->createAnswer(options, [this](std::optional<std::string> sdp, std::string err) {
                    if (!sdp) return void(error = "answer: " + err);
                    answer = *sdp;
                    child->setLocalDescription(SdpType::Answer, *sdp, [this](bool ok, std::string err) {
                        if (!ok) return void(error = "local answer: " + err);
                        parent->setRemoteDescription(SdpType::Answer, answer, [this](bool ok, std::string err) {
                            if (!ok) error = "remote answer: " + err;
                        });
                    });
                });
            });
            parent->setLocalDescription(SdpType::Offer, *offer, [this](bool ok, std::string err) {
                if (!ok) error = "local offer: " + err;
            });
        });
    }
};

}  // namespace wdn::rtc::test
