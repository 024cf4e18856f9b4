// Parts of the GStreamer adapter on small pipelines of their own: what the RTP session is told
// of our sending streams, and the preview branch when an element is missing.
#include "gst_peer_core.h"
#include "gst_pictures.h"
#include "element_census.h"

#include <gst/app/gstappsrc.h>
#include <gst/rtp/gstrtpbuffer.h>

#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <set>
#include <vector>

using namespace wdn::rtc;
using wdn::rtc::test::ElementCensus;
using wdn::rtc::test::HiddenFeature;

namespace {

GstBuffer* rtpPacket(guint32 ssrc, guint8 payloadType, guint16 seq)
{
    GstBuffer* buffer = gst_rtp_buffer_new_allocate(20, 0, 0);
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    gst_rtp_buffer_map(buffer, GST_MAP_WRITE, &rtp);
    gst_rtp_buffer_set_ssrc(&rtp, ssrc);
    gst_rtp_buffer_set_payload_type(&rtp, payloadType);
    gst_rtp_buffer_set_seq(&rtp, seq);
    gst_rtp_buffer_set_timestamp(&rtp, seq * 960u);
    gst_rtp_buffer_unmap(&rtp);
    return buffer;
}

// The clock rate an RTP session knows for a stream; -1 when it knows none or not the stream.
int sessionClockRate(GObject* session, guint32 ssrc)
{
    GObject* source = nullptr;
    g_signal_emit_by_name(session, "get-source-by-ssrc", ssrc, &source);
    if (!source) return -1;
    GstStructure* stats = nullptr;
    g_object_get(source, "stats", &stats, nullptr);
    int rate = -1;
    if (stats) gst_structure_get_int(stats, "clock-rate", &rate);
    if (stats) gst_structure_free(stats);
    g_object_unref(source);
    return rate;
}

}  // namespace

// Our sending streams go into the RTP session singly or in lists, and a list may carry the first
// packet of a stream behind another stream's: the session is told every stream's clock rate
// before its first packet, wherever that packet is in a list.
TEST(TransportWatch, EveryStreamOfABufferListIsToldItsClockRate)
{
    gst::ensureGst();
    constexpr guint32 kVideo = 0x1111, kAudio = 0x2222;
    struct Case {
        const char* name;
        std::vector<std::vector<guint32>> pushes;  // each a list of packets of these streams
    };
    const Case cases[] = {
        {"one packet at a time", {{kVideo}, {kAudio}}},
        {"both first packets in one list", {{kVideo, kAudio}}},
        {"a list led by a stream told before", {{kVideo}, {kVideo, kAudio}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto core = std::make_shared<gst::PeerCore>();
        core->negotiated.clockByPayload = {{96, 90000}, {111, 48000}};
        GstElement* pipe = gst_pipeline_new(nullptr);
        GstElement* src = gst::make("appsrc");
        GstElement* session = gst::make("rtpsession");
        GstElement* sink = gst::make("fakesink");
        ASSERT_TRUE(src && session && sink);
        GstCaps* plain = gst_caps_new_empty_simple("application/x-rtp");
        g_object_set(src, "caps", plain, "format", GST_FORMAT_TIME, nullptr);
        gst_caps_unref(plain);
        g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
        gst_bin_add_many(GST_BIN(pipe), src, session, sink, nullptr);
        GstPad* input = gst_element_request_pad_simple(session, "send_rtp_sink");
        ASSERT_TRUE(input);
        GstPad* srcPad = gst_element_get_static_pad(src, "src");
        ASSERT_EQ(gst_pad_link(srcPad, input), GST_PAD_LINK_OK);
        gst_object_unref(srcPad);
        ASSERT_TRUE(gst_element_link_pads(session, "send_rtp_src", sink, "sink"));
        gst::tellClockRates(input, core);
        gst_object_unref(input);
        ASSERT_NE(gst_element_set_state(pipe, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);

        guint16 seq = 1;
        for (const auto& push : c.pushes) {
            GstBufferList* list = gst_buffer_list_new();
            for (guint32 ssrc : push) gst_buffer_list_add(list, rtpPacket(ssrc, ssrc == kVideo ? 96 : 111, seq++));
            if (push.size() == 1) {
                GstBuffer* single = gst_buffer_ref(gst_buffer_list_get(list, 0));
                gst_buffer_list_unref(list);
                ASSERT_EQ(gst_app_src_push_buffer(GST_APP_SRC(src), single), GST_FLOW_OK);
            } else {
                ASSERT_EQ(gst_app_src_push_buffer_list(GST_APP_SRC(src), list), GST_FLOW_OK);
            }
        }
        GObject* internal = nullptr;
        g_object_get(session, "internal-session", &internal, nullptr);
        ASSERT_TRUE(internal);
        EXPECT_TRUE(QTest::qWaitFor([&] { return sessionClockRate(internal, kAudio) >= 0; }, 5'000));
        EXPECT_EQ(sessionClockRate(internal, kVideo), 90000);
        EXPECT_EQ(sessionClockRate(internal, kAudio), 48000);
        {
            std::lock_guard lock(core->senders.mutex);
            EXPECT_EQ(core->senders.told, (std::set<uint32_t>{kVideo, kAudio}));
        }
        g_object_unref(internal);
        gst_element_set_state(pipe, GST_STATE_NULL);
        gst_object_unref(pipe);
    }
}

// A preview asked for where an element is missing adds nothing to the pipeline and leaves none
// of the elements it made behind; with every element there, it adds its branch.
TEST(Preview, AMissingElementAddsNothingAndLeavesNothingBehind)
{
    gst::ensureGst();
    auto& census = ElementCensus::instance();
    QObject ctx;
    auto bridge = std::make_shared<gst::Bridge>(&ctx);
    GstElement* pipe = gst_pipeline_new(nullptr);
    GstElement* tee = gst::make("tee");
    ASSERT_TRUE(tee);
    gst_bin_add(GST_BIN(pipe), tee);
    {
        HiddenFeature missing("videoconvert");
        ASSERT_TRUE(missing.hidden());
        census.watch(true);
        EXPECT_FALSE(gst::addPreview(pipe, tee, bridge, [](const QImage&) {}));
        census.watch(false);
    }
    EXPECT_EQ(census.made(), 2) << "the queue and the image sink";
    EXPECT_EQ(census.alive(), std::vector<std::string>{}) << "elements of a preview that was not added stay alive";
    EXPECT_EQ(GST_BIN(pipe)->numchildren, 1);

    EXPECT_TRUE(gst::addPreview(pipe, tee, bridge, [](const QImage&) {}));
    EXPECT_EQ(GST_BIN(pipe)->numchildren, 4);
    bridge->detach();
    gst_object_unref(pipe);
}

// A process that exits while its first peer connection's DTLS certificate is still being made
// exits cleanly, at every moment of the making.
TEST(DtlsCertificate, AProcessExitingWhileItIsMadeExitsCleanly)
{
    for (int waitMs : {0, 0, 0, 20, 50, 100, 150, 200, 300}) {
        QProcess probe;
        probe.start(QStringLiteral(WDN_EXIT_AFTER_FIRST_PEER), {QString::number(waitMs)});
        ASSERT_TRUE(probe.waitForFinished(30'000)) << "exit after " << waitMs << " ms hung";
        EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit) << "exit after " << waitMs << " ms crashed";
        EXPECT_EQ(probe.exitCode(), 0) << "exit after " << waitMs << " ms";
    }
}
