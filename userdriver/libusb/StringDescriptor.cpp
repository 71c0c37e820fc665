#include "userdriver/libusb/StringDescriptor.h"

#include <algorithm>

namespace fx2::driver {
namespace {

constexpr std::uint8_t kStringDescriptorType = 0x03;

// The descriptor's bytes: those received, cut at its own bLength. Empty when it is no string
// descriptor.
std::span<const std::uint8_t> Descriptor(std::span<const std::uint8_t> received) {
    if (received.size() < 2 || received[1] != kStringDescriptorType) {
        return {};
    }
    return received.first(std::min<std::size_t>(received.size(), received[0]));
}

}  // namespace

std::string DecodeStringDescriptor(std::span<const std::uint8_t> received) {
    const auto descriptor = Descriptor(received);
    std::string text;
    for (std::size_t i = 2; i + 1 < descriptor.size(); i += 2) {
        const unsigned unit = descriptor[i] | (descriptor[i + 1] << 8);
        text.push_back(unit >= 0x20 && unit < 0x7F ? static_cast<char>(unit) : '?');
    }
    return text;
}

std::optional<std::uint16_t> DecodeFirstLanguage(std::span<const std::uint8_t> received) {
    const auto descriptor = Descriptor(received);
    if (descriptor.size() < 4) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(descriptor[2] | (descriptor[3] << 8));
}

}  // namespace fx2::driver
