// Faults as programs take them on their command lines: KIND@ENDPOINT[:COUNT], KIND one of hang,
// short, zero, stall, timeout, unplug, babble, nocancel (a cancel of the transfer is never
// honoured; it goes with any other fault on the same transfer); the endpoint in hex (00 for
// control requests); COUNT transfers there are hit (1 by default). A short transfer moves 100
// bytes.
#pragma once

#include <string_view>

#include "sim/SimFirmware.h"

namespace fx2::sim {

// The bytes a short transfer moves when a fault is given as text.
inline constexpr std::size_t kShortFaultBytes = 100;

// Fills `fault` and returns true if `text` is a fault in the form above.
bool ParseFault(std::string_view text, Fault& fault);

}  // namespace fx2::sim
