// Cost of one parent-password check with the default 60,000 PBKDF2 iterations; the agent runs
// it on its main thread, so it should stay well under 150 ms.

#include "wdn/base64.h"
#include "wdn/password.h"

#include <benchmark/benchmark.h>

namespace {

void passwordVerify60k(benchmark::State& state)
{
    const QByteArray salt = QByteArray::fromHex("8f1c2a0e5b7d3c4a9e6f1b2d3c4e5f60");
    const wdn::PasswordHash record{wdn::encodeBase64(salt).toStdString(),
                                   wdn::encodeBase64(wdn::pbkdf2Sha256("correct horse", salt, 60000)).toStdString(),
                                   60000};
    for (auto _ : state) benchmark::DoNotOptimize(record.verify("correct horse"));
}
BENCHMARK(passwordVerify60k)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
