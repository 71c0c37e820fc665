// The paced bus's own limit for a deep-queued stream read: how long the model takes when the
// host has no gaps at all. One image request arms the whole amount; `depth` reads of
// `transferBytes` are kept queued on the image endpoint, each resubmitted the instant the oldest
// one completes.
#pragma once

#include <cstdint>

#include "sim/BusTiming.h"

namespace fx2::sim {

// Worked out by running the model on a driven clock. Throws std::logic_error if the model does
// not complete every request.
BusTime DeepQueueLimit(const BusTiming& timing, std::uint64_t totalBytes, std::uint32_t transferBytes,
                       unsigned depth);

}  // namespace fx2::sim
