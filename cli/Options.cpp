#include "cli/Options.h"

#include <CLI/CLI.hpp>
#include <iostream>

#include "cli/ExitCodes.h"

namespace fx2::cli {
namespace {

constexpr const char* kFooter = R"(Exit status:
  0   every test passed (list, udev-rule: a board was found)
  1   a test ran and failed
  2   no board, several boards and no --serial or --index, or the board cannot be opened
  64  bad usage

Boards are numbered from 0 in the order 'list' shows. With several boards present, choose
one: the tests never guess. See fx2test-cli(1).)";

struct Command {
    const char* name;
    const char* help;
    std::vector<TestKind> tests;
};

const std::vector<Command>& Commands() {
    static const std::vector<Command> commands = {
        {"list", "List every board present", {}},
        {"udev-rule", "Print the udev rule line that lets the user at the seat open the board", {}},
        {"image", "Read the 32 MiB image stream and time it", {TestKind::Image}},
        {"transmit", "Send the bytes 0..255 to the board's serial port", {TestKind::Transmit}},
        {"receive",
         "Read 256 bytes from the serial port and compare them with 0..255",
         {TestKind::Receive}},
        {"serial", "Read the board's serial number and open the board by it", {TestKind::Serial}},
        {"all",
         "transmit, receive, image and serial, in that order, each whatever the others gave",
         {TestKind::Transmit, TestKind::Receive, TestKind::Image, TestKind::Serial}},
    };
    return commands;
}

}  // namespace

const char* TestName(TestKind kind) {
    switch (kind) {
        case TestKind::Transmit:
            return "transmit";
        case TestKind::Receive:
            return "receive";
        case TestKind::Image:
            return "image";
        case TestKind::Serial:
            return "serial";
    }
    return "";
}

ParseOutcome ParseCommandLine(int argc, char** argv) {
    Options options;
    CLI::App app{"Runs the FX2 board tests from the command line.", "fx2test-cli"};
    app.set_version_flag("--version", FX2_VERSION);
    app.footer(kFooter);
    app.require_subcommand(1, 1);
    app.fallthrough();

    app.add_option("--serial", options.serial,
                   "The board with this serial number (letters in either case)");
    app.add_option("--index", options.index, "The board at this place in 'list' (from 0)")
        ->excludes("--serial");
    app.add_option("--repeat", options.repeat, "Run the tests N times and end with a summary")
        ->check(CLI::Range(1U, 1000000U));
    app.add_flag("--json", options.json, "JSON Lines on stdout: one object a test run, a summary");
    app.add_flag("--quiet", options.quiet, "No progress line on stderr");
    app.add_flag("--sim", options.sim.enabled,
                 "Put the simulated board on the bus instead of real boards (Linux)");

    // For the tests of this program; they need --sim.
    const std::string hidden;
    app.add_option("--sim-boards", options.sim.boards, "Boards on the simulated bus")
        ->group(hidden)
        ->check(CLI::Range(0U, 16U));
    app.add_option("--sim-fault", options.sim.faults,
                   "Fault on the first simulated board: KIND@ENDPOINT[xCOUNT]")
        ->group(hidden);
    app.add_option("--sim-refuse-open", options.sim.refuseOpen,
                   "Every open of the first simulated board fails with this Win32 error (5, 170, 1167 or "
                   "2; any other as 31)")
        ->group(hidden);

    for (const Command& command : Commands()) {
        CLI::App* sub = app.add_subcommand(command.name, command.help);
        sub->callback([&options, &command] {
            options.command = command.name;
            options.tests = command.tests;
        });
    }
    AddThroughputCommand(app, options);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return {std::nullopt, app.exit(e)};
    } catch (const CLI::CallForAllHelp& e) {
        return {std::nullopt, app.exit(e)};
    } catch (const CLI::CallForVersion& e) {
        return {std::nullopt, app.exit(e)};
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return {std::nullopt, kExitUsage};
    }
    const bool simTuned = app.count("--sim-boards") > 0 || !options.sim.faults.empty() ||
                          options.sim.refuseOpen.has_value();
    if (simTuned && !options.sim.enabled) {
        std::cerr << "The --sim-* options need --sim.\n";
        return {std::nullopt, kExitUsage};
    }
    return {std::move(options), kExitPassed};
}

}  // namespace fx2::cli
