// Decoded media from the other side (pictures to renderers, sound to the output) and the
// local preview.

#include "gst_pictures.h"

#include "gst_peer.h"

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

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

}  // namespace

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
            std::lock_guard lock(ctx->core->mutex);
            call = ctx->core->voiceOutput != nullptr;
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
        GstElement* sink = nullptr;
        {
            // A voice call plays through the call output, where the echo cancellers hear it.
            std::lock_guard lock(ctx->core->mutex);
            if (ctx->core->voiceOutput) {
                const auto stream = ctx->core->voiceOutput->addStream();
                if ((sink = stream.sink)) ctx->core->voiceStreams.push_back(stream.id);
            }
        }
        if (!sink) {
            chain.push_back(make("audioconvert"));
            chain.push_back(make("audioresample"));
            sink = make(ctx->core->playRemoteAudio ? "autoaudiosink" : "fakesink");
            if (sink && !ctx->core->playRemoteAudio) g_object_set(sink, "sync", FALSE, nullptr);
        }
        chain.push_back(sink);
    }
    for (auto* e : chain)
        if (!e) return;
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
    GstElement* queue = make("queue");
    GstElement* convert = make("videoconvert");
    GstElement* sink = makeImageSink();
    if (!queue || !convert || !sink) return;
    g_object_set(queue, "leaky", 2, "max-size-buffers", 2, nullptr);
    GstAppSinkCallbacks cbs{};
    cbs.new_sample = [](GstAppSink* appsink, gpointer data) {
        auto* hook = static_cast<Hook<PeerRef>*>(data);
        GstSample* sample = gst_app_sink_pull_sample(appsink);
        if (!sample) return GST_FLOW_OK;
        const auto& core = hook->target.core;
        if (!core->previewBusy.exchange(true)) {
            QImage image = imageFromSample(sample);
            hook->bridge->post([self = hook->target.peer, core, image] {
                core->previewBusy.store(false);
                if (self->m_preview && !image.isNull()) self->m_preview->present(image);
            });
        }
        gst_sample_unref(sample);
        return GST_FLOW_OK;
    };
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &cbs, new Hook<PeerRef>{m_bridge, PeerRef{this, m_core}},
                               [](gpointer d) { delete static_cast<Hook<PeerRef>*>(d); });
    gst_bin_add_many(GST_BIN(m_pipe), queue, convert, sink, nullptr);
    gst_element_link_many(queue, convert, sink, nullptr);
    gst_element_sync_state_with_parent(queue);
    gst_element_sync_state_with_parent(convert);
    gst_element_sync_state_with_parent(sink);
    GstPad* teeSrc = gst_element_request_pad_simple(b.tee, "src_%u");
    GstPad* qSink = gst_element_get_static_pad(queue, "sink");
    gst_pad_link(teeSrc, qSink);
    gst_object_unref(teeSrc);
    gst_object_unref(qSink);
}

}  // namespace wdn::rtc::gst
