// The paced bus's own limit for the image test: how long its requests take on the model when
// the host has no gaps at all, each request submitted the instant the one before completes.
#pragma once

#include <cstdint>

#include "sim/BusTiming.h"

namespace fx2::sim {

// `chunks` times: the image request for chunkBytes / 2 words, then a read of chunkBytes. Worked
// out by running the model on a driven clock.
BusTime ImageTestLimit(const BusTiming& timing, std::uint32_t chunkBytes = 0x100000,
                       unsigned chunks = 32);

}  // namespace fx2::sim
