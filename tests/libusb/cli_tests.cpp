// fx2test-cli over libusb against umockdev's emulated board, run as a child process that
// inherits the testbed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>

#include "tests/cli/CliRun.h"
#include "tests/libusb/HolderProcess.h"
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
    EXPECT_EQ(lines[0]["speed"], "high");
    EXPECT_FALSE(lines[0].contains("speed_warning"));
}

TEST_F(CliOverLibusbTest, ListInTextHasAHeaderAndAlignedColumns) {
    const CliRun run = RunProgram(FX2_CLI_PATH, {"list"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::istringstream lines(run.out);
    std::string header;
    std::string board;
    ASSERT_TRUE(std::getline(lines, header) && std::getline(lines, board)) << run.out;
    EXPECT_EQ(header.rfind("#  SERIAL  NAME", 0), 0U) << header;
    // Each column starts where its title does.
    for (const char* column : {"NAME", "BUS", "ID", "SPEED", "ACCESS", "PATH"}) {
        const std::size_t at = header.find(column);
        ASSERT_NE(at, std::string::npos) << column;
        EXPECT_NE(board.at(at), ' ') << column << "\n" << header << "\n" << board;
        EXPECT_EQ(board.at(at - 1), ' ') << column << "\n" << header << "\n" << board;
    }
    for (const char* cell : {"A1B2C3", "Emulated FX2 board", "1-4.2", "1209:f2f2", "high", "yes"}) {
        EXPECT_NE(board.find(cell), std::string::npos) << cell << " in " << board;
    }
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

// The node's owner only may open it, but the kernel shows everyone the board's serial number:
// the board is chosen by it, and its refused open ends with the udev rule that fixes it.
TEST_F(CliOverLibusbTest, ABoardTheUserMayNotOpenIsFoundBySerialAndExplained) {
    ASSERT_EQ(chmod(m_testbed->BoardNodeFile().c_str(), 0), 0);
    const CliRun list = RunProgram(FX2_CLI_PATH, {"--json", "list"}, true);
    ASSERT_EQ(list.exitCode, 0) << list.err;
    const json board = list.JsonLines().at(0);
    EXPECT_EQ(board["serial"], "A1B2C3");
    EXPECT_EQ(board["name"], "Emulated FX2 board");
    EXPECT_EQ(board["may_open"], false);

    const CliRun run = RunProgram(FX2_CLI_PATH, {"--serial", "A1B2C3", "all"}, true);
    EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
    EXPECT_EQ(run.out.find("no board with serial number"), std::string::npos) << run.out;
    EXPECT_EQ(run.err.find("no board with serial number"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("(LIBUSB_ERROR_ACCESS"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find(R"(ATTR{idVendor}=="1209", ATTR{idProduct}=="f2f2", TAG+="uaccess")"),
              std::string::npos)
        << run.err;
}

// Another program claimed the board's interface through its own handle: the kernel names
// "usbfs" as the driver. The program is named; unbinding usbfs is never advised.
TEST_F(CliOverLibusbTest, AnInterfaceClaimedByAnotherProgramNamesThatProgram) {
    m_testbed->BindInterfaceDriver("usbfs");
    HolderProcess holder(m_testbed->BoardNodeFile());
    ASSERT_GT(holder.Pid(), 0);
    const std::string named = "process " + std::to_string(holder.Pid()) + " (sleep)";
    CliRun run;
    // The holder opens the node just after it starts.
    ASSERT_TRUE(WaitUntil([&] {
        run = RunProgram(FX2_CLI_PATH, {"--json", "receive"});
        return run.out.find(named) != std::string::npos;
    })) << run.out
        << run.err;
    EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
    const json error = run.JsonLines().at(0)["error"];
    EXPECT_EQ(error["reason"], "LIBUSB_ERROR_BUSY");
    EXPECT_EQ(error["kernel_driver"], "usbfs");
    const std::string hint = error["hint"].dump();
    EXPECT_NE(hint.find("Another program has claimed the board's interface (held by "),
              std::string::npos)
        << hint;
    EXPECT_EQ(hint.find("unbind"), std::string::npos) << hint;
}

TEST_F(CliOverLibusbTest, AKernelDriverHoldingTheInterfaceMayBeUnbound) {
    m_testbed->BindInterfaceDriver("emulated-serial");
    const CliRun run = RunProgram(FX2_CLI_PATH, {"transmit"});
    EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
    EXPECT_NE(run.err.find("The kernel driver 'emulated-serial' holds the board's interface; "
                           "close the program using the board or unbind that driver."),
              std::string::npos)
        << run.err;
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

// The station over libusb: the board present at the start is tested; it is unplugged and
// another plugged into the same port while the station waits, and udev's events (through
// libusb's hot-plug) bring it to the station, which tests it and ends after the two.
TEST_F(CliOverLibusbTest, StationTestsABoardPluggedInWhileItWaits) {
    const StationFiles files;
    ASSERT_TRUE(files.Made());
    // Without the image test: 32 MiB a board would make the case too slow under ThreadSanitizer.
    Child station(FX2_CLI_PATH, {"station", "--count", "2", "--json", "--log", files.Log(),
                                 "transmit", "receive", "serial"});
    ASSERT_TRUE(station.Started());
    ASSERT_TRUE(
        WaitUntil([&] { return station.OutSoFar().find("\"verdict\"") != std::string::npos; },
                  std::chrono::seconds(15)))
        << station.OutSoFar();

    m_testbed->UnplugBoard();
    BoardIdentity next;
    next.serial = "D4E5F6";
    // Its first write on the serial OUT endpoint ends in a protocol error: it fails transmit.
    m_testbed->PlugBoard(next, [](UsbfsDevice& board) { board.FailNextBulk(0x01, -EPROTO); });

    const CliRun run = station.Wait();
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;  // not every board passed
    EXPECT_NE(run.err.find("boards found through libusb hot-plug events"), std::string::npos)
        << run.err;
    std::vector<json> records;
    for (const json& line : run.JsonLines()) {
        if (line.contains("verdict")) {
            records.push_back(line);
        }
    }
    ASSERT_EQ(records.size(), 2U) << run.out;
    EXPECT_EQ(records[0]["serial"], "A1B2C3");
    EXPECT_EQ(records[0]["verdict"], "PASS") << records[0].dump();
    EXPECT_EQ(records[1]["serial"], "D4E5F6");
    EXPECT_EQ(records[1]["verdict"], "FAIL");
    EXPECT_EQ(records[1]["bus"], UsbTestbed::kBoardLocation);
    EXPECT_EQ(records[1]["tests"].back()["test"], "transmit") << records[1].dump();
    // The log holds the same two records, one a line.
    std::vector<std::string> serials;
    for (const json& record : files.LogRecords()) {
        serials.push_back(record["serial"]);
    }
    EXPECT_EQ(serials, (std::vector<std::string>{"A1B2C3", "D4E5F6"})) << ReadWhole(files.Log());
}

// A board on a full-speed port: its image figures carry the warning, in the list and beside them.
class FullSpeedCliTest : public LibusbTest {
protected:
    BoardIdentity Identity() const override {
        BoardIdentity identity;
        identity.speed = "12";
        return identity;
    }
};

TEST_F(FullSpeedCliTest, ItsImageFigureCarriesTheSpeedWarning) {
    const std::string warning =
        "the board runs at full speed (12 Mbit/s): this figure is not comparable with a "
        "high-speed board's";
    const CliRun list = RunProgram(FX2_CLI_PATH, {"--json", "list"});
    ASSERT_EQ(list.exitCode, 0) << list.err;
    EXPECT_EQ(list.JsonLines().at(0)["speed"], "full");
    EXPECT_EQ(list.JsonLines().at(0)["speed_warning"], warning);

    const CliRun records = RunProgram(FX2_CLI_PATH, {"--json", "image"});
    ASSERT_EQ(records.exitCode, 0) << records.out << records.err;
    EXPECT_EQ(records.JsonLines().at(0)["speed_warning"], warning);

    const CliRun text = RunProgram(FX2_CLI_PATH, {"image"});
    ASSERT_EQ(text.exitCode, 0) << text.out << text.err;
    EXPECT_NE(text.out.find(" ms; " + warning), std::string::npos) << text.out;
}

}  // namespace
}  // namespace fx2::testing
