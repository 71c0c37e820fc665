// Interface paths made from what a board reports: whatever its serial string, the path has the
// fixed form and the program's path parsing gets back exactly the instance id.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "device/Fx2Device.h"
#include "userdriver/InterfaceNaming.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    fx2::driver::UsbBoardInfo info;
    info.vendorId = input.ConsumeIntegral<std::uint16_t>();
    info.productId = input.ConsumeIntegral<std::uint16_t>();
    // A bus location is made of numbers by the bus layer; the serial string is the board's own.
    info.busLocation = std::to_string(input.ConsumeIntegral<std::uint8_t>()) + "-" +
                       std::to_string(input.ConsumeIntegral<std::uint8_t>());
    info.serial = input.ConsumeRemainingBytesAsString();

    const std::string instance = fx2::driver::InstanceIdFor(info);
    if (!fx2::driver::IsAcceptableInstanceId(instance)) {
        __builtin_trap();
    }
    if (fx2::driver::IsAcceptableInstanceId(info.serial) != (instance == info.serial)) {
        __builtin_trap();
    }
    const std::string path = fx2::driver::InterfacePathFor(info);
    if (path.rfind("\\\\?\\usb#vid_", 0) != 0 ||
        path.size() != 4 + 4 + 17 + 1 + instance.size() + 1 + 38) {
        __builtin_trap();
    }
    std::string serial;
    CFx2Device::ParseSerial(path, &serial);
    if (serial != instance) {
        __builtin_trap();
    }
    return 0;
}
