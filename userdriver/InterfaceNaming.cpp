#include "userdriver/InterfaceNaming.h"

#include <algorithm>
#include <cstdio>

#include "device/Fx2Ioctl.h"

namespace fx2::driver {

namespace {

std::string InterfaceClassText() {
    const GUID& g = FX2_INTERFACE_GUID;
    char text[40];
    std::snprintf(text, sizeof text, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
                  static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2],
                  g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

}  // namespace

bool IsAcceptableInstanceId(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 0x21 && u <= 0x7E && c != '#' && c != '\\' && c != ',';
    });
}

std::string InstanceIdFor(const UsbBoardInfo& info) {
    return IsAcceptableInstanceId(info.serial) ? info.serial : info.busLocation;
}

std::string InterfacePathFor(const UsbBoardInfo& info) {
    char ids[32];
    std::snprintf(ids, sizeof ids, "vid_%04x&pid_%04x", static_cast<unsigned>(info.vendorId),
                  static_cast<unsigned>(info.productId));
    return std::string("\\\\?\\usb#") + ids + "#" + InstanceIdFor(info) + "#" + InterfaceClassText();
}

}  // namespace fx2::driver
