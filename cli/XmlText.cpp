/*
 * Escapes text for XML by walking it from the front, taking one byte or one whole UTF-8 sequence
 * at each step. Utf8Length decides whether the bytes at the front form a valid sequence; what
 * fails becomes U+FFFD, so bad input gives a changed text and not an error.
 */
#include "cli/XmlText.h"

namespace fx2::cli {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Length of the well-formed UTF-8 sequence at the start of `text`, 0 if there is none.
std::size_t Utf8Length(std::string_view text) {
    // Reads the first byte without a length test, so the text must not be empty.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead < 0x80) {
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // Limits on the second byte shut out overlong forms: after E0 it must be at least A0, as
        // anything lower would fit in two bytes.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // F0 90 starts at U+10000 and F4 8F ends at U+10FFFF, the last code point.
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The size test must come first, or a sequence cut off at the end would be read past its end.
    if (text.size() < length || byte(1) < low || byte(1) > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) {
            return 0;
        }
    }
    return length;
}

}  // namespace

std::string XmlEscape(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    while (!text.empty()) {
        const char c = text.front();
        const unsigned char u = static_cast<unsigned char>(c);
        // An invalid byte uses up one byte only, so decoding resumes at the next. A lone E2 82 at
        // the end gives two replacements.
        std::size_t used = 1;
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            case '\'':
                escaped += "&apos;";
                break;
            case '\t':
                // Written as references because a parser turns a literal tab or line break in an
                // attribute into a space.
                escaped += "&#9;";
                break;
            case '\n':
                escaped += "&#10;";
                break;
            case '\r':
                escaped += "&#13;";
                break;
            default:
                if (u < 0x20 || u == 0x7F) {
                    escaped += kReplacement;
                } else if (u < 0x80) {
                    escaped += c;
                } else if (const std::size_t length = Utf8Length(text); length > 0) {
                    escaped += text.substr(0, length);
                    used = length;
                } else {
                    escaped += kReplacement;
                }
        }
        text.remove_prefix(used);
    }
    return escaped;
}

}  // namespace fx2::cli
