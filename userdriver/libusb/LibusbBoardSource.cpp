// Links real boards into a program: at start-up every board libusb can see becomes a device
// interface of the board's class. Where libusb cannot start, no interface is added.
#include <memory>

#include "userdriver/Fx2UsbInterfaces.h"
#include "userdriver/libusb/LibusbBus.h"
#include "platform/linux/io_manager.h"

namespace {

fx2::platform::ProviderRegistration RegisterRealBoards() {
    std::shared_ptr<fx2::driver::LibusbBus> bus = fx2::driver::LibusbBus::Create();
    if (!bus) {
        return {};
    }
    return fx2::platform::RegisterProvider(std::make_shared<fx2::driver::Fx2UsbInterfaces>(bus));
}

const fx2::platform::ProviderRegistration g_realBoards = RegisterRealBoards();

}  // namespace
