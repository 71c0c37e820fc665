// The timing of a high-speed USB 2.0 bus as the simulated board sees it: time runs in 125 us
// microframes, bulk data moves in 512-byte packets, at most a set number of them per
// microframe, and a vendor request takes a setup stage, the firmware's handling and a status
// stage, each stage on a microframe of its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace fx2::sim {

using BusTime = std::chrono::nanoseconds;  // time since the bus clock started

inline constexpr BusTime kMicroframe = std::chrono::microseconds(125);
inline constexpr std::size_t kBulkPacketSize = 512;
// What the bus can carry at most: 13 bulk packets per microframe (53.248 MB/s).
inline constexpr unsigned kMaxBulkPacketsPerMicroframe = 13;
// What a board and host of this kind typically reach: 10 packets, 40.96 MB/s.
inline constexpr unsigned kDefaultBulkPacketsPerMicroframe = 10;

struct BusTiming {
    // Bulk packets the bus carries per microframe, shared by every bulk endpoint: 1 to 13.
    unsigned packetsPerMicroframe = kDefaultBulkPacketsPerMicroframe;
    // From the end of a vendor request's setup stage until the firmware has dealt with it;
    // its status stage follows in the next microframe that starts after that.
    BusTime firmwareHandling = std::chrono::microseconds(40);

    constexpr bool Valid() const {
        return packetsPerMicroframe >= 1 && packetsPerMicroframe <= kMaxBulkPacketsPerMicroframe &&
               firmwareHandling >= BusTime::zero();
    }
    // The most bulk bytes per second this timing lets through.
    constexpr double BulkBytesPerSecond() const {
        return static_cast<double>(packetsPerMicroframe * kBulkPacketSize) *
               (std::chrono::seconds(1) / kMicroframe);
    }
};

// Microframe arithmetic; microframe m runs over [m * 125 us, (m + 1) * 125 us).
constexpr std::int64_t MicroframeAt(BusTime t) {
    return t / kMicroframe;
}
// The first microframe that starts at or after `t`.
constexpr std::int64_t NextMicroframe(BusTime t) {
    return (t.count() + kMicroframe.count() - 1) / kMicroframe.count();
}
constexpr BusTime MicroframeStart(std::int64_t m) {
    return m * kMicroframe;
}
constexpr BusTime MicroframeEnd(std::int64_t m) {
    return (m + 1) * kMicroframe;
}

class BusClock;

// How a simulated board's bus runs: paced by `clock` with `timing`, or, without a clock, at
// memory speed (every transfer moves as soon as the firmware has the data or the room).
struct BusPacing {
    std::shared_ptr<BusClock> clock;
    BusTiming timing;

    bool Paced() const { return clock != nullptr; }
};

}  // namespace fx2::sim
