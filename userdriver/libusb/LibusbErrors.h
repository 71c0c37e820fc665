// How libusb's outcomes read to the layers above: transfer states as UsbStatus, and the errors
// of opening a board as UsbOpenError; and the sysfs and /dev names an open's failure record and
// a board's facts are read from.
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

// The kernel driver bound to interface `interfaceNumber` of an open device, read from sysfs;
// empty when none is bound or it cannot be read.
std::string KernelDriverName(libusb_device_handle* handle, std::uint8_t interfaceNumber);

// The device's usbfs node: /dev/bus/usb/BBB/DDD.
std::string DeviceNodePath(libusb_device* device);

}  // namespace fx2::driver
