// The adapter over GStreamer's webrtcbin. Every webrtcbin signal, promise and streaming
// callback runs on a GStreamer thread: it copies what it needs and posts to the Qt thread
// through a Bridge; nothing else touches the models from those threads.
//
// This file: the peer connection's pipeline from start to release, and the factory. The rest of
// the adapter is split by concern (gst_peer.h lists where).

// libnice pulls in gio, whose headers use names Qt defines as macros: include it first.
#include <nice/agent.h>

#include "gst_encoders.h"
#include "gst_peer.h"
#include "gst_pictures.h"
#include "gst_sources.h"

#include <QCoreApplication>
#include <QDebug>
#include <QThread>
#include <QTimer>

#include <openssl/crypto.h>

#include <cstdlib>
#include <thread>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace wdn::rtc {

namespace gst {

namespace {

std::atomic<int> g_liveWebrtc{0};

}  // namespace

GstPeer::GstPeer(const PeerConfig& config) : m_config(config), m_bridge(std::make_shared<Bridge>(&m_ctx))
{
    m_pipe = gst_pipeline_new(nullptr);
    m_core->pipe = m_pipe;
    m_core->playRemoteAudio = config.playRemoteAudio;
    if (config.voiceCall && config.playRemoteAudio) m_core->voice.output = VoiceOutput::get();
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
    askForKeyFramesAfterOutages(m_webrtc);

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
        std::lock_guard lock(m_core->video.mutex);
        m_core->video.capsFilter = nullptr;
    }
    // The streams leave the output outside the lock: that stops their sources there.
    std::shared_ptr<VoiceOutput> output;
    std::vector<int> streams;
    {
        std::lock_guard lock(m_core->voice.mutex);
        output = std::move(m_core->voice.output);
        streams.swap(m_core->voice.streams);
    }
    if (output)
        for (const int id : streams) output->removeStream(id);
    output.reset();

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

namespace {

// The DTLS certificate is made once per process, on first use, in 0.1 to 0.3 s: inside the
// first session's remote description unless it is ready. The first peer connection has it made
// on a thread of its own while the session waits for the other side's offer.
//
// OpenSSL frees its locks in an exit handler; a certificate still being made then crashes the
// exiting process. OpenSSL is started here first, so its handler is registered before ours and
// ours, which waits for the certificate, runs before it.
void prepareDtlsCertificate()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // No options would return at once; the strings are what any SSL use loads anyway.
        OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
        static std::thread* maker = new std::thread([] {  // never destroyed: joined at exit
            if (GstElement* dtls = gst_element_factory_make("dtlsdec", nullptr)) gst_object_unref(dtls);
        });
        std::atexit([] { maker->join(); });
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
        return startSharedCapture(source);
    }
    std::vector<ScreenInfo> screens() override { return screenList().get(); }
    std::vector<CameraInfo> cameras() override { return systemCameras(); }
};

}  // namespace

}  // namespace gst

RtcFactory& gstRtcFactory()
{
    static gst::GstFactory factory;
    return factory;
}

int liveWebrtcElements()
{
    return gst::g_liveWebrtc.load();
}

}  // namespace wdn::rtc
