// How boards are named for discovery: the instance id in the path, and what the interface
// provider lists.
#include <gtest/gtest.h>

#include "device/Fx2Device.h"
#include "userdriver/Fx2UsbInterfaces.h"
#include "userdriver/InterfaceNaming.h"
#include "sim/SimBoard.h"

namespace {

using fx2::driver::UsbBoardInfo;

TEST(InterfaceNaming, PathCarriesTheSerialOrElseTheBusLocation) {
    struct Case {
        const char* serial;
        const char* expectedInstance;
    };
    const Case cases[] = {
        {"SIM0001", "SIM0001"},
        {"a!~Z", "a!~Z"},            // the ends of the accepted range
        {"", "3-1.4"},               // no serial string
        {"AB#12", "3-1.4"},          // '#' would split the path
        {"AB\\12", "3-1.4"},
        {"AB,12", "3-1.4"},
        {"AB 12", "3-1.4"},          // space (0x20) is below the range
        {"AB\x7F", "3-1.4"},         // DEL
        {"\xC3\xA9t\xC3\xA9", "3-1.4"},  // not ASCII
        {"AB\t", "3-1.4"},
    };
    for (const Case& c : cases) {
        UsbBoardInfo info{0xABCD, 0x0012, c.serial, "Board", "3-1.4"};
        const std::string path = fx2::driver::InterfacePathFor(info);
        EXPECT_EQ(path, std::string("\\\\?\\usb#vid_abcd&pid_0012#") + c.expectedInstance +
                            "#{ae18aa60-7f6a-11d4-97dd-00010229b959}")
            << "serial '" << c.serial << "'";
        std::string parsed;
        CFx2Device::ParseSerial(path, &parsed);
        EXPECT_EQ(parsed, c.expectedInstance) << "serial '" << c.serial << "'";
    }
}

// Boards are listed in the order of their places on the bus.
TEST(InterfaceNaming, BusLocationsOrderByEachPortAsANumber) {
    struct Case {
        const char* a;
        const char* b;
        bool before;  // a comes before b
    };
    const Case cases[] = {
        {"1-1", "1-2", true},
        {"1-2", "1-1", false},
        {"1-2", "1-10", true},       // numbers, not text
        {"1-10", "1-2", false},
        {"1-4", "1-4.1", true},      // a hub's place before the places behind it
        {"1-4.1", "1-4", false},
        {"1-4.2", "1-4.10", true},
        {"1-9.3", "1-10", true},
        {"2-1", "10-1", true},       // the bus number first
        {"10-1", "2-1", false},
        {"1-3", "1-3", false},       // equal: neither first
        {"1-x", "1-2", false},       // not a number: after the numbers
        {"1-2", "1-x", true},
        {"1-1", "", true},           // a place not known: last
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fx2::driver::BusLocationBefore(c.a, c.b), c.before) << c.a << " vs " << c.b;
    }
}

TEST(UsbInterfaces, EachBoardOnTheBusIsAnInterfaceListedAfresh) {
    auto bus = std::make_shared<fx2::sim::SimBus>();
    auto named = bus->Plug({0xF2F2, 0x0001, "S1", "FX2 Simulated Board", "1-1"});
    bus->Plug({0xABCD, 0x1004, "", "", "1-2"});
    fx2::driver::Fx2UsbInterfaces provider(bus);

    auto first = provider.Interfaces();
    ASSERT_EQ(first.size(), 2U);
    EXPECT_TRUE(first[0].interfaceClass == FX2_INTERFACE_GUID);
    EXPECT_EQ(first[0].path, "\\\\?\\usb#vid_f2f2&pid_0001#S1#{ae18aa60-7f6a-11d4-97dd-00010229b959}");
    EXPECT_EQ(first[0].friendlyName, "FX2 Simulated Board");
    EXPECT_EQ(first[0].description, "FX2 USB device");
    EXPECT_EQ(first[1].path, "\\\\?\\usb#vid_abcd&pid_1004#1-2#{ae18aa60-7f6a-11d4-97dd-00010229b959}");
    EXPECT_FALSE(first[1].friendlyName.has_value());  // no product string
    EXPECT_FALSE(first[1].unreadable);
    ASSERT_NE(first[0].driver, nullptr);

    bus->Unplug(named);
    auto second = provider.Interfaces();
    ASSERT_EQ(second.size(), 1U);
    EXPECT_EQ(second[0].path, first[1].path);
    EXPECT_NE(second[0].driver, first[1].driver);  // every listing brings its own driver
}

}  // namespace
