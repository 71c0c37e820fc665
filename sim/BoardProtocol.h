// What the board's firmware answers to: its endpoints and vendor requests, as the firmware
// sees them.
#pragma once

#include <cstdint>

namespace fx2::sim::board {

inline constexpr std::uint8_t kSerialOut = 0x01;
inline constexpr std::uint8_t kSerialIn = 0x81;
inline constexpr std::uint8_t kImageIn = 0x82;
inline constexpr std::uint8_t kVendorOut = 0x40;
inline constexpr std::uint8_t kImageRequest = 0xB2;
inline constexpr std::uint8_t kSetBaud = 0xB4;

}  // namespace fx2::sim::board
