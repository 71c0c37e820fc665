// What the station says about each board it tested: the record its log keeps (one JSON object
// a board), the verdict line an operator reads from a metre away, and the day's summary,
// computed from the same records.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cli/Boards.h"
#include "cli/Figures.h"
#include "cli/Report.h"

namespace fx2::cli {

enum class Verdict { Pass, Fail, Stop };  // Stop: a signal cut the board's test short

// One board's test at the station.
struct BoardRun {
    BoardEntry board;
    std::chrono::system_clock::time_point started;
    double seconds = 0;        // arrival at the test to the last test's end (steady clock)
    unsigned testsPlanned = 0;
    bool stopped = false;  // a stop signal ended the board's test before its verdict
    std::vector<RunRecord> records;  // the tests run, up to and with the first that failed

    Verdict VerdictOf() const;
    // The image test's rate when it ran and passed.
    std::optional<double> ImageMbPerSecond() const;
};

// "2026-12-15T16:55:06.123Z"
std::string IsoUtc(std::chrono::system_clock::time_point when);

// The log's record of a board (also what --json prints for it).
nlohmann::json BoardRecord(const BoardRun& run, const std::string& station);

// "PASS  SN A1B2C3  4/4  image 39.8 MB/s  1.3 s" or "FAIL  SN A1B2C3  receive: <reason>";
// with `colour`, bold green or red for a terminal.
std::string VerdictLine(const BoardRun& run, bool colour);

struct StationSummary {
    unsigned tested = 0;  // boards tested (a board tested twice counts twice); stops excluded
    unsigned passed = 0;
    unsigned failed = 0;
    unsigned stopped = 0;     // boards a signal cut short
    unsigned serials = 0;     // distinct serial numbers tested
    unsigned firstPass = 0;   // serials whose first test passed
    unsigned seenTwice = 0;   // serials tested more than once
    std::optional<Spread> imageMbPerSecond;
    int exitCode = 0;  // 0 when every board tested passed, else 1

    std::optional<double> FirstPassYield() const;  // firstPass / serials
};

StationSummary SummariseStation(const std::vector<BoardRun>& runs);
std::string SummaryText(const StationSummary& summary);
nlohmann::json SummaryJson(const StationSummary& summary);

}  // namespace fx2::cli
