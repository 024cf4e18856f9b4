// Decoded media from the other side (pictures to renderers, sound to the output) and the
// local preview.

#include "gst_pictures.h"

#include "gst_peer.h"

#include <gst/app/gstappsink.h>
#include <gst/rtp/gstrtpbuffer.h>
#include <gst/video/video.h>

#include <QDebug>

#include <algorithm>
#include <atomic>
#include <memory>

namespace wdn::rtc::gst {

QImage imageFromSample(GstSample* sample)
{
    GstVideoInfo info;
    if (!gst_video_info_from_caps(&info, gst_sample_get_caps(sample))) return {};
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (!buffer) return {};
    struct Held {
        GstBuffer* buffer;
        GstMapInfo map;
    };
    auto* held = new Held{gst_buffer_ref(buffer), {}};
    auto release = [](void* data) {
        auto* h = static_cast<Held*>(data);
        gst_buffer_unmap(h->buffer, &h->map);
        gst_buffer_unref(h->buffer);
        delete h;
    };
    if (!gst_buffer_map(held->buffer, &held->map, GST_MAP_READ)) {
        gst_buffer_unref(held->buffer);
        delete held;
        return {};
    }
    const int w = GST_VIDEO_INFO_WIDTH(&info);
    const int h = GST_VIDEO_INFO_HEIGHT(&info);
    const int stride = GST_VIDEO_INFO_PLANE_STRIDE(&info, 0);
    if (w <= 0 || h <= 0 || stride < w * 4 || held->map.size < static_cast<size_t>(stride) * (h - 1) + static_cast<size_t>(w) * 4) {
        release(held);
        return {};
    }
    // Read-only: a writer gets a copy of its own, the buffer may be shared with other branches.
    return QImage(static_cast<const uchar*>(held->map.data), w, h, stride, QImage::Format_RGB32, release, held);
}

GstElement* makeImageSink()
{
    GstElement* sink = make("appsink");
    if (!sink) return nullptr;
    // Not async: a sink added to a playing pipeline must not hold it until it prerolls.
    setCaps(sink, gst_caps_from_string("video/x-raw,format=BGRx"));
    g_object_set(sink, "max-buffers", 1, "drop", TRUE, "sync", FALSE, "async", FALSE, "emit-signals", FALSE, nullptr);
    return sink;
}

namespace {

// What a call's received pictures queue at most while they wait for their time to be shown.
constexpr guint64 kPictureQueueTime = GST_SECOND;

struct DecodeCtx {
    std::shared_ptr<Bridge> bridge;
    GstPeer* peer;  // used on the Qt thread only, through the bridge
    std::shared_ptr<PeerCore> core;
    int streamId;
    std::shared_ptr<std::atomic<bool>> busy = std::make_shared<std::atomic<bool>>(false);
};

// A picture the decoder cannot trust stays broken until the next key frame, which can be
// seconds away: after a packet that never came (retransmission given up), the depayloader asks
// for a key frame and drops what follows until it comes. The request goes upstream through the
// RTP bin, which adds the stream and payload type on the way, and leaves as a picture loss
// indication (or a full intra request) where one was agreed. The decoders' own automatic
// requests are left off: with them, a receiving RTP session's report walk met a changed stream
// table now and then (a GLib critical in one of six three-member meshes).
void askForKeyFramesOnLoss(GstBin*, GstBin*, GstElement* element, gpointer)
{
    GObjectClass* klass = G_OBJECT_GET_CLASS(element);
    if (g_object_class_find_property(klass, "request-keyframe") && g_object_class_find_property(klass, "wait-for-keyframe"))
        g_object_set(element, "request-keyframe", TRUE, "wait-for-keyframe", TRUE, nullptr);
}

// Adds a stream to the voice call's output, if the peer has one: its sink goes to `sink`. The
// stream is added outside the lock (that starts its source on the output); false when the peer
// closed meanwhile (the stream is gone again).
bool playOnVoiceOutput(PeerCore& core, GstElement*& sink)
{
    std::shared_ptr<VoiceOutput> output;
    {
        std::lock_guard lock(core.voice.mutex);
        output = core.voice.output;
    }
    if (!output) return true;
    const auto stream = output->addStream();
    if (!stream.sink) return true;
    {
        std::lock_guard lock(core.voice.mutex);
        if (core.voice.output == output) {
            core.voice.streams.push_back(stream.id);
            sink = stream.sink;
            return true;
        }
    }
    output->removeStream(stream.id);
    dropAll({stream.sink});
    return false;
}

// One received stream's key-frame requests: its last packet (streaming thread only) and when
// it last asked (any thread).
struct KeyFrameAsking {
    int64_t outageUs;  // without a packet, with packets missing: an outage rather than loss
    int64_t retryUs;   // before asking again
    int64_t lastUs = 0;
    int lastSeq = -1;
    std::atomic<int64_t> askedUs{0};
};
using Asking = std::shared_ptr<KeyFrameAsking>;

constexpr int64_t kMinOutageUs = 500'000;
// Consecutive packets that let a jitter buffer start at once instead of after its latency.
constexpr guint kFastStartPackets = 3;
// A request is answered, at best, a round trip later and behind the jitter buffer's wait for
// what it still hopes to get.
constexpr int64_t kAnswerRoundTripUs = 300'000;

void noteArrival(GstPad* pad, GstBuffer* buffer, KeyFrameAsking& a)
{
    // Packets sent again fill old holes: they neither end an outage nor move the sequence on.
    if (!buffer || GST_BUFFER_FLAG_IS_SET(buffer, GST_RTP_BUFFER_FLAG_RETRANSMISSION)) return;
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    if (!gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp)) return;
    const int seq = gst_rtp_buffer_get_seq(&rtp);
    const guint ssrc = gst_rtp_buffer_get_ssrc(&rtp);
    const guint payload = gst_rtp_buffer_get_payload_type(&rtp);
    gst_rtp_buffer_unmap(&rtp);
    const int64_t nowUs = g_get_monotonic_time();
    const bool missing = a.lastSeq >= 0 && static_cast<uint16_t>(seq - a.lastSeq) > 1;
    if (missing && nowUs - a.lastUs >= a.outageUs) {
        GstEvent* ask = gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, FALSE, 0);
        gst_structure_set(gst_event_writable_structure(ask), "ssrc", G_TYPE_UINT, ssrc, "payload", G_TYPE_UINT, payload, nullptr);
        qInfo("rtc: stream %08x back after %lld ms with %d packets missing: asking for a key frame (if it is video)", ssrc,
              static_cast<long long>((nowUs - a.lastUs) / 1000), static_cast<uint16_t>(seq - a.lastSeq) - 1);
        gst_pad_push_event(pad, ask);
    }
    a.lastUs = nowUs;
    a.lastSeq = seq;
}

// The depayloader asks again for every packet it hears lost and every picture it drops until the
// key frame comes, and each request it makes is a new one for the sender: after a cut the members
// sent 9-17 key frames each within seconds. One request per stream goes up per answer's time.
GstPadProbeReturn limitKeyFrameRequests(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (!event || !gst_video_event_is_force_key_unit(event)) return GST_PAD_PROBE_OK;
    KeyFrameAsking& a = **static_cast<Asking*>(data);
    const int64_t nowUs = g_get_monotonic_time();
    if (nowUs - a.askedUs.load() < a.retryUs) return GST_PAD_PROBE_DROP;
    a.askedUs.store(nowUs);
    return GST_PAD_PROBE_OK;
}

}  // namespace

// After an outage (every packet lost for a while: a network cut, a stalled route), nothing sent
// during it can be repaired: the sender keeps little history, and what comes too late for the
// jitter buffer is dropped anyway. Left as it was, the jitter buffer asked for every missing
// packet again and held what came until it gave up on them; the depayloader's key-frame request
// then waited for the RTP session's next turn for early feedback, which those retransmission
// requests had just taken: the picture came back 0.7-4.7 s after a 5 s cut. Now the first packet
// after an outage with packets missing asks for a key frame at once (a picture loss indication;
// the RTP bin sends it only where one was agreed, so never for sound), and a jitter buffer that
// misses more than an outage's worth of packets starts again from what comes, at once when a few
// arrive in a row, instead of waiting out its latency.
void askForKeyFramesAfterOutages(GstElement* webrtc)
{
    GstElement* rtpbin = rtpBinOf(webrtc);
    if (!rtpbin) {
        qWarning("rtc: no RTP bin inside webrtcbin: key frames after an outage wait for the depayloaders");
        return;
    }
    g_signal_connect(rtpbin, "new-jitterbuffer", G_CALLBACK(+[](GstElement*, GstElement* jitterbuffer, guint, guint, gpointer) {
                         guint latencyMs = 0;
                         g_object_get(jitterbuffer, "latency", &latencyMs, nullptr);
                         const int64_t latencyUs = int64_t{latencyMs} * 1000;
                         auto asking = std::make_shared<KeyFrameAsking>();
                         asking->outageUs = std::max(kMinOutageUs, latencyUs);
                         asking->retryUs = latencyUs + kAnswerRoundTripUs;
                         g_object_set(jitterbuffer, "max-dropout-time", static_cast<guint>(asking->outageUs / 1000), "faststart-min-packets",
                                      kFastStartPackets, nullptr);
                         GstPad* sink = gst_element_get_static_pad(jitterbuffer, "sink");
                         if (!sink) return;
                         auto drop = [](gpointer d) { delete static_cast<Asking*>(d); };
                         gst_pad_add_probe(
                             sink, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                             [](GstPad* pad, GstPadProbeInfo* info, gpointer data) {
                                 KeyFrameAsking& a = **static_cast<Asking*>(data);
                                 forEachBuffer(info, [pad, &a](GstBuffer* b) { noteArrival(pad, b, a); });
                                 return GST_PAD_PROBE_OK;
                             },
                             new Asking(asking), drop);
                         gst_pad_add_probe(sink, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, &limitKeyFrameRequests, new Asking(asking), drop);
                         gst_object_unref(sink);
                     }),
                     nullptr);
    gst_object_unref(rtpbin);
}

void GstPeer::onPadAdded(GstElement*, GstPad* pad, gpointer data)
{
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
    auto* hook = static_cast<Hook<PeerRef>*>(data);
    const auto& core = hook->target.core;
    GstElement* decode = make("decodebin");
    if (!decode) return;
    g_signal_connect(decode, "deep-element-added", G_CALLBACK(&askForKeyFramesOnLoss), nullptr);
    auto* ctx = new DecodeCtx{hook->bridge, hook->target.peer, core, core->nextStream++};
    g_signal_connect_data(decode, "pad-added", G_CALLBACK(&GstPeer::onDecodedPad), ctx,
                          [](gpointer d, GClosure*) { delete static_cast<DecodeCtx*>(d); }, GConnectFlags(0));
    gst_bin_add(GST_BIN(core->pipe), decode);
    gst_element_sync_state_with_parent(decode);
    GstPad* sink = gst_element_get_static_pad(decode, "sink");
    gst_pad_link(pad, sink);
    gst_object_unref(sink);
}

void GstPeer::onDecodedPad(GstElement*, GstPad* pad, gpointer data)
{
    auto* ctx = static_cast<DecodeCtx*>(data);
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (!caps) caps = gst_pad_query_caps(pad, nullptr);
    const char* name = gst_structure_get_name(gst_caps_get_structure(caps, 0));
    const bool video = g_str_has_prefix(name, "video/");
    const bool audio = g_str_has_prefix(name, "audio/");
    gst_caps_unref(caps);
    if (!video && !audio) return;

    GstElement* queue = make("queue");
    std::vector<GstElement*> chain{queue};
    if (video) {
        bool call = false;
        {
            std::lock_guard lock(ctx->core->voice.mutex);
            call = ctx->core->voice.output != nullptr;
        }
        GstElement* sink = makeImageSink();
        if (call) {
            // A call's pictures are shown in step with its sound, at their own times: a picture
            // held back for a retransmitted packet and the ones queued behind it would otherwise
            // come out in a burst, and the hand-over to the Qt thread (one picture in flight)
            // keeps one of them.
            g_object_set(queue, "leaky", 2, "max-size-buffers", 0, "max-size-bytes", 0, "max-size-time", kPictureQueueTime, nullptr);
            g_object_set(sink, "sync", TRUE, nullptr);
        } else {
            g_object_set(queue, "leaky", 2, "max-size-buffers", 3, "max-size-bytes", 0, "max-size-time", G_GUINT64_CONSTANT(0), nullptr);
        }
        chain.push_back(make("videoconvert"));
        chain.push_back(sink);
        GstAppSinkCallbacks cbs{};
        cbs.new_sample = &GstPeer::onRemoteSample;
        gst_app_sink_set_callbacks(GST_APP_SINK(sink), &cbs, new DecodeCtx(*ctx), [](gpointer d) { delete static_cast<DecodeCtx*>(d); });
    } else {
        // A voice call plays through the call output, where the echo cancellers hear it.
        GstElement* sink = nullptr;
        if (!playOnVoiceOutput(*ctx->core, sink)) {
            dropAll({queue});
            return;  // the peer closed
        }
        if (!sink) {
            chain.push_back(make("audioconvert"));
            chain.push_back(make("audioresample"));
            sink = make(ctx->core->playRemoteAudio ? "autoaudiosink" : "fakesink");
            if (sink && !ctx->core->playRemoteAudio) g_object_set(sink, "sync", FALSE, nullptr);
        }
        chain.push_back(sink);
    }
    if (std::find(chain.begin(), chain.end(), nullptr) != chain.end()) {
        dropAll(chain);
        return;  // what is missing was named as it was made
    }
    for (auto* e : chain) gst_bin_add(GST_BIN(ctx->core->pipe), e);
    for (size_t i = 0; i + 1 < chain.size(); ++i) gst_element_link(chain[i], chain[i + 1]);
    for (auto* e : chain) gst_element_sync_state_with_parent(e);
    GstPad* sinkPad = gst_element_get_static_pad(queue, "sink");
    gst_pad_link(pad, sinkPad);
    gst_object_unref(sinkPad);

    const MediaKind kind = video ? MediaKind::Video : MediaKind::Audio;
    const int id = ctx->streamId;
    ctx->bridge->post([self = ctx->peer, kind, id] {
        VideoRenderer* renderer = nullptr;
        if (kind == MediaKind::Video) {
            auto& slot = self->m_remoteVideo[id];
            if (!slot) slot = std::make_unique<VideoRenderer>();
            renderer = slot.get();
        }
        if (self->onRemoteTrack) self->onRemoteTrack(kind, renderer);
    });
}

GstFlowReturn GstPeer::onRemoteSample(GstAppSink* sink, gpointer data)
{
    auto* ctx = static_cast<DecodeCtx*>(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample) return GST_FLOW_OK;
    // One picture in flight: when the Qt thread lags, newer pictures replace older ones.
    if (!ctx->busy->exchange(true)) {
        QImage image = imageFromSample(sample);
        ctx->bridge->post([self = ctx->peer, id = ctx->streamId, image, busy = ctx->busy] {
            busy->store(false);
            auto& slot = self->m_remoteVideo[id];
            if (!slot) slot = std::make_unique<VideoRenderer>();
            if (!image.isNull()) slot->present(image);
        });
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

void GstPeer::setLocalPreview(VideoRenderer* renderer)
{
    const bool had = m_preview;
    m_preview = renderer;
    if (!had && renderer)
        if (auto it = m_send.find(MediaKind::Video); it != m_send.end()) addPreviewBranch(it->second);
}

void GstPeer::addPreviewBranch(SendBranch& b)
{
    if (!b.tee) return;
    addPreview(m_pipe, b.tee, m_bridge, [self = this](const QImage& image) {
        if (self->m_preview) self->m_preview->present(image);
    });
}

bool addPreview(GstElement* pipe, GstElement* tee, std::shared_ptr<Bridge> bridge, std::function<void(const QImage&)> show)
{
    GstElement* queue = make("queue");
    GstElement* convert = make("videoconvert");
    GstElement* sink = makeImageSink();
    if (!queue || !convert || !sink) {
        dropAll({queue, convert, sink});
        return false;
    }
    g_object_set(queue, "leaky", 2, "max-size-buffers", 2, nullptr);
    struct Preview {
        std::shared_ptr<Bridge> bridge;
        std::function<void(const QImage&)> show;
        std::shared_ptr<std::atomic<bool>> busy = std::make_shared<std::atomic<bool>>(false);
    };
    GstAppSinkCallbacks cbs{};
    cbs.new_sample = [](GstAppSink* appsink, gpointer data) {
        const auto& preview = *static_cast<Preview*>(data);
        GstSample* sample = gst_app_sink_pull_sample(appsink);
        if (!sample) return GST_FLOW_OK;
        if (!preview.busy->exchange(true)) {
            QImage image = imageFromSample(sample);
            preview.bridge->post([show = preview.show, busy = preview.busy, image] {
                busy->store(false);
                if (!image.isNull()) show(image);
            });
        }
        gst_sample_unref(sample);
        return GST_FLOW_OK;
    };
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &cbs, new Preview{std::move(bridge), std::move(show)},
                               [](gpointer d) { delete static_cast<Preview*>(d); });
    gst_bin_add_many(GST_BIN(pipe), queue, convert, sink, nullptr);
    gst_element_link_many(queue, convert, sink, nullptr);
    for (auto* e : {queue, convert, sink}) gst_element_sync_state_with_parent(e);
    GstPad* teeSrc = gst_element_request_pad_simple(tee, "src_%u");
    GstPad* qSink = gst_element_get_static_pad(queue, "sink");
    gst_pad_link(teeSrc, qSink);
    gst_object_unref(teeSrc);
    gst_object_unref(qSink);
    return true;
}

}  // namespace wdn::rtc::gst
