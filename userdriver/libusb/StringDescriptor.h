// Decoding of USB string descriptors as a board returns them. Pure functions of the received
// bytes, apart from the transfers that fetch them, so that every odd answer can be checked.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace fx2::driver {

// The text of string descriptor `received` (the bytes the control transfer returned) as 8-bit
// text: each UTF-16 unit outside printable ASCII becomes '?'. Only the bytes both received and
// inside the descriptor's own length count; a dangling odd byte is ignored. Empty when the bytes
// are not a string descriptor.
std::string DecodeStringDescriptor(std::span<const std::uint8_t> received);

// The same string as the kernel shows it in sysfs (UTF-8, one line), read the way the board's own
// descriptor reads: each UTF-16 unit the character needs outside printable ASCII becomes '?'
// (so a character beyond U+FFFF gives two), and so does each byte that is no valid UTF-8. The
// line's end is not part of it.
std::string DecodeSysfsString(std::string_view text);

// The first language id of string descriptor 0, or nothing when the answer holds none.
std::optional<std::uint16_t> DecodeFirstLanguage(std::span<const std::uint8_t> received);

}  // namespace fx2::driver
