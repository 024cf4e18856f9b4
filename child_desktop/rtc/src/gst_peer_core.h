#pragma once
// The state a peer connection shares with GStreamer's threads.

#include "gst_audio_out.h"
#include "gst_common.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace wdn::rtc::gst {

// What GStreamer's threads touch, shared with their callbacks: a pipeline outlives its peer
// for a moment while it closes, and a late callback must still find this. Each lock below guards
// the fields of its own group only, and is never held across a state change, an element added
// or removed, or anything else that may wait for a streaming thread: streaming threads take them.
struct PeerCore {
    // Set before the pipeline starts, then only read.
    GstElement* pipe = nullptr;  // valid while any of its callbacks runs
    bool playRemoteAudio = true;

    // Single values, atomic: read or written without a lock on any thread.
    std::atomic<int> nextStream{0};
    // Monotonic time (microseconds) of the last packet of any kind from the other side.
    std::atomic<int64_t> lastHeardUs{0};
    // libvpx's row threads wait for each other in a busy loop: for small pictures they cost more
    // than they give, and several encoders at once (a group call) spend their time spinning.
    // Read when the encoder gets its first format, so a running encoder is never reconfigured.
    std::atomic<int> vpxThreads{1};
    // Monotonic time (microseconds) of the last key frame the other side's request was answered
    // with: requests within kKeyFrameRequestGapUs of it are let go, as browsers do.
    static constexpr int64_t kKeyFrameRequestGapUs = 300'000;
    std::atomic<int64_t> lastRequestedKeyFrameUs{0};

    // What both descriptions agreed, per payload type: whether retransmission requests ("nack")
    // go on the media kind of its section, and its clock rate. Written on the Qt thread with each
    // description, read on streaming threads at a stream's first packet.
    struct Negotiated {
        std::mutex mutex;  // guards both maps
        std::map<int, bool> nackByPayload;
        std::map<int, int> clockByPayload;
    } negotiated;

    // Our sending streams whose clock rate the RTP session was told: looked up for every packet sent.
    struct Senders {
        std::mutex mutex;  // guards told
        std::set<uint32_t> told;
    } senders;

    // What the receiver reports that ride on early feedback are made of: per stream heard, its
    // sequence numbers (every packet received counts); per sender, its last sender report.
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
    struct Reports {
        std::mutex mutex;  // guards heard and senderReports
        std::map<uint32_t, HeardStream> heard;
        std::map<uint32_t, SenderReport> senderReports;
    } reports;

    // Retransmission requests of the jitter buffers, kept here instead of in the RTP session: per
    // stream, each missing sequence number and the monotonic time (us) after which asking is useless.
    struct Nacks {
        std::mutex mutex;  // guards pending
        std::map<uint32_t, std::vector<std::pair<uint16_t, int64_t>>> pending;
    } nacks;

    // The RTP sessions whose reports are watched, and those whose requests are taken here.
    struct Sessions {
        std::mutex mutex;  // guards both sets
        std::set<guint> reporting;
        std::set<guint> takingRequests;
    } sessions;

    // A voice call's output and the streams it plays there. Streams are added and removed on the
    // output without this lock: that starts and stops elements.
    struct Voice {
        std::mutex mutex;  // guards output and streams
        std::shared_ptr<VoiceOutput> output;
        std::vector<int> streams;
    } voice;

    // The video branch's picture size and rate: the source's caps arrive on its streaming thread,
    // which sets the filter before they reach it. The encoder's bit rate is not here: the Qt thread
    // alone sets it, under no lock (a running encoder may take it only between two frames).
    struct VideoSizing {
        std::mutex mutex;  // guards the fields below; apply() with it held
        VideoQuality quality;
        GstElement* capsFilter = nullptr;
        int nativeWidth = 0;
        int nativeHeight = 0;

        void apply()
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
        }
    } video;
};

// Has the RTP session whose sending input `sendRtpSink` is told each sending stream's clock rate
// before its first packet goes in (gst_transport.cpp).
void tellClockRates(GstPad* sendRtpSink, const std::shared_ptr<PeerCore>& core);

// The source feeding one sending branch. The worker may replace it while the Qt thread reads.
struct SourceSlot : std::enable_shared_from_this<SourceSlot> {
    std::mutex mutex;  // guards bin, source and stopped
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
