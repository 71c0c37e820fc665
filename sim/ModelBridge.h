// The simulated firmware's words for the board model's: its setup packet, its statuses, its bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "model/fx2_board_model.h"
#include "userdriver/UsbTransport.h"

namespace fx2::sim {

// The values are passed by position, so their order must follow that of the fields in
// Fx2ModelSetup.
inline Fx2ModelSetup ModelSetup(const driver::SetupPacket& setup) {
    return {setup.bmRequestType, setup.bRequest, setup.wValue, setup.wIndex, setup.wLength};
}

// The switch has no default: a status without a case of its own leaves it and is reported as
// Error.
inline driver::UsbStatus ModelUsbStatus(Fx2ModelStatus status) {
    switch (status) {
        case FX2_MODEL_OK: return driver::UsbStatus::Completed;
        case FX2_MODEL_STALL: return driver::UsbStatus::Stall;
        case FX2_MODEL_TIMED_OUT: return driver::UsbStatus::TimedOut;
        case FX2_MODEL_BABBLE: return driver::UsbStatus::Overflow;
        case FX2_MODEL_NO_DEVICE: return driver::UsbStatus::NoDevice;
    }
    return driver::UsbStatus::Error;
}

// Gives a view of the same memory, without its length, which callers must pass separately.
inline std::uint8_t* ModelBytes(std::span<std::byte> bytes) {
    return reinterpret_cast<std::uint8_t*>(bytes.data());
}

}  // namespace fx2::sim
