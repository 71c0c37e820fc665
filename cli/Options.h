// The command line: subcommand, board choice, output and the simulated board's set-up.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/ThroughputOptions.h"
#include "platform/win32.h"

namespace fx2::cli {

enum class TestKind { Transmit, Receive, Image, Serial };

// The simulated board's set-up: --sim and hidden options meant for tests.
struct SimOptions {
    bool enabled = false;
    unsigned boards = 1;              // boards on the simulated bus
    std::vector<std::string> faults;  // KIND@ENDPOINT[xCOUNT] on the first board
    std::optional<DWORD> refuseOpen;  // every open of the first board fails with this error
};

struct Options {
    std::string command;                // list, udev-rule, image, transmit, receive, serial, all, throughput
    std::vector<TestKind> tests;        // what the command runs, in order
    std::optional<std::string> serial;  // --serial
    std::optional<DWORD> index;         // --index
    unsigned repeat = 1;
    bool json = false;
    bool quiet = false;  // no progress line even on a terminal
    SimOptions sim;
    ThroughputOptions throughput;  // the throughput subcommand
};

struct ParseOutcome {
    std::optional<Options> options;  // set when the program should go on
    int exitCode = 0;                // otherwise: what to exit with (help: 0, bad usage: 64)
};

// Parses argv; prints help, the version or the usage error itself.
ParseOutcome ParseCommandLine(int argc, char** argv);

const char* TestName(TestKind kind);

}  // namespace fx2::cli
