// How fx2test-cli reads its command line: numbers are decimal only, and every usage error names
// the option or word at fault and what it allows, on stderr or, under --json, as the one error
// object on stdout.
#include <gtest/gtest.h>

#include "tests/cli/CliRun.h"

namespace {

using fx2::testing::CliRun;
using nlohmann::json;

// The simulated board keeps real devices out of these runs. The option goes to the very front,
// also before the --json that one of the tests adds.
CliRun Cli(std::vector<std::string> args) {
    args.insert(args.begin(), "--sim");
    return fx2::testing::RunProgram(FX2_CLI_PATH, args);
}

// One wrong command line, used by both tests below, so each message is checked as text and as
// JSON.
struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    const char* message;  // the whole message: the option or word and what it allows
};

// Shows the case's name in a failure report in place of the bytes of the struct.
void PrintTo(const UsageCase& c, std::ostream* os) {
    *os << c.name;
}

class UsageErrorTest : public ::testing::TestWithParam<UsageCase> {};

TEST_P(UsageErrorTest, NamesTheCulpritOnStderr) {
    const CliRun run = Cli(GetParam().args);
    EXPECT_EQ(run.exitCode, 64);
    // In text mode stdout stays empty, so a script that reads it never takes an error for a
    // result.
    EXPECT_EQ(run.out, "");
    // Only the first line is compared, so further lines may follow it. Without a line break find
    // returns npos and the whole text is compared.
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')),
              std::string("fx2test-cli: ") + GetParam().message);
}

TEST_P(UsageErrorTest, IsOneErrorObjectUnderJson) {
    std::vector<std::string> args = GetParam().args;
    // --json goes before the faulty arguments, so the error format is already asked for when the
    // fault is met.
    args.insert(args.begin(), "--json");
    const CliRun run = Cli(args);
    EXPECT_EQ(run.exitCode, 64);
    const std::vector<json> lines = run.JsonLines();
    // Exactly one object: neither a summary nor a second error may follow.
    ASSERT_EQ(lines.size(), 1U) << run.out;
    EXPECT_EQ(lines[0]["type"], "error");
    EXPECT_EQ(lines[0]["reason"], "usage");
    EXPECT_EQ(lines[0]["message"], GetParam().message);
    EXPECT_EQ(lines[0]["exit_code"], 64);
    // The list is present but empty, so a reader can go through boards without first checking that
    // the field exists.
    EXPECT_EQ(lines[0]["boards"], json::array());
}

// RepeatNegative joins its value with '=', while SimRefuseOpenNegative gives -1 as a word of its
// own; both must reach the number check and not be taken for options. The 23-digit value must give
// the same message as 1000001, so overflow may not wrap or change the error. FaultWithoutABoard
// has no board the fault could act on, yet the text is still checked. The misspelt 'recieve' is
// deliberate and comes second, so words after a valid command are checked too.
INSTANTIATE_TEST_SUITE_P(
    Cli, UsageErrorTest,
    ::testing::Values(
        UsageCase{"RepeatHex",
                  {"--repeat", "0x10", "transmit"},
                  "--repeat: '0x10' is not a whole number from 1 to 1000000"},
        UsageCase{"RepeatExponent",
                  {"--repeat", "1e3", "transmit"},
                  "--repeat: '1e3' is not a whole number from 1 to 1000000"},
        UsageCase{"RepeatWord",
                  {"--repeat", "abc", "transmit"},
                  "--repeat: 'abc' is not a whole number from 1 to 1000000"},
        UsageCase{"RepeatNegative",
                  {"--repeat=-1", "transmit"},
                  "--repeat: '-1' is not a whole number from 1 to 1000000"},
        UsageCase{"RepeatPastTheTop",
                  {"--repeat", "1000001", "transmit"},
                  "--repeat: '1000001' is not a whole number from 1 to 1000000"},
        UsageCase{"RepeatTooLongForAnyInteger",
                  {"--repeat", "99999999999999999999999", "image"},
                  "--repeat: '99999999999999999999999' is not a whole number from 1 to 1000000"},
        UsageCase{"IndexSigned",
                  {"--index", "+1", "image"},
                  "--index: '+1' is not a whole number from 0 to 126"},
        UsageCase{"SimBoards",
                  {"--sim-boards", "17", "list"},
                  "--sim-boards: '17' is not a whole number from 0 to 16"},
        UsageCase{"SimRefuseOpenNegative",
                  {"--sim-refuse-open", "-1", "list"},
                  "--sim-refuse-open: '-1' is not a whole number from 1 to 4294967295"},
        UsageCase{"FaultWithoutABoard",
                  {"--sim-boards", "0", "--sim-fault", "stall@zz", "list"},
                  "--sim-fault: 'stall@zz' is not KIND@ENDPOINT[:COUNT] (KIND: hang, short, "
                  "zero, stall, timeout, unplug, babble, nocancel; ENDPOINT in hex, 00 for control "
                  "requests; COUNT from 1)"},
        UsageCase{"UnknownCommand",
                  {"frob"},
                  "unknown command 'frob'; commands: list, udev-rule, image, transmit, receive, "
                  "serial, all, throughput, station"},
        UsageCase{"UnknownAmongTests",
                  {"transmit", "recieve"},
                  "unknown command 'recieve'; commands: list, udev-rule, image, transmit, "
                  "receive, serial, all, throughput, station"},
        UsageCase{"NoCommand",
                  {},
                  "a command is required; commands: list, udev-rule, image, transmit, receive, "
                  "serial, all, throughput, station"},
        UsageCase{"ListWithATest",
                  {"list", "image"},
                  "'list' stands alone: it cannot be combined with other commands"},
        UsageCase{"BadBusLocation",
                  {"--bus", "1-4.x", "image"},
                  "--bus: '1-4.x' is not a bus location: bus number, '-', ports joined by '.' "
                  "(e.g. 1-4.2)"},
        UsageCase{"UnknownOption",
                  {"--frob", "image"},
                  "The following argument was not expected: --frob"}),
    [](const auto& param) { return std::string(param.param.name); });

// Numbers are read as decimal whatever their leading zeros: 010 is ten, never eight.
TEST(CliNumbers, LeadingZerosAreDecimal) {
    // Read as octal, 010 would be 8 and give nine lines. Ten runs and the summary make the eleven
    // expected here.
    const CliRun repeat = Cli({"--json", "--repeat", "010", "transmit"});
    EXPECT_EQ(repeat.exitCode, 0) << repeat.err;
    const std::vector<json> lines = repeat.JsonLines();
    ASSERT_EQ(lines.size(), 11U);
    // Also checks the figure the program reports, not only the number of lines it printed.
    EXPECT_EQ(lines.back()["runs"], 10);

    // Sixteen boards are simulated so that both readings of 010 would find a board, and only the
    // serial tells them apart.
    const CliRun index = Cli({"--sim-boards", "16", "--index", "010", "serial"});
    EXPECT_EQ(index.exitCode, 0) << index.err;
    // The index starts at 0, so index 10 is the eleventh board, whose serial ends in 11.
    EXPECT_NE(index.out.find("serial   PASS  SIM00011"), std::string::npos) << index.out;
}

}  // namespace
