#pragma once
// Edits of the SDP answers the child sends, and what the child reads of the parent's offer.

#include <cstdint>
#include <optional>
#include <string>

namespace wdn {

// Removes the AV1 video codec and its retransmission payload types from an SDP text: from the
// "m=video" payload lists (a list that would be left empty stays as it was) and their rtpmap,
// fmtp and rtcp-fb lines in every section. Text without AV1 comes back byte for byte.
std::string dropVideoCodecs(const std::string& sdp);

// Gives the data-channel section ("m=application") the line "a=max-message-size:<bytes>", in
// place of any it has, at the end of the section: what the writer of the text takes. Text
// without such a section comes back unchanged. Line ends are kept as they are.
std::string withMaxMessageSize(const std::string& sdp, uint64_t bytes);

// The largest data-channel message the writer of an SDP text takes: its "a=max-message-size"
// (the first one), 65,536 bytes when it has none, none (no limit) for 0.
std::optional<uint64_t> maxMessageSize(const std::string& sdp);

}  // namespace wdn
