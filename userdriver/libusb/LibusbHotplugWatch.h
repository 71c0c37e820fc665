// Tells a waiting thread that USB devices came or went, from libusb's hot-plug events. The
// events are handled on the waiting thread itself while it waits (libusb lets that thread wait
// as one of the event waiters when a transport's event thread is handling them already), so
// no event loop of its own runs between waits; an event that arrives meanwhile is kept and
// ends the next wait at once.
#pragma once

#include <libusb.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "userdriver/libusb/LibusbContext.h"

namespace fx2::driver {

class LibusbHotplugWatch {
public:
    // Watches every device arriving or leaving on `context`. Null where this libusb has no
    // hot-plug support or the registration fails: then only polling is left.
    static std::unique_ptr<LibusbHotplugWatch> Create(std::shared_ptr<LibusbContext> context);

    class Token {
        friend class LibusbHotplugWatch;
        Token() = default;
    };
    LibusbHotplugWatch(Token, std::shared_ptr<LibusbContext> context)
        : m_context(std::move(context)) {}

    ~LibusbHotplugWatch();  // deregisters the callback
    LibusbHotplugWatch(const LibusbHotplugWatch&) = delete;
    LibusbHotplugWatch& operator=(const LibusbHotplugWatch&) = delete;

    // Returns true as soon as a device has arrived or left since the last wait returned true,
    // false when `timeout` passed without one.
    bool Wait(std::chrono::milliseconds timeout);

private:
    static int LIBUSB_CALL OnEvent(libusb_context* context, libusb_device* device,
                                   libusb_hotplug_event event, void* self);

    std::shared_ptr<LibusbContext> m_context;
    libusb_hotplug_callback_handle m_handle = 0;
    bool m_registered = false;
    std::atomic<bool> m_changed{false};
};

}  // namespace fx2::driver
