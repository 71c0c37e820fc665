// The image test on the paced board in real time: the 32 reads of 1 MiB through the whole stack
// (CFx2Device, the platform layer, the board driver, the simulated board on a USB 2.0 bus paced
// by the steady clock), read against the model's own limit for the same timing from the same
// run: the same requests back to back on a driven clock, as a host with no gaps would send them.
// Goal: limit_ratio of at least 0.98 with one request in flight, as the program reads.
//
// Counters: limit_ratio (the model's limit over the time taken), bus_ratio (the bytes over what
// the bus could carry in that time with a read always waiting), gap_us (from a read's completion
// to the next request's submission, per 1 MiB request), host_us (all the time the bus stood idle
// waiting for the host, per 1 MiB request: after the read and after the image request).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "device/Fx2Device.h"
#include "sim/ImageTestLimit.h"
#include "sim/SimulatedSystem.h"
#include "sim/SteadyBusClock.h"

namespace {

using fx2::sim::BusTime;
using fx2::sim::BusTiming;
using Seconds = std::chrono::duration<double>;

constexpr DWORD kTotal = 0x2000000;
constexpr DWORD kChunk = 0x100000;
constexpr unsigned kChunks = kTotal / kChunk;

void BM_PacedImageTest(benchmark::State& state) {
    const BusTiming timing{static_cast<unsigned>(state.range(0))};
    const BusTime limit = fx2::sim::ImageTestLimit(timing, kChunk, kChunks);
    fx2::sim::SimulatedSystem sim(true, {std::make_shared<fx2::sim::SteadyBusClock>(), timing});
    std::vector<BYTE> buffer(kTotal);
    CFx2Device dev;
    if (dev.Open(0) != FX2_OK) {
        state.SkipWithError("the board did not open");
        return;
    }
    dev.SetTimeout(2000);

    const auto firmware = sim.Board()->Firmware();
    Seconds elapsed{};
    BusTime afterReads{}, afterRequests{};
    for (auto _ : state) {
        const auto readsBefore = firmware->IdleAfter(EP_IMAGE_IN);
        const auto requestsBefore = firmware->IdleAfter(0x00);
        const auto start = std::chrono::steady_clock::now();
        DWORD dwTotal = 0;
        for (unsigned k = 0; k < kChunks; ++k) {
            DWORD dwBytesReturned = 0;
            if (dev.ReceiveImage(buffer.data() + dwTotal, kChunk, &dwBytesReturned) != FX2_OK) {
                state.SkipWithError("image read failed");
                return;
            }
            dwTotal += dwBytesReturned;
        }
        elapsed += std::chrono::steady_clock::now() - start;
        // The first request of a run follows the last read of the previous one: not counted.
        afterReads += firmware->IdleAfter(EP_IMAGE_IN).total - readsBefore.total;
        afterRequests += firmware->IdleAfter(0x00).total - requestsBefore.total;
        benchmark::ClobberMemory();
    }
    const double runs = static_cast<double>(state.iterations());
    const double perRun = elapsed.count() / runs;
    const double requests = runs * kChunks;
    state.counters["limit_ms"] = std::chrono::duration<double, std::milli>(limit).count();
    state.counters["limit_ratio"] = Seconds(limit).count() / perRun;
    state.counters["bus_ratio"] = kTotal / timing.BulkBytesPerSecond() / perRun;
    state.counters["gap_us"] =
        std::chrono::duration<double, std::micro>(afterReads).count() / requests;
    state.counters["host_us"] =
        std::chrono::duration<double, std::micro>(afterReads + afterRequests).count() / requests;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTotal);
}
// 10 packets a microframe: the default board (40.96 MB/s); 13: the bus's most (53.248 MB/s).
BENCHMARK(BM_PacedImageTest)
    ->ArgName("packets")
    ->Arg(10)
    ->Arg(13)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(5);

}  // namespace
