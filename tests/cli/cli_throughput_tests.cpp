// `fx2test-cli throughput` on the simulated board, as a script runs it: the JSON record field by
// field, the figures recomputed from it, sizes as the options take them, and a failed read with
// its reason and no figure.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "tests/cli/CliRun.h"

namespace {

using fx2::testing::CliRun;
using nlohmann::json;

CliRun Cli(std::vector<std::string> args) {
    args.insert(args.begin(), "--sim");
    return fx2::testing::RunProgram(FX2_CLI_PATH, args);
}

TEST(CliThroughput, RecordsAStreamCheckedRunWithItsFigures) {
    const CliRun run = Cli({"--json", "throughput", "--queue", "8", "--transfer", "16K", "--total", "2M"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    const std::vector<json> lines = run.JsonLines();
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
    EXPECT_NEAR(t["mb_per_s"].get<double>(), (2 << 20) / seconds / 1e6, 1e-6);
    EXPECT_NEAR(t["mib_per_s"].get<double>(), 2 / seconds, 1e-6);
    const json& ms = t["interval_ms"];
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
    const json t = run.JsonLines().at(0);
    const json& compare = t["compare"];
    EXPECT_EQ(compare["ok"], true);
    EXPECT_NEAR(compare["ratio"].get<double>(), t["mb_per_s"].get<double>() / compare["mb_per_s"].get<double>(),
                1e-9);
}

TEST(CliThroughput, AFailedReadGivesItsReasonWhichReadAndNoFigure) {
    // The first read of the stream stalls.
    const CliRun run = Cli({"--sim-fault", "stall@82:1", "--json", "throughput", "--total", "1M"});
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    const json t = run.JsonLines().at(0);
    EXPECT_EQ(t["ok"], false);
    EXPECT_FALSE(t.contains("mb_per_s"));
    EXPECT_FALSE(t.contains("interval_ms"));
    EXPECT_EQ(t["error"]["reason"], "stalled");
    EXPECT_EQ(t["error"]["request"], "read from 0x82");
    EXPECT_EQ(t["error"]["read"], 0);
    EXPECT_EQ(t["error"]["bytes_moved"], 0);
    EXPECT_EQ(t["error"]["bytes_asked"], 65536);
    EXPECT_EQ(t["error"]["stream_bytes"], 0);
    EXPECT_EQ(t["error"]["win32_error"], 31);
}

TEST(CliThroughput, AStalledReadsTextLineGivesTheReasonTokenAndTheRequest) {
    const CliRun run = Cli({"--sim-fault", "stall@82:1", "throughput", "--total", "1M"});
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_TRUE(std::regex_search(run.out, std::regex(R"(^throughput FAIL  .*  \(stalled: read from 0x82 stalled)")))
        << run.out;
}

TEST(CliThroughput, JUnitReportHasACasePerRunWithTheFailureReason) {
    char dir[] = "/tmp/fx2cli-tput-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string report = std::string(dir) + "/report.xml";
    const CliRun run =
        Cli({"--junit", report, "--repeat", "2", "--sim-fault", "stall@82", "throughput", "--total", "1M"});
    const std::string xml = fx2::testing::ReadWhole(report);
    std::filesystem::remove_all(dir);
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    // The stall is spent on the first run's first read; the second run passes.
    EXPECT_NE(xml.find("tests=\"2\" failures=\"1\""), std::string::npos) << xml;
    for (const char* name : {"throughput #1", "throughput #2"}) {
        EXPECT_NE(xml.find(std::string("<testcase name=\"") + name + "\""), std::string::npos) << xml;
    }
    EXPECT_TRUE(std::regex_search(xml, std::regex(R"(<failure message="read from 0x82 stalled[^"]*" type="stalled">)")))
        << xml;
}

struct OutputCase {
    const char* name;
    fx2::testing::Stdout out;
    bool json;
};

class CliThroughputOutput : public ::testing::TestWithParam<OutputCase> {};

TEST_P(CliThroughputOutput, AResultThatCannotBeWrittenExits74) {
    fx2::testing::ChildSetup setup;
    setup.out = GetParam().out;
    std::vector<std::string> args = {"--sim", "throughput", "--total", "1M"};
    if (GetParam().json) {
        args.insert(args.begin(), "--json");
    }
    fx2::testing::Child child(FX2_CLI_PATH, args, setup);
    ASSERT_TRUE(child.Started());
    const CliRun run = child.Wait();
    EXPECT_EQ(run.exitCode, 74) << run.err;
    EXPECT_NE(run.err.find("fx2test-cli: "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("standard output"), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Cli, CliThroughputOutput,
                         ::testing::Values(OutputCase{"FullText", fx2::testing::Stdout::Full, false},
                                           OutputCase{"FullJson", fx2::testing::Stdout::Full, true},
                                           OutputCase{"Closed", fx2::testing::Stdout::Closed, false}),
                         [](const auto& param) { return std::string(param.param.name); });

struct ThroughputSignalCase {
    const char* name;
    int signal;
    int exitCode;
};

class CliThroughputSignal : public ::testing::TestWithParam<ThroughputSignalCase> {};

TEST_P(CliThroughputSignal, EndsTheReadsInFlightAndWritesTheSummary) {
    fx2::testing::ChildSetup setup;
    setup.paced = true;  // at USB 2.0 speed the stream is still being read when the signal comes
    fx2::testing::Child child(FX2_CLI_PATH, {"--sim", "--json", "--repeat", "5", "throughput", "--total", "256M"},
                              setup);
    ASSERT_TRUE(child.Started());
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    child.Signal(GetParam().signal);
    const CliRun run = child.Wait();
    EXPECT_EQ(run.exitCode, GetParam().exitCode) << run.out << run.err;
    // Every request ended and every handle was given back (the simulated board checks).
    EXPECT_EQ(run.err.find("left open"), std::string::npos) << run.err;
    const std::vector<json> lines = run.JsonLines();
    ASSERT_EQ(lines.size(), 2U) << run.out;
    EXPECT_EQ(lines[0]["ok"], false);
    EXPECT_EQ(lines[0]["interrupted"], true);
    EXPECT_EQ(lines[0]["error"]["reason"], "cancelled");
    EXPECT_LT(lines[0]["error"]["stream_bytes"].get<std::uint64_t>(), 256ULL << 20);
    const json& summary = lines[1];
    EXPECT_EQ(summary["type"], "summary");
    EXPECT_EQ(summary["interrupted"], true);
    EXPECT_EQ(summary["runs"], 1);
    EXPECT_EQ(summary["failed"], 0);
    EXPECT_EQ(summary["exit_code"], GetParam().exitCode);
}

INSTANTIATE_TEST_SUITE_P(Cli, CliThroughputSignal,
                         ::testing::Values(ThroughputSignalCase{"Interrupt", SIGINT, 130},
                                           ThroughputSignalCase{"Terminate", SIGTERM, 143}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(CliThroughput, TextGivesTheVerdictTheRatesAndTheIntervals) {
    const CliRun run = Cli({"throughput", "--total", "1M"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("throughput PASS  Receive 1048576 bytes in "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(" MB/s (10^6 B/s), "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("read intervals ms: min "), std::string::npos) << run.out;
}

struct SizeCase {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class CliThroughputSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(CliThroughputSizes, TakeDecimalSizesWithBinarySuffixesOnly) {
    std::vector<std::string> args = {"--json", "throughput", "--total", "256K"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    const CliRun run = Cli(args);
    EXPECT_EQ(run.exitCode, GetParam().exitCode) << run.out << run.err;
}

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
