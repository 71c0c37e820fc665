// Enumeration and opening of real boards through libusb, against the emulated USB tree.
#include <sys/stat.h>

#include <cerrno>

#include "platform/win32.h"
#include "userdriver/libusb/StringDescriptor.h"
#include "tests/libusb/LibusbFixture.h"
#include "tests/libusb/Unprivileged.h"

namespace fx2::testing {
namespace {

using BusTest = LibusbTest;

TEST_F(BusTest, FindsTheBoardByItsEndpointsAndIgnoresTheOtherDevices) {
    auto boards = m_bus->Boards();
    ASSERT_EQ(boards.size(), 1u);  // not the hubs, not the device whose 0x82 is interrupt
    const driver::UsbBoardInfo info = boards.front()->Info();
    EXPECT_EQ(info.vendorId, 0x1209);
    EXPECT_EQ(info.productId, 0xF2F2);
    EXPECT_EQ(info.serial, "A1B2C3");
    EXPECT_EQ(info.product, "Emulated FX2 board");
    EXPECT_EQ(info.busLocation, "1-4.2");
}

TEST_F(BusTest, ABoardWithoutSerialStringListsAnEmptySerial) {
    // Not the fixture's board: this case starts over with one that has no serial string.
    m_bus.reset();
    m_testbed.reset();
    BoardIdentity identity;
    identity.serial.clear();
    m_testbed = std::make_unique<UsbTestbed>(identity);
    m_bus = driver::LibusbBus::Create();
    auto board = OnlyBoard();
    ASSERT_NE(board, nullptr);
    EXPECT_EQ(board->Info().serial, "");
    EXPECT_EQ(board->Info().product, "Emulated FX2 board");
}

// Two boards: the one on port 1 of the root hub comes before the one behind the hub on port 4,
// whatever order the system lists them in; --index counts in the same order.
using TwoBoardsTest = WithSecondBoard<BusTest>;

TEST_F(TwoBoardsTest, AreListedInTheOrderOfTheirPlacesOnTheBus) {
    auto boards = m_bus->Boards();
    ASSERT_EQ(boards.size(), 2u);
    EXPECT_EQ(boards[0]->Info().busLocation, "1-1");
    EXPECT_EQ(boards[0]->Info().serial, "Z9");
    EXPECT_EQ(boards[1]->Info().busLocation, "1-4.2");
    EXPECT_EQ(boards[1]->Info().serial, "A1B2C3");
}

struct ClaimFailure {
    const char* name;
    int error;          // what the kernel answers to the claim
    driver::UsbOpenError openError;  // what Open reports
    int libusbError;                 // and the libusb error its failure record keeps
    friend void PrintTo(const ClaimFailure& c, std::ostream* os) { *os << c.name; }
};

class OpenFailureTest : public BusTest, public ::testing::WithParamInterface<ClaimFailure> {};

TEST_P(OpenFailureTest, ReportsWhyAndGivesTheHandleBack) {
    Board().FailClaim(GetParam().error);
    auto board = OnlyBoard();
    ASSERT_NE(board, nullptr);
    fx2::driver::UsbOpenFailure failure;
    EXPECT_EQ(board->Open(failure), nullptr);
    EXPECT_EQ(failure.error, GetParam().openError);
    EXPECT_EQ(failure.libraryError, GetParam().libusbError);
    EXPECT_EQ(ThreadsNamed(kEventThreadName), 0);
    // The failed open left nothing behind: once the claim works again, the board opens.
    Board().FailClaim(0);
    EXPECT_NE(board->Open(failure), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Claims, OpenFailureTest,
    ::testing::Values(
        ClaimFailure{"Busy", EBUSY, driver::UsbOpenError::Busy, LIBUSB_ERROR_BUSY},
        ClaimFailure{"Gone", ENODEV, driver::UsbOpenError::NoDevice, LIBUSB_ERROR_NO_DEVICE},
        ClaimFailure{"NoSuchInterface", ENOENT, driver::UsbOpenError::NotFound, LIBUSB_ERROR_NOT_FOUND},
        ClaimFailure{"Other", EPROTO, driver::UsbOpenError::Failed, LIBUSB_ERROR_OTHER}),
    [](const auto& param) { return std::string(param.param.name); });

// The strings are read from the board, which needs its node opened; a user who may not open it
// still sees the board named, by the copies the kernel shows everyone in sysfs.
TEST_F(BusTest, ANodeTheUserMayNotOpenGivesAccessDeniedAndTheStringsFromSysfs) {
    ASSERT_EQ(chmod(m_testbed->BoardNodeFile().c_str(), 0), 0);
    fx2::driver::UsbOpenFailure failure;
    std::unique_ptr<driver::UsbTransport> transport;
    driver::UsbBoardInfo info;
    bool listed = false;
    ASSERT_TRUE(RunUnprivileged([&] {
        auto board = OnlyBoard();  // listed all the same: the descriptors come from sysfs
        if (board) {
            listed = true;
            info = board->Info();
            transport = board->Open(failure);
        }
    }));
    ASSERT_TRUE(listed);
    EXPECT_EQ(info.serial, "A1B2C3");
    EXPECT_EQ(info.product, "Emulated FX2 board");
    EXPECT_EQ(Board().StringRequests(), 0);  // nothing reached the board
    EXPECT_EQ(transport, nullptr);
    EXPECT_EQ(failure.error, driver::UsbOpenError::AccessDenied);
}

// The kernel keeps the strings in sysfs as UTF-8; they read as the board's own descriptors do.
TEST(SysfsStrings, ReadAsTheDescriptorsRead) {
    struct Case {
        const char* sysfs;
        const char* read;
    };
    const Case cases[] = {
        {"A1B2C3\n", "A1B2C3"},
        {"", ""},
        {"\n", ""},
        {"two\nlines\n", "two?lines"},    // only the last line end goes
        {"caf\xC3\xA9", "caf?"},            // U+00E9: one UTF-16 unit
        {"\xE2\x82\xAC" "1", "?1"},       // U+20AC: one unit
        {"\xF0\x9F\x98\x80.", "??."},     // U+1F600: a surrogate pair, two units
        {"\xFF\xC3", "??"},                 // no UTF-8 at all: each byte
        {"tab\there", "tab?here"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(driver::DecodeSysfsString(c.sysfs), c.read) << c.sysfs;
    }
}

}  // namespace
}  // namespace fx2::testing
