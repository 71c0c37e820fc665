/*
 * Two stateless switches turn libusb codes into the driver's own enums, one for how a transfer
 * ended, one for why an open failed.
 */
#include "driver/libusb/LibusbErrors.h"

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
    // Reached by errors, overflows and values outside the enum; having no default label lets
    // compilers warn about an unlisted status.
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
        // The parameter is a plain int, so even LIBUSB_SUCCESS (0) gives Failed: call this only
        // after a failure.
        default:
            return UsbOpenError::Failed;
    }
}

}  // namespace fx2::driver
