// What the peer connection watches on its transport: statistics, retransmission requests and
// the other side's silence.

#include "gst_peer.h"

#include "sdp_sections.h"

#include <QDebug>

#include <algorithm>

namespace wdn::rtc::gst {

namespace {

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

}  // namespace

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

}  // namespace wdn::rtc::gst
