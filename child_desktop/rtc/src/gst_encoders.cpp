// Codec choice and the sending branches: encoders, payloaders, their link to webrtcbin.

#include "gst_encoders.h"

#include "gst_peer.h"

#include <gst/video/video.h>

#include <QDebug>

#include <algorithm>

namespace wdn::rtc {

namespace gst {

const std::vector<VideoCodec>& videoCodecs()
{
    static const std::vector<VideoCodec> codecs{
        {"VP8", {"vp8enc"}, "rtpvp8pay"},
        {"VP9", {"vp9enc"}, "rtpvp9pay"},
        {"H264", {"openh264enc", "x264enc"}, "rtph264pay"},
    };
    return codecs;
}

const char* encoderFor(const VideoCodec& codec)
{
    if (!installed(codec.payloader)) return nullptr;
    for (const char* e : codec.encoders)
        if (installed(e)) return e;
    return nullptr;
}

namespace {

// On the Qt thread only, under no lock: a running encoder takes it between two frames.
void setBitrate(GstElement* encoder, const VideoQuality& quality)
{
    if (!encoder) return;
    const std::string factory = GST_OBJECT_NAME(gst_element_get_factory(encoder));
    const int bps = quality.maxBitrateBps > 0 ? quality.maxBitrateBps : 1'500'000;
    // x264enc counts in kbit/s, the others in bit/s.
    const std::string value = std::to_string(factory == "x264enc" ? bps / 1000 : bps);
    setIf(encoder, factory == "openh264enc" || factory == "x264enc" ? "bitrate" : "target-bitrate", value.c_str());
}

}  // namespace

const VideoCodec* videoCodecNamed(const std::string& name)
{
    for (const auto& c : videoCodecs())
        if (upper(name) == c.name) return &c;
    return nullptr;
}

namespace {

// An offered H.264 format the child's encoders produce: constrained baseline, packetized
// in fragments (mode 1).
bool h264FormatSendable(const std::string& fmtp)
{
    std::string lower = fmtp;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower.find("packetization-mode=1") == std::string::npos) return false;
    const auto p = lower.find("profile-level-id=");
    return p == std::string::npos || lower.compare(p + 17, 2, "42") == 0;
}

}  // namespace

std::vector<OfferedCodec> sendableVideo(const SdpSection& section)
{
    std::vector<OfferedCodec> out;
    for (const auto& c : section.formats) {
        const VideoCodec* codec = videoCodecNamed(c.name);
        if (!codec || !encoderFor(*codec)) continue;
        if (std::string(codec->name) == "H264" && !h264FormatSendable(c.fmtp)) continue;
        out.push_back(c);
    }
    return out;
}

GstCaps* newSourceMark()
{
    static GstCaps* caps = gst_caps_new_empty_simple("timestamp/x-wdn-new-source");
    return caps;
}

// A new source (started or switched in) starts with a key frame, so a receiver needs nothing of
// what came before. Asked for at the switch, the key frame went to pictures of the old source
// still on their way (videorate sends copies of the last one to fill the gap, some after the new
// source's segment): its first picture carries a mark instead, which survives conversion,
// scaling and copies, and the key frame is asked for right in front of it.
void GstPeer::startsWithKeyFrames(GstElement* encoder, const std::shared_ptr<SourceSlot>& slot)
{
    GstPad* sink = gst_element_get_static_pad(encoder, "sink");
    gst_pad_add_probe(
        sink, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad* pad, GstPadProbeInfo* info, gpointer data) {
            GstReferenceTimestampMeta* mark = gst_buffer_get_reference_timestamp_meta(GST_PAD_PROBE_INFO_BUFFER(info), newSourceMark());
            if (!mark) return GST_PAD_PROBE_OK;
            SourceSlot& slot = **static_cast<std::shared_ptr<SourceSlot>*>(data);
            uint64_t keyed = slot.keyed.load();
            if (mark->timestamp <= keyed || !slot.keyed.compare_exchange_strong(keyed, mark->timestamp)) return GST_PAD_PROBE_OK;
            gst_pad_send_event(pad, gst_video_event_new_downstream_force_key_unit(GST_CLOCK_TIME_NONE, GST_CLOCK_TIME_NONE, GST_CLOCK_TIME_NONE,
                                                                                  TRUE, 0));
            return GST_PAD_PROBE_OK;
        },
        new std::shared_ptr<SourceSlot>(slot), [](gpointer d) { delete static_cast<std::shared_ptr<SourceSlot>*>(d); });
    gst_object_unref(sink);
}

// The other side's picture loss indications and full intra requests reach the payloader as key
// frame requests from the RTP session; each one is answered with a key frame at once, but not
// within 300 ms of the last one answered (a receiver asks again while it waits).
void GstPeer::answerKeyFrameRequests(GstElement* payloader)
{
    GstPad* src = gst_element_get_static_pad(payloader, "src");
    gst_pad_add_probe(
        src, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM,
        [](GstPad*, GstPadProbeInfo* info, gpointer data) {
            GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
            if (!gst_video_event_is_force_key_unit(event)) return GST_PAD_PROBE_OK;
            PeerCore& core = **static_cast<std::shared_ptr<PeerCore>*>(data);
            const int64_t nowUs = g_get_monotonic_time();
            int64_t last = core.lastRequestedKeyFrameUs.load();
            if (last && nowUs - last < PeerCore::kKeyFrameRequestGapUs) return GST_PAD_PROBE_DROP;
            return core.lastRequestedKeyFrameUs.compare_exchange_strong(last, nowUs) ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
        },
        new std::shared_ptr<PeerCore>(m_core), [](gpointer d) { delete static_cast<std::shared_ptr<PeerCore>*>(d); });
    gst_object_unref(src);
}

// source | [video: convert, scale, rate, caps] valve tee gate queue encoder payloader
GstPeer::SendBranch* GstPeer::buildSendBranch(MediaKind kind)
{
    if (!m_pipe || m_closed) return nullptr;
    SendBranch b;
    b.kind = kind;
    std::vector<GstElement*> chain;
    GstElement* capsFilter = nullptr;
    if (kind == MediaKind::Video) {
        b.head = make("videoconvert");
        chain = {b.head, make("videoscale"), make("videorate"), capsFilter = make("capsfilter"), b.valve = make("valve"),
                 b.tee = make("tee"), b.gate = make("valve"), b.encQueue = make("queue")};
        // A slow encoder drops old pictures rather than building up delay.
        if (b.encQueue)
            g_object_set(b.encQueue, "leaky", 2, "max-size-buffers", 3, "max-size-bytes", 0, "max-size-time", G_GUINT64_CONSTANT(0), nullptr);
    } else {
        b.head = make("audioconvert");
        chain = {b.head, make("audioresample"), b.valve = make("valve"), b.gate = make("valve"), b.encQueue = make("queue"),
                 b.encoder = make("opusenc"), b.payloader = make("rtpopuspay")};
        b.codec = "OPUS";
        if (b.payloader) g_object_set(b.payloader, "ssrc", newSsrc(), nullptr);
    }
    for (auto* e : chain)
        if (!e) {
            for (auto* x : chain)
                if (x) gst_object_unref(x);
            return nullptr;
        }
    g_object_set(b.gate, "drop", TRUE, nullptr);
    g_object_set(b.valve, "drop", m_enabled.count(kind) && !m_enabled[kind], nullptr);
    for (auto* e : chain) gst_bin_add(GST_BIN(m_pipe), e);
    for (size_t i = 0; i + 1 < chain.size(); ++i) gst_element_link(chain[i], chain[i + 1]);
    // Until the transport is up the connection holds what is sent, so this queue does not empty;
    // a queue keeps a buffer-pool question until it is empty, and a source that renegotiates then
    // would wait inside it for good, holding whoever stops that source (the thread that also
    // brings the transport up). The question is answered here, without a pool: the encoder
    // takes the pictures in as they come anyway.
    GstPad* queueSink = gst_element_get_static_pad(b.encQueue, "sink");
    gst_pad_add_probe(
        queueSink, GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM,
        [](GstPad*, GstPadProbeInfo* info, gpointer) {
            return GST_QUERY_TYPE(GST_PAD_PROBE_INFO_QUERY(info)) == GST_QUERY_ALLOCATION ? GST_PAD_PROBE_HANDLED
                                                                                          : GST_PAD_PROBE_OK;
        },
        nullptr, nullptr);
    gst_object_unref(queueSink);
    for (auto* e : chain) gst_element_sync_state_with_parent(e);

    SendBranch& branch = m_send.emplace(kind, std::move(b)).first->second;
    // Time only goes forward into the encoder: an encoder drops a picture older than its last one
    // (a forced key frame with it, and its request then counts as still pending). After a source
    // switch videorate starts its grid again from the new segment, up to a few pictures back.
    // What reached the encoder last is also where the next source goes on from (attachSourceNow).
    GstPad* encoderInput = gst_element_get_static_pad(branch.encQueue, "sink");
    gst_pad_add_probe(
        encoderInput, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo* info, gpointer data) {
            SourceSlot& slot = **static_cast<std::shared_ptr<SourceSlot>*>(data);
            GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
            GstClockTime pts = GST_BUFFER_PTS(buffer);
            if (!GST_CLOCK_TIME_IS_VALID(pts)) return GST_PAD_PROBE_OK;
            const GstClockTime last = slot.lastPts.load();
            if (GST_CLOCK_TIME_IS_VALID(last) && pts <= last) {
                pts = last + GST_MSECOND;
                buffer = gst_buffer_make_writable(buffer);
                GST_BUFFER_PTS(buffer) = pts;
                GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
                GST_PAD_PROBE_INFO_DATA(info) = buffer;
            }
            slot.lastPts.store(pts);
            return GST_PAD_PROBE_OK;
        },
        new std::shared_ptr<SourceSlot>(branch.slot), [](gpointer d) { delete static_cast<std::shared_ptr<SourceSlot>*>(d); });
    gst_object_unref(encoderInput);
    if (kind == MediaKind::Video) {
        {
            std::lock_guard lock(m_core->video.mutex);
            m_core->video.capsFilter = capsFilter;
            m_core->video.apply();
        }
        if (!setEncoder(branch, "VP8")) {
            m_send.erase(kind);
            return nullptr;
        }
        if (m_preview) addPreviewBranch(branch);
    }
    // A branch without a source sends black or silence, as a browser keeps a sender without a track.
    LocalSource placeholder;
    placeholder.kind = kind == MediaKind::Video ? LocalSource::Kind::Black : LocalSource::Kind::Silence;
    attachSource(branch, placeholder);
    return &branch;
}

// Puts the encoder and payloader of a video codec at the end of the branch (before it is linked).
bool GstPeer::setEncoder(SendBranch& b, const std::string& codecName)
{
    if (b.kind != MediaKind::Video || b.codec == codecName) return true;
    if (b.linked) return false;
    const VideoCodec* codec = videoCodecNamed(codecName);
    const char* encoderName = codec ? encoderFor(*codec) : nullptr;
    if (!encoderName) return false;
    GstElement* encoder = make(encoderName);
    GstElement* pay = make(codec->payloader);
    if (!encoder || !pay) {
        if (encoder) gst_object_unref(encoder);
        if (pay) gst_object_unref(pay);
        return false;
    }
    g_object_set(pay, "ssrc", newSsrc(), nullptr);
    const std::string factory = encoderName;
    if (factory == "vp8enc" || factory == "vp9enc") {
        g_object_set(encoder, "deadline", G_GINT64_CONSTANT(1), "lag-in-frames", 0, "end-usage", 1, "keyframe-max-dist", 120,
                     nullptr);
        setIf(encoder, "cpu-used", factory == "vp8enc" ? "8" : "7");
        setIf(pay, "picture-id-mode", "15-bit");
        GstPad* encSink = gst_element_get_static_pad(encoder, "sink");
        gst_pad_add_probe(
            encSink, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM,
            [](GstPad* pad, GstPadProbeInfo* info, gpointer data) {
                if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) != GST_EVENT_CAPS) return GST_PAD_PROBE_OK;
                const auto& core = static_cast<Hook<std::shared_ptr<PeerCore>>*>(data)->target;
                g_object_set(GST_PAD_PARENT(pad), "threads", core->vpxThreads.load(), nullptr);
                return GST_PAD_PROBE_REMOVE;
            },
            new Hook<std::shared_ptr<PeerCore>>{m_bridge, m_core}, [](gpointer d) { delete static_cast<Hook<std::shared_ptr<PeerCore>>*>(d); });
        gst_object_unref(encSink);
    } else if (factory == "openh264enc") {
        setIf(encoder, "gop-size", "120");
        setIf(encoder, "usage-type", "screen");
        setIf(encoder, "complexity", "low");
        setIf(encoder, "rate-control", "bitrate");
    } else if (factory == "x264enc") {
        setIf(encoder, "tune", "zerolatency");
        setIf(encoder, "speed-preset", "ultrafast");
        setIf(encoder, "key-int-max", "120");
    }
    if (codecName == "H264") {
        setIf(pay, "config-interval", "-1");
        setIf(pay, "aggregate-mode", "zero-latency");
    }
    startsWithKeyFrames(encoder, b.slot);
    answerKeyFrameRequests(pay);
    for (GstElement* old : {b.encoder, b.payloader}) {
        if (!old) continue;
        gst_element_set_state(old, GST_STATE_NULL);
        gst_bin_remove(GST_BIN(m_pipe), old);
    }
    gst_bin_add_many(GST_BIN(m_pipe), encoder, pay, nullptr);
    gst_element_link_many(b.encQueue, encoder, pay, nullptr);
    gst_element_sync_state_with_parent(encoder);
    gst_element_sync_state_with_parent(pay);
    b.encoder = encoder;
    b.payloader = pay;
    b.codec = codecName;
    VideoQuality quality;
    {
        std::lock_guard lock(m_core->video.mutex);
        quality = m_core->video.quality;
    }
    setBitrate(encoder, quality);
    return true;
}

// Links the payloader to a webrtcbin sink pad ("sink_<line>" joins the transceiver of that
// media line), gives the pad's transceiver its direction and codecs, and opens the gate.
bool GstPeer::linkSendBranch(SendBranch& b, const char* padName, int payloadType, GstCaps* codecs,
                             GstWebRTCRTPTransceiverDirection direction)
{
    if (b.linked) return true;
    g_object_set(b.payloader, "pt", payloadType, nullptr);
    GstPad* src = gst_element_get_static_pad(b.payloader, "src");
    GstPad* sink = gst_element_request_pad_simple(m_webrtc, padName);
    if (sink && codecs) {
        // webrtcbin names in the description the SSRC its codec choice carries, and keys the
        // retransmission stream to it; without one it names none for the media and a
        // retransmission stream of "0", and a browser then drops the packets it cannot route.
        guint ssrc = 0;
        g_object_get(b.payloader, "ssrc", &ssrc, nullptr);
        codecs = gst_caps_copy(codecs);
        for (guint i = 0; i < gst_caps_get_size(codecs); ++i)
            gst_structure_set(gst_caps_get_structure(codecs, i), "ssrc", G_TYPE_UINT, ssrc, nullptr);
        GstWebRTCRTPTransceiver* t = nullptr;
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(sink), "transceiver")) {
            g_object_get(sink, "transceiver", &t, nullptr);
        } else {
            // The pad's transceiver is the newest one.
            GArray* list = nullptr;
            g_signal_emit_by_name(m_webrtc, "get-transceivers", &list);
            if (list && list->len > 0) t = GST_WEBRTC_RTP_TRANSCEIVER(gst_object_ref(g_array_index(list, GstWebRTCRTPTransceiver*, list->len - 1)));
            if (list) g_array_unref(list);
        }
        if (t) {
            g_object_set(t, "direction", direction, "codec-preferences", codecs, nullptr);
            if (b.kind == MediaKind::Video) g_object_set(t, "do-nack", TRUE, nullptr);
            gst_object_unref(t);
        }
        gst_caps_unref(codecs);
    }
    const bool linked = sink && gst_pad_link(src, sink) == GST_PAD_LINK_OK;
    gst_object_unref(src);
    if (sink) gst_object_unref(sink);
    if (!linked) {
        qWarning("rtc: could not link the sending branch to webrtcbin (%s)", padName);
        return false;
    }
    b.linked = true;
    g_object_set(b.gate, "drop", FALSE, nullptr);
    if (b.kind == MediaKind::Video) {
        GstPad* encSrc = gst_element_get_static_pad(b.encoder, "src");
        gst_pad_send_event(encSrc, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
        gst_object_unref(encSrc);
    }
    return true;
}

void GstPeer::setTrackEnabled(MediaKind kind, bool enabled)
{
    m_enabled[kind] = enabled;
    if (auto it = m_send.find(kind); it != m_send.end() && it->second.valve && !m_closed)
        g_object_set(it->second.valve, "drop", enabled ? FALSE : TRUE, nullptr);
}

void GstPeer::setVideoQuality(const VideoQuality& quality)
{
    {
        std::lock_guard lock(m_core->video.mutex);
        m_core->video.quality = quality;
        m_core->video.apply();
    }
    if (auto it = m_send.find(MediaKind::Video); it != m_send.end()) setBitrate(it->second.encoder, quality);
}

}  // namespace gst

std::vector<std::string> sendableVideoCodecs()
{
    gst::ensureGst();
    std::vector<std::string> out;
    for (const auto& c : gst::videoCodecs())
        if (gst::encoderFor(c)) out.push_back(c.name);
    return out;
}

}  // namespace wdn::rtc
