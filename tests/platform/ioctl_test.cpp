// CreateFileA, DeviceIoControl and GetOverlappedResult against the test driver.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <thread>

#include "platform/linux/io_manager.h"
#include "tests/platform/platform_fixture.h"

namespace fx2::platform::test {
namespace {

// Follows requests from submission to their result, and file opens from path to handle, with a
// scripted driver on the other side. IoctlTest opens the driver and owns the event, record and
// buffers; a test scripts the driver's answer, calls Submit, and then compares four things: the
// return value, the record, the event and the output bytes. Held requests are completed later,
// mostly from another thread, and their result is fetched through the record. The tests at the end
// open paths themselves and count how often the driver sees an open or a close.
constexpr DWORD kBuffered = CTL_CODE(FILE_DEVICE_UNKNOWN, 8, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr DWORD kNeither = CTL_CODE(FILE_DEVICE_UNKNOWN, 18, METHOD_NEITHER, FILE_ANY_ACCESS);
// The value the record's Internal field must hold from submission until completion replaces it
// with the final status.
constexpr ULONG_PTR kPendingStatus = 0x103;
// Put into counts before a call, so that a count the call must leave alone can be told from one
// set to zero.
constexpr DWORD kUntouched = 0xDEADBEEF;

// One open driver, one auto-reset event and a completion record that uses it.
class IoctlTest : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        m_file = OpenDriver(m_driver);
        ASSERT_NE(m_file, INVALID_HANDLE_VALUE);
        m_event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        m_ov.hEvent = m_event;
        // No scripted reply uses 0xEE, so a byte that still holds it was not copied to.
        m_output.fill(std::byte{0xEE});
    }
    void TearDown() override {
        // Completing threads have to finish before the handles they may signal are closed. Both
        // handles must then be gone before the base class checks that none are left. A test that
        // closed the file itself sets m_file to null, and closing null merely fails.
        m_driver->JoinCompleters();
        CloseHandle(m_file);
        CloseHandle(m_event);
        PlatformTest::TearDown();
    }

    // Sends the three input bytes with the shared record and count. The output length is the
    // test's choice but may not exceed the 8 bytes of m_output. As the record is shared, a second
    // Submit needs the first request to be over.
    BOOL Submit(DWORD code, DWORD outputLength) {
        return DeviceIoControl(m_file, code, m_input.data(), static_cast<DWORD>(m_input.size()),
                               m_output.data(), outputLength, &m_count, &m_ov);
    }
    static std::vector<std::byte> Bytes(std::initializer_list<int> values) {
        std::vector<std::byte> bytes;
        for (int v : values) {
            bytes.push_back(static_cast<std::byte>(v));
        }
        return bytes;
    }

    // Shared with the registered interface, so the test can still read the driver's log after the
    // file is closed.
    std::shared_ptr<TestDriver> m_driver = std::make_shared<TestDriver>();
    HANDLE m_file = nullptr;
    HANDLE m_event = nullptr;
    OVERLAPPED m_ov{};
    std::array<std::byte, 3> m_input{std::byte{1}, std::byte{2}, std::byte{3}};
    std::array<std::byte, 8> m_output{};
    DWORD m_count = kUntouched;
};

TEST_F(IoctlTest, ImmediateSuccessReturnsTrueWithCountAndSignalledRecord) {
    m_driver->reply = Bytes({10, 11, 12, 13, 14, 15, 16, 17});
    m_driver->information = 3;
    ASSERT_TRUE(Submit(kBuffered, 8));
    EXPECT_EQ(m_count, 3u);
    EXPECT_EQ(m_ov.Internal, 0u);
    EXPECT_EQ(m_ov.InternalHigh, 3u);
    // The event is signalled even though the call finished at once. This wait consumes the signal,
    // so the fetch below, which does not wait, has to find its result in the record.
    EXPECT_EQ(WaitForSingleObject(m_event, 0), WAIT_OBJECT_0);
    // Only the reported bytes of the system buffer reach the caller.
    EXPECT_EQ(m_output[0], std::byte{10});
    EXPECT_EQ(m_output[2], std::byte{12});
    EXPECT_EQ(m_output[3], std::byte{0xEE});
    DWORD n = 0;
    EXPECT_TRUE(GetOverlappedResult(m_file, &m_ov, &n, FALSE));
    EXPECT_EQ(n, 3u);
}

// The driver claims 100 bytes but the caller gave room for 4, so the count is 4: bytes 0 to 3 are
// copied and byte 4 keeps its fill.
TEST_F(IoctlTest, BufferedCountIsCappedAtTheOutputLength) {
    m_driver->reply = Bytes({1, 2, 3, 4, 5, 6, 7, 8});
    m_driver->information = 100;  // a driver claiming more than there was room for
    ASSERT_TRUE(Submit(kBuffered, 4));
    EXPECT_EQ(m_count, 4u);
    EXPECT_EQ(m_output[3], std::byte{4});
    EXPECT_EQ(m_output[4], std::byte{0xEE});
}

TEST_F(IoctlTest, RequestSeesCopiedInputAndTheRightOutputBuffer) {
    ASSERT_TRUE(Submit(kBuffered, 8));
    // Reusing the record is fine here because the first request completed before its Submit
    // returned.
    ASSERT_TRUE(Submit(kNeither, 5));
    const auto seen = m_driver->Seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].code, kBuffered);
    EXPECT_EQ(seen[0].input, std::vector<std::byte>(m_input.begin(), m_input.end()));
    // Buffered: a system buffer of the output length, not the caller's memory.
    EXPECT_NE(seen[0].output, m_output.data());
    EXPECT_EQ(seen[0].outputSize, 8u);
    // METHOD_NEITHER: the caller's own memory.
    EXPECT_EQ(seen[1].code, kNeither);
    EXPECT_EQ(seen[1].output, m_output.data());
    EXPECT_EQ(seen[1].outputSize, 5u);
}

TEST_F(IoctlTest, PendingRequestCompletesLaterFromAnotherThread) {
    m_driver->answer = Answer::Hold;
    m_driver->reply = Bytes({7, 7, 7, 7});
    // A leftover value, so that the zero expected below proves that submission clears the field.
    m_ov.InternalHigh = 55;
    EXPECT_FALSE(Submit(kBuffered, 8));
    EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    // A pending call leaves the caller's count alone, since no result exists yet.
    EXPECT_EQ(m_count, kUntouched);
    EXPECT_EQ(m_ov.Internal, kPendingStatus);
    EXPECT_EQ(m_ov.InternalHigh, 0u);
    EXPECT_EQ(m_output[0], std::byte{0xEE}) << "buffered output copied before completion";

    // A fetch that finds the request unfinished must leave its count untouched too, not set it to
    // zero.
    DWORD n = kUntouched;
    EXPECT_FALSE(GetOverlappedResult(m_file, &m_ov, &n, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
    EXPECT_EQ(n, kUntouched);
    EXPECT_EQ(WaitForSingleObject(m_event, 0), WAIT_TIMEOUT);

    m_driver->CompleteHeldFromThread(NtStatus::Success, 4);
    ASSERT_EQ(WaitForSingleObject(m_event, 2000), WAIT_OBJECT_0);
    EXPECT_TRUE(GetOverlappedResult(m_file, &m_ov, &n, FALSE));
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(m_output[3], std::byte{7});
    EXPECT_EQ(m_output[4], std::byte{0xEE});
    EXPECT_EQ(m_count, kUntouched);  // only the fetch reports the count
}

// A failure still carries the count the driver gave: the fetch returns FALSE, yet n becomes 2,
// while the output buffer stays as it was.
TEST_F(IoctlTest, LateFailureReportsItsErrorAndCount) {
    m_driver->answer = Answer::Hold;
    EXPECT_FALSE(Submit(kBuffered, 8));
    m_driver->CompleteHeldFromThread(NtStatus::DeviceNotConnected, 2);
    ASSERT_EQ(WaitForSingleObject(m_event, 2000), WAIT_OBJECT_0);
    DWORD n = kUntouched;
    EXPECT_FALSE(GetOverlappedResult(m_file, &m_ov, &n, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(m_output[0], std::byte{0xEE});  // a failed buffered request copies nothing back
}

TEST_F(IoctlTest, WaitingFetchReturnsOnceTheRequestCompletes) {
    m_driver->answer = Answer::Hold;
    EXPECT_FALSE(Submit(kNeither, 8));
    // The completing thread may finish before or after the fetch below starts to wait, and both
    // orders must give the same result.
    m_driver->CompleteHeldFromThread(NtStatus::Success, 6);
    DWORD n = 0;
    EXPECT_TRUE(GetOverlappedResult(m_file, &m_ov, &n, TRUE));
    EXPECT_EQ(n, 6u);
}

TEST_F(IoctlTest, OnlyTheFirstCompletionCounts) {
    m_driver->answer = Answer::Hold;
    EXPECT_FALSE(Submit(kNeither, 8));
    auto request = m_driver->Held(0);
    request->Complete(NtStatus::Success, 5);
    // Complete ran on this thread, so the signal must already be there without any waiting. Taking
    // it also clears the auto-reset event, which makes a second signal visible in the next wait.
    ASSERT_EQ(WaitForSingleObject(m_event, 0), WAIT_OBJECT_0);
    request->Complete(NtStatus::Unsuccessful, 1);
    EXPECT_EQ(WaitForSingleObject(m_event, 0), WAIT_TIMEOUT) << "signalled twice";
    DWORD n = 0;
    EXPECT_TRUE(GetOverlappedResult(m_file, &m_ov, &n, FALSE));
    EXPECT_EQ(n, 5u);
}

// A request the driver refuses at once fails with the mapped error, never completes and never
// signals its event: its record stays pending.
struct Refusal {
    NtStatus status;
    DWORD error;
};

// Reuses the open driver, event and record of IoctlTest and runs the test once for each status and
// error pair.
class RefusedRequest : public IoctlTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusedRequest, FailsAtOnceWithoutCompleting) {
    m_driver->answer = Answer::Refuse;
    m_driver->refusal = GetParam().status;
    // The reply and its length are scripted although the driver refuses, so the checks on count
    // and output below would show any copy made on this path.
    m_driver->reply = Bytes({9, 9});
    m_driver->information = 2;
    ASSERT_TRUE(SetEvent(m_event));  // a refusal still resets the event first
    EXPECT_FALSE(Submit(kBuffered, 8));
    EXPECT_EQ(GetLastError(), GetParam().error);
    // The same pair is checked against the mapping function directly, which tells a wrong mapping
    // from a wrong error path.
    EXPECT_EQ(Win32ErrorFromStatus(GetParam().status), GetParam().error);
    EXPECT_EQ(m_count, kUntouched);
    EXPECT_EQ(m_ov.Internal, kPendingStatus);
    EXPECT_EQ(WaitForSingleObject(m_event, 0), WAIT_TIMEOUT);
    EXPECT_EQ(m_output[0], std::byte{0xEE});
    DWORD n = kUntouched;
    EXPECT_FALSE(GetOverlappedResult(m_file, &m_ov, &n, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
    EXPECT_FALSE(CancelIoEx(m_file, &m_ov)) << "a refused request is not pending";
    EXPECT_EQ(GetLastError(), ERROR_NOT_FOUND);
}

// Without a name generator the rows are numbered from 0, so a failure ending in /5 is the
// IoTimeout row. Adding rows at the end keeps those numbers stable.
INSTANTIATE_TEST_SUITE_P(
    Ioctl, RefusedRequest,
    ::testing::Values(Refusal{NtStatus::Unsuccessful, ERROR_GEN_FAILURE},
                      Refusal{NtStatus::InvalidParameter, ERROR_INVALID_PARAMETER},
                      Refusal{NtStatus::InvalidDeviceRequest, ERROR_INVALID_FUNCTION},
                      Refusal{NtStatus::BufferTooSmall, ERROR_INSUFFICIENT_BUFFER},
                      Refusal{NtStatus::DeviceNotConnected, ERROR_DEVICE_NOT_CONNECTED},
                      Refusal{NtStatus::IoTimeout, ERROR_SEM_TIMEOUT},
                      Refusal{NtStatus::Cancelled, ERROR_OPERATION_ABORTED},
                      Refusal{NtStatus::InsufficientResources, ERROR_NOT_ENOUGH_MEMORY}));

TEST(StatusMapping, SuccessAndPending) {
    EXPECT_EQ(Win32ErrorFromStatus(NtStatus::Success), ERROR_SUCCESS);
    EXPECT_EQ(Win32ErrorFromStatus(NtStatus::Pending), ERROR_IO_PENDING);
}

TEST_F(IoctlTest, BadHandleLeavesEventAndRecordAlone) {
    // The event is set beforehand so that the wait at the end can tell whether the failed call
    // reset it. The handle has to be checked before the event and the record are touched.
    ASSERT_TRUE(SetEvent(m_event));
    m_ov.Internal = 0x55;
    m_ov.InternalHigh = 0x66;
    const OVERLAPPED before = m_ov;
    ASSERT_TRUE(CloseHandle(m_file));
    EXPECT_FALSE(Submit(kBuffered, 8));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(std::memcmp(&before, &m_ov, sizeof(OVERLAPPED)), 0);
    EXPECT_EQ(m_count, kUntouched);
    EXPECT_EQ(WaitForSingleObject(m_event, 0), WAIT_OBJECT_0);
    m_file = nullptr;
    EXPECT_EQ(m_driver->Seen().size(), 0u);
}

TEST_F(IoctlTest, MissingRecordOrStaleEventIsRefusedBeforeTheDriver) {
    EXPECT_FALSE(DeviceIoControl(m_file, kBuffered, nullptr, 0, nullptr, 0, &m_count, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    HANDLE stale = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ASSERT_TRUE(CloseHandle(stale));
    m_ov.hEvent = stale;
    EXPECT_FALSE(Submit(kBuffered, 8));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // The record was zero before the call, so it was not marked pending for a request that never
    // started.
    EXPECT_EQ(m_ov.Internal, 0u);
    EXPECT_EQ(m_driver->Seen().size(), 0u);
}

// With no event in the record, the file handle itself is what a caller waits on: unsignalled while
// the request is held, signalled once it completes.
TEST_F(IoctlTest, RecordWithoutEventSignalsTheFile) {
    m_driver->answer = Answer::Hold;
    m_ov.hEvent = nullptr;
    EXPECT_FALSE(Submit(kNeither, 8));
    EXPECT_EQ(WaitForSingleObject(m_file, 0), WAIT_TIMEOUT);
    m_driver->CompleteHeldFromThread(NtStatus::Success, 1);
    EXPECT_EQ(WaitForSingleObject(m_file, 2000), WAIT_OBJECT_0);
}

// ---- CreateFileA --------------------------------------------------------------------------------

using CreateFileTest = PlatformTest;

// Only opens, unlike OpenDriver, which also registers the path; tests can thus ask for a spelling
// that differs from the registered one or for a path that does not exist.
HANDLE OpenPath(const char* path) {
    return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
}

TEST_F(CreateFileTest, PathsMatchIgnoringAsciiCaseAndCloseReachesTheDriverOnce) {
    auto driver = std::make_shared<TestDriver>();
    AddInterface("\\\\?\\usb#vid_abcd&pid_0f2a#ab12#{x}", driver);
    HANDLE h = OpenPath("\\\\?\\USB#VID_ABCD&PID_0F2A#AB12#{X}");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(driver->Opens(), 1);
    EXPECT_EQ(driver->Closes(), 0);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(driver->Closes(), 1);
    // The handle is already dead, so the second close fails and the driver must not hear of it.
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(driver->Closes(), 1);
}

TEST_F(CreateFileTest, FailuresGiveTheInvalidHandleAndTheirError) {
    auto refusing = std::make_shared<TestDriver>();
    refusing->openError = ERROR_ACCESS_DENIED;
    AddInterface("busy", refusing);
    AddInterface("no-driver", nullptr);
    AddInterface("b\xC4", std::make_shared<TestDriver>());  // non-ASCII bytes compare unchanged

    // The last row differs from the registered path only by 0xC4 against 0xE4. These are 0x20
    // apart, just like an ASCII letter and its other case, so folding that bit without checking
    // for A to Z would wrongly match them.
    const struct {
        const char* path;
        DWORD error;
    } cases[] = {{"busy", ERROR_ACCESS_DENIED},
                 {"no-driver", ERROR_FILE_NOT_FOUND},
                 {"absent", ERROR_FILE_NOT_FOUND},
                 {"", ERROR_FILE_NOT_FOUND},
                 {"b\xE4", ERROR_FILE_NOT_FOUND}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(OpenPath(c.path), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), c.error);
    }
    // The refused attempt counts as an open, but no file came of it, so no close may follow.
    EXPECT_EQ(refusing->Opens(), 1);
    EXPECT_EQ(refusing->Closes(), 0) << "Close for an open that failed";
    EXPECT_EQ(LiveHandleCount(), 0u);
}

}  // namespace
}  // namespace fx2::platform::test
