// Baselines the other benchmarks are read against, measured in the same run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// One memset of 32 MiB: the floor for moving an image of that size into a buffer.
void BM_Memset32MiB(benchmark::State& state) {
    constexpr std::size_t kTotal = 0x2000000;
    std::vector<unsigned char> buffer(kTotal);
    for (auto _ : state) {
        std::memset(buffer.data(), 0x5A, kTotal);
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTotal);
}
BENCHMARK(BM_Memset32MiB)->Unit(benchmark::kMillisecond);

}  // namespace
