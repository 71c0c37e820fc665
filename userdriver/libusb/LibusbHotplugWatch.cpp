// The station's wake-up over libusb: one hot-plug callback for every device, and waits that
// handle libusb's events until it has run.
#include "userdriver/libusb/LibusbHotplugWatch.h"

#include <sys/time.h>

namespace fx2::driver {

std::unique_ptr<LibusbHotplugWatch> LibusbHotplugWatch::Create(
    std::shared_ptr<LibusbContext> context) {
    if (libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) == 0) {
        return nullptr;
    }
    auto watch = std::make_unique<LibusbHotplugWatch>(Token{}, std::move(context));
    const int events = LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT;
    // Any device: boards are known by their endpoints, not by ids; a device that is no board
    // costs one extra listing.
    if (libusb_hotplug_register_callback(watch->m_context->Get(), events, LIBUSB_HOTPLUG_NO_FLAGS,
                                         LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
                                         LIBUSB_HOTPLUG_MATCH_ANY, &LibusbHotplugWatch::OnEvent,
                                         watch.get(), &watch->m_handle) != LIBUSB_SUCCESS) {
        return nullptr;
    }
    watch->m_registered = true;
    return watch;
}

LibusbHotplugWatch::~LibusbHotplugWatch() {
    if (m_registered) {
        libusb_hotplug_deregister_callback(m_context->Get(), m_handle);
    }
}

int LIBUSB_CALL LibusbHotplugWatch::OnEvent(libusb_context* /*context*/, libusb_device* /*device*/,
                                            libusb_hotplug_event /*event*/, void* self) {
    static_cast<LibusbHotplugWatch*>(self)->m_changed.store(true);
    return 0;  // stay registered
}

bool LibusbHotplugWatch::Wait(std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        if (m_changed.exchange(false)) {
            return true;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return false;
        }
        // Returns when libusb handled something (a hot-plug message among it) or at the
        // deadline; a callback run on another thread's event handling wakes it as well.
        timeval wait{static_cast<time_t>(left.count() / 1000000),
                     static_cast<suseconds_t>(left.count() % 1000000)};
        libusb_handle_events_timeout_completed(m_context->Get(), &wait, nullptr);
    }
}

}  // namespace fx2::driver
