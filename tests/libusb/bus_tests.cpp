// Enumeration and opening of real boards through libusb, against the emulated USB tree.
#include <sys/stat.h>

#include <cerrno>

#include "platform/win32.h"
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

struct ClaimFailure {
    const char* name;
    int error;          // what the kernel answers to the claim
    driver::UsbOpenError openError;  // what Open reports
    friend void PrintTo(const ClaimFailure& c, std::ostream* os) { *os << c.name; }
};

class OpenFailureTest : public BusTest, public ::testing::WithParamInterface<ClaimFailure> {};

TEST_P(OpenFailureTest, ReportsWhyAndGivesTheHandleBack) {
    Board().FailClaim(GetParam().error);
    auto board = OnlyBoard();
    ASSERT_NE(board, nullptr);
    fx2::driver::UsbOpenError error{};
    EXPECT_EQ(board->Open(error), nullptr);
    EXPECT_EQ(error, GetParam().openError);
    EXPECT_EQ(ThreadsNamed(kEventThreadName), 0);
    // The failed open left nothing behind: once the claim works again, the board opens.
    Board().FailClaim(0);
    EXPECT_NE(board->Open(error), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Claims, OpenFailureTest,
    ::testing::Values(ClaimFailure{"Busy", EBUSY, driver::UsbOpenError::Busy},
                      ClaimFailure{"Gone", ENODEV, driver::UsbOpenError::NoDevice},
                      ClaimFailure{"NoSuchInterface", ENOENT, driver::UsbOpenError::NotFound},
                      ClaimFailure{"Other", EPROTO, driver::UsbOpenError::Failed}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(BusTest, ANodeTheUserMayNotOpenGivesAccessDeniedAndAnEmptySerial) {
    ASSERT_EQ(chmod(m_testbed->BoardNodeFile().c_str(), 0), 0);
    fx2::driver::UsbOpenError error{};
    std::unique_ptr<driver::UsbTransport> transport;
    std::string serial = "unset";
    ASSERT_TRUE(RunUnprivileged([&] {
        auto board = OnlyBoard();  // listed all the same: the descriptors come from sysfs
        if (board) {
            serial = board->Info().serial;
            transport = board->Open(error);
        }
    }));
    EXPECT_EQ(serial, "");
    EXPECT_EQ(transport, nullptr);
    EXPECT_EQ(error, driver::UsbOpenError::AccessDenied);
}

}  // namespace
}  // namespace fx2::testing
