// The image test's 32 reads of 1 MiB through the whole stack: CFx2Device, the platform layer,
// the board driver and the simulated board, into one 32 MiB buffer. Read it against
// BM_Memset32MiB (bench/baselines.cpp) from the same run: the goal is at most 1.3 times that.
#include <benchmark/benchmark.h>

#include "image_read.h"
#include "sim/SimulatedSystem.h"

namespace {

void BM_ImageReadWholeStack(benchmark::State& state) {
    fx2::sim::SimulatedSystem sim;
    fx2::bench::ReadImages(state);
}
BENCHMARK(BM_ImageReadWholeStack)->Unit(benchmark::kMillisecond);

}  // namespace
