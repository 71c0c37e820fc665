// The command line: the tests to run, board choice, output and the simulated board's set-up.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "boards/BoardSource.h"
#include "cli/ThroughputOptions.h"
#include "platform/win32.h"

namespace fx2::cli {

enum class TestKind { Transmit, Receive, Image, Serial };

// The simulated board's set-up: --sim and hidden options meant for tests.
using SimOptions = boards::SimOptions;

// The station: boards tested one after another as they are plugged in.
struct StationOptions {
    std::optional<unsigned> count;    // --count: end after this many boards
    std::optional<std::string> log;   // --log FILE: one JSON record a board, appended
    std::optional<std::string> name;  // --station NAME (default: the host name)
};

struct Options {
    std::string command;  // list, udev-rule, throughput, station, or "test" for test words
    std::vector<TestKind> tests;        // what the command runs, in order
    std::optional<std::string> serial;  // --serial
    std::optional<DWORD> index;         // --index
    std::optional<std::string> bus;     // --bus, e.g. "1-4.2"
    unsigned repeat = 1;
    bool failFast = false;  // stop at the first failed test
    bool json = false;
    bool quiet = false;            // no progress line even on a terminal
    std::optional<std::string> junit;  // --junit FILE
    StationOptions station;
    SimOptions sim;
    ThroughputOptions throughput;  // the throughput subcommand
};

struct ParseOutcome {
    std::optional<Options> options;  // set when the program should go on
    int exitCode = 0;                // otherwise: what to exit with (help: 0, bad usage: 64)
    std::string usageError;          // with 64: what was wrong, naming the option or word
    bool json = false;               // with 64: --json was on the command line
    std::string text;                // with 0: the help or version text for standard output
};

// Parses argv. Help and the version come back as text and a usage error as a message, for the
// caller to write out and check.
ParseOutcome ParseCommandLine(int argc, char** argv);

// A whole decimal number from `min` to `max` (no sign, no base prefix, no exponent), else an
// error that names `option` and the allowed range.
std::optional<unsigned long> ParseDecimal(std::string_view option, std::string_view text,
                                          unsigned long min, unsigned long max,
                                          std::string& error);

const char* TestName(TestKind kind);

}  // namespace fx2::cli
