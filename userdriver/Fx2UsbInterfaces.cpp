/*
 * Each enumeration builds a new list with a new driver per board, and those drivers all share the
 * one failure log, so a recorded failure outlives the driver that met it.
 */
#include "userdriver/Fx2UsbInterfaces.h"

#include "device/Fx2Ioctl.h"
#include "userdriver/Fx2BoardDriver.h"
#include "userdriver/InterfaceNaming.h"

namespace fx2::driver {

Fx2UsbInterfaces::Fx2UsbInterfaces(std::shared_ptr<UsbBus> bus,
                                   std::shared_ptr<OpenFailureLog> openLog)
    : m_bus(std::move(bus)), m_openLog(std::move(openLog)) {}

std::vector<platform::DeviceInterface> Fx2UsbInterfaces::Interfaces() {
    std::vector<platform::DeviceInterface> interfaces;
    for (auto& board : m_bus->Boards()) {
        // Read before the board is moved into its driver below; the pointer must not be used after
        // that.
        const UsbBoardInfo info = board->Info();
        platform::DeviceInterface entry;
        entry.interfaceClass = FX2_INTERFACE_GUID;
        entry.path = InterfacePathFor(info);
        // Without a product string the friendly name keeps its default.
        if (!info.product.empty()) {
            entry.friendlyName = info.product;
        }
        entry.description = kFx2DeviceDescription;
        entry.driver = std::make_shared<Fx2BoardDriver>(std::move(board), m_openLog);
        interfaces.push_back(std::move(entry));
    }
    return interfaces;
}

}  // namespace fx2::driver
