/*
 * Brings a board's raw string descriptor and the kernel's UTF-8 form of a string to the same
 * printable ASCII text, with '?' for each UTF-16 unit outside it. Both descriptor decoders first
 * pass their bytes through one check of type and length, so they index only within what was
 * received.
 */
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
    // The smaller length wins: with 10 bytes received, a bLength of 4 keeps 4 and a bLength of 20
    // keeps 10.
    return received.first(std::min<std::size_t>(received.size(), received[0]));
}

}  // namespace

std::string DecodeStringDescriptor(std::span<const std::uint8_t> received) {
    const auto descriptor = Descriptor(received);
    std::string text;
    // Starts behind the length and type bytes; a 5-byte descriptor gives one unit and its last
    // byte is dropped.
    for (std::size_t i = 2; i + 1 < descriptor.size(); i += 2) {
        const unsigned unit = descriptor[i] | (descriptor[i + 1] << 8);
        text.push_back(unit >= 0x20 && unit < 0x7F ? static_cast<char>(unit) : '?');
    }
    return text;
}

std::string DecodeSysfsString(std::string_view text) {
    if (!text.empty() && text.back() == '\n') {
        text.remove_suffix(1);
    }
    std::string decoded;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            decoded.push_back(lead >= 0x20 && lead < 0x7F ? static_cast<char>(lead) : '?');
            ++i;
            continue;
        }
        // The sequence's length from its lead byte, and whether its continuation bytes follow.
        const std::size_t length = lead < 0xC2 ? 0 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF5 ? 4 : 0;
        // Length 0 marks a byte that cannot start a sequence; the size test keeps the loop below
        // inside the text.
        bool whole = length > 0 && i + length <= text.size();
        for (std::size_t k = 1; whole && k < length; ++k) {
            whole = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        }
        if (!whole) {
            decoded.push_back('?');
            ++i;
            continue;
        }
        decoded.append(length == 4 ? 2 : 1, '?');  // beyond U+FFFF: a surrogate pair
        i += length;
    }
    return decoded;
}

std::optional<std::uint16_t> DecodeFirstLanguage(std::span<const std::uint8_t> received) {
    const auto descriptor = Descriptor(received);
    // Two header bytes and one little-endian id are the least needed: 04 03 09 04 gives 0x0409.
    if (descriptor.size() < 4) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(descriptor[2] | (descriptor[3] << 8));
}

}  // namespace fx2::driver
