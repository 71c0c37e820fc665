#include "userdriver/libusb/LibusbDeviceHandle.h"

#include "userdriver/libusb/LibusbErrors.h"
#include "userdriver/libusb/NodeHolders.h"

namespace fx2::driver {

std::unique_ptr<LibusbDeviceHandle> LibusbDeviceHandle::Open(std::shared_ptr<LibusbContext> context,
                                                             libusb_device* device,
                                                             BoardInterface where,
                                                             UsbOpenFailure& failure) {
    failure = {};
    // Each failed step leaves its libusb error and what else it found in `failure`.
    auto fail = [&failure](int result) {
        failure.error = OpenErrorFromLibusb(result);
        failure.libraryError = result;
        return nullptr;
    };
    libusb_device_handle* raw = nullptr;
    int result = libusb_open(device, &raw);
    if (result != LIBUSB_SUCCESS) {
        return fail(result);
    }
    // From here on the handle's destructor undoes whatever succeeded.
    std::unique_ptr<LibusbDeviceHandle> handle(
        new LibusbDeviceHandle(std::move(context), raw, where.number));

    if (libusb_kernel_driver_active(raw, where.number) == 1) {
        result = libusb_detach_kernel_driver(raw, where.number);
        if (result == LIBUSB_SUCCESS) {
            handle->m_detachedKernelDriver = true;
        } else if (result != LIBUSB_ERROR_NOT_FOUND) {  // NOT_FOUND: it went away by itself
            failure.kernelDriver = KernelDriverName(raw, where.number);
            return fail(result);
        }
    }
    result = libusb_claim_interface(raw, where.number);
    if (result != LIBUSB_SUCCESS) {
        // Busy: a kernel driver holds the interface, or another program claimed it through
        // its own handle (the kernel then names "usbfs" as the driver); the processes that
        // have the node open say which program that is.
        if (result == LIBUSB_ERROR_BUSY) {
            failure.kernelDriver = KernelDriverName(raw, where.number);
            failure.holders = ProcessesHolding(DeviceNodePath(device));
        }
        return fail(result);
    }
    handle->m_claimed = true;
    result = libusb_set_interface_alt_setting(raw, where.number, where.altSetting);
    if (result != LIBUSB_SUCCESS) {
        return fail(result);
    }
    return handle;
}

LibusbDeviceHandle::~LibusbDeviceHandle() {
    // Each step may fail once the board is gone; the next ones still run.
    if (m_claimed) {
        libusb_release_interface(m_handle, m_interface);
    }
    if (m_detachedKernelDriver) {
        libusb_attach_kernel_driver(m_handle, m_interface);
    }
    libusb_close(m_handle);
}

}  // namespace fx2::driver
