#include "cli/Report.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "cli/ExitCodes.h"
#include "cli/FailureReason.h"
#include "device/Fx2Device.h"

namespace fx2::cli {
namespace {

using nlohmann::json;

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
    json error = {{"reason", reason.reason}, {"message", reason.message}};
    if (!reason.request.empty()) {
        error["request"] = reason.request;
    }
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
    if (board.facts.vendorId && board.facts.productId) {
        j["vendor_id"] = Hex4(*board.facts.vendorId);
        j["product_id"] = Hex4(*board.facts.productId);
    }
    if (board.facts.mayOpen) {
        j["may_open"] = *board.facts.mayOpen;
    }
    return j;
}

std::string BoardLine(const BoardEntry& board) {
    std::string line = std::to_string(board.index) + "  " +
                       (board.serial.empty() ? std::string("-") : board.serial) + "  " +
                       board.name + "  " + board.path;
    if (!board.facts.busLocation.empty()) {
        line += "  bus " + board.facts.busLocation;
    }
    if (board.facts.vendorId && board.facts.productId) {
        line += "  id " + Hex4(*board.facts.vendorId) + ":" + Hex4(*board.facts.productId);
    }
    if (board.facts.mayOpen) {
        line += *board.facts.mayOpen ? "  may open" : "  no access (see 'udev-rule')";
    }
    return line;
}

}  // namespace

RunSummary Summarise(const std::vector<RunRecord>& records, unsigned repeat) {
    RunSummary summary;
    summary.runs = repeat;
    std::vector<double> rates;
    bool bUnopened = false;
    for (const RunRecord& record : records) {
        if (record.result.Passed()) {
            ++summary.passed;
        } else {
            ++summary.failed;
            bUnopened = bUnopened || record.result.end == TestEnd::NoDevice ||
                        record.result.end == TestEnd::CantOpen;
        }
        if (record.result.Passed() && record.result.image) {
            if (const auto figures = RatesOf(*record.result.image)) {
                rates.push_back(figures->mbPerSecond);
            }
        }
    }
    summary.imageMbPerSecond = SpreadOf(std::move(rates));
    summary.exitCode = bUnopened ? kExitNoBoard : summary.failed > 0 ? kExitFailed : kExitPassed;
    return summary;
}

void Report::Line(std::FILE* stream, const std::string& text) {
    std::fputs(text.c_str(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

void Report::Boards(const std::vector<BoardEntry>& boards) {
    for (const BoardEntry& board : boards) {
        if (m_json) {
            json j = BoardJson(board);
            j["type"] = "board";
            Line(m_out, j.dump());
        } else {
            Line(m_out, BoardLine(board));
        }
    }
    if (boards.empty() && !m_json) {
        Line(m_err, "No board found.");
    }
}

void Report::Problem(const std::string& message, int exitCode,
                     const std::vector<BoardEntry>& boards) {
    if (m_json) {
        json j = {{"type", "error"}, {"message", message}, {"exit_code", exitCode}};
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
    if (m_json) {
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
            j["result_code"] = nullptr;
        }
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
        }
        if (record.test == TestKind::Serial && r.end != TestEnd::NoDevice) {
            j["serial_number"] = r.serial;
        }
        if (!r.Passed()) {
            j["error"] = ErrorOf(record);
        }
        Line(m_out, j.dump());
        return;
    }

    std::string name = TestName(record.test);
    name.resize(std::max<std::size_t>(name.size(), 9), ' ');
    std::string line = name + (r.Passed() ? "PASS  " : "FAIL  ") + r.status;
    if (!r.Passed()) {
        const json error = ErrorOf(record);
        line += "  (" + error["reason"].get<std::string>() + ": " +
                error["message"].get<std::string>() + ")";
    }
    Line(m_out, line);
    if (bRates) {
        Line(m_out, "         " + std::to_string(r.image->dwBytes) + " bytes in " +
                        Fixed(rates.seconds, 6) +
                        " s (steady clock): " + Fixed(rates.mbPerSecond, 2) + " MB/s (10^6 B/s), " +
                        Fixed(rates.mibPerSecond, 2) + " MiB/s (2^20 B/s); slowest 1 MiB read #" +
                        std::to_string(rates.slowestChunk) + " " +
                        Fixed(rates.slowestSeconds * 1000.0, 3) + " ms");
    }
    if (record.problem) {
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
                  {"passed", summary.passed},
                  {"failed", summary.failed},
                  {"exit_code", summary.exitCode}};
        if (summary.imageMbPerSecond) {
            j["image_mb_per_s"] = {{"min", summary.imageMbPerSecond->min},
                                   {"median", summary.imageMbPerSecond->median},
                                   {"max", summary.imageMbPerSecond->max}};
        }
        Line(m_out, j.dump());
        return;
    }
    std::string line = "summary: " + std::to_string(summary.runs) + " runs, " +
                       std::to_string(summary.passed) + " passed, " +
                       std::to_string(summary.failed) + " failed";
    if (summary.imageMbPerSecond) {
        line += "; image MB/s min " + Fixed(summary.imageMbPerSecond->min, 2) + ", median " +
                Fixed(summary.imageMbPerSecond->median, 2) + ", max " +
                Fixed(summary.imageMbPerSecond->max, 2);
    }
    Line(m_out, line);
}

}  // namespace fx2::cli
