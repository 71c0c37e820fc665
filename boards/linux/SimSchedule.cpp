/*
 * Turns the schedule's text into a time-ordered list of events. ParseSchedule splits the text into
 * lines, strips comments and splits again at semicolons; ParseEntry then breaks each entry into
 * words and fills one event, using Seconds for its times. The first bad entry ends the parse with
 * an error that quotes it.
 */
#include "boards/linux/SimSchedule.h"

#include <algorithm>
#include <charconv>
#include <sstream>

#include "sim/FaultText.h"

namespace fx2::boards {
namespace {

// Accepts plain decimals from 0 to 86400, one day; "1e3" is refused because the fixed format stops
// at the 'e'. Adding 0.5 rounds to the nearest millisecond instead of cutting off, so 0.0126 gives
// 13.
std::optional<std::chrono::milliseconds> Seconds(std::string_view text) {
    double value = -1;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value,
                                           std::chars_format::fixed);
    if (ec != std::errc() || end != text.data() + text.size() || value < 0 || value > 86400) {
        return std::nullopt;
    }
    return std::chrono::milliseconds(static_cast<long long>(value * 1000.0 + 0.5));
}

bool ParseEntry(const std::string& entry, ScheduleEvent& event, std::string& error) {
    std::istringstream words(entry);
    std::vector<std::string> parts;
    for (std::string word; words >> word;) {
        parts.push_back(word);
    }
    // Returns false so that each check can report and leave in one statement.
    const auto fail = [&](const std::string& why) {
        error = "--sim-schedule: '" + entry + "': " + why;
        return false;
    };
    if (parts.size() < 3 || !parts[0].starts_with("t=")) {
        return fail("expected 't=SECONDS arrive|leave SERIAL [bus=LOC] [denied=SECONDS] "
                    "[fault=SPEC]'");
    }
    const auto at = Seconds(std::string_view(parts[0]).substr(2));
    if (!at) {
        return fail("the time is not a number of seconds");
    }
    event.at = *at;
    if (parts[1] != "arrive" && parts[1] != "leave") {
        return fail("the event is 'arrive' or 'leave'");
    }
    event.arrive = parts[1] == "arrive";
    event.serial = parts[2];
    for (std::size_t i = 3; i < parts.size(); ++i) {
        const std::string_view part = parts[i];
        // Sits inside the loop, so a leave entry is refused as soon as it has a fourth word.
        if (!event.arrive) {
            return fail("'leave' takes no options");
        }
        // A bare "bus=" fails the length test and ends up as an unknown option, since an empty bus
        // means that none was chosen.
        if (part.starts_with("bus=") && part.size() > 4) {
            event.bus = std::string(part.substr(4));
        } else if (part.starts_with("denied=")) {
            event.denied = Seconds(part.substr(7));
            if (!event.denied) {
                return fail("denied= takes seconds");
            }
        } else if (part.starts_with("fault=")) {
            sim::Fault fault;
            if (!sim::ParseFault(part.substr(6), fault)) {
                return fail("fault= takes KIND@ENDPOINT[:COUNT]");
            }
            // fault= may be repeated and adds up, whereas a later bus= or denied= replaces the
            // earlier one.
            event.faults.push_back(fault);
        } else {
            return fail("unknown option '" + std::string(part) + "'");
        }
    }
    return true;
}

}  // namespace

bool ParseSchedule(const std::string& text, std::vector<ScheduleEvent>& events,
                   std::string& error) {
    std::string entry;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // Comments go before the split at ';', so a semicolon inside a comment starts no entry.
        // Without a '#', find gives npos and the whole line stays.
        line = line.substr(0, line.find('#'));
        std::istringstream entries(line);
        while (std::getline(entries, entry, ';')) {
            // Skips the empty pieces left by blank lines or a trailing ';'; the '\r' covers files
            // with Windows line ends.
            if (entry.find_first_not_of(" \t\r") == std::string::npos) {
                continue;
            }
            ScheduleEvent event;
            if (!ParseEntry(entry, event, error)) {
                return false;
            }
            events.push_back(std::move(event));
        }
    }
    // The sort has to be stable: a leave and an arrive of one serial at the same time must keep
    // their written order to mean a replug.
    std::stable_sort(events.begin(), events.end(),
                     [](const ScheduleEvent& a, const ScheduleEvent& b) { return a.at < b.at; });
    return true;
}

}  // namespace fx2::boards
