// Simulated boards that arrive and leave on a schedule, for the station's tests:
//   t=0 arrive SIM0001; t=0 arrive SIM0002 bus=1-7; t=0.2 arrive SIM0003 denied=0.5;
//   t=0.4 arrive SIM0004 fault=unplug@81; t=1.5 leave SIM0001
// Entries are separated by ';' or new lines, '#' starts a comment. `denied=SECONDS`: opens
// fail with access denied for that long after the arrival (udev not done yet); `fault=SPEC`:
// a fault (sim/FaultText.h) on that plug-in. A serial that arrives again is the same board
// plugged in anew.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "sim/SimFirmware.h"

namespace fx2::boards {

struct ScheduleEvent {
    std::chrono::milliseconds at{0};
    bool arrive = true;  // else: leave
    std::string serial;
    std::string bus;                                // empty: the next free "1-N"
    std::optional<std::chrono::milliseconds> denied;  // arrive only
    std::vector<sim::Fault> faults;                 // arrive only
};

// Parses the schedule's text; false with `error` naming the entry at fault. Events come back
// ordered by time, entries of the same time in the order written.
bool ParseSchedule(const std::string& text, std::vector<ScheduleEvent>& events,
                   std::string& error);

}  // namespace fx2::boards
