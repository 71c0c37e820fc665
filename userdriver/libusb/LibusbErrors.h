// How libusb's outcomes read to the layers above: transfer states as UsbStatus, and the errors
// of opening a board as UsbOpenError.
#pragma once

#include <libusb.h>

#include <cstdint>
#include <string>
#include <vector>

#include "userdriver/UsbTransport.h"
#include "userdriver/libusb/NodeHolders.h"

namespace fx2::driver {

UsbStatus UsbStatusFromLibusb(libusb_transfer_status status);

// ACCESS -> AccessDenied, BUSY -> Busy, NO_DEVICE -> NoDevice, NOT_FOUND -> NotFound, anything
// else -> Failed.
UsbOpenError OpenErrorFromLibusb(int error);

// The libusb side of the last failed open of a board on the calling thread, kept as the system
// keeps its last error: the libusb error, and the kernel driver that held the board's interface
// when that was the cause (empty otherwise; "usbfs" when another program claimed it), and the
// other processes that had the board's node open then.
struct LibusbOpenFailure {
    int error = LIBUSB_SUCCESS;
    std::string kernelDriver;
    std::vector<NodeHolder> holders;
};
LibusbOpenFailure LastOpenFailure();
void SetLastOpenFailure(LibusbOpenFailure failure);

// The kernel driver bound to interface `interfaceNumber` of an open device, read from sysfs;
// empty when none is bound or it cannot be read.
std::string KernelDriverName(libusb_device_handle* handle, std::uint8_t interfaceNumber);

// The device's usbfs node: /dev/bus/usb/BBB/DDD.
std::string DeviceNodePath(libusb_device* device);

}  // namespace fx2::driver
