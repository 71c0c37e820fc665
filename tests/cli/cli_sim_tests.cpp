// fx2test-cli run as a script runs it, against the simulated board: exit codes from real
// causes, JSON Lines checked field by field, repeat summaries recomputed from the runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <regex>

#include "tests/cli/CliRun.h"

namespace {

using fx2::testing::CliRun;
using nlohmann::json;

// Puts --sim ahead of the given arguments, so a test that goes through this helper runs against
// the simulated board. The list is taken by value, so the insertion leaves the caller's own vector
// alone; FaultTest and ExitCodeTest pass lists that belong to shared parameters.
CliRun Cli(std::vector<std::string> args) {
    args.insert(args.begin(), "--sim");
    return fx2::testing::RunProgram(FX2_CLI_PATH, args);
}

// Compared as an exact substring in three places: the output of udev-rule, the message of a
// refused open, and the hint array in the JSON error. A change to the rule's wording in the
// program has to be repeated here, or all three checks fail.
constexpr const char* kRule =
    R"(SUBSYSTEM=="usb", ENV{DEVTYPE}=="usb_device", ATTR{idVendor}=="f2f2", ATTR{idProduct}=="0001", TAG+="uaccess")";

struct ExitCase {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    // Searched for in both streams joined together, so a case does not pin down which stream
    // carries the text. Only a fragment is needed, such as "ERROR_BUSY".
    const char* said;  // text expected on stderr or stdout
};

// GoogleTest finds this overload by argument-dependent lookup and shows the case's name as the
// parameter value; without it the struct would be printed as raw bytes.
void PrintTo(const ExitCase& c, std::ostream* os) {
    *os << c.name;
}

class ExitCodeTest : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ExitCodeTest, RealCauseGivesItsCode) {
    const ExitCase& c = GetParam();
    const CliRun run = Cli(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
    EXPECT_NE((run.out + run.err).find(c.said), std::string::npos) << run.out << run.err;
}

// The cases separate three kinds of failure: 2 when no board could be chosen or opened, 1 when
// tests ran and one failed, 64 when the command line itself is wrong. The name of each case
// becomes part of the test's name, so it has to be unique within the suite and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cli, ExitCodeTest,
    ::testing::Values(
        ExitCase{"AllPass", {"all"}, 0, "serial   PASS  SIM0001"},
        ExitCase{"NoBoard", {"--sim-boards", "0", "all"}, 2, "no board found"},
        ExitCase{"NoBoardToList", {"--sim-boards", "0", "list"}, 2, "no board found"},
        ExitCase{"TwoBoardsNoChoice", {"--sim-boards", "2", "transmit"}, 2, "1  SIM0002"},
        ExitCase{
            "AbsentSerial", {"--serial", "NOPE", "all"}, 2, "no board with serial number 'NOPE'"},
        ExitCase{"IndexPastTheEnd", {"--index", "1", "image"}, 2, "no board at index 1"},
        ExitCase{"RefusesOpening", {"--sim-refuse-open", "5", "receive"}, 2, kRule},
        ExitCase{"BusyBoard", {"--sim-refuse-open", "170", "transmit"}, 2, "ERROR_BUSY"},
        ExitCase{"SerialAnyCase",
                 {"--sim-boards", "2", "--serial", "sim0002", "serial"},
                 0,
                 "PASS  SIM0002"},
        ExitCase{
            "IndexChoice", {"--sim-boards", "2", "--index", "1", "serial"}, 0, "PASS  SIM0002"},
        ExitCase{"SerialAndIndex",
                 {"--serial", "SIM0001", "--index", "0", "all"},
                 64,
                 "--serial, --index and --bus each choose the board: give at most one"},
        ExitCase{"BusAndIndex", {"--bus", "1-1", "--index", "0", "all"}, 64, "give at most one"},
        ExitCase{"BusChoice",
                 {"--sim-boards", "2", "--bus", "1-2", "serial"},
                 0,
                 "serial   PASS  SIM0002"},
        ExitCase{"AbsentBus", {"--bus", "3-1.4", "serial"}, 2, "no board at bus location 3-1.4"},
        // The board vanishes in the image test: tests ran and failed, so 1, not 2.
        ExitCase{"UnpluggedMidAll",
                 {"--sim-fault", "unplug@82", "all"},
                 1,
                 "serial   FAIL"},
        ExitCase{"UnknownCommand",
                 {"frobnicate"},
                 64,
                 "unknown command 'frobnicate'; commands: list, udev-rule, image, transmit, "
                 "receive, serial, all, throughput, station"},
        ExitCase{"RepeatZero", {"--repeat", "0", "image"}, 64, "--repeat"},
        ExitCase{"BadFault", {"--sim-fault", "melt@82", "image"}, 64, "melt@82"},
        // The board never honours the hung read's cancel: closing the handle ends it.
        ExitCase{"HungReadWhoseCancelIsIgnored",
                 {"--sim-fault", "hang@81", "--sim-fault", "nocancel@81", "receive"},
                 1,
                 "receive  FAIL  Unsuccessful receive!  (timed_out: read from 0x81 timed out"},
        ExitCase{"Help", {"--help"}, 0, "74   the results could not be written"},
        ExitCase{"ShortHelp", {"-h"}, 0, "130  interrupted by SIGINT"},
        ExitCase{"UdevRule", {"udev-rule"}, 0, kRule}),
    [](const auto& param) { return std::string(param.param.name); });

// Calls RunProgram directly, because Cli would add --sim and remove the very condition under test.
TEST(CliUsage, SimOptionsWithoutSimAreBadUsage) {
    const CliRun run = fx2::testing::RunProgram(FX2_CLI_PATH, {"--sim-boards", "2", "list"});
    EXPECT_EQ(run.exitCode, 64);
    EXPECT_NE(run.err.find("--sim-boards, --sim-fault, --sim-refuse-open and --sim-schedule need --sim"),
              std::string::npos)
        << run.err;
}

TEST(CliUsage, VersionIsTheProjects) {
    // Runs without --sim too: the version has to be printed with no board option given. The
    // regex_match below must cover the whole output, so an extra line fails the test, while \S*
    // admits a suffix directly after the three numbers of the library's version.
    const CliRun run = fx2::testing::RunProgram(FX2_CLI_PATH, {"--version"});
    EXPECT_EQ(run.exitCode, 0);
    // The program's version, then the USB library in use.
    EXPECT_TRUE(std::regex_match(run.out, std::regex(std::string(FX2_VERSION) +
                                                     R"(\nlibusb \d+\.\d+\.\d+\S*\n)")))
        << run.out;
}

// An injected fault in one test fails that test with the dialog's text and exit 1; `all` goes
// on with the rest.
struct FaultCase {
    const char* name;
    // Only the fault options; the test body appends --json and all, and Cli puts --sim in front.
    // The Image case thus runs as --sim --sim-fault stall@82 --json all.
    std::vector<std::string> setup;
    // An empty entry means the status is not compared. It is used where the image test passes,
    // because that text holds a measured time which differs from run to run.
    std::vector<std::string> statuses;  // transmit, receive, image, serial
    // Holds one entry per test in the same order as statuses. The number of false entries is also
    // the failed count expected in the summary: {false, false, true, true} gives 2.
    std::vector<bool> ok;
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class FaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultTest, FailsThatTestWithTheDialogsText) {
    const FaultCase& c = GetParam();
    std::vector<std::string> args = c.setup;
    args.insert(args.end(), {"--json", "all"});
    const CliRun run = Cli(args);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    const std::vector<json> lines = run.JsonLines();
    // Four test lines and the summary. This has to be an ASSERT, because the fixed indexes up to 4
    // used below would read past the end of a shorter vector.
    ASSERT_EQ(lines.size(), 5U) << run.out;
    // The order in which `all` runs its tests. The lists in each FaultCase are matched to it by
    // position, so a new or moved test means changing those lists and the bounds here as well.
    const char* names[] = {"transmit", "receive", "image", "serial"};
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(lines[i]["test"], names[i]);
        EXPECT_EQ(lines[i]["ok"], c.ok[i]);
        if (!c.statuses[i].empty()) {
            EXPECT_EQ(lines[i]["status"], c.statuses[i]);
        }
        // The error object is there exactly when the test failed, so a script may use its presence
        // as the sign of failure.
        EXPECT_EQ(lines[i].contains("error"), !c.ok[i]);
        if (!c.ok[i]) {
            EXPECT_FALSE(lines[i].contains("mb_per_s"));
        }
    }
    EXPECT_EQ(lines[4]["failed"], std::count(c.ok.begin(), c.ok.end(), false));
    EXPECT_EQ(lines[4]["exit_code"], 1);
}

// The serial test comes last and passes in all three cases, which shows that `all` went on after
// the fault and could still use the board. The stall on 01 is the one fault that fails two tests.
INSTANTIATE_TEST_SUITE_P(
    Cli, FaultTest,
    ::testing::Values(
        // Nothing sent, so nothing comes back either.
        FaultCase{"Transmit",
                  {"--sim-fault", "stall@01"},
                  {"Unsuccessful transmite!", "Unsuccessful receive!", "", "SIM0001"},
                  {false, false, true, true}},
        FaultCase{"Receive",
                  {"--sim-fault", "hang@81"},
                  {"Successful transmite!", "Unsuccessful receive!", "", "SIM0001"},
                  {true, false, true, true}},
        FaultCase{
            "Image",
            {"--sim-fault", "stall@82"},
            {"Successful transmite!", "Successful receive!", "Unsuccessful receive!", "SIM0001"},
            {true, true, false, true}}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(CliJson, RecordsWhatTheBoardDid) {
    const CliRun run = Cli({"--json", "all"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<json> lines = run.JsonLines();
    ASSERT_EQ(lines.size(), 5U);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(lines[i]["type"], "test");
        EXPECT_EQ(lines[i]["run"], 1);
        EXPECT_EQ(lines[i]["board"]["serial"], "SIM0001");
        EXPECT_EQ(lines[i]["board"]["index"], 0);
        EXPECT_NE(lines[i]["board"]["path"].get<std::string>().find("#SIM0001#"),
                  std::string::npos);
        EXPECT_EQ(lines[i]["ok"], true);
        EXPECT_EQ(lines[i]["result_code"], 0);
        EXPECT_FALSE(lines[i].contains("error"));
    }
    EXPECT_EQ(lines[0]["status"], "Successful transmite!");
    EXPECT_EQ(lines[0]["bytes"], 256);
    EXPECT_EQ(lines[1]["status"], "Successful receive!");
    EXPECT_EQ(lines[1]["bytes"], 256);
    EXPECT_EQ(lines[3]["status"], "SIM0001");
    EXPECT_EQ(lines[3]["serial_number"], "SIM0001");

    const json& image = lines[2];
    // 32 chunks of 1 MiB: 32 x 1048576 = 33554432.
    EXPECT_EQ(image["bytes"], 33554432);
    const double seconds = image["seconds"];
    // Fatal on purpose, since seconds is the divisor in the checks that follow.
    ASSERT_GT(seconds, 0.0);
    // Both rates are recomputed from the unrounded seconds, in decimal and in binary units. A read
    // of 0.8 s gives 33554432 / 0.8 / 1e6 = 41.94304 MB/s and 32 / 0.8 = 40 MiB/s. The tolerance
    // of 1e-9 fails if the program rounds either the time or the rates before writing them.
    EXPECT_NEAR(image["mb_per_s"].get<double>(), 33554432 / seconds / 1e6, 1e-9);
    EXPECT_NEAR(image["mib_per_s"].get<double>(), 32 / seconds, 1e-9);
    // The status line keeps the dialog's tick figure.
    std::smatch match;
    // Needs a named string: the match results keep iterators into it and are read after
    // regex_match returns.
    const std::string status = image["status"];
    ASSERT_TRUE(std::regex_match(status, match,
                                 std::regex(R"(Receive 33554432 bytes in (\d+\.\d{4}) seconds)")))
        << status;
    // tick_ms is a whole number of milliseconds, so four decimals show it without loss: 812 is
    // written as 0.8120 and read back as 0.812.
    EXPECT_DOUBLE_EQ(std::stod(match[1]), image["tick_ms"].get<unsigned>() / 1000.0);
    const json& slowest = image["slowest_chunk"];
    // Chunks are numbered from 0, so 31 is the highest index. Its time is bounded on both sides:
    // for a whole read of 0.8 s the slowest chunk takes between 0.8 / 32 = 0.025 s and 0.8 s.
    EXPECT_GE(slowest["index"].get<int>(), 0);
    EXPECT_LT(slowest["index"].get<int>(), 32);
    EXPECT_GT(slowest["seconds"].get<double>(), 0.0);
    EXPECT_LE(slowest["seconds"].get<double>(), seconds);
    EXPECT_GE(slowest["seconds"].get<double>(), seconds / 32);  // the slowest is at least the mean

    EXPECT_EQ(lines[4]["type"], "summary");
    EXPECT_EQ(lines[4]["passed"], 4);
    EXPECT_EQ(lines[4]["failed"], 0);
    EXPECT_EQ(lines[4]["exit_code"], 0);
}

TEST(CliJson, OpenFailureCarriesTheSystemsReasonAndTheHint) {
    const CliRun run = Cli({"--json", "--sim-refuse-open", "5", "transmit"});
    EXPECT_EQ(run.exitCode, 2);
    const std::vector<json> lines = run.JsonLines();
    // A refused open still writes a normal test line with ok false, followed by the summary; it
    // does not end in a lone error object.
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(lines[0]["status"], "Can't open device!");
    EXPECT_EQ(lines[0]["ok"], false);
    EXPECT_EQ(lines[0]["error"]["reason"], "ERROR_ACCESS_DENIED");
    EXPECT_EQ(lines[0]["error"]["win32_error"], 5);
    // The hint is an array of text lines; its second entry is the rule, indented by two spaces.
    EXPECT_EQ(lines[0]["error"]["hint"][1], std::string("  ") + kRule);
    // 2 and not 1, although a test line reports a failure: the board was never opened.
    EXPECT_EQ(lines[1]["exit_code"], 2);
}

TEST(CliJson, SerialTestThatCannotOpenByTheNumberShowsTheNumberAndFails) {
    const CliRun run = Cli({"--json", "--sim-refuse-open", "31", "serial"});
    EXPECT_EQ(run.exitCode, 2);
    const std::vector<json> lines = run.JsonLines();
    ASSERT_EQ(lines.size(), 2U);
    // The status is the serial number here just as in a passing run, so only ok and the error
    // object tell the two apart.
    EXPECT_EQ(lines[0]["status"], "SIM0001");
    EXPECT_EQ(lines[0]["serial_number"], "SIM0001");
    EXPECT_EQ(lines[0]["ok"], false);
    EXPECT_EQ(lines[0]["error"]["reason"], "ERROR_GEN_FAILURE");
    EXPECT_FALSE(lines[0]["error"].contains("hint"));  // not a permission problem
}

TEST(CliJson, ListGivesEachBoard) {
    const CliRun run = Cli({"--json", "--sim-boards", "2", "list"});
    EXPECT_EQ(run.exitCode, 0);
    const std::vector<json> lines = run.JsonLines();
    ASSERT_EQ(lines.size(), 2U);
    for (int i = 0; i < 2; ++i) {
        // The index counts from 0 while the simulated serials and ports count from 1: i = 1
        // expects index 1, SIM0002 and bus 1-2. The vendor and product ids are strings of four hex
        // digits, not JSON numbers.
        EXPECT_EQ(lines[i]["type"], "board");
        EXPECT_EQ(lines[i]["index"], i);
        EXPECT_EQ(lines[i]["serial"], "SIM000" + std::to_string(i + 1));
        EXPECT_EQ(lines[i]["name"], "FX2 Simulated Board");
        EXPECT_EQ(lines[i]["bus"], "1-" + std::to_string(i + 1));
        EXPECT_EQ(lines[i]["vendor_id"], "f2f2");
        EXPECT_EQ(lines[i]["product_id"], "0001");
        EXPECT_EQ(lines[i]["may_open"], true);
        EXPECT_EQ(lines[i]["speed"], "high");
    }
}

TEST(CliText, ListHasAHeaderAndOneAlignedLineABoardInPortOrder) {
    const CliRun run = Cli({"--sim-boards", "2", "list"});
    EXPECT_EQ(run.exitCode, 0);
    std::istringstream stream(run.out);
    std::vector<std::string> lines;
    // getline drops the newline and yields no empty entry after the last one, so two boards make
    // exactly three lines with the header.
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 3U) << run.out;
    // rfind with position 0 can match only at the start, which makes it a test for a prefix.
    EXPECT_EQ(lines[0].rfind("#  SERIAL   NAME", 0), 0U) << lines[0];
    EXPECT_EQ(lines[1].rfind("0  SIM0001  FX2 Simulated Board  1-1  f2f2:0001  high   yes     \\\\?\\usb#", 0), 0U)
        << lines[1];
    EXPECT_EQ(lines[2].rfind("1  SIM0002  FX2 Simulated Board  1-2  f2f2:0001  high   yes     ", 0), 0U)
        << lines[2];
    // The paths must begin in the same column as their heading, so a column whose width is worked
    // out wrongly shows up here even when the text itself is right.
    const std::size_t path = lines[0].find("PATH");
    EXPECT_EQ(lines[1].find("\\\\?\\"), path);
    EXPECT_EQ(lines[2].find("\\\\?\\"), path);
}

// Gives the rates of the passing test lines in run order; the summary and failed runs are skipped,
// as they have no mb_per_s of their own. Both callers run only the image test, whose passing lines
// carry that field.
std::vector<double> Rates(const std::vector<json>& lines) {
    std::vector<double> rates;
    for (const json& line : lines) {
        if (line["type"] == "test" && line["ok"] == true) {
            rates.push_back(line["mb_per_s"]);
        }
    }
    return rates;
}

TEST(CliRepeat, SummaryComesFromTheRuns) {
    const CliRun run = Cli({"--json", "--repeat", "4", "image"});
    EXPECT_EQ(run.exitCode, 0);
    const std::vector<json> lines = run.JsonLines();
    ASSERT_EQ(lines.size(), 5U);
    std::vector<double> rates = Rates(lines);
    ASSERT_EQ(rates.size(), 4U);
    for (unsigned i = 0; i < 4; ++i) {
        EXPECT_EQ(lines[i]["run"], i + 1);
    }
    // Sorted so that the ends are the minimum and maximum. With an even count the median is the
    // mean of the middle two: 38, 40, 42 and 44 give 41.
    std::sort(rates.begin(), rates.end());
    const json& summary = lines[4]["image_mb_per_s"];
    EXPECT_DOUBLE_EQ(summary["min"], rates[0]);
    EXPECT_DOUBLE_EQ(summary["median"], (rates[1] + rates[2]) / 2);
    EXPECT_DOUBLE_EQ(summary["max"], rates[3]);
    EXPECT_EQ(lines[4]["runs"], 4);
    EXPECT_EQ(lines[4]["passed"], 4);
}

TEST(CliRepeat, FailedRunsCountAsFailuresAndGiveNoRate) {
    // The first image read stalls; the second run is whole.
    const CliRun run = Cli({"--json", "--repeat", "3", "--sim-fault", "stall@82", "image"});
    // One failed run out of three is enough for exit code 1, even though the runs after it pass.
    EXPECT_EQ(run.exitCode, 1);
    const std::vector<json> lines = run.JsonLines();
    ASSERT_EQ(lines.size(), 4U);
    EXPECT_EQ(lines[0]["ok"], false);
    const std::vector<double> rates = Rates(lines);
    ASSERT_EQ(rates.size(), 2U);
    EXPECT_EQ(lines[3]["passed"], 2);
    EXPECT_EQ(lines[3]["failed"], 1);
    // The failed run must be left out and not counted as a rate of zero: with 40 and 42 the median
    // is 41, whereas 0, 40 and 42 would give 40. Two values need no sorting, since their mean is
    // the same in either order.
    EXPECT_DOUBLE_EQ(lines[3]["image_mb_per_s"]["median"], (rates[0] + rates[1]) / 2);
}

TEST(CliText, OneLinePerTestWithTheDialogsTextAndTheFigures) {
    const CliRun run = Cli({"--repeat", "2", "image"});
    EXPECT_EQ(run.exitCode, 0);
    // The pattern spans both lines of a result: the dialog's text with its tick time to four
    // decimals, then the steady clock's time to six. It is a search, so it is satisfied by either
    // of the two runs.
    EXPECT_TRUE(std::regex_search(
        run.out,
        std::regex(
            R"(image    PASS  Receive 33554432 bytes in \d+\.\d{4} seconds\n +33554432 bytes in \d+\.\d{6} s \(steady clock\): \d+\.\d\d MB/s \(10\^6 B/s\), \d+\.\d\d MiB/s \(2\^20 B/s\); slowest 1 MiB read #\d+ \d+\.\d{3} ms\n)")))
        << run.out;
    // Checks the form of the summary only; its figures are recomputed from the runs in the
    // CliRepeat tests, where JSON gives them unrounded.
    EXPECT_TRUE(std::regex_search(
        run.out,
        std::regex(
            R"(summary: 2 runs x 1 test: 2 passed, 0 failed; image MB/s min \d+\.\d\d, median \d+\.\d\d, max \d+\.\d\d)")))
        << run.out;
    EXPECT_EQ(run.err, "");  // no progress line when stderr is not a terminal
}

}  // namespace
