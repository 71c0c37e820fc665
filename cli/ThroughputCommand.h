// `fx2test-cli throughput`: the deep-queue measurement on the chosen board, reported as the other
// tests are (a line for people, or a JSON Lines record with "test": "throughput"), plus the
// JUnit test case of a run.
#pragma once

#include <string>
#include <vector>

#include "cli/BoardSource.h"
#include "cli/Boards.h"
#include "cli/Interruption.h"
#include "cli/JUnit.h"
#include "cli/Options.h"
#include "cli/Report.h"
#include "commands/Throughput.h"

namespace fx2::cli {

struct ThroughputRecord {
    unsigned run = 1;
    ThroughputOptions options;
    ThroughputResult result;
    std::optional<OpenProblem> problem;  // with a board that cannot be opened
    bool interrupted = false;  // a signal cut the run short: neither passed nor failed
    double seconds = 0;        // the run's whole time (steady clock)
};

// Runs the measurement `options.repeat` times on `board` and reports each run through `report`'s
// checked writes and, with --json, several runs or an interruption, a summary. A stop signal
// cancels the reads in flight through `interruption`. Each run is added to `cases` for --junit.
// Returns the exit status.
int RunThroughputCommand(const Options& options, BoardSource& source, const BoardEntry& board,
                         Report& report, Interruption& interruption, std::vector<JUnitCase>& cases);

// The parts of a report, for the writers and their tests.
std::string ThroughputJsonLine(const ThroughputRecord& record, const BoardEntry& board);
std::vector<std::string> ThroughputTextLines(const ThroughputRecord& record);
// The JUnit test case of a run ("throughput #2"), with its failure reason.
JUnitCase ThroughputJunitCase(const ThroughputRecord& record);

}  // namespace fx2::cli
