/*
 * Turns libusb's transfer and open results into the driver's own enums, and works out where Linux
 * shows a device: its interface's driver link in sysfs and its node under /dev.
 * LibusbDeviceHandle::Open uses the error mapping and both lookups to fill its UsbOpenFailure.
 */
#include "userdriver/libusb/LibusbErrors.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>

namespace fx2::driver {

UsbStatus UsbStatusFromLibusb(libusb_transfer_status status) {
    switch (status) {
        case LIBUSB_TRANSFER_COMPLETED:
            return UsbStatus::Completed;
        case LIBUSB_TRANSFER_STALL:
            return UsbStatus::Stall;
        case LIBUSB_TRANSFER_CANCELLED:
            return UsbStatus::Cancelled;
        case LIBUSB_TRANSFER_TIMED_OUT:
            return UsbStatus::TimedOut;
        case LIBUSB_TRANSFER_NO_DEVICE:
            return UsbStatus::NoDevice;
        case LIBUSB_TRANSFER_OVERFLOW:
            return UsbStatus::Overflow;
        case LIBUSB_TRANSFER_ERROR:
            break;
    }
    // Reached by LIBUSB_TRANSFER_ERROR and by any value the switch does not list.
    return UsbStatus::Error;
}

UsbOpenError OpenErrorFromLibusb(int error) {
    switch (error) {
        case LIBUSB_ERROR_ACCESS:
            return UsbOpenError::AccessDenied;
        case LIBUSB_ERROR_BUSY:
            return UsbOpenError::Busy;
        case LIBUSB_ERROR_NO_DEVICE:
            return UsbOpenError::NoDevice;
        case LIBUSB_ERROR_NOT_FOUND:
            return UsbOpenError::NotFound;
        default:
            return UsbOpenError::Failed;
    }
}

std::string KernelDriverName(libusb_device_handle* handle, std::uint8_t interfaceNumber) {
    libusb_device* device = libusb_get_device(handle);
    int configuration = 0;
    // Configuration 0 means unconfigured, and then there is no interface name to build.
    if (libusb_get_configuration(handle, &configuration) != LIBUSB_SUCCESS || configuration <= 0) {
        return {};
    }
    // The interface's sysfs name: bus-port.port...:configuration.interface, all numbers.
    std::string name = std::to_string(libusb_get_bus_number(device));
    std::array<std::uint8_t, 8> ports{};
    const int count = libusb_get_port_numbers(device, ports.data(), static_cast<int>(ports.size()));
    // A negative count (a libusb error) skips the loop. Bus 1, ports 4 and 2, configuration 1,
    // interface 0 give "1-4.2:1.0".
    for (int i = 0; i < count; ++i) {
        name += (i == 0 ? '-' : '.');
        name += std::to_string(ports[i]);
    }
    name += ':' + std::to_string(configuration) + '.' + std::to_string(interfaceNumber);
    const std::string link = "/sys/bus/usb/devices/" + name + "/driver";
    std::array<char, 256> target{};
    // readlink adds no terminator, so the returned length bounds the text; with no driver bound
    // the link is missing and the result is empty.
    const ssize_t length = readlink(link.c_str(), target.data(), target.size() - 1);
    if (length <= 0) {
        return {};
    }
    const std::string path(target.data(), static_cast<std::size_t>(length));
    // A target ending in "/drivers/usbfs" yields "usbfs"; without a slash, npos + 1 wraps to 0 and
    // keeps everything.
    return path.substr(path.rfind('/') + 1);
}

std::string DeviceNodePath(libusb_device* device) {
    char node[32];
    // Both numbers are padded to three digits: bus 1, address 5 give "/dev/bus/usb/001/005".
    std::snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u", libusb_get_bus_number(device),
                  libusb_get_device_address(device));
    return node;
}

}  // namespace fx2::driver
