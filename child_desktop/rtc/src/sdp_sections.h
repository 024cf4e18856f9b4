#pragma once
// What the adapter needs to know of a remote description's media sections.

#include <string>
#include <utility>
#include <vector>

namespace wdn::rtc {

// One payload format of a media section, as offered.
struct OfferedCodec {
    int payloadType = -1;
    std::string name;        // encoding name as written
    int clockRate = 0;
    std::string fmtp;        // the format parameters, empty when none
    std::vector<std::string> feedback;  // its "a=rtcp-fb" values
};

struct SdpSection {
    std::string kind;                                 // "audio", "video", "application"
    std::string mid;
    int port = 9;
    bool bundleOnly = false;                          // port 0 then means "on, in the bundle"
    std::string direction = "sendrecv";               // as the remote side wrote it
    std::vector<std::pair<int, std::string>> codecs;  // payload type, encoding name as written
    std::vector<OfferedCodec> formats;                // the same, in the order of the media line
    // Port 0 outside a bundle: the offerer turned the section off.
    bool rejected() const { return port == 0 && !bundleOnly; }
    // The payload type of the first codec of this name (any case), -1 when absent.
    int payloadFor(const std::string& encodingName) const;
};

std::vector<SdpSection> sdpSections(const std::string& sdp);

// Adds formats to one media section of an SDP text: their payload types to the media line,
// their rtpmap, fmtp and rtcp-fb lines to the section. Formats already there are skipped.
std::string addSectionFormats(const std::string& sdp, size_t section, const std::vector<OfferedCodec>& formats);

// The name in upper case (encoding names compare without case).
std::string upper(std::string s);

}  // namespace wdn::rtc
