#pragma once
// What the adapter needs to know of a remote description's media sections.

#include <string>
#include <utility>
#include <vector>

namespace wdn::rtc {

struct SdpSection {
    std::string kind;                                 // "audio", "video", "application"
    std::string mid;
    std::vector<std::pair<int, std::string>> codecs;  // payload type, encoding name as written
    // The payload type of the first codec of this name (any case), -1 when absent.
    int payloadFor(const std::string& encodingName) const;
};

std::vector<SdpSection> sdpSections(const std::string& sdp);

}  // namespace wdn::rtc
