/*
 * Turns argv into a ParseOutcome that holds either options to run with, a text to print or a usage
 * error; nothing is printed here. CLI11 splits the line, then numbers are converted, command words
 * are resolved into tests, and the combination of options is checked. That order matters, because
 * the last check reads the command that the word step has set. The first error found ends the work
 * and is the only one reported. One command table feeds the help text, the word lookup and the
 * lists in error messages.
 */
#include "cli/Options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <iostream>
#include <span>
#include <sstream>

#include "cli/BoardSource.h"
#include "cli/ExitCodes.h"

namespace fx2::cli {
namespace {

// Bounds both --repeat and --count. It fits an unsigned, so the narrowing casts in ConvertNumbers
// lose nothing.
constexpr unsigned long kMaxRepeat = 1000000;
constexpr unsigned long kMaxSimBoards = 16;

constexpr const char* kExitTable = R"(Exit status:
  0    every test passed (list, udev-rule: a board was found)
  1    a test ran and failed (even if the board then vanished)
  2    no test could start: no board, several boards and no --serial, --index or --bus,
       the chosen board absent, or it could not be opened at the first test
  64   bad usage (the message names the option or word at fault)
  74   the results could not be written (standard output or the --junit file)
  130  interrupted by SIGINT (^C): the summary of what ran is written
  143  ended by SIGTERM: the summary of what ran is written

Boards are numbered from 0 in the order 'list' shows. With several boards present, choose
one: the tests never guess. Numbers are decimal. See fx2test-cli(1).)";

constexpr const char* kStationText = R"(Station (a production line: plug a board in, read PASS or FAIL, plug in the next):
  Waits for a board ("Waiting for a board..."), runs the tests on it, stops at its first failed
  test, prints one verdict line (green PASS / red FAIL when stdout is a terminal and NO_COLOR is
  unset) and waits for the next. A board already present counts as arrived; a board that was
  tested is tested again only after it was removed; boards that arrive together are tested in
  arrival order. An open refused with access denied is retried for 2 s (udev may not have
  applied its rules yet). Linux: libusb hot-plug events where libusb has them, else polling;
  Windows: device-interface notifications (CM_Register_Notification) where the system has
  them, else polling of the board list. Either way the list is read at least every 250 ms;
  the first line says which is in use.
  --count N ends after N boards; otherwise SIGINT/SIGTERM (Ctrl+C) ends it: the board under
  test is stopped like a timeout (logged with verdict "STOP", counted neither way) and the
  summary is printed. The station's exit status is 0 when every board tested passed and 1
  otherwise, also when a signal ended it (its normal end); 74 when the --log record, the
  --junit report or stdout could not be written (no verdict is shown without its record).
  --log FILE appends one JSON object a board (station, started, serial, bus, version, tests,
  verdict, seconds), on the disk before the verdict is shown; --json prints the same records.)";

struct Command {
    const char* name;
    const char* help;
    std::vector<TestKind> tests;  // empty: a command that runs no test and stands alone
};

// The order here is the order shown in the help and in error messages. A row with tests is a word
// that can be combined with others, and its tests run in the order given; a row without tests is
// accepted only alone. 'station' has no tests of its own in the table because ResolveWords treats
// it specially when it comes first.
const std::vector<Command>& Commands() {
    static const std::vector<Command> commands = {
        {"list", "list every board present", {}},
        {"udev-rule", "print the udev rule line that lets the user at the seat open the board", {}},
        {"image", "read the 32 MiB image stream and time it", {TestKind::Image}},
        {"transmit", "send the bytes 0..255 to the board's serial port", {TestKind::Transmit}},
        {"receive", "read 256 bytes from the serial port and compare them with 0..255",
         {TestKind::Receive}},
        {"serial", "read the board's serial number and open the board by it", {TestKind::Serial}},
        {"all", "transmit, receive, image and serial, in that order",
         {TestKind::Transmit, TestKind::Receive, TestKind::Image, TestKind::Serial}},
        {"throughput", "read the image stream with many reads in flight (--queue, --transfer, "
                       "--total, --compare, --expect-counter)", {}},
        {"station", "[TESTS...] test each board plugged in, one after another (default: all);\n"
                    "             see 'Station' below",
         {}},
    };
    return commands;
}

std::string CommandNames() {
    std::string names;
    for (const Command& command : Commands()) {
        names += (names.empty() ? "" : ", ") + std::string(command.name);
    }
    return names;
}

std::string Footer() {
    std::string text = "Commands (test words may be given several in a row, run in that order):\n";
    for (const Command& command : Commands()) {
        std::string name = command.name;
        // Names are padded to 11 characters; the longest, "throughput", has 10, so a space is left
        // before the help text. A name of 11 or more would run into its help or be cut. With the
        // two leading spaces the help starts after 13 columns, which is the indentation of the
        // second line of the station's help.
        name.resize(11, ' ');
        text += "  " + name + command.help + "\n";
    }
    text += "throughput stands alone and its options follow it, e.g.\n"
            "  fx2test-cli --json throughput --queue 32 --transfer 128K --total 256M\n"
            "It reports, exits and is interrupted as the tests are; --junit names its runs\n"
            "\"throughput #1\", ...\n";
    return text + "\n" + kStationText + "\n\n" + kExitTable;
}

// Turns the command words into the command and the tests it runs.
bool ResolveWords(const std::vector<std::string>& words, Options& options, std::string& error) {
    if (words.empty()) {
        error = "a command is required; commands: " + CommandNames();
        return false;
    }
    // Only the first word can choose the station, and it is then left out of the loop. A later
    // "station" is looked up like any other word and refused because it has no tests: "image
    // station" ends with "'station' stands alone".
    const bool bStation = words.front() == "station";
    for (const std::string& word : std::span(words).subspan(bStation ? 1 : 0)) {
        const auto found = std::find_if(Commands().begin(), Commands().end(),
                                        [&](const Command& c) { return word == c.name; });
        if (found == Commands().end()) {
            error = "unknown command '" + word + "'; commands: " + CommandNames();
            return false;
        }
        if (found->tests.empty()) {
            if (bStation) {
                error = "station: '" + word + "' is not a test (transmit, receive, image, serial, all)";
                return false;
            }
            // The count covers the whole line, so the order does not matter: both "list image" and
            // "image list" are refused.
            if (words.size() > 1) {
                error = "'" + word + "' stands alone: it cannot be combined with other commands";
                return false;
            }
            options.command = word;
            return true;
        }
        // Tests are appended without removing repeats: "image image" reads the image twice, and
        // "all image" runs five tests.
        options.tests.insert(options.tests.end(), found->tests.begin(), found->tests.end());
    }
    // "test" is not a word of the table; it is the internal name for any line made of test words.
    // Typed by a user it is an unknown command.
    options.command = bStation ? "station" : "test";
    // A station without test words runs the same four tests, in the same order, as "all".
    if (bStation && options.tests.empty()) {
        options.tests = {TestKind::Transmit, TestKind::Receive, TestKind::Image, TestKind::Serial};
    }
    return true;
}

// Bus location as the system writes it: bus number, '-', port numbers joined by '.'.
bool IsBusLocation(std::string_view text) {
    // The first dash splits bus from ports; a second one ends up in a port and fails the digit
    // check. "1-4.2" is checked as "1", "4" and "2". "-4", "1-" and "1-4." are refused, since each
    // has an empty part.
    const std::size_t dash = text.find('-');
    if (dash == 0 || dash == std::string_view::npos) {
        return false;
    }
    auto digits = [](std::string_view part) {
        return !part.empty() &&
               std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (!digits(text.substr(0, dash))) {
        return false;
    }
    std::string_view ports = text.substr(dash + 1);
    // Each round checks the port before the next dot and cuts it off. What follows the last dot,
    // or the whole text when there is no dot, is left for the check after the loop.
    for (std::size_t dot; (dot = ports.find('.')) != std::string_view::npos;
         ports = ports.substr(dot + 1)) {
        if (!digits(ports.substr(0, dot))) {
            return false;
        }
    }
    return digits(ports);
}

// The string options that carry numbers, converted once CLI11 has split the line.
struct NumberTexts {
    std::optional<std::string> index;
    std::optional<std::string> repeat;
    std::optional<std::string> simBoards;
    std::optional<std::string> simRefuseOpen;
    std::optional<std::string> count;
};

// A field is written only when its option was given, so the defaults in Options stay otherwise.
// Conversion stops at the first number that is not accepted; `options` may then be partly filled,
// and the caller does not hand it on.
bool ConvertNumbers(const NumberTexts& texts, Options& options, std::string& error) {
    if (texts.index) {
        const auto value = ParseDecimal("--index", *texts.index, 0, 126, error);
        if (!value) {
            return false;
        }
        options.index = static_cast<DWORD>(*value);
    }
    if (texts.repeat) {
        // The lower bound of 1 refuses a repeat of 0, so a run cannot pass by testing nothing.
        const auto value = ParseDecimal("--repeat", *texts.repeat, 1, kMaxRepeat, error);
        if (!value) {
            return false;
        }
        options.repeat = static_cast<unsigned>(*value);
    }
    if (texts.count) {
        const auto value = ParseDecimal("--count", *texts.count, 1, kMaxRepeat, error);
        if (!value) {
            return false;
        }
        options.station.count = static_cast<unsigned>(*value);
    }
    // This has to look at whether --sim-boards was given, not at the number: an explicit count is
    // kept even beside a schedule, and only a schedule without one starts from an empty bus.
    if (options.sim.schedule && !texts.simBoards) {
        options.sim.boards = 0;  // the schedule says which boards come
    }
    if (texts.simBoards) {
        const auto value = ParseDecimal("--sim-boards", *texts.simBoards, 0, kMaxSimBoards, error);
        if (!value) {
            return false;
        }
        options.sim.boards = static_cast<unsigned>(*value);
    }
    if (texts.simRefuseOpen) {
        // Zero is refused because it is the Win32 code for success and could not stand for a
        // failed open. The upper bound is the largest DWORD, so the cast below keeps the value.
        const auto value =
            ParseDecimal("--sim-refuse-open", *texts.simRefuseOpen, 1, 0xFFFFFFFFUL, error);
        if (!value) {
            return false;
        }
        options.sim.refuseOpen = static_cast<DWORD>(*value);
    }
    return true;
}

// The parsed app is needed as well as the options, because only it can tell an option that was
// given from a default: "station --repeat 1" is refused although 1 is the default. CLI11 throws
// when count is asked for an option it does not know, so each name used here must have been added
// in ParseCommandLine or AddThroughputOptions.
bool CheckCombinations(const CLI::App& app, const Options& options, std::string& error) {
    if (options.bus) {
        // Asked before the form of the text is checked, so that on a platform without bus
        // locations the user is pointed to the other options and not told to correct the location.
        if (!BusLocationsKnown()) {
            error = "--bus: this platform gives no bus locations; choose with --serial or --index";
            return false;
        }
        if (!IsBusLocation(*options.bus)) {
            error = "--bus: '" + *options.bus +
                    "' is not a bus location: bus number, '-', ports joined by '.' (e.g. 1-4.2)";
            return false;
        }
    }
    // Counts the options that are present, not their values, so "--index 0" is a choice like any
    // other.
    const int choices = (options.serial ? 1 : 0) + (options.index ? 1 : 0) + (options.bus ? 1 : 0);
    if (choices > 1) {
        error = "--serial, --index and --bus each choose the board: give at most one";
        return false;
    }
    if (options.command != "throughput") {
        for (const char* name : kThroughputOptionNames) {
            if (app.count(name) > 0) {
                error = std::string(name) + " belongs to the throughput command";
                return false;
            }
        }
    }
    // The board count is asked of the app because its field holds a number in any case, and
    // ConvertNumbers may have set it to 0 for a schedule. The other settings show by themselves
    // whether they were given.
    const bool simTuned = app.count("--sim-boards") > 0 || !options.sim.faults.empty() ||
                          options.sim.refuseOpen.has_value() || options.sim.schedule.has_value();
    if (simTuned && !options.sim.enabled) {
        error = "--sim-boards, --sim-fault, --sim-refuse-open and --sim-schedule need --sim";
        return false;
    }
    const bool bStation = options.command == "station";
    for (const char* option : {"--count", "--log", "--station"}) {
        if (!bStation && app.count(option) > 0) {
            error = std::string(option) + " belongs to 'station'";
            return false;
        }
    }
    // The station takes boards as they arrive and has its own stopping rule, so options that
    // choose a board or shape a run are refused and not silently ignored.
    if (bStation && (choices > 0 || app.count("--repeat") > 0 || options.failFast)) {
        error = "station tests every board that arrives: --serial, --index, --bus, --repeat and "
                "--fail-fast do not apply (it stops at a board's first failed test)";
        return false;
    }
    return true;
}

}  // namespace

// Signs, spaces and prefixes fail the digit check, while leading zeros are accepted: "007" is 7. A
// number too large for unsigned long makes from_chars report an error and ends in the same message
// as one out of range. For --index, "127" gives "--index: '127' is not a whole number from 0 to
// 126". `error` is written only on failure.
std::optional<unsigned long> ParseDecimal(std::string_view option, std::string_view text,
                                          unsigned long min, unsigned long max,
                                          std::string& error) {
    unsigned long value = 0;
    const bool digitsOnly = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return c >= '0' && c <= '9';
    });
    if (digitsOnly) {
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
        if (ec == std::errc() && end == text.data() + text.size() && value >= min &&
            value <= max) {
            return value;
        }
    }
    error = std::string(option) + ": '" + std::string(text) + "' is not a whole number from " +
            std::to_string(min) + " to " + std::to_string(max);
    return std::nullopt;
}

// These names appear in reports and are the same as the command words. The return after the switch
// covers a value outside the enumeration; without a default label a compiler can still warn about
// an enumerator that was forgotten.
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
    // CLI11 keeps references to the variables bound below and fills them during parse, so they are
    // declared before the app and have to stay in place until parsing is over.
    Options options;
    NumberTexts numbers;
    std::vector<std::string> words;
    CLI::App app{"Runs the FX2 board tests from the command line.", "fx2test-cli"};
    std::string version = FX2_VERSION;
    if (const std::string runtime = RuntimeVersionText(); !runtime.empty()) {
        version += "\n" + runtime;
    }
    app.set_version_flag("--version", version, "Print the version (and the USB library's) and exit");
    app.set_help_flag("-h,--help", "Print this help and exit");
    app.footer(Footer());

    // A positional option bound to a vector collects all the command words; ResolveWords later
    // decides which of them may stand together.
    app.add_option("command", words, "One of the commands below; several test words run in order")
        ->type_name("");
    app.add_option("--serial", options.serial,
                   "The board with this serial number (letters in either case)");
    app.add_option("--index", numbers.index, "The board at this place in 'list' (from 0)")
        ->type_name("N");
    app.add_option("--bus", options.bus, "The board at this bus location, e.g. 1-4.2 (Linux)")
        ->type_name("LOCATION");
    app.add_option("--repeat", numbers.repeat, "Run the tests N times and end with a summary")
        ->type_name("N");
    app.add_flag("--fail-fast", options.failFast, "Stop at the first failed test");
    app.add_flag("--json", options.json, "JSON Lines on stdout: one object a test run, a summary");
    app.add_option("--junit", options.junit, "Also write a JUnit XML report to FILE")
        ->type_name("FILE");
    app.add_flag("--quiet", options.quiet, "No progress line on stderr");
    app.add_flag("--sim", options.sim.enabled,
                 "Put the simulated board on the bus instead of real boards (Linux)");

    // For the tests of this program; they need --sim.
    const std::string hidden;
    app.add_option("--sim-boards", numbers.simBoards, "Boards on the simulated bus")->group(hidden);
    app.add_option("--sim-fault", options.sim.faults,
                   "Fault on the first simulated board: KIND@ENDPOINT[:COUNT]")
        ->allow_extra_args(false)  // one value an occurrence: the command word is not a fault
        ->group(hidden);
    app.add_option("--sim-refuse-open", numbers.simRefuseOpen,
                   "Every open of the first simulated board fails with this Win32 error")
        ->group(hidden);

    app.add_option("--count", numbers.count, "station: end after N boards")->type_name("N");
    app.add_option("--log", options.station.log,
                   "station: append one JSON record a board to FILE, synced before the verdict")
        ->type_name("FILE");
    app.add_option("--station", options.station.name,
                   "station: the name its records carry (default: the host name)")
        ->type_name("NAME");
    app.add_option("--sim-schedule", options.sim.schedule,
                   "Simulated boards arriving and leaving: 't=SECONDS arrive|leave SERIAL [bus=LOC] "
                   "[denied=SECONDS] [fault=SPEC]; ...', or @FILE")
        ->group(hidden);

    ParseOutcome outcome;
    // Known before parsing, so that even an unparsable line is answered in JSON.
    for (int i = 1; i < argc && std::string_view(argv[i]) != "--"; ++i) {
        // Only the exact word counts. The scan ends at "--", since what follows it is positional
        // and a "--json" there would not be the flag.
        outcome.json = outcome.json || std::string_view(argv[i]) == "--json";
    }
    // These options must be registered before the parse, and also for every other command, because
    // CheckCombinations asks for them by name to refuse them there.
    AddThroughputOptions(app, options);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        // Help and version requests arrive as exceptions derived from ParseError, so they have to
        // be caught before it or they would count as bad usage. Passing one stream as both output
        // and error collects the text for the caller whichever CLI11 chooses.
        std::ostringstream text;
        outcome.exitCode = app.exit(e, text, text);
        outcome.text = text.str();
        return outcome;
    } catch (const CLI::CallForVersion& e) {
        std::ostringstream text;
        outcome.exitCode = app.exit(e, text, text);
        outcome.text = text.str();
        return outcome;
    } catch (const CLI::ParseError& e) {
        outcome.exitCode = kExitUsage;
        outcome.usageError = e.what();
        return outcome;
    }
    std::string error;
    // The chain stops at the first step that fails, so `error` holds that step's message.
    // ResolveWords must come before CheckCombinations, which depends on options.command.
    if (!ConvertNumbers(numbers, options, error) || !ResolveWords(words, options, error) ||
        !CheckCombinations(app, options, error)) {
        outcome.exitCode = kExitUsage;
        outcome.usageError = error;
        return outcome;
    }
    // Only this path sets the options, which is how the caller knows that the program should go
    // on.
    outcome.options = std::move(options);
    outcome.exitCode = kExitPassed;
    return outcome;
}

}  // namespace fx2::cli
