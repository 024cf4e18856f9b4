// The cost of stretching a call's sound to the taking side's clock: one minute of a tone in
// pieces of 20 ms, placed by the cushion and stretched by the correction its placement asks
// (pieces coming 1 % fast, so the stretch is never a plain copy). Prints the time per second of
// sound, so the share of a core one stream costs reads directly (1 ms per second = 0.1 %).

#include "gst_voice_handover.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

using wdn::rtc::gst::VoiceCushion;

void stretchOneMinute(benchmark::State& state)
{
    constexpr int kPiece = 960, kPieces = 3000;
    std::vector<int16_t> in(kPiece), out(kPiece * 2);
    for (int i = 0; i < kPiece; ++i)
        in[i] = static_cast<int16_t>(std::lround(12000 * std::sin(2 * M_PI * 440 * i / VoiceCushion::kRate)));
    for (auto _ : state) {
        VoiceCushion cushion;
        GstClockTime now = GST_SECOND;
        for (int k = 0; k < kPieces; ++k) {
            now += static_cast<GstClockTime>(20 * GST_MSECOND / 1.01);
            const auto p = cushion.place(now, kPiece);
            if (p.play) cushion.stretch(in.data(), in.size(), p, out.data());
        }
        benchmark::DoNotOptimize(out.data());
    }
    // Seconds of work per second of sound.
    state.counters["per_second"] = benchmark::Counter(static_cast<double>(state.iterations()) * kPieces * 0.02,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(stretchOneMinute)->Unit(benchmark::kMillisecond);

}  // namespace
