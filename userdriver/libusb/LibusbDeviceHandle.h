// An open board with its interface claimed. Closing gives everything back in reverse order:
// releases the interface, hands it back to the kernel driver that was detached from it (if
// any), and closes the device.
#pragma once

#include <libusb.h>

#include <cstdint>
#include <memory>

#include "userdriver/libusb/LibusbContext.h"
#include "userdriver/UsbTransport.h"

namespace fx2::driver {

// Where a board's three endpoints live in its active configuration.
struct BoardInterface {
    std::uint8_t number = 0;
    std::uint8_t altSetting = 0;
};

class LibusbDeviceHandle {
public:
    // Opens `device`, detaches a bound kernel driver (remembering it), claims the interface and
    // selects its alternate setting. On failure returns null and sets `failure` to what it found.
    static std::unique_ptr<LibusbDeviceHandle> Open(std::shared_ptr<LibusbContext> context,
                                                    libusb_device* device,
                                                    BoardInterface where,
                                                    UsbOpenFailure& failure);
    ~LibusbDeviceHandle();
    LibusbDeviceHandle(const LibusbDeviceHandle&) = delete;
    LibusbDeviceHandle& operator=(const LibusbDeviceHandle&) = delete;

    libusb_device_handle* Get() const { return m_handle; }
    const std::shared_ptr<LibusbContext>& Context() const { return m_context; }

private:
    LibusbDeviceHandle(std::shared_ptr<LibusbContext> context, libusb_device_handle* handle,
                       std::uint8_t interfaceNumber)
        : m_context(std::move(context)), m_handle(handle), m_interface(interfaceNumber) {}

    std::shared_ptr<LibusbContext> m_context;
    libusb_device_handle* m_handle;
    std::uint8_t m_interface;
    bool m_claimed = false;
    bool m_detachedKernelDriver = false;
};

}  // namespace fx2::driver
