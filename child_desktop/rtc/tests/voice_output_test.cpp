// The calls' sound output over the real media stack: the parent's tone through a peer
// connection over 127.0.0.1 into the child's speakers (a sound server of the test's own), and
// streams coming and going while it plays.
#include "gst_audio_out.h"

#include "wdn/testing/pulse_daemon.h"

#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

using namespace wdn::rtc;
using wdn::test::PulseDaemon;

namespace {

constexpr double kToneHz = 330;

// Where pieces of 20 ms go on the output's timeline, arriving early, late, in a burst and
// after a pause: one cushion ahead at the first, then on from the sample count; dropped beyond
// the cushion's bound, started again only when a piece would come too late to play.
TEST(VoiceCushion, PiecesRunOnFromTheSampleCountAndStartAgainOnlyWhenLate)
{
    static_assert(gst::VoiceCushion::kLead == 60 * GST_MSECOND && gst::VoiceCushion::kMaxLead == 120 * GST_MSECOND);
    struct Row {
        int nowMs;
        bool play;
        int ptsMs;
        bool restart;
        const char* what;
    };
    const Row rows[] = {
        {1000, true, 1060, true, "the first piece: one cushion ahead"},
        {1020, true, 1080, false, "on time"},
        {1070, true, 1100, false, "30 ms late: still in time, runs on"},
        {1075, true, 1120, false, "a burst"},
        {1080, true, 1140, false, "a burst"},
        {1081, true, 1160, false, "a burst"},
        {1082, true, 1180, false, "a burst"},
        {1083, true, 1200, false, "a burst, 117 ms ahead"},
        {1084, false, 0, false, "136 ms ahead: dropped"},
        {1110, true, 1220, false, "the next takes its place"},
        {1500, true, 1560, true, "after a pause: one cushion ahead again"},
        {1580, true, 1580, false, "just in time"},
        {1601, true, 1661, true, "too late: started again"},
    };
    gst::VoiceCushion cushion;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.nowMs);
        const auto p = cushion.place(row.nowMs * GST_MSECOND, 960);
        EXPECT_EQ(p.play, row.play) << row.what;
        if (!row.play) continue;
        EXPECT_EQ(p.pts, row.ptsMs * GST_MSECOND) << row.what;
        EXPECT_EQ(p.duration, 20 * GST_MSECOND);
        EXPECT_EQ(p.restart, row.restart) << row.what;
    }
    EXPECT_EQ(cushion.restarts(), 2u);
    EXPECT_EQ(cushion.dropped(), 1u);
}

// Holds a stream's thread now and then, as a busy machine does: every fifth piece of 20 ms waits
// 30 to 45 ms, and the live tone catches up after.
GstPadProbeReturn stall(GstPad*, GstPadProbeInfo*, gpointer data)
{
    const int n = ++*static_cast<std::atomic<int>*>(data);
    if (n % 5 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(30 + (n * 7) % 16));
    return GST_PAD_PROBE_OK;
}

// A steady tone delivered unevenly to the child's speakers has no more breaks through the calls'
// output than through a sound output of its own: recorded from the speakers' monitor of a test
// sound server, the breaks in the sine are counted over several seconds on each path.
TEST(VoiceOutput, AToneDeliveredUnevenlyHasNoMoreBreaksThanOnItsOwnOutput)
{
    PulseDaemon pulse;
    if (!pulse.ready()) GTEST_SKIP() << "no PulseAudio: " << pulse.error().toStdString();
    gst::ensureGst();
    QTemporaryDir recordings;
    ASSERT_TRUE(recordings.isValid());
    auto out = gst::VoiceOutput::get();
    ASSERT_TRUE(out);
    constexpr int kListenMs = 3'000, kTakes = 2;
    int breaks[2] = {0, 0};
    double seconds[2] = {0, 0};
    for (const bool callOutput : {false, true}) {
        SCOPED_TRACE(callOutput ? "call output" : "own output");
        // From the stream's first sound on, a new stream each take.
        for (int take = 0; take < kTakes; ++take) {
            GstElement* sink = nullptr;
            gst::VoiceOutput::Stream stream;
            if (callOutput) sink = (stream = out->addStream()).sink;
            else sink = gst::make("autoaudiosink");
            ASSERT_TRUE(sink);
            GstElement* pipe = gst_pipeline_new(nullptr);
            GstElement* tone = gst::make("audiotestsrc");
            g_object_set(tone, "is-live", TRUE, "freq", kToneHz, "volume", 0.5, "samplesperbuffer", 960, nullptr);
            GstElement* convert = gst::make("audioconvert");
            gst_bin_add_many(GST_BIN(pipe), tone, convert, sink, nullptr);
            gst_element_link_many(tone, convert, sink, nullptr);
            std::atomic<int> pieces{0};
            GstPad* pad = gst_element_get_static_pad(convert, "src");
            gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &stall, &pieces, nullptr);
            gst_object_unref(pad);
            const QString wav = recordings.filePath(QStringLiteral("%1_%2.wav").arg(callOutput ? "call" : "own").arg(take));
            {
                PulseDaemon::Recording rec(pulse, wav);
                ASSERT_TRUE(QTest::qWaitFor([&] { return rec.recordedMs() >= 200; }, 10'000));
                gst_element_set_state(pipe, GST_STATE_PLAYING);
                EXPECT_TRUE(QTest::qWaitFor([&] { return rec.recordedMs() >= 200 + kListenMs; }, kListenMs + 10'000));
            }
            if (callOutput) out->removeStream(stream.id);
            gst_element_set_state(pipe, GST_STATE_NULL);
            gst_object_unref(pipe);
            QTest::qWait(500);  // what the output still holds plays out before the next take
            const auto heard = PulseDaemon::measure(wav);
            EXPECT_TRUE(heard && heard->rms > 0.05) << "the tone is not heard";
            const auto b = PulseDaemon::breaksInTone(wav, kToneHz);
            ASSERT_TRUE(b);
            breaks[callOutput] += b->count;
            seconds[callOutput] += b->seconds;
        }
    }
    const auto counts = out->counts();
    std::printf("breaks in the tone: own output %d in %.1f s, call output %d in %.1f s (%llu restarts, %llu pieces dropped)\n",
                breaks[0], seconds[0], breaks[1], seconds[1], static_cast<unsigned long long>(counts.restarts),
                static_cast<unsigned long long>(counts.dropped));
    EXPECT_GT(seconds[1], kTakes * kListenMs / 1000.0 * 0.7);
    // The own output's count swings from run to run (0 to 7 here); the old hand-over gave 9 to 16.
    EXPECT_LE(breaks[1], std::max(breaks[0], 3));
}

// Counts the objects it watches that are gone.
struct Finalized {
    std::atomic<int> watched{0};
    std::atomic<int> gone{0};
    void watch(gpointer object)
    {
        ++watched;
        g_object_weak_ref(G_OBJECT(object), [](gpointer self, GObject*) { ++static_cast<Finalized*>(self)->gone; }, this);
    }
};

// A member's stream: a live tone in a pipeline of its own ending in its input's sink.
struct Member {
    int id = 0;
    GstElement* pipe = nullptr;

    Member(gst::VoiceOutput& out, Finalized& sinks, double hz)
    {
        const auto stream = out.addStream();
        if (!stream.sink) return;
        id = stream.id;
        sinks.watch(stream.sink);
        pipe = gst_pipeline_new(nullptr);
        GstElement* tone = gst::make("audiotestsrc");
        g_object_set(tone, "is-live", TRUE, "freq", hz, "samplesperbuffer", 960, nullptr);
        gst_bin_add_many(GST_BIN(pipe), tone, stream.sink, nullptr);
        gst_element_link(tone, stream.sink);
        gst_element_set_state(pipe, GST_STATE_PLAYING);
    }
    // As a peer closes: the input goes first while its pipeline still plays.
    void leave(gst::VoiceOutput& out)
    {
        out.removeStream(id);
        if (!pipe) return;
        gst_element_set_state(pipe, GST_STATE_NULL);
        gst_object_unref(pipe);
        pipe = nullptr;
    }
};

// A group call's members come and go, several at once from different threads, while five
// others play: every input leaves nothing behind (its source and mixer pad on the output, its
// sink with the stream's pipeline), and the output, with the sound device's stream, goes with
// its last holder.
TEST(VoiceOutput, StreamsComeAndGoWhileOthersPlayAndLeaveNothingBehind)
{
    PulseDaemon pulse;
    if (!pulse.ready()) GTEST_SKIP() << "no PulseAudio: " << pulse.error().toStdString();
    gst::ensureGst();
    auto playing = [&] { return pulse.pactl({"list", "short", "sink-inputs"}).value_or("?").count("protocol-native"); };
    Finalized sinks, sources, output;
    {
        auto out = gst::VoiceOutput::get();
        ASSERT_TRUE(out);
        output.watch(out->pipeline());
        g_signal_connect(out->pipeline(), "element-added", G_CALLBACK(+[](GstBin*, GstElement* e, gpointer d) {
                             static_cast<Finalized*>(d)->watch(e);
                         }), &sources);
        GstElement* mixer = nullptr;
        GstIterator* it = gst_bin_iterate_elements(GST_BIN(out->pipeline()));
        GValue item = G_VALUE_INIT;
        while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
            auto* e = GST_ELEMENT(g_value_get_object(&item));
            if (std::string(GST_OBJECT_NAME(gst_element_get_factory(e))) == "audiomixer") mixer = e;
            g_value_reset(&item);
        }
        g_value_unset(&item);
        gst_iterator_free(it);
        ASSERT_TRUE(mixer);
        const int children = GST_BIN(out->pipeline())->numchildren;
        const int mixerPads = mixer->numsinkpads;
        ASSERT_TRUE(QTest::qWaitFor([&] { return playing() == 1 && out->playing(); }, 10'000)) << playing();

        std::vector<Member> members;
        for (int i = 0; i < 5; ++i) members.emplace_back(*out, sinks, 300 + 100 * i);
        EXPECT_EQ(out->counts().inputs, 5);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                for (int round = 0; round < 25; ++round) {
                    Member m(*out, sinks, 1000 + 10 * t);
                    std::this_thread::sleep_for(std::chrono::milliseconds(5 * (round % 8)));
                    m.leave(*out);
                }
            });
        for (auto& t : threads) t.join();
        EXPECT_EQ(out->counts().inputs, 5);
        for (auto& m : members) m.leave(*out);

        EXPECT_EQ(sinks.watched, 105);
        EXPECT_EQ(sources.watched, 105);
        EXPECT_TRUE(QTest::qWaitFor([&] { return sinks.gone == sinks.watched && sources.gone == sources.watched; }, 5'000))
            << sinks.gone << " of " << sinks.watched << " sinks, " << sources.gone << " of " << sources.watched << " sources gone";
        EXPECT_EQ(GST_BIN(out->pipeline())->numchildren, children);
        EXPECT_EQ(mixer->numsinkpads, mixerPads);
        const auto counts = out->counts();
        EXPECT_EQ(counts.inputs, 0);
        std::printf("inputs over the test: %llu restarts, %llu pieces dropped beyond the cushion, %llu pushed out of a full queue\n",
                    static_cast<unsigned long long>(counts.restarts), static_cast<unsigned long long>(counts.dropped),
                    static_cast<unsigned long long>(counts.overflowed));
    }
    EXPECT_EQ(output.gone, 1) << "the output outlived its last holder";
    EXPECT_TRUE(QTest::qWaitFor([&] { return playing() == 0; }, 10'000)) << "the sound device's stream stays open";
}

// A call's sound starting with the output itself, as on a child's first call: the tone is heard
// at its own pitch (breaks are the other test's), and no piece is dropped beyond the cushion, pushed out of a
// full queue or placed anew (pieces that come before the sound device's stream plays are let go).
TEST(VoiceOutput, AStreamStartingWithAFreshOutputLosesNoPiece)
{
    PulseDaemon pulse;
    if (!pulse.ready()) GTEST_SKIP() << "no PulseAudio: " << pulse.error().toStdString();
    gst::ensureGst();
    QTemporaryDir recordings;
    ASSERT_TRUE(recordings.isValid());
    const QString wav = recordings.filePath(QStringLiteral("fresh.wav"));
    Finalized sinks;
    gst::VoiceOutput::Counts counts;
    {
        PulseDaemon::Recording rec(pulse, wav);
        ASSERT_TRUE(QTest::qWaitFor([&] { return rec.recordedMs() >= 200; }, 10'000));
        auto out = gst::VoiceOutput::get();
        ASSERT_TRUE(out);
        Member member(*out, sinks, kToneHz);
        ASSERT_TRUE(member.pipe);
        EXPECT_TRUE(QTest::qWaitFor([&] { return rec.recordedMs() >= 3'200; }, 15'000));
        counts = out->counts();
        member.leave(*out);
    }
    // From the first sound on, as a call's listener hears it.
    const auto heard = PulseDaemon::measure(wav, {"silence", "1", "0.02", "1%"});
    ASSERT_TRUE(heard);
    const auto breaks = PulseDaemon::breaksInTone(wav, kToneHz);
    ASSERT_TRUE(breaks);
    std::printf("fresh output: %.0f Hz, rms %.3f, %d breaks in %.1f s; %llu pieces waited for the device, %llu restarts, %llu dropped, %llu "
                "overflowed\n",
                heard->frequencyHz, heard->rms, breaks->count, breaks->seconds, static_cast<unsigned long long>(counts.waited),
                static_cast<unsigned long long>(counts.restarts), static_cast<unsigned long long>(counts.dropped),
                static_cast<unsigned long long>(counts.overflowed));
    EXPECT_GT(heard->rms, 0.05);
    EXPECT_NEAR(heard->frequencyHz, kToneHz, 40);
    EXPECT_GT(breaks->seconds, 1.0);
    EXPECT_EQ(counts.restarts, 0u);
    EXPECT_EQ(counts.dropped, 0u);
    EXPECT_EQ(counts.overflowed, 0u);
}

}  // namespace
