#include "driver/libusb/LibusbErrors.h"

#include "platform/win32.h"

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
        case LIBUSB_TRANSFER_ERROR:
        case LIBUSB_TRANSFER_OVERFLOW:
            break;
    }
    return UsbStatus::Error;
}

std::uint32_t Win32ErrorFromLibusb(int error) {
    switch (error) {
        case LIBUSB_ERROR_ACCESS:
            return ERROR_ACCESS_DENIED;
        case LIBUSB_ERROR_BUSY:
            return ERROR_BUSY;
        case LIBUSB_ERROR_NO_DEVICE:
            return ERROR_DEVICE_NOT_CONNECTED;
        case LIBUSB_ERROR_NOT_FOUND:
            return ERROR_FILE_NOT_FOUND;
        default:
            return ERROR_GEN_FAILURE;
    }
}

}  // namespace fx2::driver
