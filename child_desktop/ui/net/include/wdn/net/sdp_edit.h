#pragma once
// Edits of the SDP answers the child sends.

#include <string>

namespace wdn {

// Removes the AV1 video codec and its retransmission payload types from an SDP text: from the
// "m=video" payload lists (a list that would be left empty stays as it was) and their rtpmap,
// fmtp and rtcp-fb lines in every section. Text without AV1 comes back byte for byte.
std::string dropVideoCodecs(const std::string& sdp);

}  // namespace wdn
