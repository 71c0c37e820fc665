/*
 * Builds a simulated bus, optionally plugs in one board with fixed identity values, and registers
 * the bus as a device provider; the environment decides whether a program's bus is paced.
 */
#include "sim/SimulatedSystem.h"

#include <cstdlib>
#include <string_view>

#include "userdriver/Fx2UsbInterfaces.h"
#include "sim/SteadyBusClock.h"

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

BusPacing ProgramBusPacing() {
    const char* unpaced = std::getenv(kUnpacedVariable);
    if (unpaced != nullptr && std::string_view(unpaced) != "" && std::string_view(unpaced) != "0") {
        return {};
    }
    return {std::make_shared<SteadyBusClock>(), BusTiming{}};
}

// Members initialise in declaration order, so the board is plugged before the provider is
// registered; destruction reverses this.
SimulatedSystem::SimulatedSystem(bool plugDefaultBoard, BusPacing pacing)
    : m_bus(std::make_shared<SimBus>(std::move(pacing))),
      m_board(plugDefaultBoard ? m_bus->Plug(DefaultBoardInfo()) : nullptr),
      m_registration(platform::RegisterProvider(std::make_shared<driver::Fx2UsbInterfaces>(m_bus))) {}

}  // namespace fx2::sim
