// A status line that records what the commands did to it, in order.
#pragma once

#include <string>
#include <vector>

#include "commands/StatusLine.h"

namespace fx2::testing {

inline constexpr const char* kRepaint = "<repaint>";

class RecordingStatus final : public fx2::StatusLine {
public:
    void SetText(const char* text) override { events.emplace_back(text); }
    void RepaintNow() override { events.emplace_back(kRepaint); }

    // The last text set ("" if none).
    std::string Text() const {
        for (auto it = events.rbegin(); it != events.rend(); ++it) {
            if (*it != kRepaint) {
                return *it;
            }
        }
        return {};
    }

    std::vector<std::string> events;
};

}  // namespace fx2::testing
