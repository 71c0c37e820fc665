/*
 * Turns finished board runs into what the station reports: a JSON record and a verdict line for
 * one board, and totals for the session. The verdict is worked out from the run's records whenever
 * it is needed, so record, line and summary agree while the run stays unchanged. SummariseStation
 * folds the runs, in the order given, into one StationSummary, which SummaryText and SummaryJson
 * then format. Nothing is written here; the text and JSON go back to the caller.
 */
#include "cli/StationReport.h"

#include <cstdio>
#include <set>

#include "cli/FailureReason.h"
#include "cli/TestJson.h"
#include "commands/NumberText.h"

namespace fx2::cli {

// A stopped run is Stop whatever its records say; otherwise the first record that was interrupted
// or did not pass decides.
Verdict BoardRun::VerdictOf() const {
    if (stopped) {
        return Verdict::Stop;
    }
    for (const RunRecord& record : records) {
        // Asked before Passed(), since an interrupted test has not passed either and would count
        // against the board.
        if (record.interrupted) {
            return Verdict::Stop;
        }
        if (!record.result.Passed()) {
            return Verdict::Fail;
        }
    }
    // Passing what ran is not enough: two passes with three tests planned give Fail.
    return records.size() == testsPlanned ? Verdict::Pass : Verdict::Fail;
}

// Takes the rate from a passed image test only, so a failed read never enters the session's
// spread.
std::optional<double> BoardRun::ImageMbPerSecond() const {
    for (const RunRecord& record : records) {
        if (record.test == TestKind::Image && record.result.Passed() && record.result.image) {
            if (const auto rates = RatesOf(*record.result.image)) {
                return rates->mbPerSecond;
            }
        }
    }
    return std::nullopt;
}

std::string IsoUtc(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    // Rounding down, not towards zero, keeps the time of day from going negative before 1970: one
    // millisecond before the epoch gives 1969-12-31T23:59:59.999Z.
    const auto day = floor<days>(when);
    const year_month_day date{day};
    const hh_mm_ss time{floor<milliseconds>(when - day)};
    char text[40];
    std::snprintf(text, sizeof(text), "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                  static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()),
                  static_cast<int>(time.subseconds().count()));
    return text;
}

namespace {

const char* VerdictWord(Verdict verdict) {
    switch (verdict) {
        case Verdict::Pass:
            return "PASS";
        case Verdict::Fail:
            return "FAIL";
        case Verdict::Stop:
            return "STOP";
    }
    return "";
}

}  // namespace

nlohmann::json BoardRecord(const BoardRun& run, const std::string& station) {
    nlohmann::json record = {{"station", station},
                             {"started", IsoUtc(run.started)},
                             {"serial", run.board.serial}};
    if (!run.board.facts.busLocation.empty()) {
        record["bus"] = run.board.facts.busLocation;
    }
    record["version"] = FX2_VERSION;
    // Set before the loop so that a run with no records still carries an empty array.
    record["tests"] = nlohmann::json::array();
    for (const RunRecord& test : run.records) {
        record["tests"].push_back(TestJson(test, run.board));
    }
    const Verdict verdict = run.VerdictOf();
    record["verdict"] = VerdictWord(verdict);
    // The key is left out for the other verdicts, so a reader must take its absence as false.
    if (verdict == Verdict::Stop) {
        record["interrupted"] = true;
    }
    record["seconds"] = run.seconds;
    return record;
}

std::string VerdictLine(const BoardRun& run, bool colour) {
    const Verdict verdict = run.VerdictOf();
    std::string line = std::string(VerdictWord(verdict)) + "  SN " +
                       (run.board.serial.empty() ? run.board.path : run.board.serial) + "  ";
    if (verdict == Verdict::Pass) {
        line += std::to_string(run.records.size()) + "/" + std::to_string(run.testsPlanned);
        if (const auto rate = run.ImageMbPerSecond()) {
            line += "  image " + FixedText(*rate, 1) + " MB/s";
        }
        line += "  " + FixedText(run.seconds, 1) + " s";
    } else if (verdict == Verdict::Stop) {
        line += "interrupted: not tested to the end";
    } else {
        // The last record is the failed one because the station ends a board's tests at the first
        // failure. back() needs at least one record, so a Fail run must not arrive here empty.
        const RunRecord& failed = run.records.back();
        line += std::string(TestName(failed.test)) + ": " + ReasonOf(failed, true).message;
    }
    if (!colour) {
        return line;
    }
    // Green for a pass, red for a fail, yellow for a stop. The 7 swaps text and background, which
    // makes the line a solid bar, and the closing reset keeps the colour off later output.
    const char* hue = verdict == Verdict::Pass ? "32" : verdict == Verdict::Fail ? "31" : "33";
    return std::string("\x1b[1;") + hue + ";7m " + line + " \x1b[0m";
}

// A fraction from 0 to 1, or nothing when no serial was counted, which also avoids dividing by
// zero.
std::optional<double> StationSummary::FirstPassYield() const {
    if (serials == 0) {
        return std::nullopt;
    }
    return static_cast<double>(firstPass) / serials;
}

// Order matters, as only a serial's first finished run can count as a first pass. Runs A fail, A
// pass, B pass give 3 tested, 2 passed, 1 failed, 2 serials, 1 first pass and a yield of 0.5.
StationSummary SummariseStation(const std::vector<BoardRun>& runs) {
    StationSummary summary;
    std::set<std::string> seen;
    std::set<std::string> twice;
    std::vector<double> rates;
    for (const BoardRun& run : runs) {
        const Verdict verdict = run.VerdictOf();
        // Skipped before the serial is noted, so a board cut short can still earn its first pass
        // when tested again.
        if (verdict == Verdict::Stop) {
            ++summary.stopped;
            continue;
        }
        ++summary.tested;
        (verdict == Verdict::Pass ? summary.passed : summary.failed) += 1;
        if (seen.insert(run.board.serial).second) {
            summary.firstPass += verdict == Verdict::Pass ? 1 : 0;
        } else {
            // A set, so a serial tested five times still adds one to seenTwice.
            twice.insert(run.board.serial);
        }
        if (const auto rate = run.ImageMbPerSecond()) {
            rates.push_back(*rate);
        }
    }
    summary.serials = static_cast<unsigned>(seen.size());
    summary.seenTwice = static_cast<unsigned>(twice.size());
    summary.imageMbPerSecond = SpreadOf(std::move(rates));
    // One failed run is enough for 1, even if that board passed later; stopped runs do not change
    // the status.
    summary.exitCode = summary.failed > 0 ? 1 : 0;
    return summary;
}

std::string SummaryText(const StationSummary& summary) {
    std::string text = "station summary: " + std::to_string(summary.tested) + " board" +
                       (summary.tested == 1 ? "" : "s") + " tested, " +
                       std::to_string(summary.passed) + " passed, " +
                       std::to_string(summary.failed) + " failed";
    if (summary.stopped > 0) {
        text += ", " + std::to_string(summary.stopped) + " stopped";
    }
    if (const auto yield = summary.FirstPassYield()) {
        text += "; first-pass yield " + FixedText(*yield * 100.0, 1) + "% (" +
                std::to_string(summary.firstPass) + " of " + std::to_string(summary.serials) +
                ")";
    }
    text += "; seen twice " + std::to_string(summary.seenTwice);
    if (summary.imageMbPerSecond) {
        text += "; image MB/s min " + FixedText(summary.imageMbPerSecond->min, 2) + ", median " +
                FixedText(summary.imageMbPerSecond->median, 2) + ", max " +
                FixedText(summary.imageMbPerSecond->max, 2);
    }
    return text;
}

// Yield stays a fraction here, while SummaryText shows it as a percentage. Yield and rates are
// left out, not null, when there are none.
nlohmann::json SummaryJson(const StationSummary& summary) {
    nlohmann::json j = {{"type", "station_summary"},
                        {"tested", summary.tested},
                        {"passed", summary.passed},
                        {"failed", summary.failed},
                        {"stopped", summary.stopped},
                        {"serials", summary.serials},
                        {"first_pass", summary.firstPass},
                        {"seen_twice", summary.seenTwice},
                        {"exit_code", summary.exitCode}};
    if (const auto yield = summary.FirstPassYield()) {
        j["first_pass_yield"] = *yield;
    }
    if (summary.imageMbPerSecond) {
        j["image_mb_per_s"] = {{"min", summary.imageMbPerSecond->min},
                               {"median", summary.imageMbPerSecond->median},
                               {"max", summary.imageMbPerSecond->max}};
    }
    return j;
}

}  // namespace fx2::cli
