// The deep-queued stream read on the paced board in real time: 32 MiB through the whole stack
// (Fx2StreamReader over CFx2Device's handle, the platform layer, the board driver, the simulated
// board on a USB 2.0 bus paced by the steady clock), one image request for all of it and the
// reads kept queued, read against the model's own time for the same configuration from the same
// run: the same requests on a driven clock, each read resubmitted the instant the oldest one
// completes.
//
// Arguments: packets per microframe (10: the default board, 13: the bus's most), reads in
// flight, bytes a read asks for. Counters: limit_ratio (the model's time over the time taken),
// bus_ratio (the bytes over what the bus could carry in that time), mb_per_s and model_mb_per_s.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "device/Fx2Device.h"
#include "device/Fx2StreamReader.h"
#include "sim/DeepQueueLimit.h"
#include "sim/SimulatedSystem.h"
#include "sim/SteadyBusClock.h"

namespace {

using fx2::sim::BusTime;
using fx2::sim::BusTiming;
using Seconds = std::chrono::duration<double>;

constexpr std::uint64_t kTotal = 0x2000000;

void BM_PacedDeepQueue(benchmark::State& state) {
    const BusTiming timing{static_cast<unsigned>(state.range(0))};
    const auto depth = static_cast<std::size_t>(state.range(1));
    const auto transfer = static_cast<DWORD>(state.range(2));
    const BusTime limit = fx2::sim::DeepQueueLimit(timing, kTotal, transfer, static_cast<unsigned>(depth));
    fx2::sim::SimulatedSystem sim(true, {std::make_shared<fx2::sim::SteadyBusClock>(), timing});
    std::vector<BYTE> buffer(kTotal);
    CFx2Device dev;
    if (dev.Open(0) != FX2_OK) {
        state.SkipWithError("the board did not open");
        return;
    }
    fx2::StreamReaderConfig config;
    config.queueDepth = depth;
    config.transferBytes = transfer;
    fx2::Fx2StreamReader reader(dev, config);

    Seconds elapsed{};
    for (auto _ : state) {
        const fx2::StreamReadResult result = reader.ReadImageStream(buffer);
        if (!result.Ok() || result.bytes != kTotal) {
            state.SkipWithError("the stream read failed");
            return;
        }
        elapsed += result.elapsed;
        benchmark::ClobberMemory();
    }
    const double perRun = elapsed.count() / static_cast<double>(state.iterations());
    state.counters["limit_ratio"] = Seconds(limit).count() / perRun;
    state.counters["bus_ratio"] = kTotal / timing.BulkBytesPerSecond() / perRun;
    state.counters["mb_per_s"] = kTotal / perRun / 1e6;
    state.counters["model_mb_per_s"] = kTotal / Seconds(limit).count() / 1e6;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kTotal));
}
BENCHMARK(BM_PacedDeepQueue)
    ->ArgNames({"packets", "queue", "transfer"})
    ->ArgsProduct({{10, 13}, {1, 4, 16, 32}, {16 << 10, 64 << 10, 1 << 20}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace
