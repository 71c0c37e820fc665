// The throughput command's options: what `fx2test-cli throughput` reads and how.
#pragma once

#include <cstddef>
#include <cstdint>

namespace CLI {
class App;
}

namespace fx2::cli {

struct Options;

struct ThroughputOptions {
    std::size_t queue = 16;                 // --queue: reads in flight
    std::uint32_t transfer = 0x10000;       // --transfer: bytes a read asks for (64 KiB)
    std::uint64_t total = 0x2000000;        // --total: bytes of the stream read (32 MiB)
    bool compare = false;                   // --compare: the image test too, and the ratio
    bool expectCounter = false;             // --expect-counter: check the counter stream
};

// Largest sizes the options take.
inline constexpr std::uint32_t kMaxTransferBytes = 64u << 20;
inline constexpr std::uint64_t kMaxTotalBytes = 4ull << 30;
inline constexpr std::size_t kMaxQueue = 1024;

// The options that only the `throughput` command takes.
extern const char* const kThroughputOptionNames[5];

// Adds the throughput command's options to the command line.
void AddThroughputOptions(CLI::App& app, Options& options);

}  // namespace fx2::cli
