/*
 * Repeats the throughput test on one board and turns each result into a JSON line or lines of
 * text, plus a JUnit case. Each run fills a ThroughputRecord: first the result, then the open
 * problem and whether a signal interrupted it. The formatters read these fields, so they must be
 * set before the formatters are called. All three take the reason and words of a failure from
 * ErrorOf, which keeps the outputs in agreement. Counts and passing rates gathered over the loop
 * then give the exit code and the summary.
 */
#include "cli/ThroughputCommand.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "cli/ExitCodes.h"
#include "cli/FailureReason.h"
#include "cli/Figures.h"
#include "commands/NumberText.h"

namespace fx2::cli {
namespace {

using nlohmann::json;
using Seconds = std::chrono::duration<double>;
using Millis = std::chrono::duration<double, std::milli>;

// Conversion to a floating-point duration is implicit and keeps fractions, so an interval of 1500
// microseconds is written as 1.5. nlohmann::json reads the braced list of pairs that start with a
// string as an object, not an array.
json MillisJson(const IntervalSpread& spread) {
    return {{"min", Millis(spread.min).count()},
            {"median", Millis(spread.median).count()},
            {"p99", Millis(spread.p99).count()},
            {"max", Millis(spread.max).count()}};
}

// Why a run failed, in the tokens and words of the other tests' records (FailureReason).
json ErrorOf(const ThroughputRecord& record) {
    // Call this for a record that did not pass, since the last branch takes whatever matched no
    // earlier cause. The first match names the reason, so order matters: an explained open failure
    // comes first, and a failed stream goes ahead of a counter mismatch.
    const ThroughputResult& r = record.result;
    json error;
    if (record.problem) {
        error["reason"] = record.problem->reason;
        error["message"] = record.problem->words;
        error["win32_error"] = r.dwError;
    } else if (r.end == TestEnd::NoDevice) {
        error["reason"] = "no_board";
        error["message"] = "no board of the interface class is present";
    } else if (r.outOfMemory) {
        error["reason"] = "no_memory";
        error["message"] = "the buffer for the stream could not be had";
    } else if (r.failure) {
        // Optional figures become keys when they are set, so a reader of the record must accept
        // that bytes_moved, bytes_asked, read and win32_error may be absent. stream_bytes comes
        // from the failure itself and is written whenever this branch runs.
        const FailureReason reason = ReasonOfStream(*r.failure, EP_IMAGE_IN, record.options.transfer);
        error["reason"] = reason.reason;
        error["message"] = reason.message;
        error["request"] = reason.request;
        if (reason.bytesMoved) {
            error["bytes_moved"] = *reason.bytesMoved;
        }
        if (reason.bytesAsked) {
            error["bytes_asked"] = *reason.bytesAsked;
        }
        if (r.failure->read) {
            error["read"] = *r.failure->read;
        }
        error["stream_bytes"] = r.failure->bytesMoved;
        if (reason.win32Error) {
            error["win32_error"] = *reason.win32Error;
        }
    } else if (r.counter && r.counter->mismatch) {
        error["reason"] = "data_mismatch";
        error["message"] = "the stream differs from the board's counter at byte " +
                           std::to_string(r.counter->mismatch->index);
        error["offset"] = r.counter->mismatch->index;
        error["expected"] = r.counter->mismatch->expected;
        error["found"] = r.counter->mismatch->found;
    } else {
        // Quotes the image test's status, or the run's own status when there is no image result.
        error["reason"] = "failed";
        error["message"] = "the image test to compare with failed: " + (r.image ? r.image->status : r.status);
    }
    return error;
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
    // Without figures the time and rate keys are left out rather than written as zero. interval_ms
    // also needs SpreadOfIntervals to return a value.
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
        // A failed image test still gives ok and status above, but its rates are written only
        // after a pass.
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
    // Without an indent argument dump() gives one line and escapes line breaks inside strings, as
    // JSON Lines needs. Keys come out sorted, because nlohmann::json keeps an object in a
    // std::map, so the order of the assignments above does not show.
    return j.dump();
}

std::vector<std::string> ThroughputTextLines(const ThroughputRecord& record) {
    const ThroughputResult& r = record.result;
    std::vector<std::string> lines;
    std::string line = std::string("throughput ") +
                       (r.Passed() ? "PASS  " : record.interrupted ? "INTERRUPTED  " : "FAIL  ") + r.status;
    // A stop signal, not the board, ended an interrupted run, so the text gives no reason for it.
    // The JSON line does carry an error object in that case, as it tests Passed() alone.
    if (!r.Passed() && !record.interrupted) {
        const json error = ErrorOf(record);
        line += "  (" + error["reason"].get<std::string>() + ": " + error["message"].get<std::string>() + ")";
    }
    lines.push_back(line);
    // The lines that follow the verdict are indented by eleven spaces, the length of the word
    // throughput and its space, so they start under the verdict.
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
    // Does not ask whether the run itself passed: a failed stream can still be followed by the
    // image test's rate.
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

JUnitCase ThroughputJunitCase(const ThroughputRecord& record) {
    JUnitCase junitCase;
    junitCase.name = "throughput #" + std::to_string(record.run);
    junitCase.seconds = record.seconds;
    junitCase.interrupted = record.interrupted;
    // Interrupted and failed exclude each other, and a passed run has neither. Reason, message and
    // detail are filled for a failure only.
    junitCase.failed = !record.interrupted && !record.result.Passed();
    if (junitCase.failed) {
        const json error = ErrorOf(record);
        junitCase.reason = error["reason"].get<std::string>();
        junitCase.message = error["message"].get<std::string>();
        junitCase.detail = record.result.status;
    }
    return junitCase;
}

int RunThroughputCommand(const Options& options, BoardSource& source, const BoardEntry& board,
                         Report& report, Interruption& interruption, std::vector<JUnitCase>& cases) {
    ThroughputSettings settings;
    settings.queueDepth = options.throughput.queue;
    settings.transferBytes = options.throughput.transfer;
    settings.totalBytes = options.throughput.total;
    settings.compare = options.throughput.compare;
    settings.checkCounter = options.throughput.expectCounter;
    // A callable rather than a value, because one settings object serves all the runs and the
    // stream position can differ each time the test asks. The captured references stay valid, as
    // settings does not leave this function.
    settings.streamPosition = [&source, &board] { return source.ImageStreamPosition(board.path); };
    // A stop signal cancels the reads on this handle; the reader ends the rest in flight.
    settings.onOpened = [&interruption](HANDLE hDevice) { interruption.Opened(hDevice); };
    settings.beforeClose = [&interruption] { interruption.Closing(); };

    // Progress is drawn with carriage returns, so it is shown only when stderr is a terminal; a
    // redirected stderr gets none of it.
    const bool bProgress = !options.quiet && isatty(fileno(stderr)) != 0;
    unsigned runs = 0;
    unsigned passed = 0;
    unsigned failed = 0;
    bool bUnopened = false;
    std::vector<double> rates;
    for (unsigned run = 1; run <= options.repeat; ++run) {
        // Tested before the run is counted, so runs holds the runs started. A stop or a failed
        // output found here adds no record and no JUnit case.
        if (interruption.Requested() || report.OutputFailed()) {
            break;
        }
        runs = run;
        ThroughputRecord record;
        record.run = run;
        record.options = options.throughput;
        const std::string prefix = options.repeat > 1 ? "run " + std::to_string(run) + "/" +
                                                            std::to_string(options.repeat) + ": "
                                                      : std::string();
        bool bShown = false;
        const auto afterRead = [&](std::uint64_t bytesDone) {
            if (bProgress) {
                // Padding to 60 columns wipes what a longer text left behind. The shift by 20
                // gives whole MiB rounded down: 1572864 bytes show as 1, and the default total of
                // 0x2000000 as 32.
                std::fprintf(stderr, "\r%-60s", (prefix + "throughput " + std::to_string(bytesDone >> 20) +
                                                 " / " + std::to_string(settings.totalBytes >> 20) + " MiB")
                                                    .c_str());
                std::fflush(stderr);
                bShown = true;
            }
        };
        const auto start = std::chrono::steady_clock::now();
        record.result = RunThroughputTest(board.index, settings, afterRead);
        // Covers the whole call, with opening the board and any image test to compare with, so it
        // can be longer than the elapsed time in the figures. The JUnit case reports this value.
        record.seconds = Seconds(std::chrono::steady_clock::now() - start).count();
        if (bShown) {
            std::fprintf(stderr, "\r%-60s\r", "");
            std::fflush(stderr);
        }
        // Sets the problem that ErrorOf looks at first. A missing board needs no explanation from
        // the source, as ErrorOf has a branch for it.
        if (record.result.end == TestEnd::CantOpen) {
            record.problem = source.ExplainOpenFailure(board.path, record.result.dwError);
        }
        // A run that passed although a signal arrived keeps its pass; the loop then ends at its
        // next test.
        record.interrupted = interruption.Requested() && !record.result.Passed();
        if (record.result.Passed()) {
            ++passed;
            // The figures are read without a test, so a passed result must carry them.
            rates.push_back(record.result.figures->MbPerSecond());
        } else if (!record.interrupted) {
            ++failed;
            // Stays true once set, so one run without an open board is remembered to the end for
            // the choice of exit code.
            bUnopened = bUnopened || record.result.end == TestEnd::NoDevice ||
                        record.result.end == TestEnd::CantOpen;
        }
        if (options.json) {
            // The line is parsed again to add the interrupted key, which appears only when true.
            // ThroughputJsonLine itself does not write it.
            json line = json::parse(ThroughputJsonLine(record, board));
            if (record.interrupted) {
                line["interrupted"] = true;
            }
            report.Result(line.dump());
        } else {
            for (const std::string& text : ThroughputTextLines(record)) {
                report.Result(text);
            }
        }
        // Comes before the fail-fast exit, so the failed run that ends the loop is among the
        // cases.
        cases.push_back(ThroughputJunitCase(record));
        if (options.failFast && failed > 0) {
            break;
        }
    }
    const bool bInterrupted = interruption.Requested();
    // A stop signal outranks the other outcomes, even when each run passed. The no-board code
    // needs a run that found or opened no board and a failure in each run started; one pass turns
    // the result into kExitFailed. With two passes and a signal in the third run, the counts are
    // runs 3, passed 2, failed 0, and the interruption's code is returned.
    const int exitCode = bInterrupted ? interruption.ExitCode()
                         : bUnopened && passed == 0 && failed == runs ? kExitNoBoard
                         : failed > 0                                 ? kExitFailed
                                                                      : kExitPassed;
    // Holds the rates of passed runs alone. The vector is moved from, so it must not be read after
    // this.
    const std::optional<Spread> spread = SpreadOf(std::move(rates));
    if (options.json) {
        json j = {{"type", "summary"},
                  {"runs", runs},
                  {"passed", passed},
                  {"failed", failed},
                  {"interrupted", bInterrupted},
                  {"exit_code", exitCode}};
        if (spread) {
            j["throughput_mb_per_s"] = {{"min", spread->min}, {"median", spread->median}, {"max", spread->max}};
        }
        // With JSON a summary is written even for a single run; as text it appears for repeats or
        // after an interruption.
        report.Result(j.dump());
    } else if (options.repeat > 1 || bInterrupted) {
        std::string line = std::string(bInterrupted ? "summary (interrupted): " : "summary: ") + std::to_string(runs) + " runs, " + std::to_string(passed) +
                           " passed, " + std::to_string(failed) + " failed";
        if (spread) {
            line += "; throughput MB/s min " + FixedText(spread->min, 2) + ", median " + FixedText(spread->median, 2) +
                    ", max " + FixedText(spread->max, 2);
        }
        report.Result(line);
    }
    return exitCode;
}

}  // namespace fx2::cli
