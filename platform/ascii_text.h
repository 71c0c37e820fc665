// Text comparison that ignores the case of the ASCII letters only: every other byte compares as
// it is, whatever the user's locale says. Interface paths and serial numbers compare this way.
// Header-only, so that the program code and the Linux platform layer share it on both platforms.
#pragma once

#include <string_view>

namespace fx2 {

constexpr char FoldAsciiCase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

constexpr bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (FoldAsciiCase(a[i]) != FoldAsciiCase(b[i])) {
            return false;
        }
    }
    return true;
}

static_assert(EqualIgnoringAsciiCase("Ab-9\xE4", "aB-9\xE4") && !EqualIgnoringAsciiCase("\xE4", "\xC4") &&
              !EqualIgnoringAsciiCase("a", "ab"));

}  // namespace fx2
