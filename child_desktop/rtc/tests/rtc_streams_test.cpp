// What the child's streams carry, with two real peer connections in one process: the SSRCs its
// descriptions name, and key frames where a receiver needs them.
#include "loopback_pair.h"

#include <QElapsedTimer>
#include <QTest>

#include <gst/gst.h>
#include <gst/rtp/gstrtcpbuffer.h>
#include <gst/rtp/gstrtpbuffer.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <set>
#include <sstream>

using namespace wdn::rtc;
using wdn::rtc::test::Pair;

namespace {

// Every element any bin of this process takes in from now on: a test reaches the media elements
// of the peer connections it made itself.
class Elements {
public:
    Elements()
    {
        gst_init(nullptr, nullptr);
        m_signal = g_signal_lookup("deep-element-added", GST_TYPE_BIN);
        m_hook = g_signal_add_emission_hook(m_signal, 0, &added, this, nullptr);
    }
    ~Elements()
    {
        g_signal_remove_emission_hook(m_signal, m_hook);
        for (GstElement* e : m_seen) gst_object_unref(e);
    }
    // The elements made by this factory, oldest first.
    std::vector<GstElement*> made(const std::string& factory)
    {
        std::vector<GstElement*> out;
        std::lock_guard lock(m_mutex);
        for (GstElement* e : m_seen) {
            GstElementFactory* f = gst_element_get_factory(e);
            if (f && factory == GST_OBJECT_NAME(f)) out.push_back(e);
        }
        return out;
    }

    // The pipeline an element sits in.
    static GstObject* pipelineOf(GstElement* e)
    {
        GstObject* top = GST_OBJECT(e);
        while (GST_OBJECT_PARENT(top)) top = GST_OBJECT_PARENT(top);
        return top;
    }
    // Of those made by this factory, the ones in the pipeline of the n-th peer connection made
    // (a pair makes the parent's first).
    std::vector<GstElement*> madeByPeer(const std::string& factory, size_t peer)
    {
        const auto peers = made("webrtcbin");
        if (peer >= peers.size()) return {};
        std::vector<GstElement*> out;
        for (GstElement* e : made(factory))
            if (pipelineOf(e) == pipelineOf(peers[peer])) out.push_back(e);
        return out;
    }

private:
    static gboolean added(GSignalInvocationHint*, guint, const GValue* params, gpointer data)
    {
        auto* self = static_cast<Elements*>(data);
        auto* element = GST_ELEMENT(g_value_get_object(&params[2]));
        std::lock_guard lock(self->m_mutex);
        if (std::find(self->m_seen.begin(), self->m_seen.end(), element) == self->m_seen.end())
            self->m_seen.push_back(GST_ELEMENT(gst_object_ref(element)));
        return TRUE;
    }

    std::mutex m_mutex;
    std::vector<GstElement*> m_seen;
    guint m_signal = 0;
    gulong m_hook = 0;
};

// What an encoder puts out: per picture, its time and whether it is a key frame.
struct Encoded {
    std::mutex mutex;
    std::vector<std::pair<GstClockTime, bool>> frames;  // (PTS, key)

    GstPad* pad = nullptr;
    gulong probe = 0;

    explicit Encoded(GstElement* encoder)
    {
        GstPad* src = pad = gst_element_get_static_pad(encoder, "src");
        probe = gst_pad_add_probe(
            src, GST_PAD_PROBE_TYPE_BUFFER,
            [](GstPad*, GstPadProbeInfo* info, gpointer data) {
                auto* self = static_cast<Encoded*>(data);
                GstBuffer* b = GST_PAD_PROBE_INFO_BUFFER(info);
                std::lock_guard lock(self->mutex);
                self->frames.emplace_back(GST_BUFFER_PTS(b), !GST_BUFFER_FLAG_IS_SET(b, GST_BUFFER_FLAG_DELTA_UNIT));
                return GST_PAD_PROBE_OK;
            },
            this, nullptr);
    }
    ~Encoded()
    {
        gst_pad_remove_probe(pad, probe);
        gst_object_unref(pad);
    }
    size_t count()
    {
        std::lock_guard lock(mutex);
        return frames.size();
    }
    size_t keys(size_t from = 0)
    {
        std::lock_guard lock(mutex);
        return static_cast<size_t>(std::count_if(frames.begin() + static_cast<std::ptrdiff_t>(std::min(from, frames.size())), frames.end(),
                                                 [](const auto& f) { return f.second; }));
    }
};

// The child's picture to a parent who only receives it (and opens a channel, as sessions do).
struct PictureToTheParent {
    Pair pair;
    std::shared_ptr<DataChannel> ctl;
    VideoRenderer* parentVideo = nullptr;

    explicit PictureToTheParent(const LocalSource& source = LocalSource::testVideo(320, 240, 30))
    {
        pair.parent->addTransceiver(MediaKind::Video, Direction::RecvOnly, {"VP8"});
        ctl = pair.parent->createDataChannel("ctl");
        pair.parent->onRemoteTrack = [this](MediaKind kind, VideoRenderer* r) {
            if (kind == MediaKind::Video) parentVideo = r;
        };
        EXPECT_TRUE(pair.child->setLocalSource(source));
        pair.negotiate({false, true});
    }
    bool frames(uint64_t n, int timeoutMs = 20'000)
    {
        return QTest::qWaitFor([&] { return parentVideo && parentVideo->frameCount() >= n; }, timeoutMs);
    }
};

// The parent's receiver asks for a key frame, as its depayloader does when it lost a packet: the
// RTP session learns the stream and payload type on the way and sends a picture loss indication.
void parentAsksForAKeyFrame(GstElement* parentDepayloader)
{
    GstPad* sink = gst_element_get_static_pad(parentDepayloader, "sink");
    gst_pad_push_event(sink, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, FALSE, 0));
    gst_object_unref(sink);
}

// The SSRCs of the RTP packets a peer connection sends (media and retransmissions), by payload
// type, from the retransmission senders on its way out.
class SentStreams {
public:
    explicit SentStreams(const std::vector<GstElement*>& retransmissionSenders)
    {
        for (GstElement* e : retransmissionSenders) {
            GstPad* src = gst_element_get_static_pad(e, "src");
            const gulong id = gst_pad_add_probe(src, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST), &seen, this, nullptr);
            m_pads.emplace_back(src, id);
        }
    }
    ~SentStreams()
    {
        for (auto [pad, id] : m_pads) {
            gst_pad_remove_probe(pad, id);
            gst_object_unref(pad);
        }
    }
    std::map<uint32_t, int> ssrcs()  // SSRC -> payload type
    {
        std::lock_guard lock(m_mutex);
        return m_ssrcs;
    }

private:
    static void note(SentStreams* self, GstBuffer* b)
    {
        GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
        if (!gst_rtp_buffer_map(b, GST_MAP_READ, &rtp)) return;
        std::lock_guard lock(self->m_mutex);
        self->m_ssrcs[gst_rtp_buffer_get_ssrc(&rtp)] = gst_rtp_buffer_get_payload_type(&rtp);
        gst_rtp_buffer_unmap(&rtp);
    }
    static GstPadProbeReturn seen(GstPad*, GstPadProbeInfo* info, gpointer data)
    {
        auto* self = static_cast<SentStreams*>(data);
        if (info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
            GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
            for (guint i = 0; i < gst_buffer_list_length(list); ++i) note(self, gst_buffer_list_get(list, i));
        } else {
            note(self, GST_PAD_PROBE_INFO_BUFFER(info));
        }
        return GST_PAD_PROBE_OK;
    }
    std::mutex m_mutex;
    std::map<uint32_t, int> m_ssrcs;
    std::vector<std::pair<GstPad*, gulong>> m_pads;
};

// What one media section of an SDP text says about the streams sent on it.
struct SectionStreams {
    std::string kind;
    std::string direction;
    std::set<uint32_t> ssrcs;                         // every "a=ssrc:" line
    std::vector<std::vector<uint32_t>> fidGroups;     // "a=ssrc-group:FID main retransmission"
    std::map<int, int> rtxFor;                        // retransmission payload type -> its media's
};

std::vector<SectionStreams> sectionStreams(const std::string& sdp)
{
    std::vector<SectionStreams> out;
    std::istringstream in(sdp);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("m=", 0) == 0) {
            out.push_back({line.substr(2, line.find(' ') - 2), "sendrecv", {}, {}, {}});
            continue;
        }
        if (out.empty()) continue;
        SectionStreams& s = out.back();
        for (const char* d : {"sendrecv", "sendonly", "recvonly", "inactive"})
            if (line == std::string("a=") + d) s.direction = d;
        if (line.rfind("a=ssrc:", 0) == 0) s.ssrcs.insert(static_cast<uint32_t>(std::stoul(line.substr(7))));
        if (line.rfind("a=ssrc-group:FID ", 0) == 0) {
            std::istringstream members(line.substr(17));
            std::vector<uint32_t> group;
            for (std::string m; members >> m;) group.push_back(static_cast<uint32_t>(std::stoul(m)));
            s.fidGroups.push_back(group);
        }
        int pt = 0, apt = 0;
        if (std::sscanf(line.c_str(), "a=fmtp:%d apt=%d", &pt, &apt) == 2) s.rtxFor[pt] = apt;
    }
    return out;
}

// The parent's receiver asks for the retransmission of a packet it had, as its jitter buffer
// does for one it lost.
void parentAsksForARetransmission(GstElement* parentJitterBuffer, uint32_t ssrc, uint16_t seqnum)
{
    GstPad* sink = gst_element_get_static_pad(parentJitterBuffer, "sink");
    gst_pad_push_event(sink, gst_event_new_custom(GST_EVENT_CUSTOM_UPSTREAM,
                                                  gst_structure_new("GstRTPRetransmissionRequest", "seqnum", G_TYPE_UINT, guint(seqnum), "ssrc",
                                                                    G_TYPE_UINT, ssrc, "deadline", G_TYPE_UINT, 5'000u, "avg-rtt", G_TYPE_UINT,
                                                                    10u, nullptr)));
    gst_object_unref(sink);
}

// The stream a jitter buffer takes in, and its last sequence number so far.
std::pair<uint32_t, uint16_t> lastPacket(GstElement* jitterBuffer)
{
    GstPad* sink = gst_element_get_static_pad(jitterBuffer, "sink");
    std::atomic<int64_t> seen{-1};
    const gulong probe = gst_pad_add_probe(
        sink, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo* info, gpointer data) {
            GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
            if (gst_rtp_buffer_map(GST_PAD_PROBE_INFO_BUFFER(info), GST_MAP_READ, &rtp)) {
                static_cast<std::atomic<int64_t>*>(data)->store(int64_t(gst_rtp_buffer_get_ssrc(&rtp)) << 16 | gst_rtp_buffer_get_seq(&rtp));
                gst_rtp_buffer_unmap(&rtp);
            }
            return GST_PAD_PROBE_OK;
        },
        &seen, nullptr);
    const bool any = QTest::qWaitFor([&] { return seen.load() >= 0; }, 5'000);
    gst_pad_remove_probe(sink, probe);
    gst_object_unref(sink);
    const int64_t v = any ? seen.load() : 0;
    return {static_cast<uint32_t>(v >> 16), static_cast<uint16_t>(v & 0xffff)};
}

// The roles of a group call's child that joins: it offers, the member answers (sending too).
void childOffers(Pair& pair)
{
    pair.parent->onIceCandidate = [&pair](const IceCandidate& c) { pair.child->addIceCandidate(c); };
    pair.child->onIceCandidate = [&pair](const IceCandidate& c) { pair.parent->addIceCandidate(c); };
    pair.child->createOffer([&pair](std::optional<std::string> offer, std::string err) {
        if (!offer) return void(pair.error = "offer: " + err);
        pair.child->setLocalDescription(SdpType::Offer, *offer, [](bool, std::string) {});
        pair.parent->setRemoteDescription(SdpType::Offer, *offer, [&pair](bool ok, std::string err) {
            if (!ok) return void(pair.error = "remote offer: " + err);
            pair.parent->createAnswer({true, true}, [&pair](std::optional<std::string> sdp, std::string err) {
                if (!sdp) return void(pair.error = "answer: " + err);
                pair.answer = *sdp;
                pair.parent->setLocalDescription(SdpType::Answer, *sdp, [](bool, std::string) {});
                pair.child->setRemoteDescription(SdpType::Answer, *sdp, [](bool, std::string) {});
            });
        });
    });
}

// The parent sends a tone, the child a test picture and a tone; the streams the parent receives
// are counted by kind. False when a source could not start.
bool sendBothWays(Pair& pair, int& parentVideo, int& parentAudio)
{
    pair.parent->onRemoteTrack = [&](MediaKind k, VideoRenderer*) { ++(k == MediaKind::Video ? parentVideo : parentAudio); };
    return pair.parent->setLocalSource(LocalSource::testAudio(330)) &&
           pair.child->setLocalSource(LocalSource::testVideo(320, 240, 30)) &&
           pair.child->setLocalSource(LocalSource::testAudio(660));
}

// Every SSRC the child's answer (or offer) names is one its packets carry, whatever the parent's
// offer holds and in whatever order: a browser routes what it receives by them when no stream
// identification header was agreed. The retransmission group names the media stream and the
// stream its retransmissions really come in; sections the child does not send on name none.
TEST(RtcStreams, TheSsrcsTheChildNamesAreTheOnesItsPacketsCarry)
{
    struct Case {
        const char* name;
        std::vector<std::pair<MediaKind, Direction>> offer;  // the parent's sections, in order
        AnswerOptions answer;
        bool childOffers = false;                            // a group call's child joining
    };
    const auto video = MediaKind::Video, audio = MediaKind::Audio;
    const auto recv = Direction::RecvOnly, both = Direction::SendRecv;
    const std::vector<Case> cases{
        {"remote control, video first, with the microphone", {{video, recv}, {audio, both}}, {false, true}},
        {"remote control, microphone first", {{audio, both}, {video, recv}}, {false, true}},
        {"remote control, video only", {{video, recv}}, {false, true}},
        {"call, video first", {{video, both}, {audio, both}}, {true, true}},
        {"call, audio first", {{audio, both}, {video, both}}, {true, true}},
        {"audio only", {{audio, both}}, {true, false}},
        {"camera, send only", {{video, recv}, {audio, recv}}, {true, true, true}},
        {"two video sections", {{video, recv}, {video, recv}, {audio, both}}, {true, true}},
        {"group call, the child offers", {{audio, both}, {video, both}}, {true, true}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Elements elements;
        Pair pair;
        int parentVideo = 0, parentAudio = 0;
        ASSERT_TRUE(sendBothWays(pair, parentVideo, parentAudio));
        std::string childSdp;
        if (c.childOffers) {
            for (const auto& [kind, direction] : c.offer) pair.child->addTransceiver(kind, direction, {kind == video ? "VP8" : "OPUS"});
            auto state = pair.child->createDataChannel("state");
            childOffers(pair);
            ASSERT_TRUE(QTest::qWaitFor([&] { return !pair.answer.empty(); }, 10'000)) << pair.error;
            childSdp = pair.child->localDescription();
        } else {
            for (const auto& [kind, direction] : c.offer) pair.parent->addTransceiver(kind, direction, {kind == video ? "VP8" : "OPUS"});
            pair.parent->createDataChannel("ctl");
            pair.negotiate(c.answer);
            ASSERT_TRUE(QTest::qWaitFor([&] { return !pair.answer.empty(); }, 10'000)) << pair.error;
            childSdp = pair.answer;
        }
        const bool sendsVideo = c.answer.sendVideo;
        ASSERT_TRUE(QTest::qWaitFor([&] { return (!sendsVideo || parentVideo > 0) && (!c.answer.sendAudio || parentAudio > 0); }, 20'000))
            << pair.error << childSdp;
        // The parent's peer connection is made first, the child's second.
        SentStreams sent(elements.madeByPeer("rtprtxsend", 1));
        QTest::qWait(700);
        const auto sections = sectionStreams(childSdp);
        if (sendsVideo) {
            // A retransmission, so the retransmission stream shows its SSRC too.
            int videoPayload = -1;
            for (const auto& s : sections)
                if (s.kind == "video" && !s.ssrcs.empty() && !s.rtxFor.empty()) videoPayload = s.rtxFor.begin()->second;
            uint32_t videoSsrc = 0;
            for (const auto& [ssrc, pt] : sent.ssrcs())
                if (pt == videoPayload) videoSsrc = ssrc;
            for (GstElement* jb : elements.madeByPeer("rtpjitterbuffer", 0))
                if (const auto [ssrc, seq] = lastPacket(jb); ssrc == videoSsrc) parentAsksForARetransmission(jb, ssrc, static_cast<uint16_t>(seq - 2));
        }
        // Sent at once, or with the next regular report when an early one went out just before.
        auto retransmitted = [&] {
            const auto packets = sent.ssrcs();
            return std::any_of(packets.begin(), packets.end(), [&](const auto& p) {
                return std::any_of(sections.begin(), sections.end(), [&](const auto& s) { return s.rtxFor.count(p.second) > 0; });
            });
        };
        if (sendsVideo) {
            EXPECT_TRUE(QTest::qWaitFor(retransmitted, 9'000)) << "no retransmission came";
        }
        const auto packets = sent.ssrcs();
        ASSERT_FALSE(packets.empty());
        std::set<uint32_t> named;
        std::set<std::string> kindsSending;
        for (const auto& s : sections) {
            named.insert(s.ssrcs.begin(), s.ssrcs.end());
            const bool sending = s.direction == "sendrecv" || s.direction == "sendonly";
            if (!sending) {
                EXPECT_TRUE(s.ssrcs.empty()) << s.kind << " " << s.direction << "\n" << childSdp;
            }
            for (const auto& group : s.fidGroups) {
                ASSERT_EQ(group.size(), 2u) << childSdp;
                EXPECT_NE(group[0], 0u) << childSdp;
                EXPECT_NE(group[1], 0u) << childSdp;
                EXPECT_TRUE(s.ssrcs.count(group[0]) && s.ssrcs.count(group[1])) << childSdp;
                // The main stream is one the packets carry; so is its retransmission stream once one was asked.
                EXPECT_TRUE(packets.count(group[0])) << group[0] << "\n" << childSdp;
                if (packets.count(group[1])) {
                    EXPECT_TRUE(s.rtxFor.count(packets.at(group[1]))) << childSdp;
                }
            }
        }
        for (uint32_t ssrc : named) EXPECT_TRUE(packets.count(ssrc) || [&] {
            for (const auto& s : sections)
                for (const auto& g : s.fidGroups)
                    if (g.size() == 2 && g[1] == ssrc) return true;
            return false;
        }()) << "named " << ssrc << " but sends none\n" << childSdp;
        for (const auto& [ssrc, pt] : packets) EXPECT_TRUE(named.count(ssrc)) << "sends " << ssrc << " (payload " << pt << ") unnamed\n" << childSdp;
        pair.child->close();
        pair.parent->close();
    }
}

// A picture loss indication from the parent, straight into the child's RTP session as the
// network brings it.
void pictureLossIndication(GstElement* childSession, uint32_t from, uint32_t about)
{
    GstBuffer* buffer = gst_rtcp_buffer_new(1400);
    GstRTCPBuffer rtcp = GST_RTCP_BUFFER_INIT;
    gst_rtcp_buffer_map(buffer, GST_MAP_READWRITE, &rtcp);
    GstRTCPPacket packet;
    gst_rtcp_buffer_add_packet(&rtcp, GST_RTCP_TYPE_RR, &packet);
    gst_rtcp_packet_rr_set_ssrc(&packet, from);
    gst_rtcp_buffer_add_packet(&rtcp, GST_RTCP_TYPE_PSFB, &packet);
    gst_rtcp_packet_fb_set_type(&packet, GST_RTCP_PSFB_TYPE_PLI);
    gst_rtcp_packet_fb_set_sender_ssrc(&packet, from);
    gst_rtcp_packet_fb_set_media_ssrc(&packet, about);
    gst_rtcp_buffer_unmap(&rtcp);
    GstPad* sink = gst_element_get_static_pad(childSession, "recv_rtcp_sink");
    gst_pad_chain(sink, buffer);
    gst_object_unref(sink);
}

// The one SSRC a section of this kind names for its media (the first of a retransmission group).
uint32_t namedSsrc(const std::string& sdp, const std::string& kind)
{
    for (const auto& s : sectionStreams(sdp))
        if (s.kind == kind && !s.ssrcs.empty()) return s.fidGroups.empty() ? *s.ssrcs.begin() : s.fidGroups[0][0];
    return 0;
}

// Whether a peer's RTP session has had a sender report from this stream.
bool heardSenderReport(const std::vector<GstElement*>& sessions, uint32_t ssrc)
{
    for (GstElement* session : sessions) {
        GObject* internal = nullptr;
        g_object_get(session, "internal-session", &internal, nullptr);
        GObject* source = nullptr;
        if (internal) g_signal_emit_by_name(internal, "get-source-by-ssrc", ssrc, &source);
        gboolean haveSr = FALSE;
        if (source) {
            GstStructure* stats = nullptr;
            g_object_get(source, "stats", &stats, nullptr);
            if (stats) gst_structure_get_boolean(stats, "have-sr", &haveSr);
            if (stats) gst_structure_free(stats);
            g_object_unref(source);
        }
        if (internal) g_object_unref(internal);
        if (haveSr) return true;
    }
    return false;
}

// An RTP session that does not know a sender's clock rate asks for it while making that
// sender's first report, letting go of its lock in the middle of its walk of the stream table;
// a stream arriving then (the other side's first packets or reports) breaks the walk with a GLib
// critical. So every stream is told its clock rate as it starts, also when nothing was heard yet:
// no session ever asks from its report thread.
TEST(RtcStreams, NoSenderLeavesItsClockRateToTheSessionsFirstReport)
{
    struct Case {
        const char* name;
        std::vector<std::pair<MediaKind, Direction>> offer;
        AnswerOptions answer;
    };
    const auto video = MediaKind::Video, audio = MediaKind::Audio;
    const std::vector<Case> cases{
        {"camera, send only: the child hears nothing", {{video, Direction::RecvOnly}, {audio, Direction::RecvOnly}}, {true, true, true}},
        {"call: the child sends before it hears the parent", {{video, Direction::SendRecv}, {audio, Direction::SendRecv}}, {true, true}},
    };
    gst_init(nullptr, nullptr);
    GstElement* probe = gst_element_factory_make("rtpsession", nullptr);
    ASSERT_TRUE(probe);
    const guint ptMap = g_signal_lookup("request-pt-map", G_OBJECT_TYPE(probe));
    gst_object_unref(probe);
    std::atomic<int> askedInReports{0};
    const gulong hook = g_signal_add_emission_hook(
        ptMap, 0,
        [](GSignalInvocationHint*, guint, const GValue*, gpointer data) -> gboolean {
            char name[16] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            if (std::string(name) == "rtpsession-rtcp") ++*static_cast<std::atomic<int>*>(data);
            return TRUE;
        },
        &askedInReports, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        askedInReports = 0;
        Elements elements;
        Pair pair;
        int parentVideo = 0, parentAudio = 0;
        ASSERT_TRUE(sendBothWays(pair, parentVideo, parentAudio));
        for (const auto& [kind, direction] : c.offer) pair.parent->addTransceiver(kind, direction, {kind == video ? "VP8" : "OPUS"});
        pair.parent->createDataChannel("ctl");
        pair.negotiate(c.answer);
        ASSERT_TRUE(QTest::qWaitFor([&] { return parentVideo > 0 && parentAudio > 0; }, 20'000)) << pair.error << pair.answer;
        const uint32_t videoSsrc = namedSsrc(pair.answer, "video"), audioSsrc = namedSsrc(pair.answer, "audio");
        ASSERT_NE(videoSsrc, 0u) << pair.answer;
        ASSERT_NE(audioSsrc, 0u) << pair.answer;
        // The parent's peer connection is made first, the child's second.
        const auto parentSessions = elements.madeByPeer("rtpsession", 0);
        EXPECT_TRUE(QTest::qWaitFor([&] { return heardSenderReport(parentSessions, videoSsrc) && heardSenderReport(parentSessions, audioSsrc); }, 15'000))
            << "the child sent no sender report";
        EXPECT_EQ(askedInReports.load(), 0) << "an RTP session asked for a clock rate while making its reports";
        pair.child->close();
        pair.parent->close();
    }
    g_signal_remove_emission_hook(ptMap, hook);
}

// The parent's key frame request (its decoder lost a picture) is answered with a key frame at
// once; requests that come faster than one in 300 ms get one key frame per 300 ms, as a
// browser answers them.
TEST(RtcStreams, KeyFrameRequestsOfTheParentAreAnsweredAtOnceAtMostOneIn300Ms)
{
    Elements elements;
    PictureToTheParent call;
    ASSERT_TRUE(call.frames(10)) << call.pair.error;
    const auto encoders = elements.madeByPeer("vp8enc", 1);
    const auto depayloaders = elements.madeByPeer("rtpvp8depay", 0);
    ASSERT_EQ(encoders.size(), 1u);
    ASSERT_EQ(depayloaders.size(), 1u);
    Encoded encoded(encoders[0]);
    QTest::qWait(1'000);
    ASSERT_EQ(encoded.keys(), 0u);

    // Through the parent's RTP session, as its depayloader asks.
    size_t before = encoded.count();
    QElapsedTimer clock;
    clock.start();
    parentAsksForAKeyFrame(depayloaders[0]);
    ASSERT_TRUE(QTest::qWaitFor([&] { return encoded.keys(before) > 0; }, 3'000));
    const qint64 answeredMs = clock.elapsed();
    std::printf("a key frame %lld ms after the parent's decoder asked\n", static_cast<long long>(answeredMs));
    EXPECT_LT(answeredMs, 1'000);

    // Ten indications 50 ms apart: two or three key frames, not ten.
    const auto sessions = elements.madeByPeer("rtpsession", 1);
    ASSERT_EQ(sessions.size(), 1u);
    const uint32_t video = namedSsrc(call.pair.answer, "video");
    ASSERT_NE(video, 0u);
    QTest::qWait(400);
    before = encoded.count();
    const size_t keysBefore = encoded.keys(before);
    for (int i = 0; i < 10; ++i) {
        pictureLossIndication(sessions[0], 0x5e0001u, video);
        QTest::qWait(50);
    }
    QTest::qWait(300);
    const size_t keys = encoded.keys(before) - keysBefore;
    std::printf("%zu key frames for 10 requests over 500 ms\n", keys);
    EXPECT_GE(keys, 1u);
    EXPECT_LE(keys, 3u);
}

// A source switched under the running encoder (a camera, a screen) starts with a key frame: the
// first picture of the new source, not a picture of the old one still on its way, so a receiver
// that lost the old pictures decodes the new source from its first picture on.
TEST(RtcStreams, ASwitchedSourceStartsWithAKeyFrame)
{
    Elements elements;
    // A moving ball on black, then colour bars: the top left corner tells them apart.
    LocalSource ball = LocalSource::testVideo(320, 240, 30);
    PictureToTheParent call(ball);
    ASSERT_TRUE(call.frames(10)) << call.pair.error;
    const auto encoders = elements.madeByPeer("vp8enc", 1);
    ASSERT_EQ(encoders.size(), 1u);
    // Per picture going in: its time and whether it shows the bars.
    struct Pictures {
        std::mutex mutex;
        std::vector<std::pair<GstClockTime, bool>> in;
    } pictures;
    GstPad* sink = gst_element_get_static_pad(encoders[0], "sink");
    const gulong probe = gst_pad_add_probe(
        sink, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo* info, gpointer data) {
            auto* p = static_cast<Pictures*>(data);
            GstBuffer* b = GST_PAD_PROBE_INFO_BUFFER(info);
            guint8 corner = 0;
            gst_buffer_extract(b, 0, &corner, 1);  // the first luma sample
            std::lock_guard lock(p->mutex);
            p->in.emplace_back(GST_BUFFER_PTS(b), corner > 100);
            return GST_PAD_PROBE_OK;
        },
        &pictures, nullptr);
    Encoded encoded(encoders[0]);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        LocalSource bars = LocalSource::testVideo(320, 240, 30);
        bars.testPattern = round % 2 ? 18 : 0;  // bars, the ball, the bars again
        const bool barsNow = round % 2 == 0;
        QTest::qWait(500);
        size_t from = 0;
        {
            std::lock_guard lock(pictures.mutex);
            from = pictures.in.size();
        }
        ASSERT_TRUE(call.pair.child->setLocalSource(bars));
        GstClockTime first = GST_CLOCK_TIME_NONE;
        ASSERT_TRUE(QTest::qWaitFor([&] {
            std::lock_guard lock(pictures.mutex);
            for (size_t i = from; i < pictures.in.size(); ++i)
                if (pictures.in[i].second == barsNow) {
                    first = pictures.in[i].first;
                    return true;
                }
            return false;
        }, 5'000));
        // The encoded picture of that time is a key frame.
        std::optional<bool> key;
        ASSERT_TRUE(QTest::qWaitFor([&] {
            std::lock_guard lock(encoded.mutex);
            for (const auto& [pts, isKey] : encoded.frames)
                if (pts == first) key = isKey;
            return key.has_value();
        }, 5'000));
        EXPECT_TRUE(*key) << "the new source's first picture went out as a delta frame" << [&] {
            std::string out;
            std::lock_guard lock(encoded.mutex);
            for (const auto& [pts, isKey] : encoded.frames)
                if (pts + 200 * GST_MSECOND > first && pts < first + 200 * GST_MSECOND)
                    out += "\n" + std::to_string(pts / GST_MSECOND) + (isKey ? " key" : "") + (pts == first ? " <- first new" : "");
            return out;
        }();
    }
    gst_pad_remove_probe(sink, probe);
    gst_object_unref(sink);
}

// The largest number under this key anywhere in a statistics report.
int64_t largest(const wdn::Json& report, const std::string& key)
{
    int64_t out = 0;
    if (report.is_object())
        for (const auto& [k, v] : report.items()) {
            if (k == key && v.is_number()) out = std::max(out, v.get<int64_t>());
            out = std::max(out, largest(v, key));
        }
    return out;
}

// Packets of one stream that never arrive: a run of media packets, and every retransmission for
// a while, so nothing repairs the picture.
struct LostForGood {
    std::atomic<int> mediaToLose{0};
    std::atomic<int64_t> noRetransmissionsUntilUs{0};
    std::atomic<int64_t> nothingUntilUs{0};
    int mediaPayload = 0;
    GstPad* pad = nullptr;
    gulong probe = 0;

    LostForGood(GstElement* session, int payload) : mediaPayload(payload)
    {
        pad = gst_element_get_static_pad(session, "recv_rtp_sink");
        probe = gst_pad_add_probe(
            pad, GST_PAD_PROBE_TYPE_BUFFER,
            [](GstPad*, GstPadProbeInfo* info, gpointer data) {
                auto* self = static_cast<LostForGood*>(data);
                guint8 header[2] = {};
                if (gst_buffer_extract(GST_PAD_PROBE_INFO_BUFFER(info), 0, header, 2) < 2) return GST_PAD_PROBE_OK;
                const int pt = header[1] & 0x7f;
                if (g_get_monotonic_time() < self->nothingUntilUs.load()) return GST_PAD_PROBE_DROP;
                if (pt == self->mediaPayload) return self->mediaToLose.fetch_sub(1) > 0 ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
                return g_get_monotonic_time() < self->noRetransmissionsUntilUs.load() ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
            },
            this, nullptr);
    }
    ~LostForGood()
    {
        gst_pad_remove_probe(pad, probe);
        gst_object_unref(pad);
    }
    void lose(int packets, int64_t retransmissionsForMs)
    {
        noRetransmissionsUntilUs = g_get_monotonic_time() + retransmissionsForMs * 1000;
        mediaToLose = packets;
    }
    // Every packet, as in a network cut.
    void cut(int64_t forMs) { nothingUntilUs = g_get_monotonic_time() + forMs * 1000; }
};

// The child's picture to a parent, its encoder's pictures watched and the parent's side of the
// network in the test's hands, from a quiet second without key frames on.
struct WatchedPicture {
    Elements elements;  // first: it sees the elements the call makes
    PictureToTheParent call{LocalSource::testVideo(640, 480, 30)};
    std::unique_ptr<Encoded> encoded;
    std::unique_ptr<LostForGood> network;

    void start()
    {
        ASSERT_TRUE(call.frames(10)) << call.pair.error;
        const auto encoders = elements.madeByPeer("vp8enc", 1);
        const auto sessions = elements.madeByPeer("rtpsession", 0);
        ASSERT_EQ(encoders.size(), 1u);
        ASSERT_EQ(sessions.size(), 1u);
        encoded = std::make_unique<Encoded>(encoders[0]);
        network = std::make_unique<LostForGood>(sessions[0], 96);
        QTest::qWait(1'000);
        ASSERT_EQ(encoded->keys(), 0u);
    }
    // The parent asked for the key frame (a picture loss indication, or a full intra request where
    // the depayloader asks for every header) and shows pictures again.
    void expectAskedAndShownAgain()
    {
        const wdn::Json stats = call.pair.parent->stats();
        EXPECT_GT(largest(stats, "sent-pli-count") + largest(stats, "sent-fir-count"), 0);
        const uint64_t frames = call.parentVideo->frameCount();
        EXPECT_TRUE(call.frames(frames + 10, 5'000));
    }
};

// A receiver that lost part of a picture for good (the retransmissions did not come either)
// asks for a key frame at once rather than showing damage until the sender's next one, seconds
// away: its depayloader's request leaves as a picture loss indication. The child's decoders of a
// parent's or a member's video are made the same way (here the receiving side is the parent's).
TEST(RtcStreams, AReceiverThatLostAPictureForGoodAsksForAKeyFrame)
{
    WatchedPicture picture;
    ASSERT_NO_FATAL_FAILURE(picture.start());
    const size_t before = picture.encoded->count();
    QElapsedTimer clock;
    clock.start();
    picture.network->lose(3, 3'000);
    // The sender's own next key frame is over 2 s away (every 120 pictures).
    ASSERT_TRUE(QTest::qWaitFor([&] { return picture.encoded->keys(before) > 0; }, 1'500)) << "no key frame came";
    std::printf("a key frame %lld ms after the loss\n", static_cast<long long>(clock.elapsed()));
    picture.expectAskedAndShownAgain();
}

// A stream back from an outage (every packet lost for a second and a half: nothing of it can be
// repaired) asks for a key frame with its first packet, not once its jitter buffer has given up
// on every missing packet and the RTP session's next turn for early feedback has come.
TEST(RtcStreams, AStreamBackFromAnOutageAsksForAKeyFrameWithItsFirstPacket)
{
    WatchedPicture picture;
    ASSERT_NO_FATAL_FAILURE(picture.start());
    Encoded& encoded = *picture.encoded;
    picture.network->cut(1'500);
    QTest::qWait(1'500);
    const size_t atEnd = encoded.count();
    ASSERT_TRUE(QTest::qWaitFor([&] { return encoded.keys(atEnd) > 0; }, 2'000)) << "no key frame came";
    size_t delta = 0;
    {
        std::lock_guard lock(encoded.mutex);
        for (size_t i = atEnd; i < encoded.frames.size() && !encoded.frames[i].second; ++i) ++delta;
    }
    std::printf("%zu pictures from the outage's end to the key frame\n", delta);
    // 30 pictures a second: the request and its answer take one or two; waiting for the jitter
    // buffer and the next early feedback took 14-18 (in 3 of 4 runs; the other got a free turn).
    EXPECT_LE(delta, 6u);
    picture.expectAskedAndShownAgain();
}

}  // namespace
