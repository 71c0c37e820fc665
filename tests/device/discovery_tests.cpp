// CFx2Device discovery and selection over interfaces presented to SetupAPI.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "device/Fx2Device.h"
#include "platform/linux/io_manager.h"
#include "tests/support/ScriptedDriver.h"

namespace {

using fx2::platform::DeviceInterface;
using fx2::platform::StaticInterfaces;
using fx2::testing::ScriptedDriver;

// The serial goes between the second and the last '#' of a real-looking interface path, which is
// the stretch ParseSerial cuts out. A serial that itself holds a '#' would still come back whole,
// because the cut runs to the last one.
std::string PathWithSerial(const std::string& serial) {
    return "\\\\?\\usb#vid_1234&pid_5678#" + serial + "#{ae18aa60-7f6a-11d4-97dd-00010229b959}";
}

// A set of interfaces visible for one test; each can have a scripted driver behind it.
class Interfaces {
public:
    Interfaces()
        : m_list(std::make_shared<StaticInterfaces>()),
          m_registration(fx2::platform::RegisterProvider(m_list)) {}

    // Adds an interface of the board's class; returns its driver.
    std::shared_ptr<ScriptedDriver> Add(const std::string& path,
                                        std::optional<std::string> friendlyName = std::nullopt,
                                        std::optional<std::string> description = std::nullopt,
                                        bool unreadable = false) {
        // The driver is shared between the list entry and the caller, so a test can script it
        // before opening and read its counters after the device object is gone.
        auto driver = std::make_shared<ScriptedDriver>();
        DeviceInterface entry;
        entry.interfaceClass = FX2_INTERFACE_GUID;
        entry.path = path;
        // The optional strings are taken by value and moved into the entry. An absent one stays
        // std::nullopt, which the name tests rely on to mean "no such property" as opposed to an
        // empty text.
        entry.friendlyName = std::move(friendlyName);
        entry.description = std::move(description);
        entry.unreadable = unreadable;
        entry.driver = driver;
        m_list->Add(std::move(entry));
        return driver;
    }

    // Adds an interface that differs from the board's in its class alone. It gets no scripted
    // driver, as a test has no reason to open it.
    void AddOtherClass(const std::string& path) {
        DeviceInterface entry;
        entry.interfaceClass = FX2_INTERFACE_GUID;
        // Flipping the lowest bit gives a GUID that is sure to differ from the board's, whatever
        // the value of Data1.
        entry.interfaceClass.Data1 ^= 1;
        entry.path = path;
        m_list->Add(std::move(entry));
    }

private:
    // Declared before m_registration because members are built in this order: the list must exist
    // when the constructor hands it to RegisterProvider.
    std::shared_ptr<StaticInterfaces> m_list;
    fx2::platform::ProviderRegistration m_registration;
};

class DiscoveryTest : public ::testing::Test {
protected:
    // Runs after the test body has returned, so the body's CFx2Device and Interfaces are already
    // destroyed. A count above zero therefore means something outlived its owner.
    void TearDown() override {
        EXPECT_EQ(fx2::platform::LiveHandleCount(), 0U) << "a handle or list was left open";
    }
};

// In "a#b#c#d#e" the second '#' is at index 3 and the last at index 7, which leaves "c#d". With
// exactly two, as in "a#b#c", the second is also the last and the result is empty. "####" has them
// at 1 and 3, so the single '#' between them is the serial.
TEST(ParseSerial, CutsTheTextBetweenTheSecondAndTheLastHash) {
    struct Case {
        const char* path;
        const char* serial;
    };
    const Case cases[] = {
        {"usb#vid_1234&pid_5678#A1B2C3#{ae18aa60-7f6a-11d4-97dd-00010229b959}", "A1B2C3"},
        {"\\\\?\\usb#vid_1234&pid_5678#A1B2C3#{ae18aa60-7f6a-11d4-97dd-00010229b959}", "A1B2C3"},
        {"a#b#c#d#e", "c#d"},
        {"a#b#c", ""},
        {"abc", ""},
        {"", ""},
        {"#", ""},
        {"##", ""},
        {"###", ""},
        {"####", "#"},
        {"a#b##c", ""},
        {"#x#y#", "y"},
        {"\\\\?\\root#fx2testdrv#0000#{ae18aa60-7f6a-11d4-97dd-00010229b959}", "0000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // A fresh string for each case, since ParseSerial appends and would otherwise carry one
        // case's serial into the next.
        std::string serial;
        CFx2Device::ParseSerial(c.path, &serial);
        EXPECT_EQ(serial, c.serial);
    }
}

// The text already in the destination is kept, so a caller that reuses a string has to clear it
// first. A null destination has to be tolerated; the last call passes if it merely returns.
TEST(ParseSerial, AppendsToTheDestinationAndAcceptsNone) {
    std::string serial = "id:";
    CFx2Device::ParseSerial("a#b#SER#c", &serial);
    EXPECT_EQ(serial, "id:SER");
    CFx2Device::ParseSerial("a#b#SER#c", nullptr);
}

TEST_F(DiscoveryTest, NoDevicePresent) {
    Interfaces none;
    CFx2Device dev;
    EXPECT_EQ(dev.GetDeviceCount(), 0U);
    // Starts with non-empty fields, so the empty strings expected below show that GetDeviceInfo
    // overwrites stale contents when the index has no device.
    DeviceInfo info("old path", "old name", "old serial");
    dev.GetDeviceInfo(0, info);
    EXPECT_EQ(info.path, "");
    EXPECT_EQ(info.name, "");
    EXPECT_EQ(info.serial, "");
    EXPECT_EQ(dev.Open(0), FX2_NOT_OPEN);
    EXPECT_EQ(dev.Handle(), INVALID_HANDLE_VALUE);
    // GetSerialNumber behaves differently from GetDeviceInfo: on failure it leaves the caller's
    // buffer as it was and reports through the result code.
    char chArr[256] = "keep";
    EXPECT_EQ(dev.GetSerialNumber(0, chArr), FX2_NO_SERIAL);
    EXPECT_STREQ(chArr, "keep");
}

TEST_F(DiscoveryTest, CountsAtMost127AndOnlyItsOwnClass) {
    Interfaces present;
    present.AddOtherClass(PathWithSerial("OTHER"));
    // One interface more than the limit: 128 of the board's class are present, and the count must
    // stop at 127.
    for (int i = 0; i < 128; ++i) {
        present.Add(PathWithSerial("S" + std::to_string(i)));
    }
    CFx2Device dev;
    EXPECT_EQ(dev.GetDeviceCount(), 127U);
}

// The five interfaces keep their indices 0 to 4 although index 2 cannot be read. The count is 5 -
// 1 = 4, so a loop over indices below the count visits 0 to 3 and stops before S4. Changing either
// the count or the numbering alters which boards OpenBySerial can find.
TEST_F(DiscoveryTest, AnUnreadableInterfaceIsSkippedAndShortensTheCount) {
    Interfaces present;
    present.Add(PathWithSerial("S0"));
    present.Add(PathWithSerial("S1"));
    present.Add(PathWithSerial("S2"), std::nullopt, std::nullopt, /*unreadable=*/true);
    present.Add(PathWithSerial("S3"));
    auto last = present.Add(PathWithSerial("S4"));
    CFx2Device dev;
    EXPECT_EQ(dev.GetDeviceCount(), 4U);
    DeviceInfo info("", "", "");
    // The unreadable entry answers at its own index with an empty path; the entries after it do
    // not move down.
    dev.GetDeviceInfo(2, info);
    EXPECT_EQ(info.path, "");
    // Index 4 is not below the count of 4, yet asking for it directly still works: GetDeviceInfo
    // does not check the index against the count.
    dev.GetDeviceInfo(4, info);
    EXPECT_EQ(info.serial, "S4");
    // Only indices below the count are looked at: the last interface is never reached.
    EXPECT_EQ(dev.OpenBySerial("S4"), FX2_NOT_OPEN);
    EXPECT_EQ(last->OpenCount(), 0);
    // S3 sits at index 3, the last one below the count. The lower-case spelling matches too.
    EXPECT_EQ(dev.OpenBySerial("s3"), FX2_OK);
}

TEST_F(DiscoveryTest, DescribesADevice) {
    Interfaces present;
    present.Add(PathWithSerial("A1B2C3"), "Board", "FX2 USB device");
    CFx2Device dev;
    DeviceInfo info("", "", "");
    dev.GetDeviceInfo(0, info);
    EXPECT_EQ(info.path, PathWithSerial("A1B2C3"));
    EXPECT_EQ(info.name, "Board");
    EXPECT_EQ(info.serial, "A1B2C3");
}

// The friendly name wins, then the description, then the path. A friendly name that is too long is
// passed over whole instead of being cut: 255 characters and a terminator fill a 256-byte buffer,
// and 256 characters do not fit.
TEST_F(DiscoveryTest, DisplayNameFallsBackFromFriendlyNameToDescriptionToPath) {
    const std::string fits(255, 'f');
    const std::string tooLong(256, 'f');
    struct Case {
        const char* name;
        std::optional<std::string> friendlyName;
        std::optional<std::string> description;
        std::string expected;
    };
    const std::string path = PathWithSerial("X");
    const Case cases[] = {
        {"friendly name", "Friendly", "Desc", "Friendly"},
        {"255 characters fit", fits, "Desc", fits},
        {"256 characters do not", tooLong, "Desc", "Desc"},
        {"no friendly name", std::nullopt, "Desc", "Desc"},
        {"too long, no description", tooLong, std::nullopt, path},
        {"neither", std::nullopt, std::nullopt, path},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew in each pass, so that index 0 is this case's interface and not one left from
        // the case before.
        Interfaces present;
        present.Add(path, c.friendlyName, c.description);
        CFx2Device dev;
        DeviceInfo info("", "", "");
        dev.GetDeviceInfo(0, info);
        EXPECT_EQ(info.name, c.expected);
    }
}

// With neither friendly name nor description the path becomes the name, and here, unlike a
// friendly name, it is cut to 255 characters. The path field itself must stay complete because it
// identifies the interface.
TEST_F(DiscoveryTest, PathLongerThanTheNameBufferIsCutForTheNameOnly) {
    const std::string path = PathWithSerial(std::string(300, 'L'));
    Interfaces present;
    present.Add(path);
    CFx2Device dev;
    DeviceInfo info("", "", "");
    dev.GetDeviceInfo(0, info);
    EXPECT_EQ(info.path, path);
    EXPECT_EQ(info.name, path.substr(0, 255));
    // A 300-character serial is also cut to 255 characters, which leaves room for the terminator
    // in the 256-byte array, and the call still returns FX2_OK.
    char chArr[256];
    EXPECT_EQ(dev.GetSerialNumber(0, chArr), FX2_OK);
    EXPECT_EQ(std::string(chArr), std::string(255, 'L'));
}

// The second '#' is also the last, so the parsed serial is empty. An empty serial counts as having
// none, and the buffer is not written.
TEST_F(DiscoveryTest, SerialNumberOfAPathWithTwoHashesIsAbsent) {
    Interfaces present;
    present.Add("\\\\?\\usb#vid_1234&pid_5678#{ae18aa60-7f6a-11d4-97dd-00010229b959}");
    CFx2Device dev;
    char chArr[256] = "untouched";
    EXPECT_EQ(dev.GetSerialNumber(0, chArr), FX2_NO_SERIAL);
    EXPECT_STREQ(chArr, "untouched");
}

// The match is at index 1, so the search has to go past a board with another serial and leave that
// one closed.
TEST_F(DiscoveryTest, OpenBySerialIgnoresTheCaseOfAsciiLetters) {
    Interfaces present;
    auto other = present.Add(PathWithSerial("ZZZ"));
    auto board = present.Add(PathWithSerial("A1B2C3"));
    CFx2Device dev;
    EXPECT_EQ(dev.OpenBySerial("a1b2c3"), FX2_OK);
    EXPECT_NE(dev.Handle(), INVALID_HANDLE_VALUE);
    // OpenCount drops again on close, as DestructionClosesTheDevice shows, so these two lines tell
    // which board is open now.
    EXPECT_EQ(board->OpenCount(), 1);
    EXPECT_EQ(other->OpenCount(), 0);
    // The path keeps the spelling the interface was presented with, not the case the caller typed.
    EXPECT_STREQ(dev.Path(), PathWithSerial("A1B2C3").c_str());
    // Opening sends the image transfer size.
    EXPECT_EQ(board->RequestsWithCode(CTL_SET_TRANSFER_SIZE).size(), 1U);
}

// The pairs are chosen to catch careless case folding. '_' is 0x5F and 0x7F differs from it only
// in bit 0x20, the same bit that separates 'A' from 'a', so folding by setting that bit would
// wrongly match. 0xE4 and 0xC4 differ in that bit as well and are a letter pair in Latin-1, where
// a locale-aware comparison could match them.
TEST_F(DiscoveryTest, OpenBySerialComparesOtherBytesExactly) {
    Interfaces present;
    present.Add(PathWithSerial("AB_1"));
    present.Add(PathWithSerial("\xE4"
                               "X"));
    CFx2Device dev;
    // The literal is split because a hex escape takes every hex digit that follows: written
    // together, the '1' would become part of the escape.
    EXPECT_EQ(dev.OpenBySerial("ab\x7f"
                               "1"),
              FX2_NOT_OPEN);
    EXPECT_EQ(dev.OpenBySerial("\xC4"
                               "x"),
              FX2_NOT_OPEN);  // only A-Z and a-z fold
    EXPECT_EQ(dev.OpenBySerial("ab_1"), FX2_OK);
}

// The serial asked for differs from the board's in its last character only, so a comparison of a
// prefix would not pass.
TEST_F(DiscoveryTest, OpenBySerialWithAnUnknownSerialLeavesTheObjectClosed) {
    Interfaces present;
    auto board = present.Add(PathWithSerial("A1B2C3"));
    CFx2Device dev;
    EXPECT_EQ(dev.OpenBySerial("A1B2C4"), FX2_NOT_OPEN);
    EXPECT_EQ(dev.Handle(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(board->OpenCount(), 0);
}

// Both serials equal "Abc" once case is ignored. The search takes index 0 even though neither
// spelling is an exact match.
TEST_F(DiscoveryTest, OpenBySerialPicksTheLowerIndexAmongCaseTwins) {
    Interfaces present;
    auto first = present.Add(PathWithSerial("abc"));
    auto second = present.Add(PathWithSerial("ABC"));
    CFx2Device dev;
    EXPECT_EQ(dev.OpenBySerial("Abc"), FX2_OK);
    EXPECT_EQ(first->OpenCount(), 1);
    EXPECT_EQ(second->OpenCount(), 0);
}

// A match that refuses to open gives the same code as no match at all, so the caller cannot tell
// the two apart by the result.
TEST_F(DiscoveryTest, OpenBySerialReportsAMatchThatCannotBeOpened) {
    Interfaces present;
    auto board = present.Add(PathWithSerial("A1B2C3"));
    board->FailOpen(ERROR_ACCESS_DENIED);
    CFx2Device dev;
    EXPECT_EQ(dev.OpenBySerial("A1B2C3"), FX2_NOT_OPEN);
    EXPECT_EQ(dev.Handle(), INVALID_HANDLE_VALUE);
}

TEST_F(DiscoveryTest, OpenFailsWhenTheDeviceRefusesAndSendsNothing) {
    Interfaces present;
    auto board = present.Add(PathWithSerial("A1B2C3"));
    board->FailOpen(ERROR_BUSY);
    CFx2Device dev;
    EXPECT_EQ(dev.Open(0), FX2_NOT_OPEN);
    // A successful open sends the transfer size; after a refused one there is no handle, and the
    // driver must have seen no request.
    EXPECT_TRUE(board->Requests().empty());
}

TEST_F(DiscoveryTest, DestructionClosesTheDevice) {
    Interfaces present;
    auto board = present.Add(PathWithSerial("A1B2C3"));
    {
        CFx2Device dev;
        ASSERT_EQ(dev.Open(0), FX2_OK);
        EXPECT_EQ(board->OpenCount(), 1);
    }
    EXPECT_EQ(board->OpenCount(), 0);
}

}  // namespace
