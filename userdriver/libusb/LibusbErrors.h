// How libusb's outcomes read to the layers above: transfer states as UsbStatus, and the errors
// of opening a board as UsbOpenError.
#pragma once

#include <libusb.h>

#include <cstdint>
#include <string>

#include "userdriver/UsbTransport.h"

namespace fx2::driver {

UsbStatus UsbStatusFromLibusb(libusb_transfer_status status);

// ACCESS -> AccessDenied, BUSY -> Busy, NO_DEVICE -> NoDevice, NOT_FOUND -> NotFound, anything
// else -> Failed.
UsbOpenError OpenErrorFromLibusb(int error);

// The libusb side of the last failed open of a board on the calling thread, kept as the system
// keeps its last error: the libusb error, and the kernel driver that held the board's interface
// when that was the cause (empty otherwise).
struct LibusbOpenFailure {
    int error = LIBUSB_SUCCESS;
    std::string kernelDriver;
};
LibusbOpenFailure LastOpenFailure();
void SetLastOpenFailure(LibusbOpenFailure failure);

// The kernel driver bound to interface `interfaceNumber` of an open device, read from sysfs;
// empty when none is bound or it cannot be read.
std::string KernelDriverName(libusb_device_handle* handle, std::uint8_t interfaceNumber);

}  // namespace fx2::driver
