// What a board's bus speed means for the figures measured on it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace fx2::cli {

// For a board below high speed (on a full- or low-speed port), the warning that goes beside its
// image figures: they measure the port, not the board, and cannot be compared with a
// high-speed board's. Nothing for high speed and faster, or an unknown speed.
std::optional<std::string> SpeedWarning(std::string_view speed);

}  // namespace fx2::cli
