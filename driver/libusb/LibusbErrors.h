// How libusb's outcomes read to the layers above: transfer states as UsbStatus, and the errors
// of opening a board as the Win32 errors CreateFileA reports.
#pragma once

#include <libusb.h>

#include <cstdint>

#include "driver/UsbTransport.h"

namespace fx2::driver {

UsbStatus UsbStatusFromLibusb(libusb_transfer_status status);

// ACCESS -> ERROR_ACCESS_DENIED, BUSY -> ERROR_BUSY, NO_DEVICE -> ERROR_DEVICE_NOT_CONNECTED,
// NOT_FOUND -> ERROR_FILE_NOT_FOUND, anything else -> ERROR_GEN_FAILURE.
std::uint32_t Win32ErrorFromLibusb(int error);

}  // namespace fx2::driver
