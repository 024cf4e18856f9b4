#pragma once
// The state a peer connection shares with GStreamer's threads.

#include "gst_audio_out.h"
#include "gst_common.h"

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace wdn::rtc::gst {

// What GStreamer's threads touch, shared with their callbacks: a pipeline outlives its peer
// for a moment while it closes, and a late callback must still find this.
struct PeerCore {
    GstElement* pipe = nullptr;  // valid while any of its callbacks runs
    bool playRemoteAudio = true;
    std::atomic<int> nextStream{0};
    std::atomic<bool> previewBusy{false};
    // Monotonic time (microseconds) of the last packet of any kind from the other side.
    std::atomic<int64_t> lastHeardUs{0};
    // Payload type: whether both descriptions ask for retransmission requests ("nack") on the
    // media kind of its section (with mutex).
    std::map<int, bool> nackByPayload;
    // Payload type: its clock rate in the descriptions; and our sending streams whose clock rate
    // the RTP session was told (with mutex).
    std::map<int, int> clockByPayload;
    std::set<uint32_t> sendersTold;
    // What the receiver reports that ride on early feedback are made of (with mutex): per
    // stream heard, its sequence numbers; per sender, its last sender report.
    struct HeardStream {
        uint32_t baseSeq = 0;
        uint32_t maxSeq = 0;  // extended with the wrap count
        uint64_t received = 0;
        uint64_t expectedPrior = 0;
        uint64_t receivedPrior = 0;
    };
    struct SenderReport {
        uint32_t ntpMiddle = 0;
        int64_t arrivedUs = 0;
    };
    std::map<uint32_t, HeardStream> heard;
    std::map<uint32_t, SenderReport> senderReports;
    std::set<guint> reportingSessions;
    // Retransmission requests of the jitter buffers, kept here instead of in the RTP session
    // (with mutex): per stream, each missing sequence number and the monotonic time (us) after
    // which asking is useless; and the sessions whose requests are taken here.
    std::map<uint32_t, std::vector<std::pair<uint16_t, int64_t>>> pendingNacks;
    std::set<guint> nackSessions;
    // A voice call's output and the streams it plays there (with mutex).
    std::shared_ptr<VoiceOutput> voiceOutput;
    std::vector<int> voiceStreams;

    // The video branch's sizing, guarded by mutex (the source's caps arrive on its thread).
    std::mutex mutex;
    VideoQuality quality;
    GstElement* capsFilter = nullptr;
    GstElement* encoder = nullptr;
    std::string encoderFactory;
    int nativeWidth = 0;
    int nativeHeight = 0;
    // libvpx's row threads wait for each other in a busy loop: for small pictures they cost more
    // than they give, and several encoders at once (a group call) spend their time spinning.
    // Read when the encoder gets its first format, so a running encoder is never reconfigured.
    std::atomic<int> vpxThreads{1};
    // Monotonic time (microseconds) of the last key frame the other side's request was answered
    // with: requests within kKeyFrameRequestGapUs of it are let go, as browsers do.
    static constexpr int64_t kKeyFrameRequestGapUs = 300'000;
    std::atomic<int64_t> lastRequestedKeyFrameUs{0};

    // With mutex held.
    void applyVideoQuality()
    {
        GstCaps* caps = gst_caps_new_empty_simple("video/x-raw");
        if (nativeWidth > 0 && nativeHeight > 0 && quality.scaleDownBy > 1.0) {
            const auto [w, h] = scaledSize(nativeWidth, nativeHeight, quality.scaleDownBy);
            gst_caps_set_simple(caps, "width", G_TYPE_INT, w, "height", G_TYPE_INT, h, nullptr);
        }
        if (quality.maxFrameRate > 0)
            gst_caps_set_simple(caps, "framerate", GST_TYPE_FRACTION_RANGE, 0, 1, quality.maxFrameRate, 1, nullptr);
        if (capsFilter) g_object_set(capsFilter, "caps", caps, nullptr);
        gst_caps_unref(caps);
        if (!encoder) return;
        const int bps = quality.maxBitrateBps > 0 ? quality.maxBitrateBps : 1'500'000;
        // x264enc counts in kbit/s, the others in bit/s.
        const std::string value = std::to_string(encoderFactory == "x264enc" ? bps / 1000 : bps);
        setIf(encoder, encoderFactory == "openh264enc" || encoderFactory == "x264enc" ? "bitrate" : "target-bitrate", value.c_str());
    }
};

// The source feeding one sending branch. The worker may replace it while the Qt thread reads.
struct SourceSlot : std::enable_shared_from_this<SourceSlot> {
    std::mutex mutex;
    GstElement* bin = nullptr;  // owned by the pipeline
    LocalSource source;
    bool stopped = false;       // the peer closed: nothing attaches any more
    std::atomic<int> pendingJobs{0};
    std::atomic<uint64_t> latest{0};  // the last source asked for; older queued ones are skipped
    // The time of the last buffer that reached the branch's encoder: the next source goes on from there.
    std::atomic<GstClockTime> lastPts{GST_CLOCK_TIME_NONE};
    // Sources attached so far, and the last of them whose pictures the encoder began with a key frame.
    std::atomic<uint64_t> attached{0};
    std::atomic<uint64_t> keyed{0};
};

// The mark on a new source's pictures until one reached the encoder (a reference timestamp meta
// of these caps whose timestamp is the source's number): the encoder makes that one a key frame.
GstCaps* newSourceMark();

}  // namespace wdn::rtc::gst
