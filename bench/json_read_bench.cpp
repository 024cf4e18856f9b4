// Reading JSON from outside the process (inbox files, relay files, backend answers): the time
// to read one object of 1,000, 10,000 and 100,000 keys must grow linearly with the key count.
// For comparison, the library's own ordered parser searches the keys read so far for every new
// key: quadratic, so it is only run up to 10,000 keys.
// Goal: the BigO line of the capped reader says O(N). The time per key still rises somewhat with
// size (bigger tables miss the caches more), far from the tenfold per tenfold of the library's.

#include "wdn/device_records.h"
#include "wdn/json.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using wdn::Json;

// {"k0.example":0,"k1.example":1,...}
std::string objectText(int64_t keys)
{
    std::string t = "{";
    for (int64_t i = 0; i < keys; ++i) {
        if (i) t += ',';
        t += "\"k";
        t += std::to_string(i);
        t += ".example\":";
        t += std::to_string(i);
    }
    t += '}';
    return t;
}

// A usage day whose visits name that many domains.
std::string usageText(int64_t domains)
{
    std::string t = R"({"totalMin":1,"apps":{},"domains":{},"visits":{)";
    for (int64_t i = 0; i < domains; ++i) {
        if (i) t += ',';
        t += "\"d";
        t += std::to_string(i);
        t += ".example\":[600,605]";
    }
    t += "}}";
    return t;
}

void CappedReader(benchmark::State& state)
{
    const std::string text = objectText(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(wdn::json::parse(text));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(CappedReader)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

void UsageDayRead(benchmark::State& state)
{
    const std::string text = usageText(state.range(0));
    for (auto _ : state) {
        const auto j = wdn::json::parse(text);
        benchmark::DoNotOptimize(wdn::UsageDay::fromJson("2026-12-16", *j));
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(UsageDayRead)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

void LibraryOrderedParser(benchmark::State& state)
{
    const std::string text = objectText(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(Json::parse(text));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(LibraryOrderedParser)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oNSquared);

}  // namespace
