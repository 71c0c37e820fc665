// fx2test-cli says why a test failed: for each fault the simulated board injects, the reason
// token, the request that failed and its counts, in the text line and in the JSON error object.
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/CliRun.h"

namespace {

using fx2::testing::CliRun;
using nlohmann::json;

// Runs the command-line program against its simulated board with one injected fault and checks how
// the failure is reported. The parameterized test runs `all` twice for each table row, once for
// the text line and once for the JSON record, and compares both with the row. Tests run in a fixed
// order, so a Line value serves as the index into the text lines and into the records. A separate
// test covers what the later tests report once the board has gone.
CliRun Cli(std::vector<std::string> args) {
    args.insert(args.begin(), "--sim");
    return fx2::testing::RunProgram(FX2_CLI_PATH, args);
}

// `all` runs transmit, receive, image and serial, in that order.
enum Line : std::size_t { kTransmit, kReceive, kImage, kSerial };

// One fault and the failure it has to produce. An empty optional means the key must be absent from
// the JSON error, not merely unchecked.
struct ReasonCase {
    const char* name;
    // The kind of fault, then the endpoint in hexadecimal: "stall@82" hits image reads, and "@00"
    // hits the vendor request on the control endpoint.
    const char* fault;  // --sim-fault
    Line line;          // the test that fails
    const char* reason;
    const char* request;
    // Set together with `asked`, which the test reads without a check of its own. Both are empty
    // for the vendor requests, whose errors carry no byte counts.
    std::optional<int> moved;  // with bytes asked
    std::optional<int> asked;
    std::optional<int> win32Error;
    const char* text;  // the text line, a regular expression
};

// GoogleTest finds this by its name and prints the case's name in failures instead of the struct's
// raw bytes.
void PrintTo(const ReasonCase& c, std::ostream* os) { *os << c.name; }

std::vector<std::string> TextLines(const std::string& out) {
    std::vector<std::string> lines;
    std::istringstream stream(out);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

class ReasonTest : public ::testing::TestWithParam<ReasonCase> {};

TEST_P(ReasonTest, TextLineAndJsonErrorNameTheRequestAndWhatHappened) {
    const ReasonCase& c = GetParam();

    const CliRun text = Cli({"--sim-fault", c.fault, "all"});
    EXPECT_NE(text.exitCode, 0) << text.out << text.err;
    const std::vector<std::string> lines = TextLines(text.out);
    // Fatal, because the next line indexes with it.
    ASSERT_GT(lines.size(), static_cast<std::size_t>(c.line)) << text.out;
    // regex_match has to cover the whole line, so extra text before or after the expected message
    // fails too.
    EXPECT_TRUE(std::regex_match(lines[c.line], std::regex(c.text))) << lines[c.line];

    const CliRun run = Cli({"--json", "--sim-fault", c.fault, "all"});
    const std::vector<json> records = run.JsonLines();
    // The four tests' records come first, in Line order, and one more follows them.
    ASSERT_EQ(records.size(), 5U) << run.out;
    const json& record = records[c.line];
    EXPECT_EQ(record["ok"], false);
    EXPECT_NE(record["result_code"], 0) << "a failed test names the failing operation's code";
    const json& error = record["error"];
    EXPECT_EQ(error["reason"], c.reason);
    EXPECT_EQ(error["request"], c.request);
    // Compares presence in both directions: a count where none is expected fails as well.
    EXPECT_EQ(error.contains("bytes_moved"), c.moved.has_value());
    if (c.moved) {
        EXPECT_EQ(error["bytes_moved"], *c.moved);
        EXPECT_EQ(error["bytes_asked"], *c.asked);
    }
    EXPECT_EQ(error.contains("win32_error"), c.win32Error.has_value());
    if (c.win32Error) {
        EXPECT_EQ(error["win32_error"], *c.win32Error);
        EXPECT_FALSE(error["win32_error_name"].get<std::string>().empty());
    }
    // Required for every reason, including those that did not time out.
    EXPECT_TRUE(error["waited_ms"].is_number());
}

// Durations are matched as \d+ because they vary between runs; the rest has to match the program's
// output letter for letter, with parentheses escaped. An image chunk is 1048576 bytes, so a read
// that fails in the first one reports 0 of 1048576. The same reason can come with or without a
// system error: "hang@00" and "timeout@00" are both timed_out, but the second also carries error
// 121. The last argument turns each row's name into the test's name.
INSTANTIATE_TEST_SUITE_P(
    Cli, ReasonTest,
    ::testing::Values(
        ReasonCase{"HungRead", "hang@81", kReceive, "timed_out", "read from 0x81", 0, 256, {},
                   R"(receive  FAIL  Unsuccessful receive!  \(timed_out: read from 0x81 timed out after \d+ ms, 0 of 256 bytes moved\))"},
        ReasonCase{"StalledImageRead", "stall@82", kImage, "stalled",
                   "read from 0x82, image chunk 0 of 32", 0, 1048576, 31,
                   R"(image    FAIL  Unsuccessful receive!  \(stalled: read from 0x82, image chunk 0 of 32, stalled; the halt was cleared\))"},
        ReasonCase{"ShortWrite", "short@01", kTransmit, "short", "write to 0x01", 100, 256, {},
                   R"(transmit FAIL  Unsuccessful transmite!  \(short: write to 0x01 came back short, 100 of 256 bytes moved\))"},
        ReasonCase{"EmptyReads", "zero@81:4000000000", kReceive, "empty", "read from 0x81", 0,
                   256, {},
                   R"(receive  FAIL  Unsuccessful receive!  \(empty: read from 0x81 got only empty answers for \d+ ms, 0 of 256 bytes moved\))"},
        ReasonCase{"BabblingImageRead", "babble@82", kImage, "overflow",
                   "read from 0x82, image chunk 0 of 32", 0, 1048576, 1117,
                   R"(image    FAIL  Unsuccessful receive!  \(overflow: read from 0x82, image chunk 0 of 32, overflowed: the board sent more than the 1048576 bytes asked \(babble\)\))"},
        ReasonCase{"StalledVendorRequest", "stall@00", kImage, "stalled",
                   "vendor request 0xB2, image chunk 0 of 32", {}, {}, 31,
                   R"(image    FAIL  Unsuccessful receive!  \(stalled: vendor request 0xB2, image chunk 0 of 32, stalled: the board refused the request\))"},
        ReasonCase{"HungVendorRequest", "hang@00", kImage, "timed_out",
                   "vendor request 0xB2, image chunk 0 of 32", {}, {}, {},
                   R"(image    FAIL  Unsuccessful receive!  \(timed_out: vendor request 0xB2, image chunk 0 of 32, timed out after \d+ ms\))"},
        ReasonCase{"VendorRequestTimedOutInTheDriver", "timeout@00", kImage, "timed_out",
                   "vendor request 0xB2, image chunk 0 of 32", {}, {}, 121,
                   R"(image    FAIL  Unsuccessful receive!  \(timed_out: vendor request 0xB2, image chunk 0 of 32, timed out in the driver \(ERROR_SEM_TIMEOUT\) after \d+ ms\))"},
        ReasonCase{"UnpluggedDuringWrite", "unplug@01", kTransmit, "board_gone", "write to 0x01",
                   0, 256, 1167,
                   R"(transmit FAIL  Unsuccessful transmite!  \(board_gone: write to 0x01 ended because the board is gone \(ERROR_DEVICE_NOT_CONNECTED\), 0 of 256 bytes moved\))"}),
    [](const auto& param) { return std::string(param.param.name); });

// The board goes during the first test of `all`: the tests after it find no board, ran no
// device operation and so have no result code, and say the board is gone.
TEST(CliReason, TestsAfterTheBoardWentHaveNoResultCodeAndSayBoardGone) {
    const CliRun run = Cli({"--json", "--sim-fault", "unplug@01", "all"});
    const std::vector<json> records = run.JsonLines();
    ASSERT_EQ(records.size(), 5U) << run.out;
    // Starts at the receive test, since the unplug on endpoint 0x01 hits transmit, the first
    // record.
    for (std::size_t i = kReceive; i <= kSerial; ++i) {
        SCOPED_TRACE(records[i]["test"].get<std::string>());
        EXPECT_EQ(records[i]["ok"], false);
        EXPECT_TRUE(records[i]["result_code"].is_null());
        EXPECT_EQ(records[i]["error"]["reason"], "board_gone");
        // No request was sent, so there is none to name.
        EXPECT_FALSE(records[i]["error"].contains("request"));
    }
}

}  // namespace
