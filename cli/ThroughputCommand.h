// `fx2test-cli throughput`: the deep-queue measurement on the chosen board, reported as the other
// tests are (a line for people, or a JSON Lines record with "test": "throughput"), plus the
// JUnit test case of a run.
#pragma once

#include <string>
#include <vector>

#include "cli/BoardSource.h"
#include "cli/Boards.h"
#include "cli/Options.h"
#include "commands/Throughput.h"

namespace fx2::cli {

struct ThroughputRecord {
    unsigned run = 1;
    ThroughputOptions options;
    ThroughputResult result;
    std::optional<OpenProblem> problem;  // with a board that cannot be opened
};

// Runs the measurement `options.repeat` times on `board` and reports each run and, with --json
// or several runs, a summary. Returns the exit status.
int RunThroughputCommand(const Options& options, BoardSource& source, const BoardEntry& board);

// The parts of a report, for the writers and their tests.
std::string ThroughputJsonLine(const ThroughputRecord& record, const BoardEntry& board);
std::vector<std::string> ThroughputTextLines(const ThroughputRecord& record);
// One <testcase> element (classname "fx2test", name "throughput"), with a <failure> for a run
// that did not pass, for a JUnit report's <testsuite>.
std::string ThroughputJunitCase(const ThroughputRecord& record, const BoardEntry& board);

}  // namespace fx2::cli
