// fx2test-cli: the dialog's four tests from a command line, for scripts, test benches and
// production lines. Exit status: see ExitCodes.h.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/BoardSource.h"
#include "cli/Boards.h"
#include "cli/ExitCodes.h"
#include "cli/Interruption.h"
#include "cli/JUnit.h"
#include "cli/Options.h"
#include "cli/Process.h"
#include "cli/Report.h"
#include "cli/ThroughputCommand.h"
#include "cli/Station.h"
#include "commands/BoardChecks.h"

namespace fx2::cli {
namespace {

// A progress line on stderr, only when stderr is a terminal and the user did not ask for quiet.
class Progress {
public:
    explicit Progress(bool enabled) : m_enabled(enabled) {}

    // Goes back to the start of the line and pads the text to 60 columns, so a shorter text wipes
    // out the longer one before it. There is no newline, hence the flush.
    void Show(const std::string& text) {
        if (m_enabled) {
            std::fprintf(stderr, "\r%-60s", text.c_str());
            std::fflush(stderr);
            m_shown = true;
        }
    }
    // Writes only if a progress text is on the line, so a redirected or quiet stderr gets no
    // control characters. The second carriage return leaves the cursor at the left edge for
    // whatever is printed next.
    void Clear() {
        if (m_shown) {
            std::fprintf(stderr, "\r%-60s\r", "");
            std::fflush(stderr);
            m_shown = false;
        }
    }

private:
    bool m_enabled;
    bool m_shown = false;
};

void SayError(const std::string& text) {
    std::fprintf(stderr, "fx2test-cli: %s\n", text.c_str());
}

// Only the image test gets a chunk callback; for the others `afterChunk` stays an empty function.
// The lambda holds `progress` and `prefix` by reference, which is enough because it goes away when
// this function returns.
TestResult RunOne(TestKind test, DWORD dwIndex, Progress& progress, const std::string& prefix,
                  Interruption& interruption) {
    std::function<void(DWORD)> afterChunk;
    if (test == TestKind::Image) {
        afterChunk = [&](DWORD dwDone) {
            // Shifting by 20 turns bytes into MiB: after three chunks 3145728 >> 20 is 3 and the
            // total 0x2000000 >> 20 is 32, which shows "image 3 / 32 MiB".
            progress.Show(prefix + "image " + std::to_string(dwDone >> 20) + " / " +
                          std::to_string(FX2_IMAGE_TOTAL >> 20) + " MiB");
        };
    }
    return RunTest(test, dwIndex, interruption, afterChunk);
}

// Works in stages, each of which may end the run with its own exit code: report file, board
// source, `list`, choice of one board, the single-board commands, then the tests. `list` comes
// before the choice so that it works with several boards present.
int Run(const Options& options, Report& report, Interruption& interruption) {
    // The report file's place is tried before anything runs.
    std::optional<JUnitFile> junit;
    std::string error;
    if (options.junit) {
        junit.emplace();
        if (!junit->Open(*options.junit, error)) {
            SayError("--junit: " + error);
            return kExitIoError;
        }
    }
    const std::unique_ptr<BoardSource> source = MakeBoardSource(options.sim, error);
    if (!source) {
        // With the simulation on, a source can't be made because its options are wrong, such as a
        // mistyped --sim-fault, so that counts as a usage error and not as a missing board.
        const bool bUsage = options.sim.enabled;
        report.Problem(bUsage ? "usage" : "no board", error, bUsage ? kExitUsage : kExitNoBoard,
                       {});
        return bUsage ? kExitUsage : kExitNoBoard;
    }
    const std::vector<BoardEntry> boards = ListBoards(*source);
    if (options.command == "list") {
        if (boards.empty()) {
            report.Problem("no board", "no board found", kExitNoBoard, {});
            return kExitNoBoard;
        }
        report.Boards(boards);
        return kExitPassed;
    }

    const BoardChoice choice = ChooseBoard(boards, options);
    if (!choice.board) {
        report.Problem(choice.reason, choice.problem, kExitNoBoard, boards);
        return kExitNoBoard;
    }
    const BoardEntry& board = *choice.board;

    if (options.command == "udev-rule") {
        // Both ids are optional in the facts, and the rule line needs the two of them.
        if (!board.facts.vendorId || !board.facts.productId) {
            report.Problem("usage", "udev-rule: this platform gives no USB ids to write a rule for",
                           kExitUsage, {});
            return kExitUsage;
        }
        report.Result(UdevRuleLine(*board.facts.vendorId, *board.facts.productId));
        return kExitPassed;
    }

    if (options.command == "throughput") {
        // The wall clock gives the report its start time; durations further down use the steady
        // clock, which a change of the system time doesn't disturb.
        const auto started = std::chrono::system_clock::now();
        std::vector<JUnitCase> cases;
        const int exitCode =
            RunThroughputCommand(options, *source, board, report, interruption, cases);
        // The report is written whatever the command's exit code was, and a failed write replaces
        // that code.
        if (junit && !junit->Commit(JUnitXml(board, cases, started), error)) {
            SayError("--junit: " + error);
            return kExitIoError;
        }
        return exitCode;
    }

    Progress progress(!options.quiet && isatty(fileno(stderr)) != 0);
    const auto started = std::chrono::system_clock::now();
    std::vector<RunRecord> records;
    // Number of the last run in which a test began. If a stop request comes after run 2 is
    // complete but before the first test of run 3, it stays 2.
    unsigned runsStarted = 0;
    // A `break` leaves only the loop over the tests; this flag ends the loop over the runs as
    // well.
    bool bStop = false;
    for (unsigned run = 1; run <= options.repeat && !bStop; ++run) {
        const std::string prefix = options.repeat > 1 ? "run " + std::to_string(run) + "/" +
                                                            std::to_string(options.repeat) + ": "
                                                      : std::string();
        for (TestKind test : options.tests) {
            // Looked at before each test, so that no further test starts on the board once a stop
            // was asked for or the results can no longer be written.
            if (interruption.Requested() || report.OutputFailed()) {
                bStop = true;
                break;
            }
            runsStarted = run;
            progress.Show(prefix + TestName(test));
            RunRecord record;
            record.test = test;
            record.run = run;
            const auto testStart = std::chrono::steady_clock::now();
            record.result = RunOne(test, board.index, progress, prefix, interruption);
            record.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                                           testStart)
                                 .count();
            if (record.result.end == TestEnd::CantOpen) {
                // Explained from what the board's last open, the one that failed, found.
                record.problem = source->ExplainOpenFailure(board.path, record.result.dwError);
            }
            // A test the signal cut short says nothing about the board.
            record.interrupted = interruption.Requested() && !record.result.Passed();
            // Has to come before the report's line, which would otherwise run into the progress
            // text on a terminal.
            progress.Clear();
            report.Test(record, board);
            // Worked out before the record is moved into the list, since it must not be read after
            // that. An interrupted test doesn't count as a failure here; the check at the top of
            // the loop ends the run instead.
            const bool bFailed = !record.interrupted && !record.result.Passed();
            records.push_back(std::move(record));
            if (options.failFast && bFailed) {
                bStop = true;
                break;
            }
        }
    }
    // The records may be fewer than runs times tests: with three tests, a stop during the first
    // test of run 2 gives 4 records, 2 runs started and 3 tests per run.
    const RunSummary summary = Summarise(records, runsStarted,
                                         static_cast<unsigned>(options.tests.size()),
                                         interruption.ExitCode());
    // A single complete run in plain text has no summary; its test lines already say everything.
    if (options.json || options.repeat > 1 || summary.interrupted) {
        report.Summary(summary);
    }
    if (junit && !junit->Commit(JUnitXml(board, records, started), error)) {
        SayError("--junit: " + error);
        return kExitIoError;
    }
    return summary.exitCode;
}

// Help or version text: 0, or the error that kept it from standard output.
int WriteText(const std::string& text) {
    // Cleared first so that an old error isn't reported as this one. If the failing call sets no
    // errno, EIO stands in, because 0 would mean success to the caller.
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
        return errno != 0 ? errno : EIO;
    }
    return 0;
}

// Standard output's last flush and close are checked too: a result that did not get out is
// never reported as written. Help or version text read only in part (`--help | head`) is not a
// failure: a reader that stopped early lost nothing it wanted.
int Conclude(int exitCode, const Report& report, int textError) {
    if (textError == EPIPE) {
        std::fclose(stdout);
        return exitCode;
    }
    // The first error found is the one reported: the text's, then the report's, then those of the
    // flush and the close.
    int error = textError != 0 ? textError : report.OutputFailed() ? report.OutputError() : 0;
    errno = 0;
    // The stream's error flag stays set after a failed write, so it reveals an earlier loss even
    // when this flush succeeds.
    if (error == 0 && (std::fflush(stdout) != 0 || std::ferror(stdout) != 0)) {
        error = errno != 0 ? errno : EIO;
    }
    errno = 0;
    // The close stands first in the condition so that it happens even when an error is already
    // known.
    if (std::fclose(stdout) != 0 && error == 0) {
        error = errno != 0 ? errno : EIO;
    }
    if (error != 0) {
        SayError(std::string("cannot write the results to standard output: ") +
                 std::strerror(error));
        return kExitIoError;
    }
    return exitCode;
}

}  // namespace
}  // namespace fx2::cli

int main(int argc, char** argv) {
    using namespace fx2::cli;
    std::string error;
    if (!PrepareProcess(error)) {
        SayError(error);
        return kExitIoError;
    }
    const ParseOutcome parsed = ParseCommandLine(argc, argv);
    // After a parse error there are no options, so the wish for JSON comes from the outcome itself
    // and the usage error still appears in the format asked for.
    const bool bJson = parsed.options ? parsed.options->json : parsed.json;
    Report report(bJson, stdout, stderr);
    int exitCode = parsed.exitCode;
    if (parsed.options) {
        // Must be declared before the watch: objects are destroyed in reverse order, so the
        // handler is removed before the object it signals goes away.
        Interruption interruption;
        const SignalWatch watch(interruption);
        exitCode = parsed.options->command == "station"
                       ? RunStation(*parsed.options, report, interruption)
                       : Run(*parsed.options, report, interruption);
    } else if (parsed.exitCode == kExitUsage) {
        report.Problem("usage", parsed.usageError, kExitUsage, {});
        if (!bJson) {
            std::fputs("Run with --help for more information.\n", stderr);
        }
    }
    const int textError = parsed.text.empty() ? 0 : WriteText(parsed.text);
    // Comes last because it closes standard output; nothing may be printed there afterwards.
    return Conclude(exitCode, report, textError);
}
