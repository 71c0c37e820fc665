// Handles, events, the last error and the tick counter.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "platform/linux/io_manager.h"
#include "platform/linux/testing/platform_testing.h"
#include "tests/platform/platform_fixture.h"

namespace fx2::platform::test {
namespace {

using KernelTest = PlatformTest;

// Each event is closed before the next is made, so a table that reused free slots as handle values
// would repeat one and the insert would fail. The live count going from 1 back to 0 shows that
// closing really removes the entry.
TEST_F(KernelTest, HandlesAreDistinctValidAndNotReusedAfterClose) {
    std::set<HANDLE> seen;
    for (int i = 0; i < 20; ++i) {
        HANDLE h = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        ASSERT_NE(h, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        EXPECT_TRUE(seen.insert(h).second) << "handle value handed out twice";
        EXPECT_EQ(LiveHandleCount(), 1u);
        ASSERT_TRUE(CloseHandle(h));
        EXPECT_EQ(LiveHandleCount(), 0u);
    }
    // A closed handle stays dead for every call, even after new objects were made.
    HANDLE closed = *seen.begin();
    ScopedHandle fresh(CreateEventA(nullptr, TRUE, TRUE, nullptr));
    EXPECT_FALSE(SetEvent(closed));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(WaitForSingleObject(closed, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(CloseHandle(closed));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(LiveHandleCount(), 1u);
}

// Every call that takes a handle refuses values that are not one, without touching memory.
TEST_F(KernelTest, UnknownHandlesAnswerInvalidHandle) {
    int notAnObject = 0;
    // Covers null, the invalid marker, an address that is probably unmapped and the address of a
    // real variable. The last can be read without a crash, so code that followed the pointer would
    // not be stopped there and has to be caught by its answer.
    const HANDLE unknown[] = {nullptr, INVALID_HANDLE_VALUE, reinterpret_cast<HANDLE>(0x1234),
                              &notAnObject};
    for (HANDLE h : unknown) {
        SCOPED_TRACE(h);
        OVERLAPPED ov{};
        DWORD count = 0;
        SP_DEVICE_INTERFACE_DATA data{};
        // The size is filled in so that a wrong structure size cannot be the reason for the
        // failure.
        data.cbSize = sizeof(data);
        // The call is made while the argument is evaluated, so the lambda reads the error that
        // call left. It then clears the error, or a later call that fails without setting one
        // would pass on the old value.
        const auto expectInvalid = [](bool failed) {
            EXPECT_TRUE(failed);
            EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
            SetLastError(ERROR_SUCCESS);
        };
        expectInvalid(!SetEvent(h));
        expectInvalid(!ResetEvent(h));
        expectInvalid(WaitForSingleObject(h, 0) == WAIT_FAILED);
        expectInvalid(!CloseHandle(h));
        // A record is passed because a missing one is an error of its own,
        // ERROR_INVALID_PARAMETER, which could hide the handle check.
        expectInvalid(!DeviceIoControl(h, 0, nullptr, 0, nullptr, 0, &count, &ov));
        expectInvalid(!CancelIoEx(h, nullptr));
        expectInvalid(!SetupDiEnumDeviceInterfaces(h, nullptr, &kTestClass, 0, &data));
        expectInvalid(!SetupDiDestroyDeviceInfoList(h));
    }
}

// A handle of one kind is no handle for the calls of another.
TEST_F(KernelTest, HandlesOfTheWrongKindAreInvalid) {
    auto driver = std::make_shared<TestDriver>();
    // Scoped handles close when the test body ends, which is before TearDown counts the live ones.
    // The list below has no such owner and must be destroyed by hand.
    ScopedHandle file(OpenDriver(driver));
    ScopedHandle event(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    HDEVINFO list = SetupDiGetClassDevsA(&kTestClass, nullptr, nullptr,
                                         DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    ASSERT_NE(list, INVALID_HANDLE_VALUE);
    OVERLAPPED ov{};
    DWORD count = 0;

    EXPECT_FALSE(SetEvent(file.get()));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(DeviceIoControl(event.get(), 0, nullptr, 0, nullptr, 0, &count, &ov));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(CloseHandle(list));  // lists are freed by SetupDiDestroyDeviceInfoList only
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(SetupDiDestroyDeviceInfoList(event.get()));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(WaitForSingleObject(list, 0), WAIT_FAILED);
    // File, event and list are all still alive, so none of the refused calls closed the object it
    // was given.
    EXPECT_EQ(LiveHandleCount(), 3u);
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(list));
    EXPECT_FALSE(SetupDiDestroyDeviceInfoList(list));
}

struct EventCase {
    const char* name;
    BOOL manualReset;
    BOOL initialState;
    std::vector<DWORD> waits;  // results of successive zero-timeout waits
};

// Adds the parameter to the fixture, so each row also gets the check for leaked handles.
class EventStates : public PlatformTest, public ::testing::WithParamInterface<EventCase> {};

TEST_P(EventStates, ZeroTimeoutWaitsPollAndAutoResetConsumes) {
    const EventCase& c = GetParam();
    ScopedHandle event(CreateEventA(nullptr, c.manualReset, c.initialState, nullptr));
    ASSERT_NE(event.get(), nullptr);
    // The order of the waits matters. An auto-reset event that starts signalled satisfies one wait
    // and then times out, while a manual-reset one satisfies both, since waiting does not clear
    // it.
    for (DWORD expected : c.waits) {
        EXPECT_EQ(WaitForSingleObject(event.get(), 0), expected);
    }
    // Set then reset: nothing to take.
    EXPECT_TRUE(SetEvent(event.get()));
    EXPECT_TRUE(ResetEvent(event.get()));
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT);
}

INSTANTIATE_TEST_SUITE_P(
    Kernel, EventStates,
    ::testing::Values(EventCase{"AutoSignalled", FALSE, TRUE, {WAIT_OBJECT_0, WAIT_TIMEOUT}},
                      EventCase{"AutoClear", FALSE, FALSE, {WAIT_TIMEOUT}},
                      EventCase{"ManualSignalled", TRUE, TRUE, {WAIT_OBJECT_0, WAIT_OBJECT_0}},
                      EventCase{"ManualClear", TRUE, FALSE, {WAIT_TIMEOUT}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(KernelTest, WaitTimesOutAfterItsLimit) {
    ScopedHandle event(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForSingleObject(event.get(), 30), WAIT_TIMEOUT);
    // Only the lower bound is checked, as a busy machine may wake the thread much later. The start
    // is read before the wait, so the measured span includes all of it.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}

TEST_F(KernelTest, SetEventFromAnotherThreadReleasesAnUnboundedWait) {
    ScopedHandle event(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    std::thread setter([h = event.get()] {
        // The pause makes it likely that the wait begins first, but the test does not depend on
        // it: an event set early stays signalled until a wait takes it.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        SetEvent(h);
    });
    EXPECT_EQ(WaitForSingleObject(event.get(), INFINITE), WAIT_OBJECT_0);
    // The thread uses the raw handle value, so it has to end before the scoped handle closes the
    // event.
    setter.join();
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT);  // consumed
}

TEST_F(KernelTest, NamedEventsAreNotSupported) {
    // Failure is reported as null here, not as INVALID_HANDLE_VALUE as CreateFileA does.
    EXPECT_EQ(CreateEventA(nullptr, FALSE, FALSE, "Global\\x"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

TEST_F(KernelTest, LastErrorBelongsToEachThread) {
    SetLastError(ERROR_BUSY);
    DWORD seenByOther = 0;
    std::thread other([&] {
        seenByOther = GetLastError();
        SetLastError(ERROR_ACCESS_DENIED);
    });
    other.join();
    // The new thread starts with no error although this one had set ERROR_BUSY, and what it sets
    // itself does not come back. The join makes it valid to read seenByOther here.
    EXPECT_EQ(seenByOther, ERROR_SUCCESS);
    EXPECT_EQ(GetLastError(), ERROR_BUSY);
}

class TickTest : public PlatformTest {
protected:
    void TearDown() override {
        // The override outlives the test body unless removed, and one that captured a local by
        // reference would then read a dead variable.
        fx2::platform::testing::SetTickSource(nullptr);
        PlatformTest::TearDown();
    }
};

TEST_F(TickTest, OverrideIsReturnedAndWrapsAsA32BitCounter) {
    // Counts in 64 bits and is cut to 32 on each call: 0xFFFFFFFE, 0xFFFFFFFF, then 0x100000000,
    // which becomes 0. The difference 0 - 0xFFFFFFFE is 2 modulo 2^32, the two ticks that passed.
    std::uint64_t fakeMs = 0xFFFFFFFEull;
    fx2::platform::testing::SetTickSource([&fakeMs] { return static_cast<DWORD>(fakeMs++); });
    const DWORD before = GetTickCount();
    EXPECT_EQ(before, 0xFFFFFFFEu);
    EXPECT_EQ(GetTickCount(), 0xFFFFFFFFu);
    const DWORD after = GetTickCount();
    EXPECT_EQ(after, 0u);
    EXPECT_EQ(after - before, 2u);  // elapsed time survives the wrap in unsigned arithmetic
}

TEST_F(TickTest, RestoredClockFollowsSteadyTime) {
    fx2::platform::testing::SetTickSource([] { return DWORD{7}; });
    EXPECT_EQ(GetTickCount(), 7u);
    fx2::platform::testing::SetTickSource(nullptr);
    const DWORD start = GetTickCount();
    Sleep(20);
    // An override left in place would return 7 both times and give 0 here. The upper limit is wide
    // to allow for a slow machine.
    const DWORD elapsed = GetTickCount() - start;
    EXPECT_GE(elapsed, 20u);
    EXPECT_LT(elapsed, 5000u);
}

}  // namespace
}  // namespace fx2::platform::test
