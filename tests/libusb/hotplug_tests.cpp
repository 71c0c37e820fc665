// libusb's hot-plug events through umockdev's uevents: a board unplugged before a wait and a
// board plugged in during one each end the wait, and the bus then lists what is there.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/libusb/LibusbFixture.h"
#include "userdriver/libusb/LibusbHotplugWatch.h"

namespace fx2::testing {
namespace {

using namespace std::chrono_literals;
using HotplugWatchTest = LibusbTest;

// Far longer than any listing interval: a wait that ends before it ended on an event.
constexpr auto kLongWait = 20s;

TEST_F(HotplugWatchTest, UnplugAndPlugEndTheWaitAndTheListingFollows) {
    auto watch = driver::LibusbHotplugWatch::Create(m_bus->Context());
    ASSERT_NE(watch, nullptr) << "libusb on the testbed reports no hot-plug support";
    ASSERT_EQ(m_bus->Boards().size(), 1U);
    EXPECT_FALSE(watch->Wait(10ms)) << "a wake with nothing plugged or unplugged";

    // Unplugged while nobody waits: the event is kept for the next wait.
    m_testbed->UnplugBoard();
    EXPECT_TRUE(watch->Wait(kLongWait));
    EXPECT_TRUE(m_bus->Boards().empty());

    // Plugged in while the wait is under way.
    std::thread plug([&] {
        std::this_thread::sleep_for(100ms);
        BoardIdentity next;
        next.serial = "D4E5F6";
        m_testbed->PlugBoard(next);
    });
    const bool bWoken = watch->Wait(kLongWait);
    plug.join();
    EXPECT_TRUE(bWoken);
    const auto boards = m_bus->Boards();
    ASSERT_EQ(boards.size(), 1U);
    EXPECT_EQ(boards[0]->Info().serial, "D4E5F6");
    EXPECT_EQ(boards[0]->Info().busLocation, UsbTestbed::kBoardLocation);
}

}  // namespace
}  // namespace fx2::testing
