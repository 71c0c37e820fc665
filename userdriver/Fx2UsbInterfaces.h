// Presents every board on a USB bus as a device interface of the board's class, each served by
// its own Fx2BoardDriver. The bus is asked afresh at every enumeration and every open.
#pragma once

#include <memory>
#include <vector>

#include "userdriver/OpenFailureLog.h"
#include "userdriver/UsbTransport.h"
#include "platform/linux/io_manager.h"

namespace fx2::driver {

// The device description every board's interface carries.
inline constexpr const char* kFx2DeviceDescription = "FX2 USB device";

class Fx2UsbInterfaces final : public platform::InterfaceProvider {
public:
    // The boards' opens are recorded in `openLog`, when one is given.
    explicit Fx2UsbInterfaces(std::shared_ptr<UsbBus> bus,
                              std::shared_ptr<OpenFailureLog> openLog = nullptr);
    std::vector<platform::DeviceInterface> Interfaces() override;

private:
    std::shared_ptr<UsbBus> m_bus;
    std::shared_ptr<OpenFailureLog> m_openLog;
};

}  // namespace fx2::driver
