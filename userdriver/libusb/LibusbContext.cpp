/*
 * Ties libusb_init to libusb_exit through a shared_ptr, so the context closes when its last owner
 * lets go.
 */
#include "userdriver/libusb/LibusbContext.h"

namespace fx2::driver {

std::shared_ptr<LibusbContext> LibusbContext::Create() {
    libusb_context* context = nullptr;
    if (libusb_init(&context) != LIBUSB_SUCCESS || context == nullptr) {
        return nullptr;
    }
    return std::shared_ptr<LibusbContext>(new LibusbContext(context));
}

LibusbContext::~LibusbContext() { libusb_exit(m_context); }

}  // namespace fx2::driver
