// The adapter over GStreamer's webrtcbin. Every webrtcbin signal, promise and streaming
// callback runs on a GStreamer thread: it copies what it needs and posts to the Qt thread
// through a Bridge; nothing else touches the models from those threads.

// libnice pulls in gio, whose headers use names Qt defines as macros: include it first.
#include <nice/agent.h>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/video/video.h>
#include <gst/webrtc/webrtc.h>

#include "wdn/rtc/rtc.h"

#include "sdp_sections.h"

#include <QCoreApplication>
#include <QDebug>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace wdn::rtc {

std::vector<ScreenInfo> x11Screens();

namespace {

std::atomic<int> g_liveWebrtc{0};

// Above this size a block is mapped on its own and goes back to the system when freed.
constexpr int kOwnMappingBytes = 256 * 1024;

void ensureGst()
{
    static std::once_flag once;
    std::call_once(once, [] {
#ifdef __GLIBC__
        // Pictures are blocks of megabytes freed on other threads than the ones that made them.
        // glibc raises its mapping threshold to the size of the first one freed, and from then
        // on they land in the threads' heaps, which keep them from the system for good (about
        // 10 MB more after every session). A fixed threshold keeps that sliding rule off.
        mallopt(M_MMAP_THRESHOLD, kOwnMappingBytes);
#endif
        gst_init(nullptr, nullptr);
    });
}

// Hands work from GStreamer threads to the Qt thread of one peer connection. Detached when
// the peer goes away, so late callbacks post nothing.
class Bridge {
public:
    explicit Bridge(QObject* ctx) : m_ctx(ctx) {}
    void post(std::function<void()> fn)
    {
        std::lock_guard lock(m_mutex);
        if (m_ctx) QMetaObject::invokeMethod(m_ctx, std::move(fn), Qt::QueuedConnection);
    }
    void detach()
    {
        std::lock_guard lock(m_mutex);
        m_ctx = nullptr;
    }

private:
    std::mutex m_mutex;
    QObject* m_ctx;
};

// Signal user data: the bridge plus one payload, freed by GLib when the handler goes.
template <typename T>
struct Hook {
    std::shared_ptr<Bridge> bridge;
    T target;
    static void destroy(gpointer data, GClosure*) { delete static_cast<Hook*>(data); }
};

template <typename T>
gulong connectHook(gpointer instance, const char* signal, GCallback cb, std::shared_ptr<Bridge> bridge, T target)
{
    auto* hook = new Hook<T>{std::move(bridge), std::move(target)};
    return g_signal_connect_data(instance, signal, cb, hook, &Hook<T>::destroy, GConnectFlags(0));
}

GstElement* make(const char* factory)
{
    GstElement* e = gst_element_factory_make(factory, nullptr);
    if (!e) qWarning("rtc: GStreamer element %s is missing", factory);
    return e;
}

std::string sdpText(GstWebRTCSessionDescription* desc)
{
    if (!desc || !desc->sdp) return {};
    gchar* text = gst_sdp_message_as_text(desc->sdp);
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

ConnectionState fromGst(GstWebRTCPeerConnectionState s)
{
    switch (s) {
    case GST_WEBRTC_PEER_CONNECTION_STATE_NEW: return ConnectionState::New;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING: return ConnectionState::Connecting;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED: return ConnectionState::Connected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED: return ConnectionState::Disconnected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED: return ConnectionState::Failed;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED: return ConnectionState::Closed;
    }
    return ConnectionState::New;
}

// ---------------------------------------------------------------------------------------
// Data channel

class GstChannel : public DataChannel, public std::enable_shared_from_this<GstChannel> {
public:
    GstChannel(GstWebRTCDataChannel* ch, std::shared_ptr<Bridge> bridge) : m_ch(ch), m_bridge(std::move(bridge))
    {
        gchar* label = nullptr;
        g_object_get(m_ch, "label", &label, nullptr);
        m_label = label ? label : "";
        g_free(label);
    }

    // Connects the handlers; separate from the constructor because hooks hold a weak_ptr.
    void attach()
    {
        std::weak_ptr<GstChannel> self = weak_from_this();
        m_handlers.push_back(connectHook(m_ch, "on-message-string", G_CALLBACK(&GstChannel::onString), m_bridge, self));
        m_handlers.push_back(connectHook(m_ch, "on-message-data", G_CALLBACK(&GstChannel::onData), m_bridge, self));
        m_handlers.push_back(connectHook(m_ch, "on-open", G_CALLBACK(&GstChannel::onOpenCb), m_bridge, self));
        m_handlers.push_back(connectHook(m_ch, "on-close", G_CALLBACK(&GstChannel::onCloseCb), m_bridge, self));
        m_handlers.push_back(connectHook(m_ch, "on-error", G_CALLBACK(&GstChannel::onErrorCb), m_bridge, self));
        m_handlers.push_back(connectHook(m_ch, "on-buffered-amount-low", G_CALLBACK(&GstChannel::onLowCb), m_bridge, self));
    }

    ~GstChannel() override
    {
        for (gulong id : m_handlers) g_signal_handler_disconnect(m_ch, id);
        gst_object_unref(m_ch);
    }

    std::string label() const override { return m_label; }
    GstWebRTCDataChannel* handle() const { return m_ch; }

    ChannelState state() const override
    {
        GstWebRTCDataChannelState s = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
        g_object_get(m_ch, "ready-state", &s, nullptr);
        switch (s) {
        case GST_WEBRTC_DATA_CHANNEL_STATE_CONNECTING: return ChannelState::Connecting;
        case GST_WEBRTC_DATA_CHANNEL_STATE_OPEN: return ChannelState::Open;
        case GST_WEBRTC_DATA_CHANNEL_STATE_CLOSING: return ChannelState::Closing;
        default: return ChannelState::Closed;
        }
    }

    bool sendText(const std::string& text) override
    {
        if (state() != ChannelState::Open) return false;
        GError* err = nullptr;
        const bool ok = gst_webrtc_data_channel_send_string_full(m_ch, text.c_str(), &err);
        return report(ok, err);
    }

    bool sendBinary(const QByteArray& bytes) override
    {
        if (state() != ChannelState::Open) return false;
        GBytes* data = g_bytes_new(bytes.constData(), static_cast<gsize>(bytes.size()));
        GError* err = nullptr;
        const bool ok = gst_webrtc_data_channel_send_data_full(m_ch, data, &err);
        g_bytes_unref(data);
        return report(ok, err);
    }

    uint64_t bufferedAmount() const override
    {
        guint64 v = 0;
        g_object_get(m_ch, "buffered-amount", &v, nullptr);
        return v;
    }

    void setBufferedAmountLowThreshold(uint64_t bytes) override
    {
        g_object_set(m_ch, "buffered-amount-low-threshold", static_cast<guint64>(bytes), nullptr);
    }

    void close() override { gst_webrtc_data_channel_close(m_ch); }

private:
    using ChannelHook = Hook<std::weak_ptr<GstChannel>>;

    static bool report(bool ok, GError* err)
    {
        if (err) {
            qWarning("rtc: data channel send failed: %s", err->message);
            g_error_free(err);
        }
        return ok;
    }

    static void onString(GstWebRTCDataChannel*, gchar* str, gpointer data)
    {
        auto* hook = static_cast<ChannelHook*>(data);
        std::string text = str ? str : "";
        hook->bridge->post([w = hook->target, text = std::move(text)] {
            if (auto c = w.lock(); c && c->onText) c->onText(text);
        });
    }

    static void onData(GstWebRTCDataChannel*, GBytes* bytes, gpointer data)
    {
        auto* hook = static_cast<ChannelHook*>(data);
        gsize size = 0;
        const auto* p = bytes ? static_cast<const char*>(g_bytes_get_data(bytes, &size)) : nullptr;
        QByteArray copy(p, static_cast<qsizetype>(size));
        hook->bridge->post([w = hook->target, copy = std::move(copy)] {
            if (auto c = w.lock(); c && c->onBinary) c->onBinary(copy);
        });
    }

    static void onOpenCb(GstWebRTCDataChannel*, gpointer data)
    {
        auto* hook = static_cast<ChannelHook*>(data);
        hook->bridge->post([w = hook->target] {
            auto c = w.lock();
            // A channel handed over open has had its open already; a late duplicate is ignored.
            if (!c || c->m_openSeen) return;
            c->m_openSeen = true;
            if (c->onOpen) c->onOpen();
        });
    }

    static void onCloseCb(GstWebRTCDataChannel*, gpointer data)
    {
        auto* hook = static_cast<ChannelHook*>(data);
        hook->bridge->post([w = hook->target] {
            auto c = w.lock();
            if (!c || c->m_closeSeen) return;
            c->m_closeSeen = true;
            if (c->onClose) c->onClose();
        });
    }

    static void onErrorCb(GstWebRTCDataChannel*, GError* error, gpointer data)
    {
        auto* hook = static_cast<ChannelHook*>(data);
        const std::string message = error ? error->message : "unknown";
        hook->bridge->post([w = hook->target, message] {
            if (auto c = w.lock()) qWarning("rtc: data channel %s: %s", c->m_label.c_str(), message.c_str());
        });
    }

    static void onLowCb(GstWebRTCDataChannel*, gpointer data)
    {
        auto* hook = static_cast<ChannelHook*>(data);
        hook->bridge->post([w = hook->target] {
            if (auto c = w.lock(); c && c->onBufferedAmountLow) c->onBufferedAmountLow();
        });
    }

public:
    bool m_openSeen = false;

private:
    GstWebRTCDataChannel* m_ch;
    std::shared_ptr<Bridge> m_bridge;
    std::string m_label;
    std::vector<gulong> m_handlers;
    bool m_closeSeen = false;
};

// ---------------------------------------------------------------------------------------
// Work that may wait on the X server

// One thread for the process that opens, starts and stops screen captures and lists the
// monitors: a capture's own thread may hold the X server for a while, and the Qt thread must
// never wait on it.
class MediaWorker {
public:
    static MediaWorker& instance()
    {
        static MediaWorker* worker = new MediaWorker;  // lives as long as the process
        return *worker;
    }

    void post(std::function<void()> job)
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
        m_wake.notify_all();
    }

private:
    MediaWorker() { std::thread([this] { run(); }).detach(); }

    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return !m_jobs.empty(); });
            std::function<void()> job = std::move(m_jobs.front());
            m_jobs.pop_front();
            lock.unlock();
            job();
            job = nullptr;  // what the job held goes here, not under the lock
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
};

// The monitors as last listed, refreshed on the worker after every read, so a read never
// waits on the X server once a first list is known.
class ScreenList {
public:
    static constexpr int kFirstListWaitMs = 2'000;

    std::vector<ScreenInfo> get()
    {
        std::shared_ptr<std::promise<void>> first;
        std::future<void> ready;
        {
            std::lock_guard lock(m_state->mutex);
            if (!m_state->refreshing) {
                m_state->refreshing = true;
                first = std::make_shared<std::promise<void>>();
                ready = first->get_future();
                MediaWorker::instance().post([state = m_state, first] {
                    auto list = x11Screens();
                    std::lock_guard lock(state->mutex);
                    state->list = std::move(list);
                    state->known = true;
                    state->refreshing = false;
                    first->set_value();
                });
            }
            if (m_state->known) return m_state->list;
        }
        if (ready.valid()) ready.wait_for(std::chrono::milliseconds(kFirstListWaitMs));
        std::lock_guard lock(m_state->mutex);
        return m_state->list;
    }

    std::optional<ScreenInfo> find(const std::string& id)
    {
        for (const auto& s : get())
            if (s.id == id) return s;
        return std::nullopt;
    }

private:
    struct State {
        std::mutex mutex;
        std::vector<ScreenInfo> list;
        bool known = false;
        bool refreshing = false;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

ScreenList& screenList()
{
    static ScreenList list;
    return list;
}

// ---------------------------------------------------------------------------------------
// Local media

// Sets a property given as text when the element has it: encoders differ between versions.
void setIf(GstElement* e, const char* name, const char* value)
{
    if (e && g_object_class_find_property(G_OBJECT_GET_CLASS(e), name)) gst_util_set_object_arg(G_OBJECT(e), name, value);
}

// Sets an element's "caps" and lets go of the caller's reference.
void setCaps(GstElement* e, GstCaps* caps)
{
    if (e) g_object_set(e, "caps", caps, nullptr);
    gst_caps_unref(caps);
}

// Builds the element that produces raw media for a source; nullptr when the platform lacks it.
GstElement* makeSourceBin(const LocalSource& asked)
{
    // A test setting may stand in for the camera and microphone, or make one missing.
    const std::optional<LocalSource> resolved = deviceOrStandIn(asked);
    if (!resolved) return nullptr;
    const LocalSource& src = *resolved;
    GstElement* bin = gst_bin_new(nullptr);
    std::vector<GstElement*> extra;  // after the source, before the caps
    GstElement* source = nullptr;
    GstElement* caps = nullptr;
    using K = LocalSource::Kind;
    switch (src.kind) {
    case K::Screen: {
        source = make("ximagesrc");
        if (!source) break;
        g_object_set(source, "use-damage", FALSE, "show-pointer", TRUE, nullptr);
        // One monitor of the X screen: its rectangle, corners included.
        if (src.width > 0 && src.height > 0)
            g_object_set(source, "startx", guint(src.x), "starty", guint(src.y), "endx", guint(src.x + src.width - 1),
                         "endy", guint(src.y + src.height - 1), nullptr);
        caps = make("capsfilter");
        setCaps(caps, gst_caps_new_simple("video/x-raw", "framerate", GST_TYPE_FRACTION, std::max(1, src.frameRate), 1, nullptr));
        break;
    }
    case K::Camera: {
        source = make("v4l2src");
        if (!source) break;
        if (!src.device.empty()) g_object_set(source, "device", src.device.c_str(), nullptr);
        // Cameras offer their own sizes and rates: convert to the one asked for.
        extra = {make("videoconvert"), make("videoscale"), make("videorate")};
        caps = make("capsfilter");
        setCaps(caps, gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT, src.width, "height", G_TYPE_INT, src.height,
                                          "framerate", GST_TYPE_FRACTION, std::max(1, src.frameRate), 1, nullptr));
        break;
    }
    case K::TestVideo:
    case K::Black: {
        source = make("videotestsrc");
        if (!source) break;
        g_object_set(source, "is-live", TRUE, "pattern", src.kind == K::Black ? 2 : src.testPattern, nullptr);
        caps = make("capsfilter");
        setCaps(caps, gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT, src.width, "height", G_TYPE_INT, src.height,
                                          "framerate", GST_TYPE_FRACTION, std::max(1, src.frameRate), 1, nullptr));
        break;
    }
    case K::Microphone:
        // PulseAudio, or PipeWire through its PulseAudio server; the automatic choice otherwise.
        source = gst_element_factory_make("pulsesrc", nullptr);
        if (source && !src.device.empty()) g_object_set(source, "device", src.device.c_str(), nullptr);
        if (!source) source = make("autoaudiosrc");
        // One fixed format from the device: when the encoder's side renegotiates (the answer links
        // the branch), the capture must not reopen its stream, which can leave it stopped for good.
        caps = make("capsfilter");
        setCaps(caps, gst_caps_new_simple("audio/x-raw", "rate", G_TYPE_INT, 48000, "channels", G_TYPE_INT, 1, nullptr));
        break;
    case K::TestAudio:
    case K::Silence:
        source = make("audiotestsrc");
        if (!source) break;
        g_object_set(source, "is-live", TRUE, "freq", src.toneHz, "wave", src.kind == K::Silence ? 4 : 0, nullptr);
        break;
    case K::SharedVideo:
        source = make("intervideosrc");
        if (!source) break;
        g_object_set(source, "channel", src.device.c_str(), nullptr);
        // Left to itself the inter source repeats pictures at 30 a second: every connection
        // would encode the repeats.
        caps = make("capsfilter");
        setCaps(caps, gst_caps_new_simple("video/x-raw", "framerate", GST_TYPE_FRACTION, std::max(1, src.frameRate), 1, nullptr));
        break;
    case K::SharedAudio:
        source = make("interaudiosrc");
        if (source) g_object_set(source, "channel", src.device.c_str(), nullptr);
        break;
    }
    const bool extraOk = std::all_of(extra.begin(), extra.end(), [](GstElement* e) { return e != nullptr; });
    if (!source || !extraOk) {
        for (auto* e : extra)
            if (e) gst_object_unref(e);
        if (caps) gst_object_unref(caps);
        if (source) gst_object_unref(source);
        gst_object_unref(bin);
        return nullptr;
    }
    gst_bin_add(GST_BIN(bin), source);
    GstElement* last = source;
    for (auto* e : extra) {
        gst_bin_add(GST_BIN(bin), e);
        gst_element_link(last, e);
        last = e;
    }
    if (caps) {
        gst_bin_add(GST_BIN(bin), caps);
        gst_element_link(last, caps);
        last = caps;
    }
    GstPad* pad = gst_element_get_static_pad(last, "src");
    gst_element_add_pad(bin, gst_ghost_pad_new("src", pad));
    gst_object_unref(pad);
    return bin;
}

// Opens a source once on its own, to learn now whether the device is there.
bool trialOpen(const LocalSource& src)
{
    GstElement* bin = makeSourceBin(src);
    if (!bin) return false;
    const bool ok = gst_element_set_state(bin, GST_STATE_PAUSED) != GST_STATE_CHANGE_FAILURE;
    gst_element_set_state(bin, GST_STATE_NULL);
    gst_object_unref(bin);
    return ok;
}

// The image shares the sample's memory rather than copying it: a copy of each picture into a
// fresh image cost more than decoding it. The buffer goes back when the last image sharing it goes.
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

// "BGRx" in memory is Qt's RGB32 on little-endian machines.
GstElement* makeImageSink()
{
    GstElement* sink = make("appsink");
    // Not async: a sink added to a playing pipeline must not hold it until it prerolls.
    setCaps(sink, gst_caps_from_string("video/x-raw,format=BGRx"));
    g_object_set(sink, "max-buffers", 1, "drop", TRUE, "sync", FALSE, "async", FALSE, "emit-signals", FALSE, nullptr);
    return sink;
}

// A video codec the child can send: encoder and payloader names, in order of preference.
struct VideoCodec {
    const char* name;                       // encoding name as in SDP
    std::vector<const char*> encoders;      // the first one installed is used
    const char* payloader;
};

const std::vector<VideoCodec>& videoCodecs()
{
    static const std::vector<VideoCodec> codecs{
        {"VP8", {"vp8enc"}, "rtpvp8pay"},
        {"VP9", {"vp9enc"}, "rtpvp9pay"},
        {"H264", {"openh264enc", "x264enc"}, "rtph264pay"},
    };
    return codecs;
}

bool installed(const char* factory)
{
    GstElementFactory* f = gst_element_factory_find(factory);
    if (!f) return false;
    gst_object_unref(f);
    return true;
}

// The encoder this computer has for a codec; nullptr when none is installed.
const char* encoderFor(const VideoCodec& codec)
{
    if (!installed(codec.payloader)) return nullptr;
    for (const char* e : codec.encoders)
        if (installed(e)) return e;
    return nullptr;
}

const VideoCodec* videoCodecNamed(const std::string& name)
{
    for (const auto& c : videoCodecs())
        if (upper(name) == c.name) return &c;
    return nullptr;
}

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

// The offered codecs of a video section that this computer can send, in the offer's order.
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

// ---------------------------------------------------------------------------------------
// The calls' sound output: what every voice call plays is mixed here and passes the echo probe
// that the microphones' echo cancellers read, then plays on the default output. A canceller
// can only take out what it hears, so all of it goes through one probe, however many peers.
//
//   silence ───────────────────────────────┐
//   inter source ─ convert ─ resample ─────┤ audiomixer ─ caps ─ webrtcechoprobe ─ convert ─ sink
//   (one per stream of a peer connection)  ┘

class VoiceOutput {
public:
    // The process's output while anyone holds it; made on first use, gone with its last holder
    // (the output device is given back then). nullptr when the elements are missing.
    static std::shared_ptr<VoiceOutput> get()
    {
        static std::mutex mutex;
        static std::weak_ptr<VoiceOutput> current;
        std::lock_guard lock(mutex);
        if (auto out = current.lock()) return out;
        std::shared_ptr<VoiceOutput> out(new VoiceOutput);
        if (!out->m_pipe) return nullptr;
        current = out;
        return out;
    }

    ~VoiceOutput()
    {
        if (!m_pipe) return;
        gst_element_set_state(m_pipe, GST_STATE_NULL);
        gst_object_unref(m_pipe);
    }

    const std::string& probeName() const { return m_probeName; }

    // The probe serves one echo canceller at a time; a second microphone gets none.
    bool claimProbe()
    {
        std::lock_guard lock(m_mutex);
        if (m_probeClaimed) return false;
        m_probeClaimed = true;
        return true;
    }
    void releaseProbe()
    {
        std::lock_guard lock(m_mutex);
        m_probeClaimed = false;
    }

    // A new input: the inter channel an interaudiosink plays into; empty when it could not be
    // made. Any thread.
    std::string addStream()
    {
        std::lock_guard lock(m_mutex);
        const std::string channel = m_probeName + "-in" + std::to_string(++m_streams);
        GstElement* src = make("interaudiosrc");
        GstElement* convert = make("audioconvert");
        GstElement* resample = make("audioresample");
        if (!src || !convert || !resample) {
            for (auto* e : {src, convert, resample})
                if (e) gst_object_unref(e);
            return {};
        }
        g_object_set(src, "channel", channel.c_str(), nullptr);
        GstElement* bin = gst_bin_new(nullptr);
        gst_bin_add_many(GST_BIN(bin), src, convert, resample, nullptr);
        gst_element_link_many(src, convert, resample, nullptr);
        GstPad* out = gst_element_get_static_pad(resample, "src");
        gst_element_add_pad(bin, gst_ghost_pad_new("src", out));
        gst_object_unref(out);
        gst_bin_add(GST_BIN(m_pipe), bin);
        GstPad* mixerPad = gst_element_request_pad_simple(m_mixer, "sink_%u");
        GstPad* binPad = gst_element_get_static_pad(bin, "src");
        gst_pad_link(binPad, mixerPad);
        gst_object_unref(binPad);
        gst_element_sync_state_with_parent(bin);
        m_inputs[channel] = {bin, mixerPad};
        return channel;
    }

    void removeStream(const std::string& channel)
    {
        std::lock_guard lock(m_mutex);
        auto it = m_inputs.find(channel);
        if (it == m_inputs.end()) return;
        auto [bin, mixerPad] = it->second;
        m_inputs.erase(it);
        gst_element_set_state(bin, GST_STATE_NULL);
        gst_bin_remove(GST_BIN(m_pipe), bin);
        gst_element_release_request_pad(m_mixer, mixerPad);
        gst_object_unref(mixerPad);
    }

private:
    VoiceOutput()
    {
        static std::atomic<int> counter{0};
        m_probeName = "wdn-echo-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
        std::vector<GstElement*> chain{m_mixer = make("audiomixer"), make("capsfilter"),
                                       gst_element_factory_make("webrtcechoprobe", m_probeName.c_str()), make("audioconvert"),
                                       make("audioresample"), make("autoaudiosink")};
        GstElement* silence = make("audiotestsrc");
        if (!silence || std::any_of(chain.begin(), chain.end(), [](GstElement* e) { return !e; })) {
            if (!chain[2]) qWarning("rtc: webrtcechoprobe is missing (GStreamer bad plugins): calls play without echo cancellation");
            for (auto* e : chain)
                if (e) gst_object_unref(e);
            if (silence) gst_object_unref(silence);
            m_mixer = nullptr;
            return;
        }
        // The probe and the cancellers take 48 kHz 16-bit sound.
        setCaps(chain[1], gst_caps_from_string("audio/x-raw,format=S16LE,rate=48000,channels=1,layout=interleaved"));
        // Silence keeps the mixer, and so the probe, going while no stream plays.
        g_object_set(silence, "is-live", TRUE, "wave", 4, nullptr);
        m_pipe = gst_pipeline_new(nullptr);
        for (auto* e : chain) gst_bin_add(GST_BIN(m_pipe), e);
        gst_bin_add(GST_BIN(m_pipe), silence);
        for (size_t i = 0; i + 1 < chain.size(); ++i) gst_element_link(chain[i], chain[i + 1]);
        gst_element_link(silence, m_mixer);
        GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(m_pipe));
        gst_bus_set_sync_handler(
            bus,
            [](GstBus*, GstMessage* msg, gpointer) {
                if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR) {
                    GError* err = nullptr;
                    gst_message_parse_error(msg, &err, nullptr);
                    qWarning("rtc: call output: %s", err ? err->message : "?");
                    if (err) g_error_free(err);
                }
                gst_message_unref(msg);
                return GST_BUS_DROP;
            },
            nullptr, nullptr);
        gst_object_unref(bus);
        if (gst_element_set_state(m_pipe, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
            qWarning("rtc: the call output did not start");
    }

    std::mutex m_mutex;
    GstElement* m_pipe = nullptr;
    GstElement* m_mixer = nullptr;
    std::string m_probeName;
    bool m_probeClaimed = false;
    int m_streams = 0;
    std::map<std::string, std::pair<GstElement*, GstPad*>> m_inputs;  // channel: bin, mixer pad
};

// Whether a description asks for generic retransmission requests ("a=rtcp-fb:... nack", not
// "nack pli") on a format of its sections of this kind.
bool negotiatesNack(const std::string& sdp, const std::string& kind)
{
    for (const auto& section : sdpSections(sdp)) {
        if (section.kind != kind) continue;
        for (const auto& format : section.formats)
            if (std::find(format.feedback.begin(), format.feedback.end(), "nack") != format.feedback.end()) return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------
// Peer connection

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
    // A voice call's output and the inter channels of the streams it plays there (with mutex).
    std::shared_ptr<VoiceOutput> voiceOutput;
    std::vector<std::string> voiceStreams;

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
struct SourceSlot {
    std::mutex mutex;
    GstElement* bin = nullptr;  // owned by the pipeline
    LocalSource source;
    bool stopped = false;       // the peer closed: nothing attaches any more
    std::atomic<int> pendingJobs{0};
    std::atomic<uint64_t> latest{0};  // the last source asked for; older queued ones are skipped
};

// Puts a source in front of a branch's first element; the old one goes once the new one runs.
// Runs on the Qt thread or, for screens, on the worker. False keeps the old source.
bool attachSourceNow(GstElement* pipe, GstElement* head, SourceSlot& slot, const LocalSource& src,
                     const std::shared_ptr<PeerCore>& core, const std::shared_ptr<Bridge>& bridge)
{
    GstElement* old = nullptr;
    {
        std::lock_guard lock(slot.mutex);
        if (slot.stopped) return false;
        old = slot.bin;
    }
    LocalSource oldSource;
    {
        std::lock_guard lock(slot.mutex);
        oldSource = slot.source;
    }
    // A screen capture holds the X server now and then and needs Xlib's process-wide lock
    // inside that hold, which opening another display takes while it waits for the server: a
    // screen is never opened while another capture runs. It stops first, and comes back when
    // the new one fails. Other sources must open before the running one goes.
    const bool screens = src.kind == LocalSource::Kind::Screen || (old && oldSource.kind == LocalSource::Kind::Screen);
    if (old && !screens && !trialOpen(src)) return false;
    // The old source stops before it is unlinked, so it never pushes into nothing; a screen's
    // stops before the new one is even made (linking inside it already opens the display).
    auto stopOld = [&] {
        if (!old) return;
        gst_element_set_state(old, GST_STATE_NULL);
        gst_bin_remove(GST_BIN(pipe), old);
    };
    if (screens) stopOld();
    GstElement* bin = makeSourceBin(src);
    if (!bin) {
        if (screens && old) {
            {
                std::lock_guard lock(slot.mutex);
                slot.bin = nullptr;
            }
            attachSourceNow(pipe, head, slot, oldSource, core, bridge);
        }
        return false;
    }
    const bool video = src.mediaKind() == MediaKind::Video;
    if (!screens) stopOld();
    {
        std::lock_guard lock(slot.mutex);
        slot.bin = nullptr;
    }
    // Screens are started and stopped here only (by the worker): the pipeline leaves them alone.
    if (src.kind == LocalSource::Kind::Screen) gst_element_set_locked_state(bin, TRUE);
    gst_bin_add(GST_BIN(pipe), bin);
    GstPad* srcPad = gst_element_get_static_pad(bin, "src");
    GstPad* sinkPad = gst_element_get_static_pad(head, "sink");
    if (video) {
        // The scaled size follows what the source really delivers: the filter is set before
        // its caps reach it.
        auto* hook = new Hook<std::shared_ptr<PeerCore>>{bridge, core};
        gst_pad_add_probe(
            srcPad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM,
            [](GstPad*, GstPadProbeInfo* info, gpointer data) {
                GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
                if (GST_EVENT_TYPE(event) != GST_EVENT_CAPS) return GST_PAD_PROBE_OK;
                GstCaps* caps = nullptr;
                gst_event_parse_caps(event, &caps);
                int w = 0, h = 0;
                const GstStructure* s = gst_caps_get_structure(caps, 0);
                gst_structure_get_int(s, "width", &w);
                gst_structure_get_int(s, "height", &h);
                auto& c = *static_cast<Hook<std::shared_ptr<PeerCore>>*>(data)->target;
                std::lock_guard lock(c.mutex);
                if (c.nativeWidth != w || c.nativeHeight != h) {
                    c.nativeWidth = w;
                    c.nativeHeight = h;
                    c.applyVideoQuality();
                }
                return GST_PAD_PROBE_OK;
            },
            hook, [](gpointer d) { delete static_cast<Hook<std::shared_ptr<PeerCore>>*>(d); });
    }
    gst_pad_link(srcPad, sinkPad);
    gst_object_unref(srcPad);
    gst_object_unref(sinkPad);
    bool started = false;
    if (src.kind == LocalSource::Kind::Screen) {
        gst_element_set_base_time(bin, gst_element_get_base_time(pipe));
        if (GstClock* clock = gst_element_get_clock(pipe)) {
            gst_element_set_clock(bin, clock);
            gst_object_unref(clock);
        }
        started = gst_element_set_state(bin, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
    } else {
        started = gst_element_sync_state_with_parent(bin);
    }
    if (!started) {
        gst_element_set_state(bin, GST_STATE_NULL);
        gst_bin_remove(GST_BIN(pipe), bin);
        // The stopped source comes back, so the sender keeps its picture.
        if (old && screens) attachSourceNow(pipe, head, slot, oldSource, core, bridge);
        return false;
    }
    bool stoppedMeanwhile = false;
    {
        std::lock_guard lock(slot.mutex);
        stoppedMeanwhile = slot.stopped;
        if (!stoppedMeanwhile) {
            slot.bin = bin;
            slot.source = src;
        }
    }
    if (stoppedMeanwhile) {
        // The peer closed while this source started: it stops here too.
        gst_element_set_locked_state(bin, TRUE);
        gst_element_set_state(bin, GST_STATE_NULL);
        gst_bin_remove(GST_BIN(pipe), bin);
        return false;
    }
    if (video) {
        // The receiver's decoder needs a key frame to follow a new picture size at once.
        std::lock_guard lock(core->mutex);
        if (core->encoder) {
            GstPad* encSrc = gst_element_get_static_pad(core->encoder, "src");
            gst_pad_send_event(encSrc, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
            gst_object_unref(encSrc);
        }
    }
    return true;
}

class GstPeer;

// What a streaming-thread callback may use: the peer only inside work posted to the Qt thread.
struct PeerRef {
    GstPeer* peer;
    std::shared_ptr<PeerCore> core;
};

class GstPeer : public PeerConnection {
public:
    explicit GstPeer(const PeerConfig& config);
    ~GstPeer() override;

    void setRemoteDescription(SdpType type, const std::string& sdp, Done done) override;
    void createAnswer(const AnswerOptions& options, SdpDone done) override;
    void setLocalDescription(SdpType type, const std::string& sdp, Done done) override;
    void addIceCandidate(const IceCandidate& candidate) override;
    void addTransceiver(MediaKind kind, Direction direction, const std::vector<std::string>& codecs) override;
    std::shared_ptr<DataChannel> createDataChannel(const std::string& label, bool ordered) override;
    void createOffer(SdpDone done) override;
    bool setLocalSource(const LocalSource& source) override;
    void setTrackEnabled(MediaKind kind, bool enabled) override;
    void setVideoQuality(const VideoQuality& quality) override;
    void setLocalPreview(VideoRenderer* renderer) override;
    ConnectionState connectionState() const override { return m_state; }
    Json stats() override;
    std::string localDescription() const override { return m_localSdp; }
    std::string remoteDescription() const override { return m_remoteSdp; }
    void close() override;

private:
    // source | [video: convert, scale, rate, caps] valve tee gate queue encoder payloader | webrtcbin
    // The branch is built as soon as a source is chosen, so capture and encoder are running
    // when the offer comes; the gate opens once the payloader is linked to its media section.
    struct SendBranch {
        MediaKind kind = MediaKind::Video;
        GstElement* head = nullptr;       // first element after the source
        GstElement* valve = nullptr;      // mute
        GstElement* tee = nullptr;        // video: encoder and preview
        GstElement* gate = nullptr;       // closed until linked
        GstElement* encQueue = nullptr;
        GstElement* encoder = nullptr;
        GstElement* payloader = nullptr;
        std::string codec;                // "VP8", "VP9", "H264", "OPUS"
        bool linked = false;
        std::shared_ptr<SourceSlot> slot = std::make_shared<SourceSlot>();
    };

    struct PromiseCtx {
        std::shared_ptr<Bridge> bridge;
        std::function<void(GstPromise*)> onReply; // runs on the GStreamer thread
    };

    GstPromise* promise(std::function<void(GstPromise*)> onReply);
    void setDescription(const char* signal, SdpType type, const std::string& sdp, Done done);
    void requestDescription(const char* kind, SdpDone done);
    SendBranch* buildSendBranch(MediaKind kind);
    bool setEncoder(SendBranch& b, const std::string& codec);
    bool linkSendBranch(SendBranch& b, const char* padName, int payloadType, GstCaps* codecs,
                        GstWebRTCRTPTransceiverDirection direction = GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV);
    bool answerWith(MediaKind kind, int mline, const std::vector<OfferedCodec>& codecs);
    bool attachSource(SendBranch& b, const LocalSource& src);
    void addPreviewBranch(SendBranch& branch);
    void releasePipeline();
    void watchSilence();
    void limitRetransmissionRequests();
    void noteNegotiation();

    static void onIceCandidateCb(GstElement*, guint mline, gchar* candidate, gpointer data);
    static void onDataChannelCb(GstElement*, GstWebRTCDataChannel* ch, gpointer data);
    static void onStateNotify(GObject*, GParamSpec*, gpointer data);
    static void onPadAdded(GstElement*, GstPad* pad, gpointer data);
    static void onDecodedPad(GstElement*, GstPad* pad, gpointer data);
    static GstFlowReturn onRemoteSample(GstAppSink* sink, gpointer data);
    static GstBusSyncReply onBusMessage(GstBus*, GstMessage* msg, gpointer data);
    friend class GstSharedCapture;  // its pipelines' messages go the same way

    PeerConfig m_config;
    QObject m_ctx;
    std::shared_ptr<Bridge> m_bridge;
    std::shared_ptr<PeerCore> m_core = std::make_shared<PeerCore>();
    GstElement* m_pipe = nullptr;
    GstElement* m_webrtc = nullptr;
    ConnectionState m_state = ConnectionState::New;
    std::string m_localSdp, m_remoteSdp;
    std::vector<std::string> m_localMids, m_remoteMids;
    std::vector<std::shared_ptr<GstChannel>> m_channels;
    std::map<MediaKind, SendBranch> m_send;
    // The microphone runs in a pipeline of its own that the audio branch reads (see setLocalSource).
    std::unique_ptr<SharedCapture> m_microphone;
    std::map<MediaKind, bool> m_enabled;
    std::map<int, std::unique_ptr<VideoRenderer>> m_remoteVideo;
    QPointer<VideoRenderer> m_preview;
    std::vector<gulong> m_handlers;
    QTimer* m_silenceTimer = nullptr;  // a child of m_ctx
    bool m_closed = false;
};

GstPeer::GstPeer(const PeerConfig& config) : m_config(config), m_bridge(std::make_shared<Bridge>(&m_ctx))
{
    m_pipe = gst_pipeline_new(nullptr);
    m_core->pipe = m_pipe;
    m_core->playRemoteAudio = config.playRemoteAudio;
    if (config.voiceCall && config.playRemoteAudio) m_core->voiceOutput = VoiceOutput::get();
    m_webrtc = make("webrtcbin");
    if (!m_webrtc) {
        qWarning("rtc: webrtcbin is missing; install the GStreamer bad plugins and gstreamer1.0-nice");
        return;
    }
    ++g_liveWebrtc;
    g_object_weak_ref(G_OBJECT(m_webrtc), [](gpointer, GObject*) { --g_liveWebrtc; }, nullptr);
    g_object_set(m_webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
    const GstIceServers ice = toGstIceServers(config.iceServers);
    if (!ice.stunServer.empty()) g_object_set(m_webrtc, "stun-server", ice.stunServer.c_str(), nullptr);
    for (const auto& turn : ice.turnServers) {
        gboolean ok = FALSE;
        g_signal_emit_by_name(m_webrtc, "add-turn-server", turn.c_str(), &ok);
    }
    gst_bin_add(GST_BIN(m_pipe), m_webrtc);

    if (iceLoopbackOnly()) {
        // libnice skips loopback when it enumerates interfaces; with one address given it
        // gathers that one only, so nothing leaves the machine.
        GObject* ice = nullptr;
        g_object_get(m_webrtc, "ice-agent", &ice, nullptr);
        NiceAgent* agent = nullptr;
        if (ice && g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent"))
            g_object_get(ice, "agent", &agent, nullptr);
        if (agent) {
            NiceAddress addr;
            nice_address_init(&addr);
            nice_address_set_from_string(&addr, "127.0.0.1");
            nice_agent_add_local_address(agent, &addr);
            g_object_unref(agent);
        } else {
            qWarning("rtc: cannot restrict ICE to loopback: no ICE agent");
        }
        if (ice) g_object_unref(ice);
    }

    m_handlers.push_back(connectHook(m_webrtc, "on-ice-candidate", G_CALLBACK(&GstPeer::onIceCandidateCb), m_bridge, this));
    m_handlers.push_back(connectHook(m_webrtc, "on-data-channel", G_CALLBACK(&GstPeer::onDataChannelCb), m_bridge, this));
    m_handlers.push_back(connectHook(m_webrtc, "notify::connection-state", G_CALLBACK(&GstPeer::onStateNotify), m_bridge, this));
    m_handlers.push_back(connectHook(m_webrtc, "pad-added", G_CALLBACK(&GstPeer::onPadAdded), m_bridge, PeerRef{this, m_core}));
    limitRetransmissionRequests();

    // The handler keeps its own bridge: the pipeline may post after this object is gone.
    GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(m_pipe));
    gst_bus_set_sync_handler(bus, &GstPeer::onBusMessage, new std::shared_ptr<Bridge>(m_bridge),
                             [](gpointer d) { delete static_cast<std::shared_ptr<Bridge>*>(d); });
    gst_object_unref(bus);

    if (gst_element_set_state(m_pipe, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        qWarning("rtc: the peer connection pipeline did not start");
}

GstPeer::~GstPeer()
{
    m_bridge->detach();
    close();
    m_channels.clear();
}

void GstPeer::close()
{
    if (m_closed) return;
    m_closed = true;
    m_state = ConnectionState::Closed;
    // Nothing more leaves this side.
    for (auto& [kind, b] : m_send)
        if (b.valve) g_object_set(b.valve, "drop", TRUE, nullptr);
    // The other side learns of the end from its channels closing now, not from ICE timing out.
    for (auto& ch : m_channels) ch->close();
    releasePipeline();
    m_microphone.reset();
}

// Gives the pipeline back: signal handlers off, screens stopped on the worker, and once the
// channels' closing has gone out (or after a short wait), the pipeline stops and is let go.
void GstPeer::releasePipeline()
{
    if (!m_pipe) return;
    if (m_webrtc)
        for (gulong id : m_handlers) g_signal_handler_disconnect(m_webrtc, id);
    m_handlers.clear();
    for (auto& [kind, b] : m_send) {
        auto slot = b.slot;
        GstElement* screen = nullptr;
        {
            std::lock_guard lock(slot->mutex);
            slot->stopped = true;
            if (slot->bin && slot->source.kind == LocalSource::Kind::Screen) {
                screen = slot->bin;
                slot->bin = nullptr;
            }
        }
        if (!screen) continue;
        // A screen capture may be waiting on the X server: it stops on the worker.
        gst_element_set_locked_state(screen, TRUE);
        gst_object_ref(screen);
        MediaWorker::instance().post([pipe = GST_ELEMENT(gst_object_ref(m_pipe)), screen] {
            gst_element_set_state(screen, GST_STATE_NULL);
            if (GST_OBJECT_PARENT(screen) == GST_OBJECT(pipe)) gst_bin_remove(GST_BIN(pipe), screen);
            gst_object_unref(screen);
            gst_object_unref(pipe);
        });
    }

    struct Closing {
        GstElement* pipe;
        std::vector<GstWebRTCDataChannel*> channels;
        int waitedMs = 0;
    };
    auto* closing = new Closing{m_pipe, {}};
    for (auto& ch : m_channels) closing->channels.push_back(GST_WEBRTC_DATA_CHANNEL(gst_object_ref(ch->handle())));
    m_pipe = nullptr;
    m_webrtc = nullptr;
    m_send.clear();
    {
        std::lock_guard lock(m_core->mutex);
        m_core->capsFilter = nullptr;
        m_core->encoder = nullptr;
        if (m_core->voiceOutput)
            for (const auto& channel : m_core->voiceStreams) m_core->voiceOutput->removeStream(channel);
        m_core->voiceStreams.clear();
        m_core->voiceOutput.reset();
    }

    static constexpr int kStepMs = 20, kMaxWaitMs = 500;
    auto finish = [](Closing* c) {
        gst_element_set_state(c->pipe, GST_STATE_NULL);
        gst_object_unref(c->pipe);
        for (auto* ch : c->channels) gst_object_unref(ch);
        delete c;
#ifdef __GLIBC__
        // The pictures of a session are large blocks spread over its threads' heaps; without
        // this the allocator keeps them from the system after the session.
        malloc_trim(0);
#endif
    };
    auto allClosed = [](Closing* c) {
        for (auto* ch : c->channels) {
            GstWebRTCDataChannelState s = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
            g_object_get(ch, "ready-state", &s, nullptr);
            if (s != GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED) return false;
        }
        return true;
    };
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || app->thread() != QThread::currentThread() || allClosed(closing)) return finish(closing);
    auto* timer = new QTimer;
    timer->setInterval(kStepMs);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, closing, finish, allClosed] {
        closing->waitedMs += kStepMs;
        if (closing->waitedMs < kMaxWaitMs && !allClosed(closing)) return;
        timer->stop();
        timer->deleteLater();
        finish(closing);
    });
    timer->start();
}

GstBusSyncReply GstPeer::onBusMessage(GstBus*, GstMessage* msg, gpointer data)
{
    auto& bridge = *static_cast<std::shared_ptr<Bridge>*>(data);
    if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR || GST_MESSAGE_TYPE(msg) == GST_MESSAGE_WARNING) {
        GError* err = nullptr;
        gchar* debug = nullptr;
        if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR) gst_message_parse_error(msg, &err, &debug);
        else gst_message_parse_warning(msg, &err, &debug);
        const std::string text = std::string(GST_OBJECT_NAME(msg->src)) + ": " + (err ? err->message : "?");
        const bool isError = GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR;
        if (err) g_error_free(err);
        g_free(debug);
        bridge->post([text, isError] {
            if (isError) qWarning("rtc: %s", text.c_str());
            else qInfo("rtc: %s", text.c_str());
        });
    }
    // A dropped message is the handler's to free; each one holds its source element (and so
    // the pipeline) alive.
    gst_message_unref(msg);
    return GST_BUS_DROP;
}

GstPromise* GstPeer::promise(std::function<void(GstPromise*)> onReply)
{
    auto* ctx = new PromiseCtx{m_bridge, std::move(onReply)};
    return gst_promise_new_with_change_func(
        [](GstPromise* p, gpointer data) { static_cast<PromiseCtx*>(data)->onReply(p); }, ctx,
        [](gpointer data) { delete static_cast<PromiseCtx*>(data); });
}

void GstPeer::setDescription(const char* signal, SdpType type, const std::string& sdp, Done done)
{
    GstSDPMessage* msg = nullptr;
    if (!m_webrtc || m_closed || gst_sdp_message_new_from_text(sdp.c_str(), &msg) != GST_SDP_OK) {
        if (msg) gst_sdp_message_free(msg);
        QMetaObject::invokeMethod(&m_ctx, [done] { if (done) done(false, "bad description"); }, Qt::QueuedConnection);
        return;
    }
    auto* desc = gst_webrtc_session_description_new(
        type == SdpType::Offer ? GST_WEBRTC_SDP_TYPE_OFFER : GST_WEBRTC_SDP_TYPE_ANSWER, msg);
    auto bridge = m_bridge;
    GstPromise* p = promise([bridge, done](GstPromise* pr) {
        std::string error;
        if (gst_promise_wait(pr) != GST_PROMISE_RESULT_REPLIED) {
            error = "interrupted";
        } else if (const GstStructure* reply = gst_promise_get_reply(pr); reply && gst_structure_has_field(reply, "error")) {
            GError* err = nullptr;
            gst_structure_get(reply, "error", G_TYPE_ERROR, &err, nullptr);
            error = err ? err->message : "error";
            if (err) g_error_free(err);
        }
        bridge->post([done, error] { if (done) done(error.empty(), error); });
    });
    g_signal_emit_by_name(m_webrtc, signal, desc, p);
    gst_promise_unref(p);
    gst_webrtc_session_description_free(desc);
}

void GstPeer::setRemoteDescription(SdpType type, const std::string& sdp, Done done)
{
    m_remoteSdp = sdp;
    m_remoteMids = sdpMids(sdp);
    noteNegotiation();
    setDescription("set-remote-description", type, sdp, std::move(done));
}

void GstPeer::setLocalDescription(SdpType type, const std::string& sdp, Done done)
{
    // Candidates name their media line only; their mid comes from this text.
    m_localSdp = sdp;
    m_localMids = sdpMids(sdp);
    noteNegotiation();
    setDescription("set-local-description", type, sdp, std::move(done));
}

void GstPeer::createOffer(SdpDone done)
{
    if (!m_webrtc || m_closed) {
        QMetaObject::invokeMethod(&m_ctx, [done] { if (done) done(std::nullopt, "closed"); }, Qt::QueuedConnection);
        return;
    }
    requestDescription("offer", std::move(done));
}

// Asks webrtcbin for a local offer or answer; the result reaches done on the Qt thread.
void GstPeer::requestDescription(const char* kind, SdpDone done)
{
    auto bridge = m_bridge;
    const std::string field = kind;
    GstPromise* p = promise([bridge, done, field](GstPromise* pr) {
        std::string sdp, error = "no " + field;
        if (gst_promise_wait(pr) == GST_PROMISE_RESULT_REPLIED) {
            GstWebRTCSessionDescription* desc = nullptr;
            const GstStructure* reply = gst_promise_get_reply(pr);
            if (reply) gst_structure_get(reply, field.c_str(), GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &desc, nullptr);
            if (desc) {
                sdp = sdpText(desc);
                error.clear();
                gst_webrtc_session_description_free(desc);
            } else if (reply && gst_structure_has_field(reply, "error")) {
                GError* err = nullptr;
                gst_structure_get(reply, "error", G_TYPE_ERROR, &err, nullptr);
                if (err) {
                    error = err->message;
                    g_error_free(err);
                }
            }
        }
        bridge->post([done, sdp, error] { if (done) done(error.empty() ? std::optional(sdp) : std::nullopt, error); });
    });
    g_signal_emit_by_name(m_webrtc, field == "offer" ? "create-offer" : "create-answer", nullptr, p);
    gst_promise_unref(p);
}

void GstPeer::createAnswer(const AnswerOptions& options, SdpDone done)
{
    auto fail = [this, &done](std::string error) {
        QMetaObject::invokeMethod(&m_ctx, [done, error] { if (done) done(std::nullopt, error); }, Qt::QueuedConnection);
    };
    if (!m_webrtc || m_closed) return fail("closed");
    // webrtcbin answers recvonly unless a sending pad waits for the offered section: the
    // branches go to the sections of their kind, with every codec both sides have.
    const auto sections = sdpSections(m_remoteSdp);
    bool videoPlaced = false, audioPlaced = false;
    // webrtcbin answers with one codec per section: the others both sides have are added after.
    size_t videoLine = 0;
    std::vector<OfferedCodec> alsoVideo;
    std::set<guint> sending;  // media lines a branch sends on
    for (size_t i = 0; i < sections.size(); ++i) {
        const SdpSection& section = sections[i];
        // A section the parent only sends on, or has turned off, gets nothing from here.
        if (section.direction == "sendonly" || section.direction == "inactive" || section.rejected()) continue;
        if (section.kind == "video" && options.sendVideo && !videoPlaced) {
            videoPlaced = true;
            const auto codecs = sendableVideo(section);
            if (codecs.empty()) {
                std::string offered;
                for (const auto& c : section.formats) {
                    if (upper(c.name) == "RTX" || upper(c.name) == "RED" || upper(c.name) == "ULPFEC") continue;
                    offered += (offered.empty() ? "" : ", ") + c.name;
                }
                return fail("the offer has no video codec this computer can send (offered: " + offered + ")");
            }
            if (!answerWith(MediaKind::Video, static_cast<int>(i), codecs)) return fail("could not send video");
            sending.insert(static_cast<guint>(i));
            videoLine = i;
            alsoVideo.assign(codecs.begin() + 1, codecs.end());
        } else if (section.kind == "audio" && options.sendAudio && !audioPlaced) {
            audioPlaced = true;
            std::vector<OfferedCodec> opus;
            for (const auto& c : section.formats)
                if (upper(c.name) == "OPUS") opus.push_back(c);
            if (opus.empty()) qWarning("rtc: the offer has no Opus audio; answering without sending audio");
            else if (answerWith(MediaKind::Audio, static_cast<int>(i), opus)) sending.insert(static_cast<guint>(i));
        }
    }
    if (options.sendOnly) {
        // Nothing of the other side is taken: the sections sent on are answered send-only,
        // every other one inactive.
        GArray* list = nullptr;
        g_signal_emit_by_name(m_webrtc, "get-transceivers", &list);
        for (guint i = 0; list && i < list->len; ++i) {
            GstWebRTCRTPTransceiver* t = g_array_index(list, GstWebRTCRTPTransceiver*, i);
            guint mline = G_MAXUINT;
            g_object_get(t, "mlineindex", &mline, nullptr);
            g_object_set(t, "direction", sending.count(mline) ? GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY
                                                                : GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_INACTIVE, nullptr);
        }
        if (list) g_array_unref(list);
    }
    if (alsoVideo.empty()) return requestDescription("answer", std::move(done));
    requestDescription("answer", [done = std::move(done), videoLine, alsoVideo](std::optional<std::string> sdp, std::string error) {
        if (sdp) sdp = addSectionFormats(*sdp, videoLine, alsoVideo);
        if (done) done(sdp, error);
    });
}

// Links a kind's branch to the transceiver of the offer's media line, sending the first of
// the codecs and answering with all of them.
bool GstPeer::answerWith(MediaKind kind, int mline, const std::vector<OfferedCodec>& codecs)
{
    SendBranch* b = m_send.count(kind) ? &m_send[kind] : buildSendBranch(kind);
    if (!b || b->linked) return b != nullptr;
    if (kind == MediaKind::Video && !setEncoder(*b, upper(codecs.front().name))) return false;
    GstCaps* prefs = gst_caps_new_empty();
    for (const auto& c : codecs) {
        GstStructure* s = gst_structure_new("application/x-rtp", "media", G_TYPE_STRING, kind == MediaKind::Video ? "video" : "audio",
                                            "encoding-name", G_TYPE_STRING, upper(c.name).c_str(), "payload", G_TYPE_INT, c.payloadType,
                                            "clock-rate", G_TYPE_INT, c.clockRate > 0 ? c.clockRate : (kind == MediaKind::Video ? 90000 : 48000),
                                            nullptr);
        gst_caps_append_structure(prefs, s);
    }
    const std::string pad = "sink_" + std::to_string(mline);
    if (!linkSendBranch(*b, pad.c_str(), codecs.front().payloadType, prefs)) {
        gst_caps_unref(prefs);
        return false;
    }
    gst_caps_unref(prefs);
    return true;
}

void GstPeer::addIceCandidate(const IceCandidate& candidate)
{
    if (!m_webrtc || m_closed || candidate.candidate.empty()) return;
    // webrtcbin defers a candidate for an unknown line index without a word: map the mid here.
    const auto index = candidateLineIndex(candidate, m_remoteMids);
    if (!index) {
        qWarning("rtc: dropped a remote candidate of an unknown media section");
        return;
    }
    g_signal_emit_by_name(m_webrtc, "add-ice-candidate", static_cast<guint>(*index), candidate.candidate.c_str());
}

void GstPeer::addTransceiver(MediaKind kind, Direction direction, const std::vector<std::string>& codecs)
{
    if (!m_webrtc || m_closed) return;
    GstCaps* caps = gst_caps_new_empty();
    int pt = kind == MediaKind::Video ? 96 : 111;
    for (const auto& codec : codecs) {
        const std::string name = upper(codec);
        GstStructure* s = gst_structure_new("application/x-rtp", "media", G_TYPE_STRING, kind == MediaKind::Video ? "video" : "audio",
                                            "encoding-name", G_TYPE_STRING, name.c_str(), "payload", G_TYPE_INT, pt++,
                                            "clock-rate", G_TYPE_INT, kind == MediaKind::Video ? 90000 : 48000, nullptr);
        if (kind == MediaKind::Video) {
            gst_structure_set(s, "rtcp-fb-nack-pli", G_TYPE_BOOLEAN, TRUE, "rtcp-fb-ccm-fir", G_TYPE_BOOLEAN, TRUE, nullptr);
            // As browsers offer it: constrained baseline in fragments.
            if (name == "H264")
                gst_structure_set(s, "packetization-mode", G_TYPE_STRING, "1", "profile-level-id", G_TYPE_STRING, "42e01f",
                                  "level-asymmetry-allowed", G_TYPE_STRING, "1", nullptr);
        } else if (name == "OPUS") {
            gst_structure_set(s, "encoding-params", G_TYPE_STRING, "2", nullptr);
        }
        gst_caps_append_structure(caps, s);
    }
    GstWebRTCRTPTransceiverDirection dir = GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV;
    switch (direction) {
    case Direction::SendRecv: dir = GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV; break;
    case Direction::SendOnly: dir = GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY; break;
    case Direction::RecvOnly: dir = GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY; break;
    case Direction::Inactive: dir = GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_INACTIVE; break;
    }
    SendBranch* b = nullptr;
    if (direction == Direction::SendRecv || direction == Direction::SendOnly) {
        // The offerer sends with the first codec; its branch takes the transceiver's pad.
        b = m_send.count(kind) ? &m_send[kind] : buildSendBranch(kind);
        if (b && kind == MediaKind::Video && !codecs.empty()) setEncoder(*b, upper(codecs.front()));
    }
    if (!b || b->linked || !linkSendBranch(*b, "sink_%u", kind == MediaKind::Video ? 96 : 111, caps, dir)) {
        GstWebRTCRTPTransceiver* t = nullptr;
        g_signal_emit_by_name(m_webrtc, "add-transceiver", dir, caps, &t);
        if (t) {
            if (kind == MediaKind::Video) g_object_set(t, "do-nack", TRUE, nullptr);
            gst_object_unref(t);
        }
    }
    gst_caps_unref(caps);
}

std::shared_ptr<DataChannel> GstPeer::createDataChannel(const std::string& label, bool ordered)
{
    if (!m_webrtc || m_closed) return nullptr;
    GstStructure* opts = gst_structure_new("options", "ordered", G_TYPE_BOOLEAN, ordered ? TRUE : FALSE, nullptr);
    GstWebRTCDataChannel* ch = nullptr;
    g_signal_emit_by_name(m_webrtc, "create-data-channel", label.c_str(), opts, &ch);
    gst_structure_free(opts);
    if (!ch) return nullptr;
    auto channel = std::make_shared<GstChannel>(ch, m_bridge);
    channel->attach();
    m_channels.push_back(channel);
    return channel;
}

void GstPeer::onIceCandidateCb(GstElement*, guint mline, gchar* candidate, gpointer data)
{
    auto* hook = static_cast<Hook<GstPeer*>*>(data);
    std::string text = candidate ? candidate : "";
    hook->bridge->post([self = hook->target, mline, text] {
        if (text.empty() || !self->onIceCandidate) return;
        IceCandidate c;
        c.candidate = text;
        c.sdpMLineIndex = static_cast<int>(mline);
        if (mline < self->m_localMids.size() && !self->m_localMids[mline].empty()) c.sdpMid = self->m_localMids[mline];
        self->onIceCandidate(c);
    });
}

void GstPeer::onDataChannelCb(GstElement*, GstWebRTCDataChannel* ch, gpointer data)
{
    auto* hook = static_cast<Hook<GstPeer*>*>(data);
    // Hooks go on now, on this thread, so no message that follows is lost; the channel is
    // handed over already open.
    auto channel = std::make_shared<GstChannel>(GST_WEBRTC_DATA_CHANNEL(gst_object_ref(ch)), hook->bridge);
    channel->m_openSeen = true;
    channel->attach();
    hook->bridge->post([self = hook->target, channel] {
        // A channel that arrives after the close is closed at once.
        if (self->m_closed) return channel->close();
        self->m_channels.push_back(channel);
        if (self->onDataChannel) self->onDataChannel(channel);
    });
}

void GstPeer::onStateNotify(GObject* obj, GParamSpec*, gpointer data)
{
    auto* hook = static_cast<Hook<GstPeer*>*>(data);
    GstWebRTCPeerConnectionState s = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
    g_object_get(obj, "connection-state", &s, nullptr);
    const ConnectionState state = fromGst(s);
    hook->bridge->post([self = hook->target, state] {
        // A connection that went silent stays failed.
        if (self->m_closed || state == self->m_state || self->m_state == ConnectionState::Failed) return;
        self->m_state = state;
        if (state == ConnectionState::Connected) self->watchSilence();
        if (self->onConnectionState) self->onConnectionState(state);
    });
}

// A statistics structure as JSON: numbers, texts, flags and nested structures.
Json jsonFromStructure(const GstStructure* s);

gboolean addStatsField(GQuark field, const GValue* value, gpointer data)
{
    Json& o = *static_cast<Json*>(data);
    const char* name = g_quark_to_string(field);
    const GType type = G_VALUE_TYPE(value);
    if (type == GST_TYPE_STRUCTURE) o[name] = jsonFromStructure(gst_value_get_structure(value));
    else if (type == G_TYPE_STRING) o[name] = std::string(g_value_get_string(value) ? g_value_get_string(value) : "");
    else if (type == G_TYPE_BOOLEAN) o[name] = g_value_get_boolean(value) != FALSE;
    else if (type == G_TYPE_INT) o[name] = g_value_get_int(value);
    else if (type == G_TYPE_UINT) o[name] = g_value_get_uint(value);
    else if (type == G_TYPE_INT64) o[name] = static_cast<int64_t>(g_value_get_int64(value));
    else if (type == G_TYPE_UINT64) o[name] = static_cast<uint64_t>(g_value_get_uint64(value));
    else if (type == G_TYPE_DOUBLE) o[name] = g_value_get_double(value);
    else if (G_TYPE_IS_ENUM(type)) o[name] = g_value_get_enum(value);
    return TRUE;
}

Json jsonFromStructure(const GstStructure* s)
{
    Json out = Json::object();
    gst_structure_foreach(s, &addStatsField, &out);
    return out;
}

Json GstPeer::stats()
{
    if (!m_webrtc || m_closed) return Json::object();
    GstPromise* p = gst_promise_new();
    g_signal_emit_by_name(m_webrtc, "get-stats", nullptr, p);
    Json out = Json::object();
    if (gst_promise_wait(p) == GST_PROMISE_RESULT_REPLIED)
        if (const GstStructure* reply = gst_promise_get_reply(p)) out = jsonFromStructure(reply);
    gst_promise_unref(p);
    return out;
}

void GstPeer::noteNegotiation()
{
    std::map<int, bool> nack;
    for (const char* kind : {"audio", "video"}) {
        const bool both = negotiatesNack(m_localSdp, kind) && negotiatesNack(m_remoteSdp, kind);
        for (const std::string* sdp : {&m_localSdp, &m_remoteSdp})
            for (const auto& section : sdpSections(*sdp))
                if (section.kind == kind)
                    for (const auto& format : section.formats) nack[format.payloadType] = both;
    }
    std::lock_guard lock(m_core->mutex);
    m_core->nackByPayload = std::move(nack);
}

// webrtcbin turns retransmission requests on or off per receiving jitter buffer by the
// transceiver of the RTP session's number, and with every section bundled into session 0 that
// is the first section's for every stream: audio, which never negotiates "nack", got the
// video's requests. Each jitter buffer gets the choice of its own stream's section once its
// first packet tells the payload type. Needless requests also made the session's report round
// walk its table of sources with its lock let go while it asked for them, so a newly heard
// source could change the table under the walk (a GLib critical, and the rest of that round's
// reports not sent).
void GstPeer::limitRetransmissionRequests()
{
    GstElement* rtpbin = nullptr;
    GstIterator* it = gst_bin_iterate_all_by_element_factory_name(GST_BIN(m_webrtc), "rtpbin");
    GValue item = G_VALUE_INIT;
    if (gst_iterator_next(it, &item) == GST_ITERATOR_OK) rtpbin = GST_ELEMENT(g_value_dup_object(&item));
    g_value_unset(&item);
    gst_iterator_free(it);
    if (!rtpbin) {
        qWarning("rtc: no RTP bin inside webrtcbin: retransmission requests stay as webrtcbin sets them");
        return;
    }
    using CoreHook = std::shared_ptr<PeerCore>;
    g_signal_connect_data(
        rtpbin, "new-jitterbuffer",
        G_CALLBACK(+[](GstElement*, GstElement* jitterbuffer, guint, guint, gpointer data) {
            GstPad* sink = gst_element_get_static_pad(jitterbuffer, "sink");
            if (!sink) return;
            gst_pad_add_probe(
                sink, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                [](GstPad* pad, GstPadProbeInfo* info, gpointer data) {
                    GstBuffer* first = (info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST)
                                           ? gst_buffer_list_get(GST_PAD_PROBE_INFO_BUFFER_LIST(info), 0)
                                           : GST_PAD_PROBE_INFO_BUFFER(info);
                    guint8 header[2] = {0, 0};
                    if (!first || gst_buffer_extract(first, 0, header, 2) < 2) return GST_PAD_PROBE_OK;
                    const int payloadType = header[1] & 0x7f;
                    const auto& core = *static_cast<CoreHook*>(data);
                    bool nack = false;
                    {
                        std::lock_guard lock(core->mutex);
                        const auto found = core->nackByPayload.find(payloadType);
                        nack = found != core->nackByPayload.end() && found->second;
                    }
                    if (GstObject* jb = gst_pad_get_parent(pad)) {
                        g_object_set(jb, "do-retransmission", nack ? TRUE : FALSE, nullptr);
                        gst_object_unref(jb);
                    }
                    return GST_PAD_PROBE_REMOVE;
                },
                new CoreHook(*static_cast<CoreHook*>(data)), [](gpointer d) { delete static_cast<CoreHook*>(d); });
            gst_object_unref(sink);
        }),
        new CoreHook(m_core), [](gpointer d, GClosure*) { delete static_cast<CoreHook*>(d); }, GConnectFlags(0));
    gst_object_unref(rtpbin);
}

// Everything from the other side (RTP, RTCP, DTLS, SCTP) comes in through the ICE sources:
// their pads tell when the other side was last heard. ICE's own checks and keepalives stay
// inside libnice and do not count, so a vanished program is noticed even though the
// connection's state says "connected".
void GstPeer::watchSilence()
{
    if (m_config.silenceFailMs <= 0 || m_silenceTimer || m_closed || !m_webrtc) return;
    int sources = 0;
    GstIterator* it = gst_bin_iterate_all_by_element_factory_name(GST_BIN(m_webrtc), "nicesrc");
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        GstPad* pad = gst_element_get_static_pad(GST_ELEMENT(g_value_get_object(&item)), "src");
        if (pad) {
            gst_pad_add_probe(
                pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                [](GstPad*, GstPadProbeInfo*, gpointer data) {
                    (*static_cast<std::shared_ptr<PeerCore>*>(data))->lastHeardUs.store(g_get_monotonic_time());
                    return GST_PAD_PROBE_OK;
                },
                new std::shared_ptr<PeerCore>(m_core), [](gpointer d) { delete static_cast<std::shared_ptr<PeerCore>*>(d); });
            gst_object_unref(pad);
            ++sources;
        }
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    if (!sources) {
        qWarning("rtc: no ICE source to watch; a silent other side goes unnoticed");
        return;
    }
    m_core->lastHeardUs.store(g_get_monotonic_time());
    m_silenceTimer = new QTimer(&m_ctx);
    m_silenceTimer->setInterval(static_cast<int>(std::clamp<int64_t>(m_config.silenceFailMs / 4, 50, 1'000)));
    QObject::connect(m_silenceTimer, &QTimer::timeout, &m_ctx, [this] {
        if (m_closed) return m_silenceTimer->stop();
        if (m_state != ConnectionState::Connected && m_state != ConnectionState::Disconnected) return;
        const int64_t silentMs = (g_get_monotonic_time() - m_core->lastHeardUs.load()) / 1000;
        if (silentMs < m_config.silenceFailMs) return;
        m_silenceTimer->stop();
        qInfo("rtc: nothing heard from the other side for %lld ms: the connection failed", static_cast<long long>(silentMs));
        m_state = ConnectionState::Failed;
        if (onConnectionState) onConnectionState(m_state);
    });
    m_silenceTimer->start();
}

struct DecodeCtx {
    std::shared_ptr<Bridge> bridge;
    GstPeer* peer;  // used on the Qt thread only, through the bridge
    std::shared_ptr<PeerCore> core;
    int streamId;
    std::shared_ptr<std::atomic<bool>> busy = std::make_shared<std::atomic<bool>>(false);
};

void GstPeer::onPadAdded(GstElement*, GstPad* pad, gpointer data)
{
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
    auto* hook = static_cast<Hook<PeerRef>*>(data);
    const auto& core = hook->target.core;
    GstElement* decode = make("decodebin");
    if (!decode) return;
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
        g_object_set(queue, "leaky", 2, "max-size-buffers", 3, "max-size-bytes", 0, "max-size-time", G_GUINT64_CONSTANT(0), nullptr);
        GstElement* sink = makeImageSink();
        chain.push_back(make("videoconvert"));
        chain.push_back(sink);
        GstAppSinkCallbacks cbs{};
        cbs.new_sample = &GstPeer::onRemoteSample;
        gst_app_sink_set_callbacks(GST_APP_SINK(sink), &cbs, new DecodeCtx(*ctx), [](gpointer d) { delete static_cast<DecodeCtx*>(d); });
    } else {
        chain.push_back(make("audioconvert"));
        chain.push_back(make("audioresample"));
        GstElement* sink = nullptr;
        {
            // A voice call plays through the call output, where the echo cancellers hear it.
            std::lock_guard lock(ctx->core->mutex);
            if (ctx->core->voiceOutput) {
                const std::string channel = ctx->core->voiceOutput->addStream();
                if (!channel.empty() && (sink = make("interaudiosink"))) {
                    g_object_set(sink, "channel", channel.c_str(), nullptr);
                    ctx->core->voiceStreams.push_back(channel);
                } else if (!channel.empty()) {
                    ctx->core->voiceOutput->removeStream(channel);
                }
            }
        }
        if (!sink) {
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
    if (kind == MediaKind::Video) {
        {
            std::lock_guard lock(m_core->mutex);
            m_core->capsFilter = capsFilter;
            m_core->applyVideoQuality();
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
    std::lock_guard lock(m_core->mutex);
    m_core->encoder = encoder;
    m_core->encoderFactory = factory;
    m_core->applyVideoQuality();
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

bool GstPeer::attachSource(SendBranch& b, const LocalSource& src)
{
    auto slot = b.slot;
    bool oldIsScreen = false;
    {
        std::lock_guard lock(slot->mutex);
        oldIsScreen = slot->bin && slot->source.kind == LocalSource::Kind::Screen;
    }
    const bool viaWorker = src.kind == LocalSource::Kind::Screen || oldIsScreen || slot->pendingJobs.load() > 0;
    if (!viaWorker) return attachSourceNow(m_pipe, b.head, *slot, src, m_core, m_bridge);
    // Opening, starting and stopping a screen capture talks to the X server: the worker does it,
    // and a failure there keeps the running source.
    ++slot->pendingJobs;
    const uint64_t sequence = ++slot->latest;
    MediaWorker::instance().post([pipe = GST_ELEMENT(gst_object_ref(m_pipe)), head = GST_ELEMENT(gst_object_ref(b.head)), slot, src,
                                  core = m_core, bridge = m_bridge, sequence] {
        // Switches asked for in a quick row: only the last one is worth opening.
        if (sequence != slot->latest.load()) {
            --slot->pendingJobs;
            gst_object_unref(head);
            gst_object_unref(pipe);
            return;
        }
        if (!attachSourceNow(pipe, head, *slot, src, core, bridge))
            bridge->post([id = src.device] { qWarning("rtc: the screen %s did not start; the previous picture stays", id.c_str()); });
        --slot->pendingJobs;
        gst_object_unref(head);
        gst_object_unref(pipe);
    });
    return true;
}

bool GstPeer::setLocalSource(const LocalSource& source)
{
    if (m_closed || !m_pipe) return false;
    LocalSource src = source;
    if (src.kind == LocalSource::Kind::Screen) {
        // A screen is a monitor: its rectangle comes from the last listing, without asking X now.
        const auto screen = screenList().find(src.device);
        if (!screen) return false;
        src.x = screen->x;
        src.y = screen->y;
        src.width = screen->width;
        src.height = screen->height;
    }
    // A live sound capture added to a running pipeline can miss its first negotiation and stay
    // silent for good; started from scratch in a pipeline of its own it always negotiates. The
    // audio branch reads it through an inter source, and it stops when another source replaces it.
    std::unique_ptr<SharedCapture> microphone;
    if (src.kind == LocalSource::Kind::Microphone) {
        const auto resolved = deviceOrStandIn(src);
        if (!resolved) return false;
        if (resolved->kind == LocalSource::Kind::Microphone) {
            microphone = gstRtcFactory().createSharedCapture(*resolved);
            if (!microphone) return false;
            src = microphone->source();
        }
    }
    const MediaKind kind = src.mediaKind();
    if (kind == MediaKind::Video) m_core->vpxThreads = src.width * src.height > 640 * 480 ? 2 : 1;
    auto it = m_send.find(kind);
    SendBranch* b = it != m_send.end() ? &it->second : buildSendBranch(kind);
    if (!b) return false;
    if (!attachSource(*b, src)) return false;
    if (kind == MediaKind::Audio) m_microphone = std::move(microphone);  // the one it replaced stops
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
    std::lock_guard lock(m_core->mutex);
    m_core->quality = quality;
    m_core->applyVideoQuality();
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

// ---------------------------------------------------------------------------------------
// Shared capture: source | convert | tee | inter sink ("channel" = the feed's name), read by
// the inter sources of every peer connection that sends it.

class GstSharedCapture : public SharedCapture {
public:
    static std::unique_ptr<GstSharedCapture> start(const LocalSource& src)
    {
        static std::atomic<int> counter{0};
        std::unique_ptr<GstSharedCapture> c(new GstSharedCapture);
        const bool video = src.mediaKind() == MediaKind::Video;
        c->m_source.kind = video ? LocalSource::Kind::SharedVideo : LocalSource::Kind::SharedAudio;
        c->m_source.device = "wdn-feed-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
        c->m_source.width = src.width;
        c->m_source.height = src.height;
        c->m_source.frameRate = src.frameRate;
        c->m_pipe = gst_pipeline_new(nullptr);
        GstElement* bin = makeSourceBin(src);
        GstElement* sink = make(video ? "intervideosink" : "interaudiosink");
        std::vector<GstElement*> chain{bin};
        if (video) chain.insert(chain.end(), {make("videoconvert"), c->m_tee = make("tee"), make("queue")});
        else chain.insert(chain.end(), {make("audioconvert"), make("audioresample")});
        if (!video && src.kind == LocalSource::Kind::Microphone && src.voiceProcessing) c->addVoiceProcessing(chain);
        chain.push_back(sink);
        for (auto* e : chain)
            if (!e) {
                for (auto* x : chain)
                    if (x) gst_object_unref(x);
                c->m_tee = nullptr;
                return nullptr;
            }
        g_object_set(sink, "channel", c->m_source.device.c_str(), nullptr);
        // Messages are read (errors logged) and freed as they come, not kept on the bus for as
        // long as the capture runs.
        GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(c->m_pipe));
        gst_bus_set_sync_handler(bus, &GstPeer::onBusMessage, new std::shared_ptr<Bridge>(c->m_bridge),
                                 [](gpointer d) { delete static_cast<std::shared_ptr<Bridge>*>(d); });
        gst_object_unref(bus);
        for (auto* e : chain) gst_bin_add(GST_BIN(c->m_pipe), e);
        for (size_t i = 0; i + 1 < chain.size(); ++i) gst_element_link(chain[i], chain[i + 1]);
        if (gst_element_set_state(c->m_pipe, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) return nullptr;
        return c;
    }

    ~GstSharedCapture() override
    {
        m_bridge->detach();
        if (m_pipe) {
            gst_element_set_state(m_pipe, GST_STATE_NULL);
            gst_object_unref(m_pipe);
        }
        // The canceller let go of the probe when its pipeline stopped.
        if (m_output && m_probeClaimed) m_output->releaseProbe();
    }

    // Echo cancellation against the calls' output and noise suppression, after the
    // microphone's conversion: the canceller takes 48 kHz 16-bit sound.
    void addVoiceProcessing(std::vector<GstElement*>& chain)
    {
        m_output = VoiceOutput::get();
        if (!m_output || !installed("webrtcdsp")) {
            qWarning("rtc: webrtcdsp is missing (GStreamer bad plugins): the microphone goes without echo cancellation");
            m_output.reset();
            return;
        }
        GstElement* caps = make("capsfilter");
        GstElement* dsp = make("webrtcdsp");
        setCaps(caps, gst_caps_from_string("audio/x-raw,format=S16LE,rate=48000,channels=1,layout=interleaved"));
        m_probeClaimed = m_output->claimProbe();
        if (!m_probeClaimed) qWarning("rtc: another microphone has the echo canceller: this one has noise suppression only");
        // The probe sits in another pipeline, so the delay is found from the sound itself. No
        // gain control: the microphone's level stays the user's.
        g_object_set(dsp, "probe", m_output->probeName().c_str(), "echo-cancel", m_probeClaimed ? TRUE : FALSE,
                     "delay-agnostic", TRUE, "extended-filter", TRUE, "noise-suppression", TRUE, "gain-control", FALSE,
                     nullptr);
        gst_util_set_object_arg(G_OBJECT(dsp), "noise-suppression-level", "very-high");
        chain.insert(chain.end(), {caps, dsp, make("audioconvert"), make("audioresample")});
    }

    LocalSource source() const override { return m_source; }

    void setPreview(VideoRenderer* renderer) override
    {
        const bool had = m_preview;
        m_preview = renderer;
        if (had || !renderer || !m_tee) return;
        GstElement* queue = make("queue");
        GstElement* convert = make("videoconvert");
        GstElement* sink = makeImageSink();
        if (!queue || !convert || !sink) return;
        g_object_set(queue, "leaky", 2, "max-size-buffers", 2, nullptr);
        GstAppSinkCallbacks cbs{};
        cbs.new_sample = [](GstAppSink* appsink, gpointer data) {
            auto* self = static_cast<GstSharedCapture*>(data);
            GstSample* sample = gst_app_sink_pull_sample(appsink);
            if (!sample) return GST_FLOW_OK;
            if (!self->m_busy->exchange(true)) {
                QImage image = imageFromSample(sample);
                self->m_bridge->post([self, image] {
                    self->m_busy->store(false);
                    if (self->m_preview && !image.isNull()) self->m_preview->present(image);
                });
            }
            gst_sample_unref(sample);
            return GST_FLOW_OK;
        };
        gst_app_sink_set_callbacks(GST_APP_SINK(sink), &cbs, this, nullptr);
        gst_bin_add_many(GST_BIN(m_pipe), queue, convert, sink, nullptr);
        gst_element_link_many(queue, convert, sink, nullptr);
        for (auto* e : {queue, convert, sink}) gst_element_sync_state_with_parent(e);
        GstPad* teeSrc = gst_element_request_pad_simple(m_tee, "src_%u");
        GstPad* qSink = gst_element_get_static_pad(queue, "sink");
        gst_pad_link(teeSrc, qSink);
        gst_object_unref(teeSrc);
        gst_object_unref(qSink);
    }

private:
    GstSharedCapture() = default;
    QObject m_ctx;
    std::shared_ptr<Bridge> m_bridge = std::make_shared<Bridge>(&m_ctx);
    GstElement* m_pipe = nullptr;
    GstElement* m_tee = nullptr;
    LocalSource m_source;
    QPointer<VideoRenderer> m_preview;
    std::shared_ptr<std::atomic<bool>> m_busy = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<VoiceOutput> m_output;  // held while the canceller may read its probe
    bool m_probeClaimed = false;
};

// The DTLS certificate is made once per process, on first use, in 0.1 to 0.3 s: inside the
// first session's remote description unless it is ready. The first peer connection has it made
// on a thread of its own while the session waits for the other side's offer.
void prepareDtlsCertificate()
{
    static std::once_flag once;
    std::call_once(once, [] {
        std::thread([] {
            if (GstElement* dtls = gst_element_factory_make("dtlsdec", nullptr)) gst_object_unref(dtls);
        }).detach();
    });
}

class GstFactory : public RtcFactory {
public:
    std::unique_ptr<PeerConnection> createPeerConnection(const PeerConfig& config) override
    {
        ensureGst();
        prepareDtlsCertificate();
        return std::make_unique<GstPeer>(config);
    }
    std::unique_ptr<SharedCapture> createSharedCapture(const LocalSource& source) override
    {
        ensureGst();
        return GstSharedCapture::start(source);
    }
    std::vector<ScreenInfo> screens() override { return screenList().get(); }
    std::vector<CameraInfo> cameras() override { return systemCameras(); }
};

}  // namespace

RtcFactory& gstRtcFactory()
{
    static GstFactory factory;
    return factory;
}

std::vector<std::string> sendableVideoCodecs()
{
    ensureGst();
    std::vector<std::string> out;
    for (const auto& c : videoCodecs())
        if (encoderFor(c)) out.push_back(c.name);
    return out;
}

int liveWebrtcElements()
{
    return g_liveWebrtc.load();
}

}  // namespace wdn::rtc
