// Presents every board on a USB bus as a device interface of the board's class, each served by
// its own Fx2BoardDriver. The bus is asked afresh at every enumeration and every open.
#pragma once

#include <memory>
#include <vector>

#include "userdriver/UsbTransport.h"
#include "platform/linux/io_manager.h"

namespace fx2::driver {

// The device description every board's interface carries.
inline constexpr const char* kFx2DeviceDescription = "FX2 USB device";

class Fx2UsbInterfaces final : public platform::InterfaceProvider {
public:
    explicit Fx2UsbInterfaces(std::shared_ptr<UsbBus> bus);
    std::vector<platform::DeviceInterface> Interfaces() override;

private:
    std::shared_ptr<UsbBus> m_bus;
};

}  // namespace fx2::driver
