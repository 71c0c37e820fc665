// How libusb's outcomes read to the layers above: transfer states as UsbStatus, and the errors
// of opening a board as UsbOpenError.
#pragma once

#include <libusb.h>

#include <cstdint>

#include "driver/UsbTransport.h"

namespace fx2::driver {

UsbStatus UsbStatusFromLibusb(libusb_transfer_status status);

// ACCESS -> AccessDenied, BUSY -> Busy, NO_DEVICE -> NoDevice, NOT_FOUND -> NotFound, anything
// else -> Failed.
UsbOpenError OpenErrorFromLibusb(int error);

}  // namespace fx2::driver
