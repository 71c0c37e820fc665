// SetupAPI over registered interfaces: lists, enumeration, interface details and properties.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "platform/linux/io_manager.h"
#include "tests/platform/platform_fixture.h"

namespace fx2::platform::test {
namespace {

// Registers fake device interfaces with the base fixture, then reads them back through the SetupDi
// calls as a Windows program would. A test adds its interfaces first and makes a list second,
// because the list keeps the members of that moment. The fixture holds the list in m_list:
// Enumerate fills an interface record by index, Path turns that record into a path and optionally
// a device record, and the property calls take the device record. Two parameterized suites run
// tables of property and flag cases through the same fixture.
constexpr DWORD kFlags = DIGCF_PRESENT | DIGCF_DEVICEINTERFACE;
// Sizes are counted from where the path starts, not from sizeof the record, which can include
// padding after its one declared character.
constexpr DWORD kDetailFixed = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);

// The remaining fields keep their defaults; a test that needs a name, a description or an
// unreadable entry sets it on the result before adding it.
DeviceInterface Interface(std::string path, GUID cls = kTestClass) {
    DeviceInterface entry;
    entry.interfaceClass = cls;
    entry.path = std::move(path);
    return entry;
}

class SetupApiTest : public PlatformTest {
protected:
    void TearDown() override {
        // A test that made no list, or whose call failed, still has the sentinel here, so nothing
        // is destroyed. The list goes before the base fixture tears down.
        if (m_list != INVALID_HANDLE_VALUE) {
            EXPECT_TRUE(SetupDiDestroyDeviceInfoList(m_list));
        }
        PlatformTest::TearDown();
    }

    // Call it after the interfaces are added, and once per test: m_list holds a single handle, and
    // TearDown destroys only that one.
    HDEVINFO MakeList() {
        m_list = SetupDiGetClassDevsA(&kTestClass, nullptr, nullptr, kFlags);
        EXPECT_NE(m_list, INVALID_HANDLE_VALUE);
        return m_list;
    }
    // Enumerates member i; returns the error (ERROR_SUCCESS on success).
    DWORD Enumerate(DWORD i, SP_DEVICE_INTERFACE_DATA& data) {
        data = {};
        // The size must be set before each call, since enumeration rejects a record with a wrong
        // cbSize.
        data.cbSize = sizeof(data);
        return SetupDiEnumDeviceInterfaces(m_list, nullptr, &kTestClass, i, &data) ? ERROR_SUCCESS
                                                                                   : GetLastError();
    }
    // The path of member i through the two-call detail pattern, and its device record.
    std::string Path(DWORD i, SP_DEVINFO_DATA* device = nullptr) {
        SP_DEVICE_INTERFACE_DATA data;
        if (Enumerate(i, data) != ERROR_SUCCESS) {
            // ASSERT macros need a void function, so a failure comes back as a marker text that
            // the caller's comparison with the real path then shows.
            return "<enumeration failed>";
        }
        DWORD required = 0;
        // The first call passes no buffer and is meant to fail; its use is the byte count it
        // leaves in required.
        EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(m_list, &data, nullptr, 0, &required, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
        std::vector<std::byte> buffer(required);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.data());
        // cbSize is the size of the fixed record, not of the buffer, which is passed separately as
        // required.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        if (device != nullptr) {
            *device = {};
            // The caller's record may be uninitialized, so it is cleared and given its size here;
            // the call below fills in the rest.
            device->cbSize = sizeof(SP_DEVINFO_DATA);
        }
        if (!SetupDiGetDeviceInterfaceDetailA(m_list, &data, detail, required, nullptr, device)) {
            return "<detail failed>";
        }
        // Reads from the buffer rather than through DevicePath, which is declared as a
        // one-character array; the string ends at the terminator the call wrote.
        return std::string(reinterpret_cast<const char*>(buffer.data()) + kDetailFixed);
    }

    HDEVINFO m_list = INVALID_HANDLE_VALUE;
};

TEST_F(SetupApiTest, EnumeratesTheClassInOrderThenNoMoreItems) {
    AddInterface(Interface("a#0"));
    // Sits between two members of the tested class to show that indexes count matching interfaces
    // only: a#1 is still index 1.
    AddInterface(Interface("other#0", kOtherClass));
    AddInterface(Interface("a#1"));
    AddInterface(Interface("a#2"));
    MakeList();
    SP_DEVICE_INTERFACE_DATA data;
    for (DWORD i = 0; i < 3; ++i) {
        ASSERT_EQ(Enumerate(i, data), ERROR_SUCCESS) << i;
        EXPECT_EQ(data.InterfaceClassGuid, kTestClass);
        EXPECT_EQ(data.Flags, SPINT_ACTIVE);
        EXPECT_EQ(Path(i), "a#" + std::to_string(i));
    }
    // Index 3 is one past the last member and 1000 is far past it; both must end the same way.
    EXPECT_EQ(Enumerate(3, data), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(ERROR_NO_MORE_ITEMS, 259u);
    EXPECT_EQ(Enumerate(1000, data), ERROR_NO_MORE_ITEMS);
}

TEST_F(SetupApiTest, ListIsASnapshotOfItsMoment) {
    AddInterface(Interface("first"));
    MakeList();
    AddInterface(Interface("second"));
    SP_DEVICE_INTERFACE_DATA data;
    EXPECT_EQ(Enumerate(0, data), ERROR_SUCCESS);
    EXPECT_EQ(Enumerate(1, data), ERROR_NO_MORE_ITEMS);
}

TEST_F(SetupApiTest, UnreadableEntryFailsWithAnotherErrorAndTheRestFollow) {
    AddInterface(Interface("ok#0"));
    DeviceInterface broken = Interface("broken");
    broken.unreadable = true;
    AddInterface(broken);
    AddInterface(Interface("ok#2"));
    MakeList();
    SP_DEVICE_INTERFACE_DATA data;
    EXPECT_EQ(Enumerate(0, data), ERROR_SUCCESS);
    // Kept in a variable because two checks follow. The error must differ from
    // ERROR_NO_MORE_ITEMS, or a loop that stops on that value would miss ok#2.
    const DWORD error = Enumerate(1, data);
    EXPECT_NE(error, ERROR_SUCCESS);
    EXPECT_NE(error, ERROR_NO_MORE_ITEMS);
    // The broken entry keeps its index, so the one after it stays at 2 instead of moving down.
    EXPECT_EQ(Path(2), "ok#2");
    EXPECT_EQ(Enumerate(3, data), ERROR_NO_MORE_ITEMS);
}

TEST_F(SetupApiTest, DetailSizeQueryAndBufferLimits) {
    const std::string path = "\\\\?\\usb#vid_abcd&pid_1004#S123#{ae18aa60}";
    AddInterface(Interface(path));
    MakeList();
    SP_DEVICE_INTERFACE_DATA data;
    ASSERT_EQ(Enumerate(0, data), ERROR_SUCCESS);

    // The 41-character path needs 4 bytes before it and 1 for its terminator, so 46 in all.
    const DWORD needed = kDetailFixed + static_cast<DWORD>(path.size()) + 1;
    DWORD required = 0;
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(m_list, &data, nullptr, 0, &required, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(required, needed);

    // Four bytes more than needed, all holding a known pattern, so that a write past the end shows
    // up at index needed.
    std::vector<std::byte> buffer(needed + 4, std::byte{0x5A});
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    // Cleared so that the value checked below must come from this call and not from the size
    // query.
    required = 0;
    // One byte short: the text would fit but its terminator would not, so the call has to fail
    // without writing any of the path.
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(m_list, &data, detail, needed - 1, &required,
                                                  nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(required, needed);
    EXPECT_EQ(buffer[kDetailFixed], std::byte{0x5A}) << "wrote into a buffer that was too small";

    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof(device);
    // A value the call has to overwrite: the only member of the list is device 0.
    device.DevInst = 99;
    ASSERT_TRUE(SetupDiGetDeviceInterfaceDetailA(m_list, &data, detail, needed, nullptr, &device));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data()) + kDetailFixed), path);
    EXPECT_EQ(buffer[needed], std::byte{0x5A}) << "wrote past the path's terminator";
    EXPECT_EQ(device.DevInst, 0u);
}

TEST_F(SetupApiTest, EveryRecordChecksItsSizeField) {
    AddInterface(Interface("a", kTestClass));
    MakeList();
    SP_DEVICE_INTERFACE_DATA good;
    // A properly filled record, copied or passed below so that in each check just one size is
    // wrong.
    ASSERT_EQ(Enumerate(0, good), ERROR_SUCCESS);
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof(device);
    // Path "a" needs only 6 bytes, so 64 rules out a failure for lack of room.
    std::vector<std::byte> buffer(64);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.data());
    BYTE value[16];

    // 28 and 5 are the 32-bit sizes of these records.
    for (DWORD wrong : {0u, 28u, 5u, 33u}) {
        SCOPED_TRACE(wrong);
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = wrong;
        EXPECT_FALSE(SetupDiEnumDeviceInterfaces(m_list, nullptr, &kTestClass, 0, &data));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_USER_BUFFER);

        SP_DEVICE_INTERFACE_DATA badInterface = good;
        badInterface.cbSize = wrong;
        // Set right again so that the interface record is the only one at fault in this call.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(m_list, &badInterface, detail, 64, nullptr,
                                                      nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_USER_BUFFER);

        detail->cbSize = wrong;
        EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(m_list, &good, detail, 64, nullptr, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_USER_BUFFER);
        // Restored before the device record is tested, or the detail record would cause the same
        // error and hide the result.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);

        SP_DEVINFO_DATA badDevice{};
        badDevice.cbSize = wrong;
        EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(m_list, &good, detail, 64, nullptr,
                                                      &badDevice));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_USER_BUFFER);
        EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyA(m_list, &badDevice, SPDRP_FRIENDLYNAME,
                                                       nullptr, value, sizeof(value), nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_USER_BUFFER);
    }
    // A record that enumeration never filled names no interface.
    SP_DEVICE_INTERFACE_DATA blank{};
    // The size is right this time, so the failure is about the contents and has a different error
    // from the loop above.
    blank.cbSize = sizeof(blank);
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(m_list, &blank, detail, 64, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// One row of the property table. An absent optional means the device has no such property, while
// an empty string is a property that exists with no text.
struct PropertyCase {
    const char* name;
    std::optional<std::string> friendlyName;
    std::optional<std::string> description;
    DWORD property;
    DWORD error;       // ERROR_SUCCESS when it is read
    DWORD required;    // RequiredSize reported, 0 when not reported
};

class Properties : public SetupApiTest, public ::testing::WithParamInterface<PropertyCase> {};

TEST_P(Properties, ReadIntoA256ByteBuffer) {
    const PropertyCase& c = GetParam();
    DeviceInterface entry = Interface("p");
    entry.friendlyName = c.friendlyName;
    entry.description = c.description;
    AddInterface(entry);
    MakeList();
    SP_DEVINFO_DATA device;
    // Path also fills the device record that the property call below needs, hence an assertion
    // that stops the test.
    ASSERT_EQ(Path(0, &device), "p");

    BYTE buffer[256];
    // With a nonzero fill, the terminator must come from the call, and a failed call can be seen
    // to have left the first byte alone.
    std::fill(std::begin(buffer), std::end(buffer), BYTE{0x5A});
    DWORD type = 0;
    DWORD required = 0;
    const BOOL ok = SetupDiGetDeviceRegistryPropertyA(m_list, &device, c.property, &type, buffer,
                                                      sizeof(buffer), &required);
    if (c.error == ERROR_SUCCESS) {
        ASSERT_TRUE(ok);
        // A success row must give a value for the property it reads, because the optional is
        // dereferenced here; anything but the friendly name is compared with the description.
        const std::string& expected =
            c.property == SPDRP_FRIENDLYNAME ? *c.friendlyName : *c.description;
        EXPECT_EQ(type, REG_SZ);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer)), expected);
    } else {
        EXPECT_FALSE(ok);
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(buffer[0], BYTE{0x5A});
    }
    // Checked on both outcomes: a value that is too long fails yet still reports its size, while
    // missing data leaves the initial 0.
    EXPECT_EQ(required, c.required);
}

// The pair straddles the 256-byte buffer: 255 characters and a terminator fill it exactly, and 256
// characters need 257 bytes.
const std::string k255(255, 'n');
const std::string k256(256, 'n');

// Sizes include the terminator, so "Board" reports 6 and an empty name 1. Row names become test
// names, so they must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    SetupApi, Properties,
    ::testing::Values(
        PropertyCase{"Friendly", "Board", "Desc", SPDRP_FRIENDLYNAME, ERROR_SUCCESS, 6},
        PropertyCase{"Description", "Board", "Desc", SPDRP_DEVICEDESC, ERROR_SUCCESS, 5},
        PropertyCase{"FriendlyAbsent", std::nullopt, "Desc", SPDRP_FRIENDLYNAME, ERROR_INVALID_DATA, 0},
        PropertyCase{"DescriptionAbsent", "Board", std::nullopt, SPDRP_DEVICEDESC, ERROR_INVALID_DATA, 0},
        PropertyCase{"EmptyName", "", std::nullopt, SPDRP_FRIENDLYNAME, ERROR_SUCCESS, 1},
        PropertyCase{"Fits255", k255, std::nullopt, SPDRP_FRIENDLYNAME, ERROR_SUCCESS, 256},
        PropertyCase{"TooLong256", k256, std::nullopt, SPDRP_FRIENDLYNAME, ERROR_INSUFFICIENT_BUFFER, 257},
        PropertyCase{"OtherProperty", "Board", "Desc", 0x16, ERROR_INVALID_DATA, 0}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(SetupApiTest, PropertyOfAnotherDevice) {
    DeviceInterface first = Interface("first");
    first.friendlyName = "One";
    DeviceInterface second = Interface("second");
    second.friendlyName = "Two";
    AddInterface(first);
    AddInterface(second);
    MakeList();
    SP_DEVINFO_DATA device;
    // Takes the record of the second member; the two names differ, so an answer from the first
    // device would be noticed.
    ASSERT_EQ(Path(1, &device), "second");
    char name[256] = {};
    ASSERT_TRUE(SetupDiGetDeviceRegistryPropertyA(m_list, &device, SPDRP_FRIENDLYNAME, nullptr,
                                                  reinterpret_cast<BYTE*>(name), sizeof(name),
                                                  nullptr));
    EXPECT_STREQ(name, "Two");
    // Two members have device numbers 0 and 1, which makes 2 the first invalid one.
    device.DevInst = 2;  // no such device in this list
    EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyA(m_list, &device, SPDRP_FRIENDLYNAME, nullptr,
                                                   reinterpret_cast<BYTE*>(name), sizeof(name),
                                                   nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

struct FlagCase {
    const char* name;
    bool withGuid;
    DWORD flags;
    DWORD error;  // ERROR_SUCCESS when a list is made
    // Counts classes rather than interfaces, so it is at most 2; rows that expect an error return
    // before it is compared.
    std::size_t members;
};

class ClassDevsFlags : public SetupApiTest, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(ClassDevsFlags, MakeAListOrFail) {
    const FlagCase& c = GetParam();
    AddInterface(Interface("mine"));
    AddInterface(Interface("other", kOtherClass));
    // Stored straight in m_list so that TearDown destroys a list that was made and skips the
    // sentinel after a failure.
    m_list = SetupDiGetClassDevsA(c.withGuid ? &kTestClass : nullptr, nullptr, nullptr, c.flags);
    if (c.error != ERROR_SUCCESS) {
        EXPECT_EQ(m_list, INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), c.error);
        // A failed call must not leave a handle behind.
        EXPECT_EQ(LiveHandleCount(), 0u);
        return;
    }
    ASSERT_NE(m_list, INVALID_HANDLE_VALUE);
    std::size_t members = 0;  // classes with an interface in the list
    for (const GUID* cls : {&kTestClass, &kOtherClass}) {
        // Built by hand because Enumerate asks only for kTestClass; index 0 is enough to tell
        // whether a class has a member.
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof(data);
        if (SetupDiEnumDeviceInterfaces(m_list, nullptr, cls, 0, &data)) {
            ++members;
        }
    }
    EXPECT_EQ(members, c.members);
}

// A class GUID limits the list to one of the two registered classes, and DIGCF_ALLCLASSES without
// one gives both. Leaving out both is a parameter error, whereas a missing DIGCF_DEVICEINTERFACE,
// DIGCF_DEFAULT or an unknown bit is a flags error.
INSTANTIATE_TEST_SUITE_P(
    SetupApi, ClassDevsFlags,
    ::testing::Values(
        FlagCase{"PresentInterfaces", true, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE, ERROR_SUCCESS, 1},
        FlagCase{"Interfaces", true, DIGCF_DEVICEINTERFACE, ERROR_SUCCESS, 1},
        FlagCase{"AllClasses", false, DIGCF_ALLCLASSES | DIGCF_DEVICEINTERFACE, ERROR_SUCCESS, 2},
        FlagCase{"NoGuid", false, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE, ERROR_INVALID_PARAMETER, 0},
        FlagCase{"SetupClasses", true, DIGCF_PRESENT, ERROR_INVALID_FLAGS, 0},
        FlagCase{"DefaultInterface", true, DIGCF_DEFAULT | DIGCF_DEVICEINTERFACE, ERROR_INVALID_FLAGS, 0},
        FlagCase{"UnknownBit", true, 0x100 | DIGCF_DEVICEINTERFACE, ERROR_INVALID_FLAGS, 0}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace fx2::platform::test
