// fx2test-cli station: waits for each board, tests it, shows and records its verdict, and
// waits for the next, until --count boards or a stop signal.
#pragma once

#include <functional>

#include "cli/Interruption.h"
#include "cli/Options.h"
#include "cli/Report.h"
#include "commands/BoardChecks.h"

namespace fx2::cli {

// Runs one test on the board at `dwIndex`; a stop signal cancels its request in flight.
// `afterChunk` (may be empty) follows the image read.
TestResult RunTest(TestKind test, DWORD dwIndex, Interruption& interruption,
                   const std::function<void(DWORD dwDone)>& afterChunk);

// The station's whole run; returns the exit status.
int RunStation(const Options& options, Report& report, Interruption& interruption);

}  // namespace fx2::cli
