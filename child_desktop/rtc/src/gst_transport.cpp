// What the peer connection watches on its transport: statistics, retransmission requests and
// the other side's silence.

#include "gst_peer.h"

#include "sdp_sections.h"

#include <gst/rtp/gstrtcpbuffer.h>
#include <gst/rtp/gstrtpbuffer.h>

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

using CoreHook = std::shared_ptr<PeerCore>;

void dropCoreHook(gpointer data)
{
    delete static_cast<CoreHook*>(data);
}

// A received stream's packets and highest sequence number, extended over wraps (RFC 3550).
void noteHeard(PeerCore& core, GstBuffer* buffer)
{
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    if (!buffer || !gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp)) return;
    const uint32_t ssrc = gst_rtp_buffer_get_ssrc(&rtp);
    const uint16_t seq = gst_rtp_buffer_get_seq(&rtp);
    gst_rtp_buffer_unmap(&rtp);
    std::lock_guard lock(core.reports.mutex);
    auto [it, fresh] = core.reports.heard.try_emplace(ssrc);
    PeerCore::HeardStream& s = it->second;
    if (fresh) s.baseSeq = s.maxSeq = seq;
    else if (const auto ahead = static_cast<int16_t>(static_cast<uint16_t>(seq - (s.maxSeq & 0xffff))); ahead > 0)
        s.maxSeq += static_cast<uint32_t>(ahead);
    ++s.received;
}

// The other side's sender reports: when each arrived, for the round trip its sender measures.
void noteSenderReports(PeerCore& core, GstBuffer* buffer)
{
    if (!buffer || !gst_rtcp_buffer_validate_reduced(buffer)) return;
    GstRTCPBuffer rtcp = GST_RTCP_BUFFER_INIT;
    if (!gst_rtcp_buffer_map(buffer, GST_MAP_READ, &rtcp)) return;
    GstRTCPPacket packet;
    for (gboolean more = gst_rtcp_buffer_get_first_packet(&rtcp, &packet); more; more = gst_rtcp_packet_move_to_next(&packet)) {
        if (gst_rtcp_packet_get_type(&packet) != GST_RTCP_TYPE_SR) continue;
        guint32 ssrc = 0, rtpTime = 0, packets = 0, octets = 0;
        guint64 ntp = 0;
        gst_rtcp_packet_sr_get_sender_info(&packet, &ssrc, &ntp, &rtpTime, &packets, &octets);
        std::lock_guard lock(core.reports.mutex);
        core.reports.senderReports[ssrc] = {static_cast<uint32_t>(ntp >> 16), g_get_monotonic_time()};
    }
    gst_rtcp_buffer_unmap(&rtcp);
}

// Appends generic NACKs (RFC 4585) of the requests still useful; whether any went in.
bool addNacks(PeerCore& core, GstRTCPBuffer& rtcp, guint32 own)
{
    const int64_t nowUs = g_get_monotonic_time();
    bool added = false;
    std::lock_guard lock(core.nacks.mutex);
    for (auto& [ssrc, requests] : core.nacks.pending) {
        std::erase_if(requests, [nowUs](const auto& r) { return r.second < nowUs; });
        if (requests.empty()) continue;
        const uint16_t base = requests.front().first;
        std::sort(requests.begin(), requests.end(), [base](const auto& a, const auto& b) {
            return static_cast<int16_t>(a.first - base) < static_cast<int16_t>(b.first - base);
        });
        GstRTCPPacket packet;
        if (!gst_rtcp_buffer_add_packet(&rtcp, GST_RTCP_TYPE_RTPFB, &packet)) break;
        gst_rtcp_packet_fb_set_type(&packet, GST_RTCP_RTPFB_TYPE_NACK);
        gst_rtcp_packet_fb_set_sender_ssrc(&packet, own);
        gst_rtcp_packet_fb_set_media_ssrc(&packet, ssrc);
        size_t i = 0;
        guint16 entries = 0;
        while (i < requests.size() && gst_rtcp_packet_fb_set_fci_length(&packet, static_cast<guint16>(entries + 1))) {
            const uint16_t pid = requests[i].first;
            uint16_t blp = 0;
            for (++i; i < requests.size(); ++i) {
                const int diff = static_cast<uint16_t>(requests[i].first - pid);
                if (diff > 16) break;
                if (diff > 0) blp = static_cast<uint16_t>(blp | (1u << (diff - 1)));
            }
            GST_WRITE_UINT32_BE(gst_rtcp_packet_fb_get_fci(&packet) + 4 * entries, static_cast<guint32>(pid) << 16 | blp);
            ++entries;
        }
        if (!entries) {
            gst_rtcp_packet_remove(&packet);
            break;
        }
        requests.erase(requests.begin(), requests.begin() + static_cast<std::ptrdiff_t>(i));
        added = true;
    }
    std::erase_if(core.nacks.pending, [](const auto& entry) { return entry.second.empty(); });
    return added;
}

// The RTP session's own retransmission requests open a race in 1.22: the last walk of each
// report round lets go of the session's lock for every stream with requests still pending, and
// a stream heard or sent meanwhile (a member's retransmission stream, a new camera, our own new
// sender) changes the table under the walk (a GLib critical, the rest of the walk skipped). So
// the session never holds one: the requests are taken before it sees them and go out here,
// in the reports it sends (early ones asked for with "send-rtcp").
#if GST_CHECK_VERSION(1, 23, 0)
#pragma message("rtc: retransmission requests are kept from the RTP session for a race of GStreamer 1.22: check whether this version still has it")
#endif

// Hands every buffer passing the pad, single or in a list, to a note taker of the peer.
template <void (*note)(PeerCore&, GstBuffer*)>
void watchBuffers(GstPad* pad, const CoreHook& core)
{
    gst_pad_add_probe(
        pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
        [](GstPad*, GstPadProbeInfo* info, gpointer data) {
            PeerCore& c = **static_cast<CoreHook*>(data);
            forEachBuffer(info, [&c](GstBuffer* b) { note(c, b); });
            return GST_PAD_PROBE_OK;
        },
        new CoreHook(core), &dropCoreHook);
}

// RTP sessions in 1.22 also leave the report blocks out of early feedback packets (retransmission and
// picture-loss requests), and each early packet moves the next regular report on by a whole
// interval: while a member's stream keeps asking for retransmissions, that member hears no
// receiver reports at all and its sender can measure neither loss nor round trip. So an early
// packet that carries no report blocks gets a receiver report of every stream heard appended.
#if GST_CHECK_VERSION(1, 23, 0)
#pragma message("rtc: early feedback gets report blocks for a fault of GStreamer 1.22's RTP session: check whether this version still has it")
#endif
gboolean completeOutgoingReports(GObject* session, GstBuffer* buffer, gboolean early, gpointer data)
{
    PeerCore& core = **static_cast<CoreHook*>(data);
    bool nacksDue = false;
    {
        std::lock_guard lock(core.nacks.mutex);
        nacksDue = !core.nacks.pending.empty();
    }
    if (!early && !nacksDue) return FALSE;
    std::vector<uint32_t> ssrcs;
    if (early) {
        std::lock_guard lock(core.reports.mutex);
        for (const auto& [ssrc, stream] : core.reports.heard) ssrcs.push_back(ssrc);
    }
    if (ssrcs.empty() && !nacksDue) return FALSE;
    // Interarrival jitter as the session computes it (its lock is free while packets go out).
    std::map<uint32_t, guint> jitter;
    for (uint32_t ssrc : ssrcs) {
        GObject* source = nullptr;
        g_signal_emit_by_name(session, "get-source-by-ssrc", ssrc, &source);
        if (!source) continue;
        GstStructure* stats = nullptr;
        g_object_get(source, "stats", &stats, nullptr);
        guint value = 0;
        if (stats && gst_structure_get_uint(stats, "jitter", &value)) jitter[ssrc] = value;
        if (stats) gst_structure_free(stats);
        g_object_unref(source);
    }
    GstRTCPBuffer rtcp = GST_RTCP_BUFFER_INIT;
    if (!gst_rtcp_buffer_map(buffer, GST_MAP_READWRITE, &rtcp)) return FALSE;
    GstRTCPPacket packet;
    guint32 own = 0;
    bool blocks = false;
    for (gboolean more = gst_rtcp_buffer_get_first_packet(&rtcp, &packet); more; more = gst_rtcp_packet_move_to_next(&packet)) {
        const GstRTCPType type = gst_rtcp_packet_get_type(&packet);
        // Reduced-size feedback (what webrtcbin sends early) names its sender in the request.
        if (type == GST_RTCP_TYPE_RTPFB || type == GST_RTCP_TYPE_PSFB) {
            if (!own) own = gst_rtcp_packet_fb_get_sender_ssrc(&packet);
            continue;
        }
        if (type != GST_RTCP_TYPE_SR && type != GST_RTCP_TYPE_RR) continue;
        if (!own) {
            if (type == GST_RTCP_TYPE_SR) {
                guint32 rtpTime = 0, packets = 0, octets = 0;
                guint64 ntp = 0;
                gst_rtcp_packet_sr_get_sender_info(&packet, &own, &ntp, &rtpTime, &packets, &octets);
            } else {
                own = gst_rtcp_packet_rr_get_ssrc(&packet);
            }
        }
        blocks = blocks || gst_rtcp_packet_get_rb_count(&packet) > 0;
    }
    // A reduced-size early packet may be empty so far: any of our streams may ask.
    if (!own && nacksDue) g_object_get(session, "internal-ssrc", &own, nullptr);
    const bool nacked = nacksDue && own && addNacks(core, rtcp, own);
    if (early && !ssrcs.empty() && own && !blocks && gst_rtcp_buffer_add_packet(&rtcp, GST_RTCP_TYPE_RR, &packet)) {
        gst_rtcp_packet_rr_set_ssrc(&packet, own);
        const int64_t nowUs = g_get_monotonic_time();
        std::lock_guard lock(core.reports.mutex);
        for (auto& [ssrc, s] : core.reports.heard) {
            const uint64_t expected = s.maxSeq - s.baseSeq + 1ull;
            const int64_t lost = std::clamp<int64_t>(static_cast<int64_t>(expected) - static_cast<int64_t>(s.received), -0x800000, 0x7fffff);
            const int64_t expectedNow = static_cast<int64_t>(expected - s.expectedPrior);
            const int64_t lostNow = expectedNow - static_cast<int64_t>(s.received - s.receivedPrior);
            const guint8 fraction = expectedNow > 0 && lostNow > 0 ? static_cast<guint8>(std::min<int64_t>(255, (lostNow << 8) / expectedNow)) : 0;
            guint32 lsr = 0, dlsr = 0;
            if (const auto sr = core.reports.senderReports.find(ssrc); sr != core.reports.senderReports.end()) {
                lsr = sr->second.ntpMiddle;
                dlsr = static_cast<guint32>((nowUs - sr->second.arrivedUs) * 65536 / 1'000'000);
            }
            if (!gst_rtcp_packet_add_rb(&packet, ssrc, fraction, static_cast<gint32>(lost), s.maxSeq, jitter[ssrc], lsr, dlsr)) break;
            s.expectedPrior = expected;
            s.receivedPrior = s.received;
        }
        if (gst_rtcp_packet_get_rb_count(&packet) == 0) gst_rtcp_packet_remove(&packet);
    }
    gst_rtcp_buffer_unmap(&rtcp);
    return nacked ? TRUE : FALSE;  // an early packet carrying only requests is not left out
}

// A jitter buffer's retransmission request on its way to the RTP session, taken here (a report
// asked for within the remaining time less the round trip, as the session would).
struct NackHook {
    CoreHook core;
    GObject* session;  // the internal RTP session, referenced
};

GstPadProbeReturn takeRetransmissionRequest(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    const GstStructure* s = event ? gst_event_get_structure(event) : nullptr;
    if (!s || GST_EVENT_TYPE(event) != GST_EVENT_CUSTOM_UPSTREAM || !gst_structure_has_name(s, "GstRTPRetransmissionRequest"))
        return GST_PAD_PROBE_OK;
    const NackHook& hook = *static_cast<NackHook*>(data);
    guint ssrc = 0, seqnum = 0, delay = 0, deadline = 100, rtt = 40;
    if (!gst_structure_get_uint(s, "ssrc", &ssrc) || !gst_structure_get_uint(s, "seqnum", &seqnum)) return GST_PAD_PROBE_DROP;
    gst_structure_get_uint(s, "delay", &delay);
    gst_structure_get_uint(s, "deadline", &deadline);
    gst_structure_get_uint(s, "avg-rtt", &rtt);
    // A request is worth sending while the jitter buffer still waits for the packet. Its round
    // trip estimate only says how soon the report should go: a request dropped because the
    // estimate left it no time never brings a retransmission that could lower the estimate, and
    // one long round trip (a busy moment, a few seconds without a path) turned a stream's
    // requests off for good.
    guint maxDelayMs = deadline > delay ? deadline - delay : deadline;
    const guint reportWithinMs = maxDelayMs > rtt ? maxDelayMs - rtt : 0;
    {
        std::lock_guard lock(hook.core->nacks.mutex);
        auto& requests = hook.core->nacks.pending[ssrc];
        const int64_t until = g_get_monotonic_time() + static_cast<int64_t>(maxDelayMs) * 1000;
        const auto same = std::find_if(requests.begin(), requests.end(), [seqnum](const auto& r) { return r.first == seqnum; });
        if (same != requests.end()) same->second = until;
        else requests.emplace_back(static_cast<uint16_t>(seqnum), until);
    }
    g_signal_emit_by_name(hook.session, "send-rtcp", static_cast<guint64>(reportWithinMs) * GST_MSECOND);
    return GST_PAD_PROBE_DROP;
}

// The RTP bin's sending input carries no stream's clock rate (with everything bundled, what goes
// in is a funnel's plain "application/x-rtp"), so the RTP session asks for it while making its
// first sender report of each stream: in 1.22 from inside its walk of the stream table, letting
// go of its lock, and a stream heard meanwhile (a member's camera, a retransmission stream)
// changes the table under the walk (a GLib critical, the rest of the walk skipped). So before a
// stream's first packet goes in, the session is told its SSRC, payload type and clock rate, as a
// payloader's own caps would; the funnel's caps follow again for what comes after the session.
// Told at the session's own input: at the RTP bin's, the retransmission sender in between adds
// its stream to such caps, and the session then held back receiver reports for whole intervals.
#if GST_CHECK_VERSION(1, 23, 0)
#pragma message("rtc: the RTP session is told the clock rates for a race of GStreamer 1.22: check whether this version still has it")
#endif
void tellSenderClockRate(PeerCore& core, GstPad* pad, GstBuffer* buffer)
{
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    if (!buffer || !gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp)) return;
    const guint32 ssrc = gst_rtp_buffer_get_ssrc(&rtp);
    const int payloadType = gst_rtp_buffer_get_payload_type(&rtp);
    gst_rtp_buffer_unmap(&rtp);
    {
        std::lock_guard lock(core.senders.mutex);
        if (core.senders.told.count(ssrc)) return;
    }
    int clockRate = 0;
    {
        std::lock_guard lock(core.negotiated.mutex);
        const auto found = core.negotiated.clockByPayload.find(payloadType);
        if (found == core.negotiated.clockByPayload.end()) return;
        clockRate = found->second;
    }
    {
        std::lock_guard lock(core.senders.mutex);
        if (!core.senders.told.insert(ssrc).second) return;
    }
    GstCaps* plain = gst_pad_get_current_caps(pad);
    gst_pad_send_event(pad, gst_event_new_caps(gst_caps_new_simple("application/x-rtp", "ssrc", G_TYPE_UINT, ssrc, "payload", G_TYPE_INT,
                                                                   payloadType, "clock-rate", G_TYPE_INT, clockRate, nullptr)));
    if (plain) gst_pad_send_event(pad, gst_event_new_caps(plain));
}

// Once per RTP session: sender reports watched and early feedback given its report blocks.
// Runs on the media worker: asking the RTP bin for its session from its own streaming thread
// could wait on the bin's lock.
void reportOnEarlyFeedback(GstElement* rtpbin, guint sessionId, const CoreHook& core)
{
    {
        std::lock_guard lock(core->sessions.mutex);
        if (!core->sessions.reporting.insert(sessionId).second) return;
    }
    gst_object_ref(rtpbin);
    MediaWorker::instance().post([rtpbin, sessionId, core] {
        GstElement* session = nullptr;
        g_signal_emit_by_name(rtpbin, "get-session", sessionId, &session);
        gst_object_unref(rtpbin);
        if (!session) return;
        if (GstPad* pad = gst_element_get_static_pad(session, "recv_rtcp_sink")) {
            watchBuffers<noteSenderReports>(pad, core);
            gst_object_unref(pad);
        }
        GObject* internal = nullptr;
        g_object_get(session, "internal-session", &internal, nullptr);
        if (internal) {
            g_signal_connect_data(internal, "on-sending-rtcp", G_CALLBACK(&completeOutgoingReports), new CoreHook(core),
                                  [](gpointer d, GClosure*) { dropCoreHook(d); }, GConnectFlags(0));
            if (GstPad* pad = gst_element_get_static_pad(session, "recv_rtp_src")) {
                gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, &takeRetransmissionRequest, new NackHook{core, internal},
                                  [](gpointer d) {
                                      auto* hook = static_cast<NackHook*>(d);
                                      g_object_unref(hook->session);
                                      delete hook;
                                  });
                gst_object_unref(pad);
                std::lock_guard lock(core->sessions.mutex);
                core->sessions.takingRequests.insert(sessionId);
            } else {
                g_object_unref(internal);
            }
        }
        gst_object_unref(session);
    });
}
}  // namespace

void tellClockRates(GstPad* sendRtpSink, const std::shared_ptr<PeerCore>& core)
{
    gst_pad_add_probe(
        sendRtpSink, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
        [](GstPad* pad, GstPadProbeInfo* info, gpointer data) {
            PeerCore& core = **static_cast<CoreHook*>(data);
            // A list may carry the first packets of several streams.
            forEachBuffer(info, [&core, pad](GstBuffer* b) { tellSenderClockRate(core, pad, b); });
            return GST_PAD_PROBE_OK;
        },
        new CoreHook(core), &dropCoreHook);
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
    std::map<int, int> clock;
    for (const std::string* sdp : {&m_localSdp, &m_remoteSdp})
        for (const auto& section : sdpSections(*sdp))
            for (const auto& format : section.formats)
                if (format.clockRate > 0) clock.emplace(format.payloadType, format.clockRate);
    for (const char* kind : {"audio", "video"}) {
        const bool both = negotiatesNack(m_localSdp, kind) && negotiatesNack(m_remoteSdp, kind);
        for (const std::string* sdp : {&m_localSdp, &m_remoteSdp})
            for (const auto& section : sdpSections(*sdp))
                if (section.kind == kind)
                    for (const auto& format : section.formats) nack[format.payloadType] = both;
    }
    std::lock_guard lock(m_core->negotiated.mutex);
    m_core->negotiated.nackByPayload = std::move(nack);
    m_core->negotiated.clockByPayload = std::move(clock);
}

// webrtcbin turns retransmission requests on or off per receiving jitter buffer by the
// transceiver of the RTP session's number, and with every section bundled into session 0 that
// is the first section's for every stream: audio, which never negotiates "nack", got the
// video's requests. Each jitter buffer gets the choice of its own stream's section once its
// first packet tells the payload type. The requests themselves never reach the session (see
// completeOutgoingReports).
void GstPeer::limitRetransmissionRequests()
{
    GstElement* rtpbin = rtpBinOf(m_webrtc);
    if (!rtpbin) {
        qWarning("rtc: no RTP bin inside webrtcbin: retransmission requests stay as webrtcbin sets them");
        return;
    }
    // Clock rates are told from the session's first sent packet on, whether or not anything was
    // heard yet: a sender's first report may come before the other side's first packet (or the
    // other side may send nothing), and its stream then arrives during the report's walk.
    g_signal_connect_data(
        rtpbin, "element-added",
        G_CALLBACK(+[](GstBin*, GstElement* element, gpointer data) {
            GstElementFactory* factory = gst_element_get_factory(element);
            if (!factory || g_strcmp0(GST_OBJECT_NAME(factory), "rtpsession") != 0) return;
            g_signal_connect_data(
                element, "pad-added",
                G_CALLBACK(+[](GstElement*, GstPad* pad, gpointer data) {
                    if (g_strcmp0(GST_PAD_NAME(pad), "send_rtp_sink") == 0) tellClockRates(pad, *static_cast<CoreHook*>(data));
                }),
                new CoreHook(*static_cast<CoreHook*>(data)), [](gpointer d, GClosure*) { dropCoreHook(d); }, GConnectFlags(0));
        }),
        new CoreHook(m_core), [](gpointer d, GClosure*) { dropCoreHook(d); }, GConnectFlags(0));
    g_signal_connect_data(
        rtpbin, "new-jitterbuffer",
        G_CALLBACK(+[](GstElement* bin, GstElement* jitterbuffer, guint session, guint, gpointer data) {
            reportOnEarlyFeedback(bin, session, *static_cast<CoreHook*>(data));
            GstPad* sink = gst_element_get_static_pad(jitterbuffer, "sink");
            if (!sink) return;
            // Until the session's requests are taken on the media worker, none may reach the session.
            struct EarlyRequests {
                CoreHook core;
                guint session;
            };
            gst_pad_add_probe(
                sink, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM,
                [](GstPad*, GstPadProbeInfo* info, gpointer data) {
                    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
                    if (!event || GST_EVENT_TYPE(event) != GST_EVENT_CUSTOM_UPSTREAM ||
                        !gst_event_has_name(event, "GstRTPRetransmissionRequest"))
                        return GST_PAD_PROBE_OK;
                    const auto& early = *static_cast<EarlyRequests*>(data);
                    std::lock_guard lock(early.core->sessions.mutex);
                    return early.core->sessions.takingRequests.count(early.session) ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
                },
                new EarlyRequests{*static_cast<CoreHook*>(data), session}, [](gpointer d) { delete static_cast<EarlyRequests*>(d); });
            // Every packet of the stream counts for its receiver reports.
            watchBuffers<noteHeard>(sink, *static_cast<CoreHook*>(data));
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
                        std::lock_guard lock(core->negotiated.mutex);
                        const auto found = core->negotiated.nackByPayload.find(payloadType);
                        nack = found != core->negotiated.nackByPayload.end() && found->second;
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
