/*
 * Builds a board's interface path from its USB ids, an instance id and the interface class, and
 * orders bus locations. The instance id is the serial when its characters allow it and the bus
 * location otherwise. For ordering, a location is split into components that are compared as
 * numbers where both parse.
 */
#include "userdriver/InterfaceNaming.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <optional>
#include <vector>

#include "device/Fx2Ioctl.h"

namespace fx2::driver {

namespace {

std::string InterfaceClassText() {
    const GUID& g = FX2_INTERFACE_GUID;
    // The braced text has 38 characters, 32 hex digits, 4 hyphens and 2 braces, so 40 bytes leave
    // room for the terminator.
    char text[40];
    std::snprintf(text, sizeof text, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
                  static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2],
                  g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

// A bus location's components: the text between '-' and '.' separators.
std::vector<std::string_view> LocationParts(std::string_view location) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // Runs one step past the last character so that the final component is added too: "1-4.2"
    // gives "1", "4" and "2". An empty location gives one empty component.
    for (std::size_t i = 0; i <= location.size(); ++i) {
        if (i == location.size() || location[i] == '-' || location[i] == '.') {
            parts.push_back(location.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

std::optional<unsigned long> Number(std::string_view text) {
    unsigned long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be a number that fits: "4a", an empty text and an overflowing value all
    // give none.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

bool BusLocationBefore(std::string_view a, std::string_view b) {
    const auto partsA = LocationParts(a);
    const auto partsB = LocationParts(b);
    for (std::size_t i = 0; i < partsA.size() && i < partsB.size(); ++i) {
        const auto numberA = Number(partsA[i]);
        const auto numberB = Number(partsB[i]);
        if (numberA && numberB) {
            if (*numberA != *numberB) {
                return *numberA < *numberB;
            }
        } else if (numberA || numberB) {
            return numberA.has_value();
        } else if (partsA[i] != partsB[i]) {
            return partsA[i] < partsB[i];
        }
    }
    // All shared components are equal here, so the shorter location comes first. Equal locations
    // give false, as a sort's ordering requires.
    return partsA.size() < partsB.size();
}

bool IsAcceptableInstanceId(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 0x21 && u <= 0x7E && c != '#' && c != '\\' && c != ',';
    });
}

std::string InstanceIdFor(const UsbBoardInfo& info) {
    // A serial such as "AB#1" would add a separator to the path and shift its fields, so the bus
    // location stands in for it.
    return IsAcceptableInstanceId(info.serial) ? info.serial : info.busLocation;
}

std::string InterfacePathFor(const UsbBoardInfo& info) {
    char ids[32];
    std::snprintf(ids, sizeof ids, "vid_%04x&pid_%04x", static_cast<unsigned>(info.vendorId),
                  static_cast<unsigned>(info.productId));
    return std::string("\\\\?\\usb#") + ids + "#" + InstanceIdFor(info) + "#" + InterfaceClassText();
}

}  // namespace fx2::driver
