// `fx2test-cli throughput` on the simulated board, as a script runs it: the JSON record field by
// field, the figures recomputed from it, sizes as the options take them, and a failed read with
// its reason and no figure.
#include <gtest/gtest.h>

#include "tests/cli/CliRun.h"

namespace {

using fx2::testing::CliRun;
using nlohmann::json;

// Puts --sim in front of the arguments, so each test here runs on the simulated board and needs no
// hardware. The vector is taken by value because it is changed.
CliRun Cli(std::vector<std::string> args) {
    args.insert(args.begin(), "--sim");
    return fx2::testing::RunProgram(FX2_CLI_PATH, args);
}

TEST(CliThroughput, RecordsAStreamCheckedRunWithItsFigures) {
    // The sizes are chosen to divide evenly: 2M is 2097152 bytes, 16K is 16384, which makes the
    // 128 reads expected below.
    const CliRun run = Cli({"--json", "throughput", "--queue", "8", "--transfer", "16K", "--total", "2M"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    const std::vector<json> lines = run.JsonLines();
    // One record for the test and one for the summary. The lines are indexed below, so any other
    // number ends the test.
    ASSERT_EQ(lines.size(), 2U) << run.out;
    const json& t = lines[0];
    EXPECT_EQ(t["type"], "test");
    EXPECT_EQ(t["test"], "throughput");
    EXPECT_EQ(t["ok"], true);
    EXPECT_EQ(t["queue"], 8);
    EXPECT_EQ(t["transfer_bytes"], 16384);
    EXPECT_EQ(t["total_bytes"], 2 << 20);
    EXPECT_EQ(t["reads"], 128);
    EXPECT_EQ(t["bytes"], 2 << 20);
    EXPECT_EQ(t["counter"]["checked"], true);  // always on the simulated board
    EXPECT_EQ(t["counter"]["origin_known"], true);
    const double seconds = t["seconds"];
    // The same run in two units: 2097152 bytes in 0.5 s would be 4.194304 MB/s and 4 MiB/s. Both
    // are worked out from the recorded seconds, so they hold at any speed of the machine.
    EXPECT_NEAR(t["mb_per_s"].get<double>(), (2 << 20) / seconds / 1e6, 1e-6);
    EXPECT_NEAR(t["mib_per_s"].get<double>(), 2 / seconds, 1e-6);
    const json& ms = t["interval_ms"];
    // The intervals vary from run to run, so only their order is checked.
    EXPECT_LE(ms["min"].get<double>(), ms["median"].get<double>());
    EXPECT_LE(ms["median"].get<double>(), ms["p99"].get<double>());
    EXPECT_LE(ms["p99"].get<double>(), ms["max"].get<double>());
    EXPECT_FALSE(t.contains("error"));
    EXPECT_EQ(lines[1]["type"], "summary");
    EXPECT_EQ(lines[1]["passed"], 1);
    EXPECT_EQ(lines[1]["exit_code"], 0);
}

TEST(CliThroughput, CompareAddsTheImageTestAndTheRatio) {
    const CliRun run = Cli({"--json", "throughput", "--total", "4M", "--compare"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    // t is a copy, so it does not depend on how long the vector from JsonLines lives. at(0) throws
    // if there was no output.
    const json t = run.JsonLines().at(0);
    const json& compare = t["compare"];
    EXPECT_EQ(compare["ok"], true);
    // The ratio is the stream's rate over the image test's, so a value above 1 means the stream
    // was faster.
    EXPECT_NEAR(compare["ratio"].get<double>(), t["mb_per_s"].get<double>() / compare["mb_per_s"].get<double>(),
                1e-9);
}

TEST(CliThroughput, AFailedReadGivesItsReasonWhichReadAndNoFigure) {
    // The first read of the stream stalls.
    const CliRun run = Cli({"--sim-fault", "stall@82:1", "--json", "throughput", "--total", "1M"});
    // A failed test ends with 1, which keeps it apart from the 64 of a wrong command line.
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    const json t = run.JsonLines().at(0);
    EXPECT_EQ(t["ok"], false);
    // Rates and intervals must be absent, not zero, so a script cannot take a failed run for a
    // slow one.
    EXPECT_FALSE(t.contains("mb_per_s"));
    EXPECT_FALSE(t.contains("interval_ms"));
    EXPECT_EQ(t["error"]["reason"], "stalled");
    // Reads are numbered from 0, so this is the first one, and no bytes had arrived before it.
    EXPECT_EQ(t["error"]["request"], 0);
    EXPECT_EQ(t["error"]["bytes_moved"], 0);
    EXPECT_EQ(t["error"]["win32_error"], 31);
}

TEST(CliThroughput, TextGivesTheVerdictTheRatesAndTheIntervals) {
    const CliRun run = Cli({"throughput", "--total", "1M"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    // 1M is spelled out as 1048576 bytes. The time after it varies, so the text is matched only up
    // to that point.
    EXPECT_NE(run.out.find("throughput PASS  Receive 1048576 bytes in "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(" MB/s (10^6 B/s), "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("read intervals ms: min "), std::string::npos) << run.out;
}

struct SizeCase {
    const char* name;
    std::vector<std::string> args;
    // 0 when the size is taken and the run passes, 64 when it is refused as a usage error.
    int exitCode;
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class CliThroughputSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(CliThroughputSizes, TakeDecimalSizesWithBinarySuffixesOnly) {
    std::vector<std::string> args = {"--json", "throughput", "--total", "256K"};
    // The case's own options follow the command and a small common total, which keeps the accepted
    // runs short.
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    const CliRun run = Cli(args);
    EXPECT_EQ(run.exitCode, GetParam().exitCode) << run.out << run.err;
}

// A transfer of 1MiB is larger than the 256K total and is still accepted. 1024 is taken where 1000
// is refused, and the unit is case-sensitive: 32KiB passes, 64k does not.
INSTANTIATE_TEST_SUITE_P(
    Cli, CliThroughputSizes,
    ::testing::Values(SizeCase{"PlainBytes", {"--transfer", "1024"}, 0},
                      SizeCase{"KiB", {"--transfer", "32KiB"}, 0},
                      SizeCase{"MiB", {"--transfer", "1MiB"}, 0},
                      SizeCase{"NotWholePackets", {"--transfer", "1000"}, 64},
                      SizeCase{"Hex", {"--transfer", "0x200"}, 64},
                      SizeCase{"Fraction", {"--total", "1.5M"}, 64},
                      SizeCase{"Negative", {"--total", "-2"}, 64},
                      SizeCase{"LowerCaseUnit", {"--transfer", "64k"}, 64},
                      SizeCase{"OddTotal", {"--total", "1023"}, 64},
                      SizeCase{"ZeroQueue", {"--queue", "0"}, 64}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
