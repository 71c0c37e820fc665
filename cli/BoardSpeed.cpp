/*
 * Turns a bus speed word into a warning by exact, case-sensitive comparison: "full" and "low"
 * yield text, anything else, "high" included, yields none.
 */
#include "cli/BoardSpeed.h"

namespace fx2::cli {

std::optional<std::string> SpeedWarning(std::string_view speed) {
    const char* rate = nullptr;
    if (speed == "full") {
        rate = "12 Mbit/s";
    } else if (speed == "low") {
        rate = "1.5 Mbit/s";
    } else {
        return std::nullopt;
    }
    return "the board runs at " + std::string(speed) + " speed (" + rate +
           "): this figure is not comparable with a high-speed board's";
}

}  // namespace fx2::cli
