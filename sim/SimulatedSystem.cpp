#include "sim/SimulatedSystem.h"

#include "driver/Fx2UsbInterfaces.h"

namespace fx2::sim {

driver::UsbBoardInfo DefaultBoardInfo() {
    driver::UsbBoardInfo info;
    info.vendorId = 0xF2F2;
    info.productId = 0x0001;
    info.serial = "SIM0001";
    info.product = "FX2 Simulated Board";
    info.busLocation = "1-1";
    return info;
}

SimulatedSystem::SimulatedSystem(bool plugDefaultBoard)
    : m_bus(std::make_shared<SimBus>()),
      m_board(plugDefaultBoard ? m_bus->Plug(DefaultBoardInfo()) : nullptr),
      m_registration(platform::RegisterProvider(std::make_shared<driver::Fx2UsbInterfaces>(m_bus))) {}

}  // namespace fx2::sim
