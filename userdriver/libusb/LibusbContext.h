// One libusb-1.0 context, shared by the bus that lists boards, the boards it found and the
// transports opened on them, so that it lives as long as any of them.
#pragma once

#include <libusb.h>

#include <memory>

namespace fx2::driver {

class LibusbContext {
public:
    // Starts libusb; returns null when it cannot start (no USB file system, no permission).
    static std::shared_ptr<LibusbContext> Create();

    ~LibusbContext();
    LibusbContext(const LibusbContext&) = delete;
    LibusbContext& operator=(const LibusbContext&) = delete;

    libusb_context* Get() const { return m_context; }

private:
    explicit LibusbContext(libusb_context* context) : m_context(context) {}
    libusb_context* m_context;
};

}  // namespace fx2::driver
