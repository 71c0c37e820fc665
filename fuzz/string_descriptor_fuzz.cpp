// USB string descriptors as a board may answer them: any bytes decode to printable text of one
// character per UTF-16 unit inside both the received count and the descriptor's own length.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "userdriver/libusb/StringDescriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> received(data, size);
    const bool isString = size >= 2 && data[1] == 0x03;
    const std::size_t length = isString ? std::min<std::size_t>(size, data[0]) : 0;

    const std::string text = fx2::driver::DecodeStringDescriptor(received);
    if (text.size() != (length > 2 ? (length - 2) / 2 : 0)) {
        __builtin_trap();
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned unit = data[2 + 2 * i] | (data[3 + 2 * i] << 8);
        const char expected = unit >= 0x20 && unit < 0x7F ? static_cast<char>(unit) : '?';
        if (text[i] != expected) {
            __builtin_trap();
        }
    }

    const auto language = fx2::driver::DecodeFirstLanguage(received);
    if (language.has_value() != (length >= 4) ||
        (language && *language != (data[2] | (data[3] << 8)))) {
        __builtin_trap();
    }
    return 0;
}
