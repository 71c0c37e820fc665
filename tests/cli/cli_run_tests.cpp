// fx2test-cli never loses a result: output that cannot be written ends in 74 with one line on
// stderr, a stop signal still leaves the summary of what ran, the JUnit report replaces the old
// one in one step. And how a run is shaped: several test words, --fail-fast, the error object.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "tests/cli/CliRun.h"

namespace {

using fx2::testing::Child;
using fx2::testing::ChildSetup;
using fx2::testing::CliRun;
using fx2::testing::Stdout;
using nlohmann::json;
namespace fs = std::filesystem;

CliRun Cli(std::vector<std::string> args) {
    args.insert(args.begin(), "--sim");
    return fx2::testing::RunProgram(FX2_CLI_PATH, args);
}

// ---- Output that cannot be written ----

struct OutputCase {
    const char* name;
    Stdout out;
    std::vector<std::string> args;
    const char* said;  // the one line on stderr
};

void PrintTo(const OutputCase& c, std::ostream* os) {
    *os << c.name;
}

class OutputFailureTest : public ::testing::TestWithParam<OutputCase> {};

TEST_P(OutputFailureTest, Exits74WithOneLine) {
    const OutputCase& c = GetParam();
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "--sim");
    ChildSetup setup;
    setup.out = c.out;
    Child child(FX2_CLI_PATH, args, setup);
    const CliRun run = child.Wait();
    EXPECT_EQ(run.exitCode, 74) << run.err;
    EXPECT_EQ(run.err, std::string("fx2test-cli: ") + c.said + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cli, OutputFailureTest,
    ::testing::Values(
        OutputCase{"FullDevice",
                   Stdout::Full,
                   {"--json", "transmit"},
                   "cannot write the results to standard output: No space left on device"},
        OutputCase{"FullDeviceText",
                   Stdout::Full,
                   {"--repeat", "3", "transmit"},
                   "cannot write the results to standard output: No space left on device"},
        // Said before any test runs: the message comes only from the check at the start.
        OutputCase{"ClosedStdout",
                   Stdout::Closed,
                   {"--repeat", "20", "image"},
                   "standard output is closed: the results would be lost"},
        // SIGPIPE does not end the program: the failed write does.
        OutputCase{"ReaderGone",
                   Stdout::Broken,
                   {"--json", "all"},
                   "cannot write the results to standard output: Broken pipe"}),
    [](const auto& param) { return std::string(param.param.name); });

// Help and version text read only in part is no failure; the same text to a full device is, and
// a closed pipe is named as such, never as an input/output error.
TEST(CliOutput, TextOnlyOutputToAReaderThatStoppedEarly) {
    struct Case {
        std::vector<std::string> args;
        Stdout out;
        int exitCode;
        std::string err;
    };
    const Case cases[] = {
        {{"--help"}, Stdout::Broken, 0, ""},
        {{"--version"}, Stdout::Broken, 0, ""},
        {{"--help"}, Stdout::Full, 74,
         "fx2test-cli: cannot write the results to standard output: No space left on device\n"},
        {{"--sim", "list"}, Stdout::Broken, 74,
         "fx2test-cli: cannot write the results to standard output: Broken pipe\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : ""));
        ChildSetup setup;
        setup.out = c.out;
        Child child(FX2_CLI_PATH, c.args, setup);
        const CliRun run = child.Wait();
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_EQ(run.err, c.err);
    }
}

// The run stops at the first write that fails instead of running every test for nothing: the
// JUnit report, which can still be written, shows that one test ran.
TEST(CliOutput, StopsAtTheFirstFailedWrite) {
    char dir[] = "/tmp/fx2cli-full-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const fs::path report = fs::path(dir) / "report.xml";
    ChildSetup setup;
    setup.out = Stdout::Full;
    Child child(FX2_CLI_PATH, {"--sim", "--junit", report.string(), "--repeat", "50", "transmit"},
                setup);
    const CliRun run = child.Wait();
    EXPECT_EQ(run.exitCode, 74);
    const std::string xml = fx2::testing::ReadWhole(report.string());
    fs::remove_all(dir);
    EXPECT_NE(xml.find(" tests=\"1\" "), std::string::npos) << xml;
    EXPECT_NE(xml.find("<testcase name=\"transmit #1\""), std::string::npos) << xml;
}

// ---- Stop signals ----

struct SignalCase {
    const char* name;
    int signal;
    bool json;
    int exitCode;
};

void PrintTo(const SignalCase& c, std::ostream* os) {
    *os << c.name;
}

class SignalTest : public ::testing::TestWithParam<SignalCase> {};

// Waits until the child has reported its first test run.
bool WaitForFirstLine(const Child& child) {
    for (int i = 0; i < 600; ++i) {
        if (child.OutSoFar().find('\n') != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

TEST_P(SignalTest, EndsWithTheSummaryOfWhatRan) {
    const SignalCase& c = GetParam();
    ChildSetup setup;
    setup.paced = true;  // a real image read in flight when the signal comes
    std::vector<std::string> args = {"--sim", "--repeat", "50", "image"};
    if (c.json) {
        args.insert(args.begin(), "--json");
    }
    Child child(FX2_CLI_PATH, args, setup);
    ASSERT_TRUE(child.Started());
    ASSERT_TRUE(WaitForFirstLine(child));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // into the next read
    child.Signal(c.signal);
    const CliRun run = child.Wait();
    EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
    // Every request ended and every handle was given back (the simulated board checks).
    EXPECT_EQ(run.err.find("left open"), std::string::npos) << run.err;
    if (c.json) {
        const std::vector<json> lines = run.JsonLines();
        ASSERT_GE(lines.size(), 2U);
        const json& summary = lines.back();
        EXPECT_EQ(summary["type"], "summary");
        EXPECT_EQ(summary["interrupted"], true);
        EXPECT_EQ(summary["exit_code"], c.exitCode);
        EXPECT_LT(summary["runs"].get<int>(), 50);
        // The runs before the signal passed; the one it cut short counts as neither.
        int passed = 0;
        for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
            passed += lines[i]["ok"] == true ? 1 : 0;
            EXPECT_TRUE(lines[i]["ok"] == true || lines[i]["interrupted"] == true) << lines[i];
        }
        EXPECT_EQ(summary["passed"], passed);
        EXPECT_EQ(summary["failed"], 0);
    } else {
        EXPECT_TRUE(std::regex_search(
            run.out,
            std::regex(R"(\nsummary \(interrupted\): \d+ runs? x 1 test: \d+ passed, 0 failed)")))
            << run.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Cli, SignalTest,
                         ::testing::Values(SignalCase{"InterruptJson", SIGINT, true, 130},
                                           SignalCase{"InterruptText", SIGINT, false, 130},
                                           SignalCase{"TerminateJson", SIGTERM, true, 143}),
                         [](const auto& param) { return std::string(param.param.name); });

// ---- JUnit report ----

class JUnitTest : public ::testing::Test {
protected:
    void SetUp() override {
        char dir[] = "/tmp/fx2cli-junit-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_dir = dir;
        m_report = m_dir / "report.xml";
    }
    void TearDown() override { fs::remove_all(m_dir); }

    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_dir)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    fs::path m_dir;
    fs::path m_report;
};

TEST_F(JUnitTest, OneCasePerTestRunWithTheFailureReason) {
    const CliRun run = Cli({"--junit", m_report.string(), "--repeat", "2", "--sim-fault",
                            "stall@82", "image", "transmit"});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    const std::string xml = fx2::testing::ReadWhole(m_report.string());
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n", 0), 0U)
        << xml;
    EXPECT_TRUE(std::regex_search(
        xml, std::regex(
                 R"(<testsuite name="fx2test SIM0001" tests="4" failures="1" errors="0" )"
                 R"(skipped="0" time="\d+\.\d{6}" timestamp="\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ">)")))
        << xml;
    // The interface path's '&' is escaped.
    EXPECT_NE(xml.find("value=\"\\\\?\\usb#vid_f2f2&amp;pid_0001#SIM0001#"), std::string::npos)
        << xml;
    const std::regex testcase(
        R"re(<testcase name="([a-z]+ #\d)" classname="fx2test.SIM0001" time="\d+\.\d{6}")re");
    std::vector<std::string> names;
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), testcase);
         it != std::sregex_iterator(); ++it) {
        names.push_back((*it)[1]);
    }
    EXPECT_EQ(names,
              (std::vector<std::string>{"image #1", "transmit #1", "image #2", "transmit #2"}));
    EXPECT_TRUE(std::regex_search(
        xml, std::regex(R"(<testcase name="image #1"[^>]*>\n +<failure message="read from 0x82, )"
                        R"(image chunk 0 of 32, stalled; the halt was cleared" type="stalled">)"
                        R"(Unsuccessful receive!</failure>\n +</testcase>)")))
        << xml;
    const std::string end = "\"/>\n  </testsuite>\n</testsuites>\n";
    EXPECT_EQ(xml.substr(xml.size() - std::min(xml.size(), end.size())), end);
}

// The report replaces the old file by a rename: a crash before the end leaves the old one
// whole, a finished run the new one, and no temporary file stays behind.
TEST_F(JUnitTest, ReplacesTheOldReportInOneStep) {
    { std::ofstream(m_report) << "old report\n"; }
    {
        ChildSetup setup;
        setup.paced = true;
        Child child(FX2_CLI_PATH,
                    {"--sim", "--junit", m_report.string(), "--repeat", "50", "image"}, setup);
        ASSERT_TRUE(WaitForFirstLine(child));
        child.Signal(SIGKILL);  // a crash in the middle of the run
        child.Wait();
    }
    EXPECT_EQ(fx2::testing::ReadWhole(m_report.string()), "old report\n");
    for (const std::string& name : Files()) {
        if (name != "report.xml") {
            fs::remove(m_dir / name);  // what the crash left
        }
    }

    struct stat before {};
    ASSERT_EQ(stat(m_report.c_str(), &before), 0);
    const CliRun run = Cli({"--junit", m_report.string(), "transmit"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    struct stat after {};
    ASSERT_EQ(stat(m_report.c_str(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino);  // a new file put in place, not the old one rewritten
    EXPECT_NE(fx2::testing::ReadWhole(m_report.string()).find("<testcase name=\"transmit #1\""),
              std::string::npos);
    EXPECT_EQ(Files(), std::vector<std::string>{"report.xml"});
}

TEST_F(JUnitTest, PlaceThatCannotBeWrittenIsSaidBeforeAnyTest) {
    const fs::path report = m_dir / "missing" / "report.xml";
    const CliRun run = Cli({"--json", "--junit", report.string(), "image"});
    EXPECT_EQ(run.exitCode, 74);
    EXPECT_EQ(run.out, "");  // no test ran
    EXPECT_EQ(run.err, "fx2test-cli: --junit: cannot create a file beside '" + report.string() +
                           "': No such file or directory\n");
}

// ---- The shape of a run ----

TEST(CliRunShape, SeveralTestWordsRunInTheirOrder) {
    const CliRun run = Cli({"--json", "--repeat", "2", "serial", "transmit", "receive"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::vector<json> lines = run.JsonLines();
    ASSERT_EQ(lines.size(), 7U);
    const char* order[] = {"serial", "transmit", "receive"};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(lines[i]["test"], order[i % 3]);
        EXPECT_EQ(lines[i]["run"], i / 3 + 1);
    }
    EXPECT_EQ(lines[6]["runs"], 2);
    EXPECT_EQ(lines[6]["tests"], 3);
    EXPECT_FALSE(lines[6].contains("interrupted"));
}

TEST(CliRunShape, TextSummaryCountsRunsAndTestsApart) {
    // The first transmit stalls, and with it the receive that follows.
    const CliRun run = Cli({"--repeat", "3", "--sim-fault", "stall@01", "transmit", "receive"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.out.find("\nsummary: 3 runs x 2 tests: 4 passed, 2 failed\n"), std::string::npos)
        << run.out;
}

struct FailFastCase {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> tests;  // the test lines written, in order
};

void PrintTo(const FailFastCase& c, std::ostream* os) {
    *os << c.name;
}

class FailFastTest : public ::testing::TestWithParam<FailFastCase> {};

TEST_P(FailFastTest, StopsAtTheFirstFailure) {
    std::vector<std::string> args = GetParam().args;
    args.insert(args.begin(), {"--json", "--fail-fast"});
    const CliRun run = Cli(args);
    EXPECT_EQ(run.exitCode, 1);
    const std::vector<json> lines = run.JsonLines();
    ASSERT_EQ(lines.size(), GetParam().tests.size() + 1) << run.out;
    for (std::size_t i = 0; i < GetParam().tests.size(); ++i) {
        EXPECT_EQ(lines[i]["test"], GetParam().tests[i]);
    }
    EXPECT_EQ(lines.back()["type"], "summary");
    EXPECT_EQ(lines.back()["failed"], 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cli, FailFastTest,
    ::testing::Values(
        FailFastCase{"FirstRun", {"--repeat", "5", "--sim-fault", "stall@82", "image"}, {"image"}},
        // A test that passed before does not count: the first failure ends the run.
        FailFastCase{"AfterAPass",
                     {"--repeat", "5", "--sim-fault", "stall@82", "transmit", "image"},
                     {"transmit", "image"}},
        FailFastCase{"WithinARun", {"--sim-fault", "stall@01", "all"}, {"transmit"}}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(CliErrorObject, ListWithNoBoardIsOneErrorObject) {
    const CliRun run = Cli({"--json", "--sim-boards", "0", "list"});
    EXPECT_EQ(run.exitCode, 2);
    const std::vector<json> lines = run.JsonLines();
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0], json::parse(R"({"type":"error","reason":"no board",
        "message":"no board found","exit_code":2,"boards":[]})"));
}

TEST(CliErrorObject, BoardsAreShapedAsListShowsThem) {
    const CliRun list = Cli({"--json", "--sim-boards", "2", "list"});
    const CliRun run = Cli({"--json", "--sim-boards", "2", "transmit"});
    EXPECT_EQ(run.exitCode, 2);
    const std::vector<json> lines = run.JsonLines();
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0]["reason"], "no choice");
    EXPECT_EQ(lines[0]["message"], "2 boards present: choose one with --serial, --index or --bus");
    std::vector<json> boards = list.JsonLines();
    for (json& board : boards) {
        board.erase("type");
    }
    EXPECT_EQ(lines[0]["boards"], json(boards));
}

}  // namespace
