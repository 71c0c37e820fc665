// Enumeration and opening of real boards through libusb, against the emulated USB tree.
#include <cerrno>

#include "platform/win32.h"
#include "tests/libusb/LibusbFixture.h"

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

}  // namespace
}  // namespace fx2::testing
