// Serial numbers cut from interface paths: any path gives the text between its second and its
// last '#' (empty with fewer than three), appended to what the destination already holds.
#include <cstddef>
#include <cstdint>
#include <string>

#include "device/Fx2Device.h"

namespace {

std::string Expected(const std::string& path) {
    const std::size_t first = path.find('#');
    const std::size_t second = first == std::string::npos ? first : path.find('#', first + 1);
    const std::size_t last = path.rfind('#');
    if (second == std::string::npos || last == second) {
        return {};
    }
    return path.substr(second + 1, last - second - 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path(reinterpret_cast<const char*>(data), size);
    std::string serial = "prefix:";
    CFx2Device::ParseSerial(path, &serial);
    if (serial != "prefix:" + Expected(path)) {
        __builtin_trap();
    }
    CFx2Device::ParseSerial(path, nullptr);
    return 0;
}
