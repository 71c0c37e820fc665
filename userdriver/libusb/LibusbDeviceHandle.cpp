#include "userdriver/libusb/LibusbDeviceHandle.h"

#include "userdriver/libusb/LibusbErrors.h"

namespace fx2::driver {

std::unique_ptr<LibusbDeviceHandle> LibusbDeviceHandle::Open(std::shared_ptr<LibusbContext> context,
                                                             libusb_device* device,
                                                             BoardInterface where,
                                                             UsbOpenError& error) {
    SetLastOpenFailure({});
    libusb_device_handle* raw = nullptr;
    int result = libusb_open(device, &raw);
    if (result != LIBUSB_SUCCESS) {
        error = OpenErrorFromLibusb(result);
        SetLastOpenFailure({result, {}, {}});
        return nullptr;
    }
    // From here on the handle's destructor undoes whatever succeeded.
    std::unique_ptr<LibusbDeviceHandle> handle(
        new LibusbDeviceHandle(std::move(context), raw, where.number));

    if (libusb_kernel_driver_active(raw, where.number) == 1) {
        result = libusb_detach_kernel_driver(raw, where.number);
        if (result == LIBUSB_SUCCESS) {
            handle->m_detachedKernelDriver = true;
        } else if (result != LIBUSB_ERROR_NOT_FOUND) {  // NOT_FOUND: it went away by itself
            error = OpenErrorFromLibusb(result);
            SetLastOpenFailure({result, KernelDriverName(raw, where.number), {}});
            return nullptr;
        }
    }
    result = libusb_claim_interface(raw, where.number);
    if (result != LIBUSB_SUCCESS) {
        error = OpenErrorFromLibusb(result);
        // Busy: a kernel driver holds the interface, or another program claimed it through
        // its own handle (the kernel then names "usbfs" as the driver); the processes that
        // have the node open say which program that is.
        LibusbOpenFailure failure{result, {}, {}};
        if (result == LIBUSB_ERROR_BUSY) {
            failure.kernelDriver = KernelDriverName(raw, where.number);
            failure.holders = ProcessesHolding(DeviceNodePath(device));
        }
        SetLastOpenFailure(std::move(failure));
        return nullptr;
    }
    handle->m_claimed = true;
    result = libusb_set_interface_alt_setting(raw, where.number, where.altSetting);
    if (result != LIBUSB_SUCCESS) {
        error = OpenErrorFromLibusb(result);
        SetLastOpenFailure({result, {}, {}});
        return nullptr;
    }
    error = UsbOpenError::None;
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
