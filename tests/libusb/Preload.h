// Whether umockdev's preload library is loaded into this process (it must come in through
// LD_PRELOAD to stand in for /dev, /sys and the usbfs ioctls).
#pragma once

#include <fstream>
#include <string>

namespace fx2::testing {

inline bool UmockdevPreloaded() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find("libumockdev-preload") != std::string::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace fx2::testing
