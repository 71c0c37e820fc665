// fx2test-cli over libusb against umockdev's emulated board, run as a child process that
// inherits the testbed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>

#include "tests/cli/CliRun.h"
#include "tests/libusb/LibusbFixture.h"

namespace fx2::testing {
namespace {

using CliOverLibusbTest = LibusbTest;
using nlohmann::json;

TEST_F(CliOverLibusbTest, ListShowsTheBoardWithItsPlaceAndAccess) {
    const CliRun run = RunProgram(FX2_CLI_PATH, {"--json", "list"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<json> lines = run.JsonLines();
    ASSERT_EQ(lines.size(), 1U) << run.out;  // not the device whose 0x82 is no bulk endpoint
    EXPECT_EQ(lines[0]["serial"], "A1B2C3");
    EXPECT_EQ(lines[0]["name"], "Emulated FX2 board");
    EXPECT_EQ(lines[0]["bus"], UsbTestbed::kBoardLocation);
    EXPECT_EQ(lines[0]["vendor_id"], "1209");
    EXPECT_EQ(lines[0]["product_id"], "f2f2");
    EXPECT_EQ(lines[0]["may_open"], true);
}

TEST_F(CliOverLibusbTest, AllPassesBySerial) {
    const CliRun run = RunProgram(FX2_CLI_PATH, {"--json", "--serial", "a1b2c3", "all"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    const std::vector<json> lines = run.JsonLines();
    ASSERT_EQ(lines.size(), 5U);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(lines[i]["ok"], true) << lines[i].dump();
    }
    EXPECT_EQ(lines[2]["bytes"], 33554432);
    EXPECT_EQ(lines[3]["status"], "A1B2C3");
}

// --bus names the board by where it is plugged in, as 'list' shows it.
TEST_F(CliOverLibusbTest, BusLocationChoosesTheBoard) {
    const CliRun run = RunProgram(FX2_CLI_PATH, {"--bus", UsbTestbed::kBoardLocation, "serial"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("serial   PASS  A1B2C3"), std::string::npos) << run.out;

    const CliRun absent = RunProgram(FX2_CLI_PATH, {"--json", "--bus", "9-9.9", "serial"});
    EXPECT_EQ(absent.exitCode, 2);
    const std::vector<json> lines = absent.JsonLines();
    ASSERT_EQ(lines.size(), 1U) << absent.out;
    EXPECT_EQ(lines[0]["reason"], "no such board");
    EXPECT_EQ(lines[0]["boards"].at(0)["bus"], UsbTestbed::kBoardLocation);
}

TEST_F(CliOverLibusbTest, ANodeTheUserMayNotOpenGivesTheUdevRuleWithTheBoardsIds) {
    ASSERT_EQ(chmod(m_testbed->BoardNodeFile().c_str(), 0), 0);
    const CliRun list = RunProgram(FX2_CLI_PATH, {"--json", "list"}, true);
    ASSERT_EQ(list.exitCode, 0) << list.err;
    EXPECT_EQ(list.JsonLines().at(0)["may_open"], false);

    const CliRun run = RunProgram(FX2_CLI_PATH, {"transmit"}, true);
    EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
    EXPECT_NE(run.out.find("Can't open device!  (LIBUSB_ERROR_ACCESS"), std::string::npos)
        << run.out;
    EXPECT_NE(run.err.find(R"(ATTR{idVendor}=="1209", ATTR{idProduct}=="f2f2", TAG+="uaccess")"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("sudo udevadm control --reload-rules"), std::string::npos);
}

TEST_F(CliOverLibusbTest, AnInterfaceHeldElsewhereGivesLibusbsBusyError) {
    Board().FailClaim(EBUSY);
    const CliRun run = RunProgram(FX2_CLI_PATH, {"--json", "receive"});
    EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
    const std::vector<json> lines = run.JsonLines();
    ASSERT_EQ(lines.size(), 2U) << run.out;
    EXPECT_EQ(lines[0]["status"], "Can't open device!");
    EXPECT_EQ(lines[0]["error"]["reason"], "LIBUSB_ERROR_BUSY");
    EXPECT_EQ(lines[0]["error"]["win32_error"], 170);  // ERROR_BUSY, as CreateFileA reports it
    EXPECT_FALSE(lines[0]["error"].contains("hint"));  // no permission problem, no driver named
}

}  // namespace
}  // namespace fx2::testing
