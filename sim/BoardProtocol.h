// What the board's firmware answers to, as the simulated firmware names it: its endpoints and
// vendor requests, from the board's protocol header.
#pragma once

#include <cstdint>

#include "protocol/fx2_board_protocol.h"

namespace fx2::sim::board {

inline constexpr std::uint8_t kSerialOut = FX2_EP_SERIAL_OUT;
inline constexpr std::uint8_t kSerialIn = FX2_EP_SERIAL_IN;
inline constexpr std::uint8_t kImageIn = FX2_EP_IMAGE_IN;
inline constexpr std::uint8_t kVendorOut = FX2_VENDOR_REQUEST_TYPE;
inline constexpr std::uint8_t kImageRequest = FX2_VR_IMAGE_REQUEST;
inline constexpr std::uint8_t kSetBaud = FX2_VR_SET_BAUD;

}  // namespace fx2::sim::board
