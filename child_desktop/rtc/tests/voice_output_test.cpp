// The calls' sound output over the real media stack: the parent's tone through a peer
// connection over 127.0.0.1 into the child's speakers (a sound server of the test's own), and
// streams coming and going while it plays.
#include "gst_audio_out.h"
#include "gst_sources.h"
#include "gst_voice_handover.h"
#include "wdn/rtc/rtc.h"

#include "wdn/testing/pulse_daemon.h"

#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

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
        // Within a millisecond: the pieces' pace is steered by how early they come.
        EXPECT_NEAR(static_cast<double>(p.pts), row.ptsMs * 1e6, 1e6) << row.what;
        EXPECT_NEAR(static_cast<double>(p.duration), 20e6, 0.1e6);
        EXPECT_EQ(p.restart, row.restart) << row.what;
    }
    EXPECT_EQ(cushion.restarts(), 2u);
    EXPECT_EQ(cushion.dropped(), 1u);
}

// When piece k of 20 ms reaches the output, for a sender whose clock runs `drift` fast (negative:
// slow): every fifth piece held 30 to 45 ms, as a busy machine does, the ones after catching up.
std::vector<GstClockTime> deliveries(double drift, int pieces)
{
    std::vector<GstClockTime> at;
    GstClockTime last = 0;
    for (int k = 0; k < pieces; ++k) {
        const auto due = static_cast<GstClockTime>(GST_SECOND + k * 20.0 * GST_MSECOND / (1 + drift));
        last = std::max(due, last) + (k % 5 == 4 ? (30 + (k * 7) % 16) * GST_MSECOND : 0);
        at.push_back(last);
    }
    return at;
}

// A sender's clock a little fast or slow against the output, over ten minutes, delivered
// unevenly: the cushion neither runs dry (a restart) nor piles up (drops); once settled it stays
// near its size, and the sound is stretched or squeezed by no more than the drift needs.
TEST(VoiceCushion, AStreamFastOrSlowPlaysOnWithTheCushionNearItsSize)
{
    using C = gst::VoiceCushion;
    for (const double drift : {0.01, -0.01, 0.015, -0.015, 0.0}) {
        SCOPED_TRACE(drift);
        C cushion;
        const auto at = deliveries(drift, 30'000);
        uint64_t played = 0, pieces = 0;
        double lowest = 1, highest = 0, furthestStep = 0;
        for (size_t k = 0; k < at.size(); ++k) {
            const auto p = cushion.place(at[k], 960);
            played += p.samples;  // none when dropped
            if (k < 1000) continue;  // settling, 20 s
            ++pieces;
            lowest = std::min(lowest, cushion.leadSeconds());
            highest = std::max(highest, cushion.leadSeconds());
            furthestStep = std::max(furthestStep, std::abs(p.step - 1 - drift));
        }
        std::printf("drift %+.1f %%: average lead %.1f to %.1f ms, correction off the drift by at most %.2f %%\n", drift * 100,
                    lowest * 1000, highest * 1000, furthestStep * 100);
        EXPECT_EQ(cushion.restarts(), 0u);
        EXPECT_EQ(cushion.dropped(), 0u);
        EXPECT_GT(lowest, 0.040);
        EXPECT_LT(highest, 0.085);
        EXPECT_LT(furthestStep, 0.003);
        // What was played kept pace with the output's clock.
        const double playedSeconds = static_cast<double>(played) / C::kRate;
        const double elapsed = static_cast<double>(at.back() - at.front()) / GST_SECOND;
        EXPECT_NEAR(playedSeconds, elapsed, 0.2);
    }
}

// Stretching keeps a piece's sound continuous with the one before: a steady sine cut into pieces
// and stretched by a changing amount stays a sine with no step where pieces meet.
TEST(VoiceCushion, StretchedPiecesJoinWithoutAStep)
{
    gst::ensureGst();
    using C = gst::VoiceCushion;
    C cushion;
    const double hz = 440;
    std::vector<double> played;
    uint64_t read = 0;
    // Pieces arrive ever earlier, then ever later: the correction swings both ways.
    GstClockTime now = GST_SECOND;
    for (int k = 0; k < 600; ++k) {
        std::vector<int16_t> in(960), out;
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = static_cast<int16_t>(std::lround(16000 * std::sin(2 * M_PI * hz * static_cast<double>(read + i) / C::kRate)));
        read += in.size();
        now += static_cast<GstClockTime>((k < 300 ? 19.7 : 20.3) * GST_MSECOND);
        const auto p = cushion.place(now, in.size());
        ASSERT_TRUE(p.play);
        out.resize(p.samples);
        cushion.stretch(in.data(), in.size(), p, out.data());
        for (int16_t v : out) played.push_back(v / 32768.0);
    }
    EXPECT_NE(cushion.correction(), 0.0);
    const auto breaks = PulseDaemon::breaksInTone(PulseDaemon::Samples{played, C::kRate}, hz);
    ASSERT_TRUE(breaks);
    EXPECT_EQ(breaks->count, 0) << "in " << breaks->seconds << " s";
}

// A tone of `hz` at 48 kHz, rounded to samples as a stream carries it: sample `from` on.
std::vector<int16_t> toneSamples(double hz, uint64_t from, size_t count)
{
    std::vector<int16_t> out(count);
    for (size_t i = 0; i < count; ++i)
        out[i] = static_cast<int16_t>(std::lround(16000 * std::sin(2 * M_PI * hz * static_cast<double>(from + i) / 48000)));
    return out;
}

// How much of `values` is not a sine of `hz` (fitted with its phase, amplitude and an offset):
// the power left over against the whole, in dB.
double dbBesideTone(const std::vector<double>& values, double hz)
{
    double m[3][3] = {}, r[3] = {};
    for (size_t i = 0; i < values.size(); ++i) {
        const double w = 2 * M_PI * hz * static_cast<double>(i) / 48000;
        const double f[3] = {std::sin(w), std::cos(w), 1};
        for (int a = 0; a < 3; ++a) {
            r[a] += f[a] * values[i];
            for (int b = 0; b < 3; ++b) m[a][b] += f[a] * f[b];
        }
    }
    const auto det = [](const double (&x)[3][3]) {
        return x[0][0] * (x[1][1] * x[2][2] - x[1][2] * x[2][1]) - x[0][1] * (x[1][0] * x[2][2] - x[1][2] * x[2][0]) +
               x[0][2] * (x[1][0] * x[2][1] - x[1][1] * x[2][0]);
    };
    double c[3];
    for (int k = 0; k < 3; ++k) {
        double x[3][3];
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b) x[a][b] = b == k ? r[a] : m[a][b];
        c[k] = det(x) / det(m);
    }
    double left = 0, all = 0;
    for (size_t i = 0; i < values.size(); ++i) {
        const double w = 2 * M_PI * hz * static_cast<double>(i) / 48000;
        const double e = values[i] - (c[0] * std::sin(w) + c[1] * std::cos(w) + c[2]);
        left += e * e;
        all += values[i] * values[i];
    }
    return 10 * std::log10(left / all);
}

// The stretch is band-limited: a steady tone, low or near the top of the band, stretched or
// squeezed by the largest correction comes out as the same tone shifted by the step with next
// to nothing beside it, where straight lines between the samples (drawn here for comparison)
// add images of a high tone. The sound comes out as long as the step makes it.
TEST(VoiceCushion, AStretchedToneShiftsByTheStepWithNothingBesideIt)
{
    gst::ensureGst();
    using C = gst::VoiceCushion;
    struct Row {
        double hz;
        int leadMs;  // how far ahead of their place pieces come: far (squeezed) or close (stretched)
        double step;
    };
    const Row rows[] = {{1000, 100, 1 + C::kMaxCorrection}, {1000, 30, 1 - C::kMaxCorrection},
                        {15000, 100, 1 + C::kMaxCorrection}, {15000, 30, 1 - C::kMaxCorrection}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.hz);
        SCOPED_TRACE(row.leadMs);
        C cushion;
        std::vector<double> played;
        uint64_t read = 0, steadyIn = 0, steadyOut = 0;
        GstClockTime next = GST_SECOND;
        for (int k = 0; k < 100; ++k) {
            const auto in = toneSamples(row.hz, read, 960);
            read += in.size();
            const auto p = cushion.place(k ? next - row.leadMs * GST_MSECOND : next, in.size());
            ASSERT_TRUE(p.play);
            EXPECT_EQ(p.restart, k == 0);
            std::vector<int16_t> out(p.samples);
            cushion.stretch(in.data(), in.size(), p, out.data());
            next = p.pts + p.duration;
            if (k < 40) continue;  // the correction reaches its bound
            EXPECT_NEAR(p.step, row.step, 1e-12);
            steadyIn += in.size();
            steadyOut += out.size();
            for (int16_t v : out) played.push_back(v / 32768.0);
        }
        EXPECT_NEAR(static_cast<double>(steadyOut), static_cast<double>(steadyIn) / row.step, 1.0);
        // The same stretch by straight lines, over as many samples.
        const auto tone = toneSamples(row.hz, 0, played.size() * 2);
        std::vector<double> straight;
        for (size_t k = 0; k < played.size(); ++k) {
            const double at = static_cast<double>(k) * row.step, whole = std::floor(at);
            const auto i = static_cast<size_t>(whole);
            straight.push_back(std::lround(tone[i] + (at - whole) * (tone[i + 1] - tone[i])) / 32768.0);
        }
        const double filtered = dbBesideTone(played, row.hz * row.step), unshifted = dbBesideTone(played, row.hz);
        const double lines = dbBesideTone(straight, row.hz * row.step);
        std::printf("%.0f Hz stepped %.2f: beside the shifted tone %.1f dB (straight lines %.1f dB), beside the unshifted "
                    "one %.1f dB\n",
                    row.hz, row.step, filtered, lines, unshifted);
        EXPECT_LT(filtered, -60);
        EXPECT_LT(filtered, lines - 20);
        EXPECT_GT(unshifted, -3) << "the tone did not move";
    }
}

// A piece placed but never stretched (its sound could not be read) costs only itself: the
// stretch finds its place again and the tone after it is as clean as before.
TEST(VoiceCushion, APieceLeftUnstretchedCostsOnlyItself)
{
    gst::ensureGst();
    gst::VoiceCushion cushion;
    std::vector<double> played;
    uint64_t read = 0;
    GstClockTime next = GST_SECOND;
    double step = 1;
    for (int k = 0; k < 120; ++k) {
        const auto in = toneSamples(1000, read, 960);
        read += in.size();
        const auto p = cushion.place(k ? next - 100 * GST_MSECOND : next, in.size());
        ASSERT_TRUE(p.play);
        next = p.pts + p.duration;
        step = p.step;
        std::vector<int16_t> out(p.samples);
        if (k != 50) cushion.stretch(in.data(), in.size(), p, out.data());
        if (k >= 54)
            for (int16_t v : out) played.push_back(v / 32768.0);
    }
    EXPECT_EQ(cushion.restarts(), 0u);
    EXPECT_LT(dbBesideTone(played, 1000 * step), -60);
}

// Two clocks that agree, as a shared capture read on the same machine: pieces come on time (no
// correction at all), then a little early or late, so the correction leaves none and wanders
// through it and back; the tone plays on without a break.
TEST(VoiceCushion, ACorrectionLeavingAndCrossingNoneLeavesNoBreak)
{
    gst::ensureGst();
    using C = gst::VoiceCushion;
    struct Row {
        size_t piece;  // samples
        int jitterMs;  // how far around its time a piece may come once the first hundred are in
    };
    for (const Row row : {Row{441, 2}, Row{1024, 2}, Row{1024, 10}, Row{480, 10}}) {
        SCOPED_TRACE(std::to_string(row.piece) + " samples, " + std::to_string(row.jitterMs) + " ms");
        C cushion;
        std::vector<double> played;
        std::mt19937 random(7);
        uint64_t read = 0;
        GstClockTime clock = GST_SECOND;
        double fewest = 2, most = 0;
        for (int k = 0; k < 400; ++k) {
            const auto in = toneSamples(660, read, row.piece);
            read += in.size();
            const auto off = k >= 100 ? static_cast<int64_t>(random() % (row.jitterMs * 1000)) - row.jitterMs * 500 : 0;
            const auto p = cushion.place(clock + off * static_cast<int64_t>(GST_USECOND), in.size());
            clock += gst_util_uint64_scale(row.piece, GST_SECOND, C::kRate);
            ASSERT_TRUE(p.play);
            fewest = std::min(fewest, p.step);
            most = std::max(most, p.step);
            std::vector<int16_t> out(p.samples);
            cushion.stretch(in.data(), in.size(), p, out.data());
            for (int16_t v : out) played.push_back(v / 32768.0);
        }
        EXPECT_LT(fewest, 1);
        EXPECT_GT(most, 1);
        EXPECT_EQ(cushion.restarts(), 0u);
        const auto breaks = PulseDaemon::breaksInTone(PulseDaemon::Samples{played, C::kRate}, 660);
        ASSERT_TRUE(breaks);
        EXPECT_EQ(breaks->count, 0);
        EXPECT_GT(breaks->seconds, 3.0);
    }
}

// A hand-over's counts cover its whole life: a wait for the taking side to play starts the
// stream afresh but keeps the restarts and drops counted before it, so the log tells them.
TEST(VoiceHandOver, CountsOutliveAWaitForTheTakingSide)
{
    gst::ensureGst();
    std::atomic<bool> ready{true};
    gst::VoiceHandOver handOver(&ready);
    GstElement* pipe = gst_pipeline_new(nullptr);
    GstElement* src = handOver.makeSource();
    GstElement* sink = gst::make("fakesink");
    ASSERT_TRUE(src && sink);
    g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
    gst_bin_add_many(GST_BIN(pipe), src, sink, nullptr);
    ASSERT_TRUE(gst_element_link(src, sink));
    gst_element_set_state(pipe, GST_STATE_PLAYING);
    ASSERT_EQ(gst_element_get_state(pipe, nullptr, nullptr, 5 * GST_SECOND), GST_STATE_CHANGE_SUCCESS);
    // 20 ms of silence each.
    const auto give = [&] {
        GstBuffer* piece = gst_buffer_new_allocate(nullptr, 960 * 2, nullptr);
        gst_buffer_memset(piece, 0, 0, 960 * 2);
        EXPECT_TRUE(handOver.take(piece));
        gst_buffer_unref(piece);
    };
    give();
    std::this_thread::sleep_for(std::chrono::milliseconds(150));  // past its cushion: late
    give();
    for (int i = 0; i < 8; ++i) give();  // a burst beyond the cushion's bound
    const auto before = handOver.counts();
    EXPECT_EQ(before.restarts, 1u);
    EXPECT_GT(before.dropped, 0u);
    ready = false;
    give();
    ready = true;
    give();
    const auto after = handOver.counts();
    EXPECT_EQ(after.waited, 1u);
    EXPECT_EQ(after.restarts, before.restarts) << "the start after the wait is not a restart, and the earlier one stays";
    EXPECT_EQ(after.dropped, before.dropped);
    gst_element_set_state(pipe, GST_STATE_NULL);
    gst_object_unref(pipe);
}

// Holds a stream's thread now and then, as a busy machine does: every fifth piece of 20 ms waits
// 30 to 45 ms, and the live tone catches up after.
GstPadProbeReturn stall(GstPad*, GstPadProbeInfo*, gpointer data)
{
    const int n = ++*static_cast<std::atomic<int>*>(data);
    if (n % 5 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(30 + (n * 7) % 16));
    return GST_PAD_PROBE_OK;
}

// The sound leaving a pad (16-bit mono at 48 kHz), collected while it is watched.
class Tap {
public:
    explicit Tap(GstPad* pad) : m_pad(pad)
    {
        m_probe = gst_pad_add_probe(
            m_pad, GST_PAD_PROBE_TYPE_BUFFER,
            [](GstPad*, GstPadProbeInfo* info, gpointer data) {
                auto* self = static_cast<Tap*>(data);
                GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
                GstMapInfo map;
                if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return GST_PAD_PROBE_OK;
                const auto* s = reinterpret_cast<const int16_t*>(map.data);
                std::lock_guard lock(self->m_mutex);
                for (gsize i = 0; i < map.size / 2; ++i) self->m_values.push_back(s[i] / 32768.0);
                gst_buffer_unmap(buffer, &map);
                return GST_PAD_PROBE_OK;
            },
            this, nullptr);
    }
    ~Tap() { stop(); }
    void stop()
    {
        if (!m_pad) return;
        gst_pad_remove_probe(m_pad, m_probe);
        gst_object_unref(m_pad);
        m_pad = nullptr;
    }
    PulseDaemon::Samples samples()
    {
        std::lock_guard lock(m_mutex);
        return {m_values, 48000};
    }

private:
    GstPad* m_pad;
    gulong m_probe = 0;
    std::mutex m_mutex;
    std::vector<double> m_values;
};

// The first element of the bin made by `factory`.
GstElement* byFactory(GstElement* bin, const char* factory)
{
    GstElement* found = nullptr;
    GstIterator* it = gst_bin_iterate_elements(GST_BIN(bin));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        auto* e = GST_ELEMENT(g_value_get_object(&item));
        if (std::string(GST_OBJECT_NAME(gst_element_get_factory(e))) == factory) found = e;
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return found;
}

// What the output's mixer gives, from where it is caps-filtered.
GstPad* mixedPad(gst::VoiceOutput& out)
{
    GstElement* caps = byFactory(out.pipeline(), "capsfilter");
    return caps ? gst_element_get_static_pad(caps, "src") : nullptr;
}

// Where a steady tone plays: on the calls' output, or (for comparison) on a sound output of
// its own; delivered unevenly or by a clock running `drift` fast.
struct TonePlayer {
    GstElement* pipe = nullptr;
    GstClock* clock = nullptr;
    gst::VoiceOutput::Stream stream;
    std::atomic<int> pieces{0};

    TonePlayer(gst::VoiceOutput* out, bool stalls, double drift = 0)
    {
        GstElement* sink = out ? (stream = out->addStream()).sink : gst::make("autoaudiosink");
        if (!sink) return;
        pipe = gst_pipeline_new(nullptr);
        GstElement* tone = gst::make("audiotestsrc");
        g_object_set(tone, "is-live", TRUE, "freq", kToneHz, "volume", 0.5, "samplesperbuffer", 960, nullptr);
        GstElement* convert = gst::make("audioconvert");
        gst_bin_add_many(GST_BIN(pipe), tone, convert, sink, nullptr);
        gst_element_link_many(tone, convert, sink, nullptr);
        if (stalls) {
            GstPad* pad = gst_element_get_static_pad(convert, "src");
            gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &stall, &pieces, nullptr);
            gst_object_unref(pad);
        }
        if (drift != 0) {
            clock = GST_CLOCK(g_object_new(GST_TYPE_SYSTEM_CLOCK, nullptr));
            const GstClockTime t = gst_clock_get_internal_time(clock);
            gst_clock_set_calibration(clock, t, t, static_cast<GstClockTime>(std::lround((1 + drift) * 10'000)), 10'000);
            gst_pipeline_use_clock(GST_PIPELINE(pipe), clock);
        }
    }
    void play() { gst_element_set_state(pipe, GST_STATE_PLAYING); }
    void stop(gst::VoiceOutput* out)
    {
        if (out) out->removeStream(stream.id);
        gst_element_set_state(pipe, GST_STATE_NULL);
        gst_object_unref(pipe);
        if (clock) gst_object_unref(clock);
    }
};

// A steady tone delivered unevenly to the child's speakers plays without a break from the
// calls' output: counted in what the output's mixer gives (the sound server's own stream, as
// recorded from its monitor, starts up and is scheduled outside the output; its breaks are
// printed beside those of a sound output of the tone's own).
TEST(VoiceOutput, AToneDeliveredUnevenlyPlaysWithoutBreaks)
{
    PulseDaemon pulse;
    if (!pulse.ready()) GTEST_SKIP() << "no PulseAudio: " << pulse.error().toStdString();
    gst::ensureGst();
    QTemporaryDir recordings;
    ASSERT_TRUE(recordings.isValid());
    auto out = gst::VoiceOutput::get();
    ASSERT_TRUE(out);
    ASSERT_TRUE(QTest::qWaitFor([&] { return out->playing(); }, 10'000));
    constexpr int kListenMs = 3'000, kTakes = 2;
    int mixed = 0, heard[2] = {0, 0};
    double mixedSeconds = 0;
    for (const bool callOutput : {false, true}) {
        SCOPED_TRACE(callOutput ? "call output" : "own output");
        // From the stream's first sound on, a new stream each take.
        for (int take = 0; take < kTakes; ++take) {
            TonePlayer player(callOutput ? out.get() : nullptr, true);
            ASSERT_TRUE(player.pipe);
            std::unique_ptr<Tap> tap;
            if (callOutput) tap = std::make_unique<Tap>(mixedPad(*out));
            const QString wav = recordings.filePath(QStringLiteral("%1_%2.wav").arg(callOutput ? "call" : "own").arg(take));
            {
                PulseDaemon::Recording rec(pulse, wav);
                ASSERT_TRUE(QTest::qWaitFor([&] { return rec.recordedMs() >= 200; }, 10'000));
                player.play();
                EXPECT_TRUE(QTest::qWaitFor([&] { return rec.recordedMs() >= 200 + kListenMs; }, kListenMs + 10'000));
            }
            if (tap) tap->stop();
            player.stop(callOutput ? out.get() : nullptr);
            QTest::qWait(500);  // what the output still holds plays out before the next take
            const auto level = PulseDaemon::measure(wav);
            EXPECT_TRUE(level && level->rms > 0.05) << "the tone is not heard";
            const auto b = PulseDaemon::breaksInTone(wav, kToneHz);
            ASSERT_TRUE(b);
            heard[callOutput] += b->count;
            if (!tap) continue;
            const auto m = PulseDaemon::breaksInTone(tap->samples(), kToneHz);
            ASSERT_TRUE(m);
            mixed += m->count;
            mixedSeconds += m->seconds;
        }
    }
    const auto counts = out->counts();
    GstClockTime latency = 0;
    if (GstQuery* query = gst_query_new_latency()) {
        if (gst_element_query(out->pipeline(), query)) gst_query_parse_latency(query, nullptr, &latency, nullptr);
        gst_query_unref(query);
    }
    std::printf("from a piece's arrival to the device: %.0f ms (cushion) + %.0f ms (output's latency)\n",
                static_cast<double>(gst::VoiceCushion::kLead) / GST_MSECOND, static_cast<double>(latency) / GST_MSECOND);
    std::printf("breaks in the tone: %d in %.1f s from the mixer (%llu restarts, %llu pieces dropped); recorded from the "
                "sound server %d on the call output, %d on an output of its own\n",
                mixed, mixedSeconds, static_cast<unsigned long long>(counts.restarts),
                static_cast<unsigned long long>(counts.dropped), heard[1], heard[0]);
    EXPECT_GT(mixedSeconds, kTakes * kListenMs / 1000.0 * 0.7);
    EXPECT_EQ(mixed, 0);
    EXPECT_EQ(counts.restarts + counts.dropped, 0u);
}

// The calls' output once the sound device's stream plays it; nullptr when it does not.
std::shared_ptr<gst::VoiceOutput> playingOutput()
{
    gst::ensureGst();
    auto out = gst::VoiceOutput::get();
    if (out && !QTest::qWaitFor([&] { return out->playing(); }, 10'000)) out.reset();
    return out;
}

// A sender's clock 1 % fast or slow against the output: over ten seconds the tone plays on
// without a break, a restart or a dropped piece (the cushion neither runs dry nor piles up).
TEST(VoiceOutput, AStreamWhoseClockRunsFastOrSlowPlaysWithoutBreaks)
{
    PulseDaemon pulse;
    if (!pulse.ready()) GTEST_SKIP() << "no PulseAudio: " << pulse.error().toStdString();
    const auto out = playingOutput();
    ASSERT_TRUE(out);
    for (const double drift : {0.01, -0.01}) {
        SCOPED_TRACE(drift);
        const auto before = out->counts();
        TonePlayer player(out.get(), false, drift);
        ASSERT_TRUE(player.pipe);
        Tap tap(mixedPad(*out));
        player.play();
        QTest::qWait(10'000);
        tap.stop();
        const auto counts = out->counts();
        player.stop(out.get());
        const auto samples = tap.samples();
        const auto breaks = PulseDaemon::breaksInTone(samples, kToneHz);
        ASSERT_TRUE(breaks);
        // The pitch from the sine's crossings of zero in the last five seconds.
        int crossings = 0;
        const size_t from = samples.values.size() - std::min<size_t>(samples.values.size(), 5 * 48'000);
        for (size_t i = from + 1; i < samples.values.size(); ++i)
            crossings += (samples.values[i - 1] < 0) != (samples.values[i] < 0);
        const double hz = crossings / 2.0 / (static_cast<double>(samples.values.size() - from) / 48'000);
        std::printf("clock %+.0f %%: %d breaks in %.1f s, %llu restarts, %llu dropped, tone at %.1f Hz\n", drift * 100,
                    breaks->count, breaks->seconds, static_cast<unsigned long long>(counts.restarts - before.restarts),
                    static_cast<unsigned long long>(counts.dropped - before.dropped), hz);
        EXPECT_GT(breaks->seconds, 8.0);
        EXPECT_EQ(breaks->count, 0);
        EXPECT_EQ(counts.restarts, before.restarts);
        EXPECT_EQ(counts.dropped, before.dropped);
        EXPECT_EQ(counts.overflowed, before.overflowed);
        // Played as the sender's clock made it: higher from a fast one.
        EXPECT_NEAR(hz, kToneHz * (1 + drift), kToneHz * 0.004);
    }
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

// A stream leaves the output while its source's streaming thread reads the output's counts (as
// a log line may): the source stops and the removal returns. The output's lock is not held
// while a source stops, which waits for that thread.
TEST(VoiceOutput, AStreamLeavesWhileItsSourceThreadReadsTheCounts)
{
    auto pulse = std::make_unique<PulseDaemon>();
    if (!pulse->ready()) GTEST_SKIP() << "no PulseAudio: " << pulse->error().toStdString();
    const auto out = playingOutput();
    ASSERT_TRUE(out);
    TonePlayer tone(out.get(), false);
    ASSERT_TRUE(tone.pipe);
    GstElement* source = byFactory(out->pipeline(), "appsrc");
    ASSERT_TRUE(source);
    struct Reader {
        gst::VoiceOutput* out = nullptr;
        std::atomic<bool> armed{true};
        std::promise<void> entered;
    } reader;
    reader.out = out.get();
    GstPad* pad = gst_element_get_static_pad(source, "src");
    gst_pad_add_probe(
        pad, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo*, gpointer data) {
            auto& r = *static_cast<Reader*>(data);
            if (r.armed.exchange(false)) {
                r.entered.set_value();
                // The removal starts meanwhile.
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
            }
            r.out->counts();
            return GST_PAD_PROBE_OK;
        },
        &reader, nullptr);
    gst_object_unref(pad);
    tone.play();
    ASSERT_EQ(reader.entered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto removed = std::async(std::launch::async, [&] { out->removeStream(tone.stream.id); });
    if (removed.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Both threads wait for good: nothing can end this process cleanly but the sound server.
        std::fprintf(stderr, "the stream's removal waits for its source's thread, which waits for the output's lock\n");
        std::fflush(stderr);
        pulse.reset();
        std::_Exit(1);
    }
    EXPECT_EQ(out->counts().inputs, 0);
    tone.stop(out.get());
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

// A reader of a shared capture's sound, as a peer connection's sending branch takes it: its
// source joins a pipeline that already plays, and starts a moment later (a busy machine gives
// the capture's pieces in between); what leaves the source is tapped.
struct SharedSoundReader {
    GstElement* pipe = gst_pipeline_new(nullptr);
    std::unique_ptr<Tap> tap;

    explicit SharedSoundReader(const LocalSource& shared)
    {
        GstElement* convert = gst::make("audioconvert");
        GstElement* resample = gst::make("audioresample");
        GstElement* caps = gst::make("capsfilter");
        GstElement* sink = gst::make("fakesink");
        gst::setCaps(caps, gst_caps_from_string(gst::VoiceHandOver::kCaps));
        g_object_set(sink, "sync", TRUE, "async", FALSE, nullptr);
        gst_bin_add_many(GST_BIN(pipe), convert, resample, caps, sink, nullptr);
        gst_element_link_many(convert, resample, caps, sink, nullptr);
        tap = std::make_unique<Tap>(gst_element_get_static_pad(caps, "src"));
        gst_element_set_state(pipe, GST_STATE_PLAYING);
        GstElement* source = gst::makeSourceBin(shared);
        if (!source) return;
        gst_bin_add(GST_BIN(pipe), source);
        gst_element_link(source, convert);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        gst_element_sync_state_with_parent(source);
    }
    ~SharedSoundReader()
    {
        tap->stop();
        gst_element_set_state(pipe, GST_STATE_NULL);
        gst_object_unref(pipe);
    }
};

// A shared capture's sound (the microphone of a group call) reaches every peer connection that
// sends it whole, however many read it: each reader hears the capture's steady tone without a
// break, and when one leaves the others play on.
TEST(SharedSound, EveryReaderHearsTheWholeTone)
{
    gst::ensureGst();
    constexpr double kHz = 660;
    constexpr int kTogetherMs = 3'000, kAfterOneLeftMs = 1'500;
    auto capture = gstRtcFactory().createSharedCapture(LocalSource::testAudio(kHz));
    ASSERT_TRUE(capture);
    for (const int readers : {2, 3}) {
        SCOPED_TRACE(std::to_string(readers) + " readers");
        std::vector<std::unique_ptr<SharedSoundReader>> all;
        for (int i = 0; i < readers; ++i) all.push_back(std::make_unique<SharedSoundReader>(capture->source()));
        QTest::qWait(kTogetherMs);
        all.front()->tap->stop();
        const auto leaver = all.front()->tap->samples();
        all.front().reset();
        QTest::qWait(kAfterOneLeftMs);
        for (int i = 0; i < readers; ++i) {
            if (i > 0) all[i]->tap->stop();
            const auto breaks = PulseDaemon::breaksInTone(i == 0 ? leaver : all[i]->tap->samples(), kHz);
            ASSERT_TRUE(breaks);
            std::printf("%d readers, reader %d: %d breaks in %.1f s of the tone\n", readers, i + 1, breaks->count, breaks->seconds);
            const int heardMs = i == 0 ? kTogetherMs : kTogetherMs + kAfterOneLeftMs;
            EXPECT_GT(breaks->seconds, heardMs / 1000.0 * 0.7) << "reader " << i + 1 << " heard too little";
            EXPECT_EQ(breaks->count, 0) << "reader " << i + 1;
        }
    }
}

}  // namespace
