#include "wdn/net/sdp_edit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace wdn;

namespace {

std::string lines(const std::vector<std::string>& ls, const std::string& sep = "\r\n")
{
    std::string out;
    for (const auto& l : ls) out += l + sep;
    return out;
}

// An answer with VP8 (96, rtx 97), AV1 (45, rtx 46) and H264 (102), and an audio section.
const std::vector<std::string> kHead = {
    "v=0", "o=- 4611 2 IN IP4 127.0.0.1", "s=-", "t=0 0", "a=group:BUNDLE 0 1",
    "m=audio 9 UDP/TLS/RTP/SAVPF 111 0", "a=mid:0", "a=rtpmap:111 opus/48000/2", "a=fmtp:111 minptime=10",
    "a=rtpmap:0 PCMU/8000",
};

}  // namespace

TEST(DropVideoCodecs, RemovesAv1AndItsRetransmission)
{
    struct Case {
        const char* what;
        std::vector<std::string> in;
        std::vector<std::string> out;
    } cases[] = {
        {"AV1 and its rtx leave the media line and their attribute lines go",
         {"m=video 9 UDP/TLS/RTP/SAVPF 96 97 45 46 102", "a=mid:1", "a=rtpmap:96 VP8/90000", "a=rtcp-fb:96 nack",
          "a=rtpmap:97 rtx/90000", "a=fmtp:97 apt=96", "a=rtpmap:45 AV1/90000", "a=rtcp-fb:45 nack",
          "a=rtcp-fb:45 nack pli", "a=fmtp:45 level-idx=5;profile=0;tier=0", "a=rtpmap:46 rtx/90000",
          "a=fmtp:46 apt=45", "a=rtpmap:102 H264/90000", "a=rtcp-fb:* transport-cc", "a=sendrecv"},
         {"m=video 9 UDP/TLS/RTP/SAVPF 96 97 102", "a=mid:1", "a=rtpmap:96 VP8/90000", "a=rtcp-fb:96 nack",
          "a=rtpmap:97 rtx/90000", "a=fmtp:97 apt=96", "a=rtpmap:102 H264/90000", "a=rtcp-fb:* transport-cc",
          "a=sendrecv"}},
        {"the codec name in lower case",
         {"m=video 9 UDP/TLS/RTP/SAVPF 35 96", "a=rtpmap:35 av1/90000", "a=rtpmap:96 VP8/90000"},
         {"m=video 9 UDP/TLS/RTP/SAVPF 96", "a=rtpmap:96 VP8/90000"}},
        {"a video line with nothing else stays as it was",
         {"m=video 9 UDP/TLS/RTP/SAVPF 45 46", "a=rtpmap:45 AV1/90000", "a=rtpmap:46 rtx/90000", "a=fmtp:46 apt=45",
          "a=mid:1"},
         {"m=video 9 UDP/TLS/RTP/SAVPF 45 46", "a=mid:1"}},
        {"the attribute filter covers every section; other media lines are not edited",
         {"m=video 9 UDP/TLS/RTP/SAVPF 45 96", "a=rtpmap:45 AV1/90000", "a=rtpmap:96 VP8/90000",
          "m=application 9 UDP/DTLS/SCTP 45", "a=fmtp:45 x", "a=rtcp-fb:45x odd"},
         {"m=video 9 UDP/TLS/RTP/SAVPF 96", "a=rtpmap:96 VP8/90000", "m=application 9 UDP/DTLS/SCTP 45",
          "a=rtcp-fb:45x odd"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> in = kHead, out = kHead;
        in.insert(in.end(), c.in.begin(), c.in.end());
        out.insert(out.end(), c.out.begin(), c.out.end());
        EXPECT_EQ(dropVideoCodecs(lines(in)), lines(out)) << c.what;
        // "\n" alone is kept as the separator.
        EXPECT_EQ(dropVideoCodecs(lines(in, "\n")), lines(out, "\n")) << c.what;
    }
}

TEST(DropVideoCodecs, LeavesTextWithoutAv1ByteForByte)
{
    const std::string texts[] = {
        lines(kHead),
        lines(kHead, "\n"),
        lines({"m=video 9 UDP/TLS/RTP/SAVPF 96  97", "a=rtpmap:96 VP8/90000", "a=rtpmap:97 rtx/90000"}) + "\r\n\r\n",
        "v=0\r\nm=video 9 RTP/AVP 96\na=rtpmap:96 H264/90000",  // mixed separators, no final one
        // AV1 in an attribute that is not an rtpmap, or without its clock rate, is not a codec line.
        "a=fmtp:45 AV1/90000\r\na=rtpmap:45 AV1\r\nm=video 9 RTP/AVP 45\r\n",
        "",
    };
    for (const auto& t : texts) EXPECT_EQ(dropVideoCodecs(t), t);
}

TEST(MaxMessageSize, ReadsTheOfferersLimit)
{
    const std::string head = "v=0\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=sctp-port:5000\r\n";
    struct Case {
        std::string sdp;
        std::optional<uint64_t> limit;
    } cases[] = {
        {head, 65'536},                                             // none given: the standard's default
        {head + "a=max-message-size:262144\r\n", 262'144},          // a browser's
        {head + "a=max-message-size:65536\r\n", 65'536},
        {head + "a=max-message-size:1024\r\na=max-message-size:9\r\n", 1'024},
        {head + "a=max-message-size:0\r\n", std::nullopt},          // no limit
        {head + "a=max-message-size:99999999999999999999999\r\n", std::nullopt},
        {head + "a=max-message-size:x\r\n", 65'536},
        {head + "a=x-a=max-message-size:5\r\n", 65'536},            // not a line of its own
    };
    for (const auto& c : cases) EXPECT_EQ(wdn::maxMessageSize(c.sdp), c.limit) << c.sdp;
}
