// The image test's transfer loop for benchmarks, with the test's own sizes and data wait: 32 reads
// of 1 MiB through CFx2Device into one 32 MiB buffer, over whatever board device 0 is. Unlike the
// test it keeps the device open across iterations and fails the run on the first failed read.
#pragma once

#include <benchmark/benchmark.h>

#include <vector>

#include "commands/BoardChecks.h"
#include "device/Fx2Device.h"

namespace fx2::bench {

inline void ReadImages(benchmark::State& state) {
    constexpr DWORD kTotal = FX2_IMAGE_TOTAL;
    constexpr DWORD kChunk = FX2_IMAGE_CHUNK;
    std::vector<BYTE> buffer(kTotal);
    CFx2Device dev;
    if (dev.Open(0) != FX2_OK) {
        state.SkipWithError("the board did not open");
        return;
    }
    dev.SetTimeout(FX2_IMAGE_WAIT);
    for (auto _ : state) {
        DWORD dwTotal = 0;
        for (DWORD k = 0; k < kTotal / kChunk; ++k) {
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

}  // namespace fx2::bench
