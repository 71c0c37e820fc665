// Faults given as text (KIND@ENDPOINT[:COUNT]) into the simulated firmware's Fault records.
#include "sim/FaultText.h"

#include <charconv>

namespace fx2::sim {
namespace {

bool ParseFaultKind(std::string_view text, FaultKind& kind) {
    struct Kind {
        std::string_view name;
        FaultKind kind;
    };
    static constexpr Kind kKinds[] = {
        {"hang", FaultKind::Hang},        {"short", FaultKind::ShortCount},
        {"zero", FaultKind::ZeroLength},  {"stall", FaultKind::Stall},
        {"timeout", FaultKind::TimedOut}, {"unplug", FaultKind::Unplug},
        {"babble", FaultKind::Overflow},  {"nocancel", FaultKind::CancelIgnored},
    };
    for (const Kind& entry : kKinds) {
        if (entry.name == text) {
            kind = entry.kind;
            return true;
        }
    }
    return false;
}

template <typename T>
bool ParseNumber(std::string_view text, T& value, int base) {
    // from_chars stops at the first character that is not a digit of the base, so the end must be
    // the text's end: "5x" is refused, as is a number too large for T.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

}  // namespace

// Fields are written as they are parsed, so a false return may leave `fault` partly changed.
// "short@86:3" gives ShortCount, count 3, endpoint 0x86. Without a colon the count is left as the
// caller's record had it.
bool ParseFault(std::string_view text, Fault& fault) {
    const std::size_t at = text.find('@');
    if (at == std::string_view::npos || !ParseFaultKind(text.substr(0, at), fault.kind)) {
        return false;
    }
    std::string_view rest = text.substr(at + 1);
    const std::size_t colon = rest.find(':');
    if (colon != std::string_view::npos) {
        if (!ParseNumber(rest.substr(colon + 1), fault.count, 10) || fault.count == 0) {
            return false;
        }
        rest = rest.substr(0, colon);
    }
    // Set for every kind, not just for a short transfer.
    fault.bytes = kShortFaultBytes;
    return ParseNumber(rest, fault.endpoint, 16);
}

}  // namespace fx2::sim
