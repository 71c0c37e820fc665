/*
 * Writes what the program finds (boards, problems, test runs, the summary) as JSON Lines or as
 * readable text, and works out the summary with its exit status. Each line goes out through
 * Report::Line, which remembers the first failure of the results stream and holds back later
 * results. In text mode results go to that stream while problems, warnings and hints go to the
 * error stream; in JSON mode all of them are part of the results. One function describes a failure
 * for JSON records, text lines and the JUnit report, so the three agree on reason and message.
 */
#include "cli/Report.h"

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>

#include "cli/BoardSpeed.h"
#include "cli/ExitCodes.h"
#include "cli/FailureReason.h"
#include "cli/TestJson.h"
#include "commands/NumberText.h"
#include "device/Fx2Device.h"

namespace fx2::cli {
namespace {

using nlohmann::json;

// Fills the four digits from the right, taking the lowest four bits each time, so short values
// keep their leading zeros: 0x1a2 gives '2', 'a', '1' and then '0', which reads "01a2".
std::string Hex4(std::uint16_t id) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text(4, '0');
    for (int i = 3; i >= 0; --i, id = static_cast<std::uint16_t>(id >> 4)) {
        text[static_cast<std::size_t>(i)] = kHex[id & 0xF];
    }
    return text;
}

// Why a test failed (FailureReason.h), with what an open problem adds.
json ErrorOf(const RunRecord& record) {
    const FailureReason reason = ReasonOf(record, true);
    // These two keys are set for every failure, and FailureOf and Report::Test read them without
    // checking. The keys that follow are added only where something is known.
    json error = {{"reason", reason.reason}, {"message", reason.message}};
    if (!reason.request.empty()) {
        error["request"] = reason.request;
    }
    // Tests whether a figure is present, not whether it is non-zero: 0 bytes moved is still
    // reported.
    if (reason.bytesMoved) {
        error["bytes_moved"] = *reason.bytesMoved;
    }
    if (reason.bytesAsked) {
        error["bytes_asked"] = *reason.bytesAsked;
    }
    if (reason.waitedMs) {
        error["waited_ms"] = *reason.waitedMs;
    }
    if (reason.win32Error) {
        error["win32_error"] = *reason.win32Error;
        error["win32_error_name"] = Win32ErrorName(*reason.win32Error);
    }
    if (record.result.mismatch) {
        error["first_difference"] = {{"offset", record.result.mismatch->dwOffset},
                                     {"expected", record.result.mismatch->bExpected},
                                     {"received", record.result.mismatch->bReceived}};
    }
    if (record.result.imageChunk) {
        error["image_chunk"] = *record.result.imageChunk;
    }
    if (record.problem) {
        if (!record.problem->kernelDriver.empty()) {
            error["kernel_driver"] = record.problem->kernelDriver;
        }
        if (!record.problem->hint.empty()) {
            error["hint"] = record.problem->hint;
        }
    }
    return error;
}

json BoardJson(const BoardEntry& board) {
    json j = {{"index", board.index},
              {"serial", board.serial},
              {"name", board.name},
              {"path", board.path}};
    if (!board.facts.busLocation.empty()) {
        j["bus"] = board.facts.busLocation;
    }
    // The two ids are given as a pair or not at all, as in the table of BoardCells.
    if (board.facts.vendorId && board.facts.productId) {
        j["vendor_id"] = Hex4(*board.facts.vendorId);
        j["product_id"] = Hex4(*board.facts.productId);
    }
    if (!board.facts.speed.empty()) {
        j["speed"] = board.facts.speed;
        if (const auto warning = SpeedWarning(board.facts.speed)) {
            j["speed_warning"] = *warning;
        }
    }
    // Three states: true, false, or no key at all when it is not known whether the board may be
    // opened.
    if (board.facts.mayOpen) {
        j["may_open"] = *board.facts.mayOpen;
    }
    return j;
}

// The columns of `list`, and one board's cells under them ("-" where nothing is known).
constexpr const char* kBoardColumns[] = {"#",     "SERIAL", "NAME",   "BUS",
                                         "ID",    "SPEED",  "ACCESS", "PATH"};

// The cells must stay in the order of kBoardColumns and equal in number, since nothing but
// position ties a cell to its heading.
std::vector<std::string> BoardCells(const BoardEntry& board) {
    const BoardFacts& facts = board.facts;
    const auto known = [](const std::string& text) { return text.empty() ? std::string("-") : text; };
    std::string access = "-";
    if (facts.mayOpen) {
        access = *facts.mayOpen ? "yes" : "no (see 'udev-rule')";
    }
    return {std::to_string(board.index),
            known(board.serial),
            known(board.name),
            known(facts.busLocation),
            facts.vendorId && facts.productId
                ? Hex4(*facts.vendorId) + ":" + Hex4(*facts.productId)
                : std::string("-"),
            known(facts.speed),
            access,
            board.path};
}

// One board on one line, for the boards listed beside a problem.
std::string BoardLine(const BoardEntry& board) {
    std::string line;
    for (const std::string& cell : BoardCells(board)) {
        // An empty line marks the first cell. This works because that cell is the board's index,
        // which is never empty.
        line += (line.empty() ? "" : "  ") + cell;
    }
    return line;
}

// Rows of cells as a table: each column as wide as its widest cell, two spaces apart; the last
// column is not padded.
std::vector<std::string> AlignedRows(const std::vector<std::vector<std::string>>& rows) {
    // All rows are measured before any is written, since the widest cell may be in the last one.
    // Rows may differ in length; the list of widths grows to the longest. Widths are counted in
    // bytes.
    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        widths.resize(std::max(widths.size(), row.size()), 0);
        for (std::size_t i = 0; i < row.size(); ++i) {
            widths[i] = std::max(widths[i], row[i].size());
        }
    }
    std::vector<std::string> lines;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            if (i + 1 < row.size()) {
                // The gap is measured from the cell's own length: under a column 2 wide, "#" gets
                // 2 - 1 + 2 = 3 spaces and "12" gets 2, so the next column starts at the same
                // place.
                line.append(widths[i] - row[i].size() + 2, ' ');
            }
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace

FailureText FailureOf(const RunRecord& record) {
    const json error = ErrorOf(record);
    return {error["reason"].get<std::string>(), error["message"].get<std::string>()};
}

// Interrupted records count neither as passed nor as failed, so the two numbers can add up to less
// than runs times tests. One passed, one failed and one interrupted record with code 130 give 1
// passed, 1 failed and exit status 130.
RunSummary Summarise(const std::vector<RunRecord>& records, unsigned runs, unsigned testsPerRun,
                     int interruptCode) {
    RunSummary summary;
    summary.runs = runs;
    summary.testsPerRun = testsPerRun;
    summary.interrupted = interruptCode != 0;
    std::vector<double> rates;
    bool bRan = false;  // a test reached the board: it opened, or the serial test read a number
    for (const RunRecord& record : records) {
        if (record.interrupted) {
            continue;
        }
        const TestEnd end = record.result.end;
        // One such test is enough for the whole run: if the board vanishes after its first test,
        // later failures to find it give the status for a failed test, not the one for no board.
        bRan = bRan || end == TestEnd::Passed || end == TestEnd::Failed;
        if (record.result.Passed()) {
            ++summary.passed;
        } else {
            ++summary.failed;
        }
        // Only image reads that passed add a rate, so a read that broke off cannot distort the
        // spread.
        if (record.result.Passed() && record.result.image) {
            if (const auto figures = RatesOf(*record.result.image)) {
                rates.push_back(figures->mbPerSecond);
            }
        }
    }
    summary.imageMbPerSecond = SpreadOf(std::move(rates));
    // The order sets the priority: a signal's status hides any failure, and "no board" needs at
    // least one failure with no test that reached a board. With no records and no signal the
    // status is that of a pass.
    if (summary.interrupted) {
        summary.exitCode = interruptCode;
    } else if (!bRan && summary.failed > 0) {
        summary.exitCode = kExitNoBoard;
    } else {
        summary.exitCode = summary.failed > 0 ? kExitFailed : kExitPassed;
    }
    return summary;
}

// Results go out line by line, each flushed and checked: after the first write that fails,
// no more results are written and the caller stops the run.
void Report::Line(std::FILE* stream, const std::string& text) {
    // Only the results stream is held back after a failure; messages to the error stream still go
    // out.
    if (stream == m_out && m_outError != 0) {
        return;
    }
    // The flush brings a full disk or a closed pipe to light at this line and not at exit. errno
    // is cleared first because a failing call need not set it. EIO then stands in, since
    // m_outError has to be non-zero to hold back later results.
    errno = 0;
    const bool bWritten = std::fputs(text.c_str(), stream) >= 0 &&
                          std::fputc('\n', stream) != EOF && std::fflush(stream) == 0;
    if (!bWritten && stream == m_out) {
        m_outError = errno != 0 ? errno : EIO;
    }
}

// An empty list writes nothing to the results in either mode; in text mode only the error stream
// says that no board was found.
void Report::Boards(const std::vector<BoardEntry>& boards) {
    if (m_json) {
        for (const BoardEntry& board : boards) {
            json j = BoardJson(board);
            j["type"] = "board";
            Line(m_out, j.dump());
        }
        return;
    }
    if (boards.empty()) {
        Line(m_err, "No board found.");
        return;
    }
    // The headings are the first row, so they count in the column widths like any cell.
    std::vector<std::vector<std::string>> rows{{std::begin(kBoardColumns), std::end(kBoardColumns)}};
    for (const BoardEntry& board : boards) {
        rows.push_back(BoardCells(board));
    }
    for (const std::string& line : AlignedRows(rows)) {
        Line(m_out, line);
    }
    for (const BoardEntry& board : boards) {
        if (const auto warning = SpeedWarning(board.facts.speed)) {
            Line(m_err, "board " + std::to_string(board.index) + ": " + *warning);
        }
    }
}

void Report::Problem(const std::string& reason, const std::string& message, int exitCode,
                     const std::vector<BoardEntry>& boards) {
    if (m_json) {
        json j = {{"type", "error"},
                  {"reason", reason},
                  {"message", message},
                  {"exit_code", exitCode}};
        // Set to an empty array before the loop, so that the key is present even when there are no
        // boards to list.
        j["boards"] = json::array();
        for (const BoardEntry& board : boards) {
            j["boards"].push_back(BoardJson(board));
        }
        Line(m_out, j.dump());
        return;
    }
    Line(m_err, "fx2test-cli: " + message);
    for (const BoardEntry& board : boards) {
        Line(m_err, "  " + BoardLine(board));
    }
}

nlohmann::json TestJson(const RunRecord& record, const BoardEntry& board) {
    const TestResult& r = record.result;
    // Rates only for a read that succeeded: nothing unmeasured is reported.
    std::optional<ImageRates> measured;
    if (r.Passed() && r.image) {
        measured = RatesOf(*r.image);
    }
    const bool bRates = measured.has_value();
    const ImageRates rates = measured.value_or(ImageRates{});
    const std::optional<std::string> speedWarning =
        bRates ? SpeedWarning(board.facts.speed) : std::nullopt;
    // nlohmann::json sorts its keys by name, so the order written here is not the order in the
    // output.
    json j = {
        {"type", "test"},
        {"test", TestName(record.test)},
        {"run", record.run},
        {"board", {{"index", board.index}, {"serial", board.serial}, {"path", board.path}}},
        {"ok", r.Passed()},
        {"status", r.status},
        {"result_code", r.nResult}};
    // A failed test carries the code of the device operation that failed; where none did
    // (no board, no memory, a data mismatch) there is no code to give.
    if (!r.Passed() && r.nResult == FX2_OK) {
        // The key stays in the record as null, so a reader finds result_code in each test record.
        j["result_code"] = nullptr;
    }
    // The byte count, time and ticks come from the image result even when the test failed; only
    // the rates further down need a pass. Without an image result, transmit and receive give the
    // bytes they moved.
    if (r.image) {
        j["bytes"] = r.image->dwBytes;
        j["seconds"] = std::chrono::duration<double>(r.image->elapsed).count();
        j["tick_ms"] = r.image->dwTicks;
    } else if (record.test == TestKind::Transmit || record.test == TestKind::Receive) {
        j["bytes"] = r.dwMoved;
    }
    if (bRates) {
        j["mb_per_s"] = rates.mbPerSecond;
        j["mib_per_s"] = rates.mibPerSecond;
        j["slowest_chunk"] = {{"index", rates.slowestChunk},
                              {"seconds", rates.slowestSeconds},
                              {"mb_per_s", rates.slowestMbPerSecond}};
        if (speedWarning) {
            j["speed"] = board.facts.speed;
            j["speed_warning"] = *speedWarning;
        }
    }
    // A serial test that failed still shows the text it got, unless there was no device to ask.
    if (record.test == TestKind::Serial && r.end != TestEnd::NoDevice) {
        j["serial_number"] = r.serial;
    }
    // An interrupted run gets no error object, in line with Summarise and JUnitCaseOf, which do
    // not count it as a failure either.
    if (record.interrupted) {
        j["interrupted"] = true;
    } else if (!r.Passed()) {
        j["error"] = ErrorOf(record);
    }
    return j;
}

void Report::Test(const RunRecord& record, const BoardEntry& board) {
    const TestResult& r = record.result;
    // Rates only for a read that succeeded: nothing unmeasured is reported.
    ImageRates rates;
    bool bRates = false;
    if (r.Passed() && r.image) {
        if (const std::optional<ImageRates> measured = RatesOf(*r.image)) {
            rates = *measured;
            bRates = true;
        }
    }
    // Figures from a board below high speed carry a warning beside them.
    const std::optional<std::string> speedWarning =
        bRates ? SpeedWarning(board.facts.speed) : std::nullopt;
    if (m_json) {
        Line(m_out, TestJson(record, board).dump());
        return;
    }

    std::string name = TestName(record.test);
    // Pads to 9 characters without ever cutting a longer name: "image" gets four spaces,
    // "transmit" one. The nine spaces that open the figures line below place it under the verdict.
    name.resize(std::max<std::size_t>(name.size(), 9), ' ');
    // Interruption is asked first, so a run that was stopped shows STOP whatever its result says.
    const char* verdict = record.interrupted ? "STOP  " : r.Passed() ? "PASS  " : "FAIL  ";
    std::string line = name + verdict + r.status;
    if (record.interrupted) {
        line += "  (interrupted)";
    } else if (!r.Passed()) {
        const json error = ErrorOf(record);
        line += "  (" + error["reason"].get<std::string>() + ": " +
                error["message"].get<std::string>() + ")";
    }
    Line(m_out, line);
    if (bRates) {
        // Both units are written because they differ by almost 5 %: 33554432 bytes in 0.8 s are
        // 41.94 MB/s but 40.00 MiB/s.
        Line(m_out, "         " + std::to_string(r.image->dwBytes) + " bytes in " +
                        FixedText(rates.seconds, 6) +
                        " s (steady clock): " + FixedText(rates.mbPerSecond, 2) + " MB/s (10^6 B/s), " +
                        FixedText(rates.mibPerSecond, 2) + " MiB/s (2^20 B/s); slowest 1 MiB read #" +
                        std::to_string(rates.slowestChunk) + " " +
                        FixedText(rates.slowestSeconds * 1000.0, 3) + " ms" +
                        (speedWarning ? "; " + *speedWarning : std::string()));
    }
    if (record.problem) {
        // A hint is shown once for each pair of reason and kernel driver, so that --repeat does
        // not print it after each test; the same reason with another driver is shown again. JSON
        // mode has returned by now and carries the hint in each record's error object.
        const std::string key = record.problem->reason + record.problem->kernelDriver;
        if (std::find(m_hintsShown.begin(), m_hintsShown.end(), key) == m_hintsShown.end()) {
            m_hintsShown.push_back(key);
            for (const std::string& hint : record.problem->hint) {
                Line(m_err, hint);
            }
        }
    }
}

void Report::Summary(const RunSummary& summary) {
    if (m_json) {
        json j = {{"type", "summary"},
                  {"runs", summary.runs},
                  {"tests", summary.testsPerRun},
                  {"passed", summary.passed},
                  {"failed", summary.failed},
                  {"exit_code", summary.exitCode}};
        // Left out when there is no spread to report, so that a missing measurement is not read as
        // a rate of 0.
        if (summary.imageMbPerSecond) {
            j["image_mb_per_s"] = {{"min", summary.imageMbPerSecond->min},
                                   {"median", summary.imageMbPerSecond->median},
                                   {"max", summary.imageMbPerSecond->max}};
        }
        if (summary.interrupted) {
            j["interrupted"] = true;
        }
        Line(m_out, j.dump());
        return;
    }
    // Adds the plural "s" for any number but 1, giving for example "summary: 3 runs x 1 test: 2
    // passed, 1 failed".
    auto count = [](unsigned n, const char* what) {
        return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
    };
    std::string line = std::string(summary.interrupted ? "summary (interrupted): " : "summary: ") +
                       count(summary.runs, "run") + " x " + count(summary.testsPerRun, "test") +
                       ": " + std::to_string(summary.passed) + " passed, " +
                       std::to_string(summary.failed) + " failed";
    if (summary.imageMbPerSecond) {
        line += "; image MB/s min " + FixedText(summary.imageMbPerSecond->min, 2) + ", median " +
                FixedText(summary.imageMbPerSecond->median, 2) + ", max " +
                FixedText(summary.imageMbPerSecond->max, 2);
    }
    Line(m_out, line);
}

}  // namespace fx2::cli
