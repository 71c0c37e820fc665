// fx2test-cli station over simulated boards that arrive and leave on a schedule: verdicts in
// arrival order, a board retested only after it was removed, the open retried while udev would
// still be at work, one synced record a board before its verdict, the summary from the records.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "tests/cli/CliRun.h"

namespace {

using fx2::testing::Child;
using fx2::testing::ChildSetup;
using fx2::testing::CliRun;
using fx2::testing::ReadWhole;
using fx2::testing::StationFiles;
using nlohmann::json;

// Builds the command line of a text or JSON run. Callers pass as count the number of verdicts the
// schedule should yield. The log path comes from files, which must stay alive after the run
// because the records are read back through it.
std::vector<std::string> StationArgs(const std::string& schedule, unsigned count,
                                     const StationFiles& files, bool bJson) {
    std::vector<std::string> args = {"station",         "--sim",  "--sim-schedule", schedule,
                                     "--count",         std::to_string(count), "--log",
                                     files.Log(),       "--station", "bench-1"};
    // With --json the verdicts come as objects rather than text lines, so a run uses either
    // VerdictsOf or JsonLines, not both.
    if (bJson) {
        args.push_back("--json");
    }
    return args;
}

// "PASS SIM0001" for each verdict line of the text output, in order.
std::vector<std::string> VerdictsOf(const std::string& out) {
    // Only lines with one of the three verdict prefixes count. Other output, such as the summary,
    // is passed over, so the result can be compared whole with the expected list, and a missing,
    // extra or misplaced verdict shows up.
    std::vector<std::string> verdicts;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("PASS  SN ") || line.starts_with("FAIL  SN ") ||
            line.starts_with("STOP  SN ")) {
            // Each prefix is nine characters long, so the serial starts at index 9 and runs to the
            // next double space. If no double space follows, find returns npos, the length stays
            // huge and substr takes the rest of the line.
            const std::string serial = line.substr(9, line.find("  ", 9) - 9);
            // The first four characters are the verdict word, so "PASS  SN SIM0001  ..." becomes
            // "PASS SIM0001".
            verdicts.push_back(line.substr(0, 4) + " " + serial);
        }
    }
    return verdicts;
}

// ---- Verdicts, order and records over schedules ----

struct ScheduleCase {
    // Becomes the last part of the test's name, so it must be unique in the suite and hold only
    // characters googletest allows there.
    const char* name;
    // Times in the schedule are in seconds, and events are separated by semicolons.
    std::string schedule;
    std::vector<std::string> verdicts;  // "PASS SIM0001", in the order shown
    // For each FAIL: the failed test's name and reason in the record.
    std::vector<std::pair<std::string, std::string>> failures;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ScheduleCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const ScheduleCase& c, std::ostream* os) {
    *os << c.name;
}

class StationScheduleTest : public ::testing::TestWithParam<ScheduleCase> {};

// Runs one schedule and checks it three ways: the exit code, the verdict lines on stdout, and the
// log, whose record i must belong to verdict i.
TEST_P(StationScheduleTest, VerdictsInOrderEachWithItsRecord) {
    const ScheduleCase& c = GetParam();
    StationFiles files;
    // The count is derived from the expected verdicts, so a new case needs no number of its own.
    const auto count = static_cast<unsigned>(c.verdicts.size());
    const CliRun run =
        fx2::testing::RunProgram(FX2_CLI_PATH, StationArgs(c.schedule, count, files, false));
    // One failed board is enough to turn the exit code from 0 to 1, even if the boards after it
    // pass.
    const bool bAllPass = std::all_of(c.verdicts.begin(), c.verdicts.end(),
                                      [](const std::string& v) { return v.starts_with("PASS"); });
    EXPECT_EQ(run.exitCode, bAllPass ? 0 : 1) << run.err;
    EXPECT_EQ(VerdictsOf(run.out), c.verdicts) << run.out;

    const std::vector<json> records = files.LogRecords();
    // Must be an ASSERT: the loop below uses the record's index on c.verdicts, which more records
    // than verdicts would overrun.
    ASSERT_EQ(records.size(), c.verdicts.size()) << ReadWhole(files.Log());
    // Index into c.failures. It moves only on a record that is not a PASS, so with verdicts FAIL,
    // PASS the first record uses entry 0 and the second uses none.
    std::size_t failure = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const json& record = records[i];
        EXPECT_EQ(record["verdict"].get<std::string>() + " " + record["serial"].get<std::string>(),
                  c.verdicts[i]);
        EXPECT_EQ(record["station"], "bench-1");
        EXPECT_EQ(record["version"], FX2_VERSION);
        EXPECT_TRUE(record.contains("bus"));
        EXPECT_TRUE(record["started"].get<std::string>().ends_with("Z"));
        const json& tests = record["tests"];
        // Stops here on an empty list, since tests.back() further down needs at least one element.
        ASSERT_FALSE(tests.empty());
        if (record["verdict"] == "PASS") {
            // A passing board has been through the full set of four tests. A failing one may have
            // fewer, so its number is not checked.
            EXPECT_EQ(tests.size(), 4U);
            for (const json& test : tests) {
                EXPECT_TRUE(test["ok"].get<bool>()) << test;
            }
        } else {
            // Guards the two lookups in c.failures against a failure the case did not list.
            ASSERT_LT(failure, c.failures.size());
            // The failed test is looked for at the end of the list, so this also checks that no
            // further test was recorded after it.
            const json& failed = tests.back();
            EXPECT_FALSE(failed["ok"].get<bool>());
            EXPECT_EQ(failed["test"], c.failures[failure].first) << failed;
            EXPECT_EQ(failed["error"]["reason"], c.failures[failure].second) << failed;
            // The verdict line carries the same reason's message.
            EXPECT_NE(run.out.find(failed["test"].get<std::string>() + ": " +
                                   failed["error"]["message"].get<std::string>()),
                      std::string::npos)
                << run.out;
            ++failure;
        }
    }
    // Catches the opposite mismatch: a failure listed in the case that no record used up.
    EXPECT_EQ(failure, c.failures.size());
}

// The denied values lie on either side of the two-second retry window: 0.8 s ends inside it and
// the board passes, 60 s does not and the board fails. Both failing cases add a second board that
// must pass, which shows that the station goes on after a failure. Two arrivals at the same time,
// 0.3 s, are expected in the order the schedule names them.
INSTANTIATE_TEST_SUITE_P(
    Station, StationScheduleTest,
    ::testing::Values(
        ScheduleCase{"PresentAtStartAndArrivingTogether",
                     "t=0 arrive SIM0001; t=0.3 arrive SIM0002; t=0.3 arrive SIM0003",
                     {"PASS SIM0001", "PASS SIM0002", "PASS SIM0003"},
                     {}},
        ScheduleCase{"UnopenableBecomesOpenableWithinTheRetryWindow",
                     "t=0 arrive SIM0001 denied=0.8",
                     {"PASS SIM0001"},
                     {}},
        ScheduleCase{"UnopenableBeyondTheRetryWindow",
                     "t=0 arrive SIM0001 denied=60; t=0.1 arrive SIM0002",
                     {"FAIL SIM0001", "PASS SIM0002"},
                     {{"transmit", "ERROR_ACCESS_DENIED"}}},
        ScheduleCase{"PulledDuringItsTest",
                     "t=0 arrive SIM0001 fault=unplug@81; t=0.2 arrive SIM0002",
                     {"FAIL SIM0001", "PASS SIM0002"},
                     {{"receive", "board_gone"}}},
        // SIM0001 stays in place until 2 s: it is not tested again before it has left.
        ScheduleCase{"SameSerialRetestedOnlyAfterRemoval",
                     "t=0 arrive SIM0001; t=1 arrive SIM0002; t=2 leave SIM0001; "
                     "t=2.5 arrive SIM0001",
                     {"PASS SIM0001", "PASS SIM0002", "PASS SIM0001"},
                     {}}),
    [](const auto& param) { return std::string(param.param.name); });

// ---- Timing of the retry window and the retest ----

TEST(StationTest, RetryStopsAtTheWindowAndRetestWaitsForTheReplug) {
    StationFiles files;
    // The first arrival stays denied far beyond the window and fails. The second arrival of the
    // same serial carries no denied time, so it can be opened and passes.
    const CliRun run = fx2::testing::RunProgram(
        FX2_CLI_PATH, StationArgs("t=0 arrive SIM0001 denied=60; t=2.8 leave SIM0001; "
                                  "t=3.0 arrive SIM0001",
                                  2, files, false));
    EXPECT_EQ(VerdictsOf(run.out), (std::vector<std::string>{"FAIL SIM0001", "PASS SIM0001"}))
        << run.out << run.err;
    const std::vector<json> records = files.LogRecords();
    // Both records are indexed below, so a wrong number has to end the test here.
    ASSERT_EQ(records.size(), 2U);
    // Access denied was tried again for 2 s, then given up on...
    EXPECT_GE(records[0]["seconds"].get<double>(), 1.9);
    // The limit lies below 2.8 s, when the board leaves, so a value under it shows that the window
    // ended the attempt and not the removal.
    EXPECT_LT(records[0]["seconds"].get<double>(), 2.7);
    // ...and the board was tested again only after it came back (about 3 s after the start).
    EXPECT_EQ(records[1]["tests"].size(), 4U);
}

// ---- The summary, from the records ----

TEST(StationTest, SummaryFiguresComeFromTheRecords) {
    StationFiles files;
    // Four tests of three serials: SIM0001 is denied and fails, leaves at 2.6 s once its
    // two-second window is over, and passes after its return at 2.8 s. SIM0002 passes and SIM0003
    // fails on its stall.
    std::vector<std::string> args = StationArgs(
        "t=0 arrive SIM0001 denied=60; t=2.6 leave SIM0001; t=2.8 arrive SIM0001; "
        "t=3.6 arrive SIM0002; t=4.4 arrive SIM0003 fault=stall@01",
        4, files, true);
    args.push_back("--junit");
    args.push_back(files.JUnit());
    const CliRun run = fx2::testing::RunProgram(FX2_CLI_PATH, args);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    const std::vector<json> lines = run.JsonLines();
    const std::vector<json> records = files.LogRecords();
    ASSERT_EQ(records.size(), 4U);
    ASSERT_EQ(lines.size(), 5U);  // the records, then the summary
    for (std::size_t i = 0; i < records.size(); ++i) {
        // Whole objects are compared, so a field present in only one of the two outputs fails the
        // test.
        EXPECT_EQ(lines[i], records[i]);  // --json prints what the log holds
    }
    // Recomputed here from the log alone.
    unsigned passed = 0;
    // Together these two sets tell a first test from a retest: serials holds each board seen so
    // far, twice those that came again.
    std::set<std::string> serials;
    std::set<std::string> twice;
    unsigned firstPass = 0;
    std::vector<double> rates;
    for (const json& record : records) {
        const bool bPass = record["verdict"] == "PASS";
        passed += bPass ? 1 : 0;
        const std::string serial = record["serial"];
        // insert reports true only when the serial is new, so only a board's first test can count
        // towards the first-pass yield. The later pass of SIM0001 does not.
        if (serials.insert(serial).second) {
            firstPass += bPass ? 1 : 0;
        } else {
            // A set, so a board tested three times would still count once.
            twice.insert(serial);
        }
        for (const json& test : record["tests"]) {
            // Tests without a rate are skipped, as is a board that failed before it had one.
            if (test.contains("mb_per_s")) {
                rates.push_back(test["mb_per_s"]);
            }
        }
    }
    std::sort(rates.begin(), rates.end());
    // Four records give two rates, one for each board that passed. The median below is worked out
    // as the mean of two values and holds for exactly that number.
    ASSERT_EQ(rates.size(), 2U);
    const json& summary = lines.back();
    EXPECT_EQ(summary["type"], "station_summary");
    EXPECT_EQ(summary["tested"], records.size());
    EXPECT_EQ(summary["passed"], passed);
    // Subtracting works because this schedule has no STOP record, which would be neither passed
    // nor failed.
    EXPECT_EQ(summary["failed"], records.size() - passed);
    EXPECT_EQ(summary["seen_twice"], twice.size());
    // The divisor is the number of different boards, not of tests: here 1 / 3, where 1 / 4 would
    // mean the retest was counted as a board.
    EXPECT_DOUBLE_EQ(summary["first_pass_yield"].get<double>(),
                     static_cast<double>(firstPass) / static_cast<double>(serials.size()));
    EXPECT_DOUBLE_EQ(summary["image_mb_per_s"]["min"].get<double>(), rates.front());
    EXPECT_DOUBLE_EQ(summary["image_mb_per_s"]["median"].get<double>(),
                     (rates[0] + rates[1]) / 2);
    EXPECT_DOUBLE_EQ(summary["image_mb_per_s"]["max"].get<double>(), rates.back());
    // The figures this schedule must give: SIM0001 failed, then passed; SIM0003 failed.
    EXPECT_EQ(passed, 2U);
    EXPECT_EQ(twice, (std::set<std::string>{"SIM0001"}));
    // Only SIM0002 passed at its first test.
    EXPECT_EQ(firstPass, 1U);

    const std::string junit = ReadWhole(files.JUnit());
    std::size_t suites = 0;
    // Each hit is stepped over by ++at, so the next search starts behind it. The space after the
    // tag name keeps an enclosing "<testsuites" element from being counted.
    for (std::size_t at = 0; (at = junit.find("<testsuite ", at)) != std::string::npos; ++at) {
        ++suites;
    }
    EXPECT_EQ(suites, 4U) << junit;
}

// ---- A stop signal ends the board under test like a timeout ----

TEST(StationTest, SigintMidBoardStopsItRecordsItAndSummarises) {
    StationFiles files;
    ChildSetup setup;
    setup.paced = true;  // the image read takes most of a second
    // Built by hand, since this run has no --count and ends by the signal. Only the image test is
    // named, so tests[0] in the record is the read that was interrupted.
    std::vector<std::string> args = {"station", "image", "--sim", "--sim-schedule",
                                     "t=0 arrive SIM0001", "--log", files.Log()};
    Child child(FX2_CLI_PATH, args, setup);
    ASSERT_TRUE(child.Started());
    // Signalled once the board is under test (however slowly the program started), a little
    // into its image read.
    ASSERT_TRUE(child.WaitForErr("Testing ", std::chrono::seconds(30)));
    // Short against the paced read, so the signal arrives while the read is still under way.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    child.Signal(SIGINT);
    const CliRun run = child.Wait();
    EXPECT_EQ(run.exitCode, 0) << run.err;  // no board failed
    EXPECT_EQ(VerdictsOf(run.out), std::vector<std::string>{"STOP SIM0001"}) << run.out;
    // A stopped board has its own figure and is not among those tested.
    EXPECT_NE(run.out.find("station summary: 0 boards tested, 0 passed, 0 failed, 1 stopped"),
              std::string::npos)
        << run.out;
    const std::vector<json> records = files.LogRecords();
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0]["verdict"], "STOP");
    EXPECT_TRUE(records[0]["tests"][0]["interrupted"].get<bool>()) << records[0];
    // The stop must also go through the normal clean-up: the message about open handles must not
    // appear.
    EXPECT_EQ(run.err.find("handles left open"), std::string::npos) << run.err;
}

// ---- No verdict without its record ----

TEST(StationTest, LogThatCannotBeWrittenStopsTheStationBeforeTheVerdict) {
    // /dev/full can be opened, but writes to it fail as on a full disk, so the error appears when
    // a record is written and not at the start.
    const CliRun run = fx2::testing::RunProgram(
        FX2_CLI_PATH, {"station", "--sim", "--sim-schedule", "t=0 arrive SIM0001; t=0 arrive SIM0002",
                       "--count", "2", "--log", "/dev/full"});
    EXPECT_EQ(run.exitCode, 74) << run.err;
    // The record goes first, so a record that fails must leave no verdict on stdout.
    EXPECT_TRUE(VerdictsOf(run.out).empty()) << run.out;
    EXPECT_NE(run.err.find("STATION STOPPED: the log cannot be written"), std::string::npos)
        << run.err;
    // The board whose record was lost is still named on stderr, so the operator knows which one to
    // test again.
    EXPECT_NE(run.err.find("SN SIM0001"), std::string::npos) << run.err;
    // Both boards are present from the start and the count is 2, so only the log failure can keep
    // the second from being tested.
    EXPECT_EQ(run.err.find("Testing SN SIM0002"), std::string::npos) << run.err;
}

// ---- Usage ----

struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    // A fragment that must occur somewhere in stderr, not the whole message.
    const char* said;
};

void PrintTo(const UsageCase& c, std::ostream* os) {
    *os << c.name;
}

class StationUsageTest : public ::testing::TestWithParam<UsageCase> {};

TEST_P(StationUsageTest, Exits64NamingTheFault) {
    // The arguments go to the program unchanged. No --sim is added, which the ScheduleWithoutSim
    // case depends on.
    const CliRun run = fx2::testing::RunProgram(FX2_CLI_PATH, GetParam().args);
    EXPECT_EQ(run.exitCode, 64);
    EXPECT_NE(run.err.find(GetParam().said), std::string::npos) << run.err;
}

// Each case has one fault, and its expected fragment names the option or word to blame, so an exit
// with 64 for another reason does not pass.
INSTANTIATE_TEST_SUITE_P(
    Station, StationUsageTest,
    ::testing::Values(
        UsageCase{"CountOutsideStation", {"all", "--sim", "--count", "2"}, "--count belongs"},
        UsageCase{"BoardChoiceInStation", {"station", "--sim", "--serial", "X"}, "do not apply"},
        UsageCase{"NotATest", {"station", "list", "--sim"}, "'list' is not a test"},
        UsageCase{"ZeroCount", {"station", "--sim", "--count", "0"}, "--count"},
        UsageCase{"BadSchedule", {"station", "--sim", "--sim-schedule", "t=x arrive A"},
                  "--sim-schedule"},
        UsageCase{"ScheduleWithoutSim", {"station", "--sim-schedule", "t=0 arrive A"},
                  "need --sim"}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
