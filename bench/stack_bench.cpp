// The image test's 32 reads of 1 MiB through the whole stack: CFx2Device, the platform layer,
// the board driver and the simulated board, into one 32 MiB buffer. Read it against
// BM_Memset32MiB (bench/baselines.cpp) from the same run: the goal is at most 1.3 times that.
#include <benchmark/benchmark.h>

#include <vector>

#include "device/Fx2Device.h"
#include "sim/SimulatedSystem.h"

namespace {

void BM_ImageReadWholeStack(benchmark::State& state) {
    constexpr DWORD kTotal = 0x2000000;
    constexpr DWORD kChunk = 0x100000;
    fx2::sim::SimulatedSystem sim;
    std::vector<BYTE> buffer(kTotal);
    CFx2Device dev;
    if (dev.Open(0) != FX2_OK) {
        state.SkipWithError("the simulated board did not open");
        return;
    }
    dev.SetTimeout(2000);
    for (auto _ : state) {
        DWORD dwTotal = 0;
        for (int k = 0; k < 32; ++k) {
            DWORD dwBytesReturned = 0;
            if (dev.ReceiveImage(buffer.data() + dwTotal, kChunk, &dwBytesReturned) != FX2_OK) {
                state.SkipWithError("image read failed");
                return;
            }
            dwTotal += dwBytesReturned;
        }
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTotal);
}
BENCHMARK(BM_ImageReadWholeStack)->Unit(benchmark::kMillisecond);

}  // namespace
