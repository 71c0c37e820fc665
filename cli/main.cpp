// fx2test-cli: the dialog's four tests from a command line, for scripts, test benches and
// production lines. Exit status: see ExitCodes.h.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/BoardSource.h"
#include "cli/Boards.h"
#include "cli/ExitCodes.h"
#include "cli/Options.h"
#include "cli/Report.h"
#include "cli/ThroughputCommand.h"
#include "commands/Fx2Commands.h"
#include "commands/Fx2Tests.h"

namespace fx2::cli {
namespace {

// A progress line on stderr, only when stderr is a terminal and the user did not ask for quiet.
class Progress {
public:
    explicit Progress(bool enabled) : m_enabled(enabled) {}

    void Show(const std::string& text) {
        if (m_enabled) {
            std::fprintf(stderr, "\r%-60s", text.c_str());
            std::fflush(stderr);
            m_shown = true;
        }
    }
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

TestResult RunOne(TestKind test, DWORD dwIndex, Progress& progress, const std::string& prefix) {
    TestHooks hooks;
    switch (test) {
        case TestKind::Image:
            hooks.afterChunk = [&](DWORD dwDone) {
                progress.Show(prefix + "image " + std::to_string(dwDone >> 20) + " / " +
                              std::to_string(FX2_IMAGE_TOTAL >> 20) + " MiB");
            };
            return RunImageTest(dwIndex, hooks, CFx2Commands::AllocateImage);
        case TestKind::Transmit:
            return RunTransmitTest(dwIndex, hooks);
        case TestKind::Receive:
            return RunReceiveTest(dwIndex, hooks);
        case TestKind::Serial:
            return RunSerialNumberTest(dwIndex);
    }
    return {};
}

int Run(const Options& options) {
    Report report(options.json, stdout, stderr);
    std::string error;
    const std::unique_ptr<BoardSource> source = MakeBoardSource(options.sim, error);
    if (!source) {
        const int code = options.sim.enabled ? kExitUsage : kExitNoBoard;
        report.Problem(error, code, {});
        return code;
    }
    const std::vector<BoardEntry> boards = ListBoards(*source);
    if (options.command == "list") {
        report.Boards(boards);
        return boards.empty() ? kExitNoBoard : kExitPassed;
    }

    const BoardChoice choice = ChooseBoard(boards, options);
    if (!choice.board) {
        report.Problem(choice.problem, kExitNoBoard, boards);
        return kExitNoBoard;
    }
    const BoardEntry& board = *choice.board;

    if (options.command == "udev-rule") {
        if (!board.facts.vendorId || !board.facts.productId) {
            report.Problem("this platform gives no USB ids: there is no udev rule to write",
                           kExitUsage, {});
            return kExitUsage;
        }
        std::printf("%s\n", UdevRuleLine(*board.facts.vendorId, *board.facts.productId).c_str());
        return kExitPassed;
    }

    if (options.command == "throughput") {
        return RunThroughputCommand(options, *source, board);
    }

    Progress progress(!options.quiet && isatty(fileno(stderr)) != 0);
    std::vector<RunRecord> records;
    for (unsigned run = 1; run <= options.repeat; ++run) {
        const std::string prefix = options.repeat > 1 ? "run " + std::to_string(run) + "/" +
                                                            std::to_string(options.repeat) + ": "
                                                      : std::string();
        for (TestKind test : options.tests) {
            progress.Show(prefix + TestName(test));
            RunRecord record;
            record.test = test;
            record.run = run;
            record.result = RunOne(test, board.index, progress, prefix);
            if (record.result.end == TestEnd::CantOpen) {
                // Asked right after the failed open, on the thread that made it.
                record.problem = source->ExplainOpenFailure(board.path, record.result.dwError);
            }
            progress.Clear();
            report.Test(record, board);
            records.push_back(std::move(record));
        }
    }
    const RunSummary summary = Summarise(records, options.repeat);
    if (options.json || options.repeat > 1) {
        report.Summary(summary);
    }
    return summary.exitCode;
}

}  // namespace
}  // namespace fx2::cli

int main(int argc, char** argv) {
    const fx2::cli::ParseOutcome parsed = fx2::cli::ParseCommandLine(argc, argv);
    if (!parsed.options) {
        return parsed.exitCode;
    }
    return fx2::cli::Run(*parsed.options);
}
