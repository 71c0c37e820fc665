#include "cli/ThroughputCommand.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "cli/ExitCodes.h"
#include "cli/Figures.h"
#include "commands/NumberText.h"

namespace fx2::cli {
namespace {

using nlohmann::json;
using Seconds = std::chrono::duration<double>;
using Millis = std::chrono::duration<double, std::milli>;

json MillisJson(const IntervalSpread& spread) {
    return {{"min", Millis(spread.min).count()},
            {"median", Millis(spread.median).count()},
            {"p99", Millis(spread.p99).count()},
            {"max", Millis(spread.max).count()}};
}

// Why a run failed, in the form the other tests' records use, with the stream's own detail.
json ErrorOf(const ThroughputRecord& record) {
    const ThroughputResult& r = record.result;
    json error;
    if (record.problem) {
        error["reason"] = record.problem->reason;
        error["message"] = record.problem->words;
        error["win32_error"] = r.dwError;
    } else if (r.end == TestEnd::NoDevice) {
        error["reason"] = "no board";
        error["message"] = "no board of the interface class is present";
    } else if (r.outOfMemory) {
        error["reason"] = "out of memory";
        error["message"] = "the buffer for the stream could not be had";
    } else if (r.failure) {
        error["reason"] = std::string(StreamFailureName(r.failure->reason));
        error["message"] = r.status;
        error["request"] = r.failure->read ? json(*r.failure->read) : json("image request");
        error["bytes_moved"] = r.failure->bytesMoved;
        error["read_bytes"] = r.failure->dwReadBytes;
        if (r.failure->dwError != 0) {
            error["win32_error"] = r.failure->dwError;
        }
    } else if (r.counter && r.counter->mismatch) {
        error["reason"] = "data mismatch";
        error["message"] = "the stream differs from the board's counter";
        error["offset"] = r.counter->mismatch->index;
        error["expected"] = r.counter->mismatch->expected;
        error["found"] = r.counter->mismatch->found;
    } else {
        error["reason"] = "compare failed";
        error["message"] = r.image ? r.image->status : r.status;
    }
    return error;
}

std::string XmlEscaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

void Write(std::FILE* stream, const std::string& line) {
    std::fputs(line.c_str(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

}  // namespace

std::string ThroughputJsonLine(const ThroughputRecord& record, const BoardEntry& board) {
    const ThroughputResult& r = record.result;
    json j = {{"type", "test"},
              {"test", "throughput"},
              {"run", record.run},
              {"board", {{"index", board.index}, {"serial", board.serial}, {"path", board.path}}},
              {"ok", r.Passed()},
              {"status", r.status},
              {"queue", record.options.queue},
              {"transfer_bytes", record.options.transfer},
              {"total_bytes", record.options.total},
              {"reads", r.reads},
              {"bytes", r.bytes}};
    if (r.counter) {
        j["counter"] = {{"checked", true}, {"origin", r.counter->origin}, {"origin_known", r.counter->originKnown}};
    } else {
        j["counter"] = {{"checked", false}};
    }
    if (r.figures) {
        j["seconds"] = Seconds(r.figures->elapsed).count();
        j["mb_per_s"] = r.figures->MbPerSecond();
        j["mib_per_s"] = r.figures->MibPerSecond();
        if (const auto spread = SpreadOfIntervals(r.figures->intervals)) {
            j["interval_ms"] = MillisJson(*spread);
        }
    }
    if (r.image) {
        json compare = {{"ok", r.image->Passed()}, {"status", r.image->status}};
        if (r.image->Passed() && r.image->image) {
            if (const auto rates = RatesOf(*r.image->image)) {
                compare["mb_per_s"] = rates->mbPerSecond;
                compare["mib_per_s"] = rates->mibPerSecond;
            }
        }
        if (const auto ratio = r.Ratio()) {
            compare["ratio"] = *ratio;
        }
        j["compare"] = compare;
    }
    if (!r.Passed()) {
        j["error"] = ErrorOf(record);
    }
    return j.dump();
}

std::vector<std::string> ThroughputTextLines(const ThroughputRecord& record) {
    const ThroughputResult& r = record.result;
    std::vector<std::string> lines;
    std::string line = std::string("throughput ") + (r.Passed() ? "PASS  " : "FAIL  ") + r.status;
    if (!r.Passed()) {
        const json error = ErrorOf(record);
        line += "  (" + error["reason"].get<std::string>() + ": " + error["message"].get<std::string>() + ")";
    }
    lines.push_back(line);
    if (r.figures) {
        std::string figures = "           " + std::to_string(r.figures->bytes) + " bytes in " +
                              FixedText(Seconds(r.figures->elapsed).count(), 6) + " s (steady clock): " +
                              FixedText(r.figures->MbPerSecond(), 2) + " MB/s (10^6 B/s), " +
                              FixedText(r.figures->MibPerSecond(), 2) + " MiB/s (2^20 B/s)";
        lines.push_back(figures);
        if (const auto spread = SpreadOfIntervals(r.figures->intervals)) {
            lines.push_back("           read intervals ms: min " + FixedText(Millis(spread->min).count(), 3) +
                            ", median " + FixedText(Millis(spread->median).count(), 3) + ", p99 " +
                            FixedText(Millis(spread->p99).count(), 3) + ", max " +
                            FixedText(Millis(spread->max).count(), 3));
        }
        lines.push_back(r.counter ? "           stream checked against the counter from byte " +
                                        std::to_string(r.counter->origin) +
                                        (r.counter->originKnown ? "" : " (taken from the first word)")
                                  : "           stream not checked (--expect-counter checks it)");
    }
    if (r.image && r.image->Passed() && r.image->image) {
        if (const auto rates = RatesOf(*r.image->image)) {
            std::string compare = "           image test " + FixedText(rates->mbPerSecond, 2) + " MB/s";
            if (const auto ratio = r.Ratio()) {
                compare += "; throughput / image " + FixedText(*ratio, 3);
            }
            lines.push_back(compare);
        }
    }
    return lines;
}

std::string ThroughputJunitCase(const ThroughputRecord& record, const BoardEntry& board) {
    const ThroughputResult& r = record.result;
    const double seconds = r.figures ? Seconds(r.figures->elapsed).count() : 0.0;
    std::string xml = "<testcase classname=\"fx2test." + XmlEscaped(board.serial.empty() ? "board" : board.serial) +
                      "\" name=\"throughput\" time=\"" + FixedText(seconds, 6) + "\">";
    if (!r.Passed()) {
        const json error = ErrorOf(record);
        xml += "<failure type=\"" + XmlEscaped(error["reason"].get<std::string>()) + "\" message=\"" +
               XmlEscaped(r.status) + "\">" + XmlEscaped(error.dump()) + "</failure>";
    }
    xml += "<system-out>" + XmlEscaped(ThroughputJsonLine(record, board)) + "</system-out></testcase>";
    return xml;
}

int RunThroughputCommand(const Options& options, BoardSource& source, const BoardEntry& board) {
    ThroughputSettings settings;
    settings.queueDepth = options.throughput.queue;
    settings.transferBytes = options.throughput.transfer;
    settings.totalBytes = options.throughput.total;
    settings.compare = options.throughput.compare;
    settings.checkCounter = options.throughput.expectCounter;
    settings.streamPosition = [&source, &board] { return source.ImageStreamPosition(board.path); };

    unsigned passed = 0;
    unsigned failed = 0;
    bool bUnopened = false;
    std::vector<double> rates;
    for (unsigned run = 1; run <= options.repeat; ++run) {
        ThroughputRecord record;
        record.run = run;
        record.options = options.throughput;
        record.result = RunThroughputTest(board.index, settings);
        if (record.result.end == TestEnd::CantOpen) {
            record.problem = source.ExplainOpenFailure(board.path, record.result.dwError);
        }
        if (record.result.Passed()) {
            ++passed;
            rates.push_back(record.result.figures->MbPerSecond());
        } else {
            ++failed;
            bUnopened = bUnopened || record.result.end == TestEnd::NoDevice ||
                        record.result.end == TestEnd::CantOpen;
        }
        if (options.json) {
            Write(stdout, ThroughputJsonLine(record, board));
        } else {
            for (const std::string& line : ThroughputTextLines(record)) {
                Write(stdout, line);
            }
        }
    }
    const int exitCode = bUnopened ? kExitNoBoard : failed > 0 ? kExitFailed : kExitPassed;
    const std::optional<Spread> spread = SpreadOf(std::move(rates));
    if (options.json) {
        json j = {{"type", "summary"},
                  {"runs", options.repeat},
                  {"passed", passed},
                  {"failed", failed},
                  {"exit_code", exitCode}};
        if (spread) {
            j["throughput_mb_per_s"] = {{"min", spread->min}, {"median", spread->median}, {"max", spread->max}};
        }
        Write(stdout, j.dump());
    } else if (options.repeat > 1) {
        std::string line = "summary: " + std::to_string(options.repeat) + " runs, " + std::to_string(passed) +
                           " passed, " + std::to_string(failed) + " failed";
        if (spread) {
            line += "; throughput MB/s min " + FixedText(spread->min, 2) + ", median " + FixedText(spread->median, 2) +
                    ", max " + FixedText(spread->max, 2);
        }
        Write(stdout, line);
    }
    return exitCode;
}

}  // namespace fx2::cli
