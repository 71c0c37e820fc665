// Cancelling pending requests: CancelIoEx, closing the file, and requests that outlive both.
#include <gtest/gtest.h>

#include <array>

#include "platform/linux/io_manager.h"
#include "tests/platform/platform_fixture.h"

namespace fx2::platform::test {
namespace {

constexpr DWORD kNeither = CTL_CODE(FILE_DEVICE_UNKNOWN, 18, METHOD_NEITHER, FILE_ANY_ACCESS);

// Two requests on one file, each with its own record and event.
class CancelTest : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        m_driver->answer = Answer::HoldUntilCancelled;
        m_file = OpenDriver(m_driver);
        ASSERT_NE(m_file, INVALID_HANDLE_VALUE);
        for (std::size_t i = 0; i < 2; ++i) {
            m_events[i] = CreateEventA(nullptr, FALSE, FALSE, nullptr);
            m_ov[i].hEvent = m_events[i];
        }
    }
    void TearDown() override {
        m_driver->JoinCompleters();
        CloseHandle(m_file);
        for (HANDLE event : m_events) {
            CloseHandle(event);
        }
        PlatformTest::TearDown();
    }

    void Submit(std::size_t i) {
        DWORD count = 0;
        ASSERT_FALSE(DeviceIoControl(m_file, kNeither, nullptr, 0, m_buffer.data(),
                                     static_cast<DWORD>(m_buffer.size()), &count, &m_ov[i]));
        ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    }
    // The outcome of request i once its event is signalled: the error, or ERROR_SUCCESS.
    DWORD Outcome(std::size_t i) {
        if (WaitForSingleObject(m_events[i], 2000) != WAIT_OBJECT_0) {
            return ERROR_IO_INCOMPLETE;
        }
        DWORD n = 0;
        return GetOverlappedResult(m_file, &m_ov[i], &n, FALSE) ? ERROR_SUCCESS : GetLastError();
    }
    bool StillPending(std::size_t i) {
        DWORD n = 0;
        return !GetOverlappedResult(m_file, &m_ov[i], &n, FALSE) &&
               GetLastError() == ERROR_IO_INCOMPLETE;
    }

    std::shared_ptr<TestDriver> m_driver = std::make_shared<TestDriver>();
    HANDLE m_file = nullptr;
    std::array<HANDLE, 2> m_events{};
    std::array<OVERLAPPED, 2> m_ov{};
    std::array<std::byte, 16> m_buffer{};
};

TEST_F(CancelTest, CancelIoExWithARecordCancelsOnlyThatRequest) {
    Submit(0);
    Submit(1);
    EXPECT_TRUE(CancelIoEx(m_file, &m_ov[1]));
    EXPECT_EQ(Outcome(1), ERROR_OPERATION_ABORTED);
    EXPECT_TRUE(StillPending(0));
    EXPECT_FALSE(CancelIoEx(m_file, &m_ov[1])) << "a finished request is no longer pending";
    EXPECT_EQ(GetLastError(), ERROR_NOT_FOUND);

    EXPECT_TRUE(CancelIoEx(m_file, nullptr));
    EXPECT_EQ(Outcome(0), ERROR_OPERATION_ABORTED);
    EXPECT_EQ(m_driver->Log(), (std::vector<std::string>{"cancel", "cancel"}));
}

TEST_F(CancelTest, CancelIoExWithNothingPendingIsNotFound) {
    EXPECT_FALSE(CancelIoEx(m_file, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_NOT_FOUND);
    m_driver->answer = Answer::Hold;
    Submit(0);
    m_driver->CompleteHeldFromThread(NtStatus::Success, 3);
    EXPECT_EQ(Outcome(0), ERROR_SUCCESS);
    EXPECT_FALSE(CancelIoEx(m_file, &m_ov[0]));
    EXPECT_EQ(GetLastError(), ERROR_NOT_FOUND);
}

TEST_F(CancelTest, ClosingTheFileCancelsEverythingBeforeTheDriverCloses) {
    Submit(0);
    Submit(1);
    ASSERT_TRUE(CloseHandle(m_file));
    EXPECT_EQ(Outcome(0), ERROR_OPERATION_ABORTED);
    EXPECT_EQ(Outcome(1), ERROR_OPERATION_ABORTED);
    EXPECT_EQ(m_driver->Log(), (std::vector<std::string>{"cancel", "cancel", "close"}));
    m_file = nullptr;
}

// Cancellation asked before the driver installs its routine: the driver learns it when it tries.
TEST_F(CancelTest, CancelBeforeTheRoutineIsInstalledIsReportedToTheDriver) {
    m_driver->answer = Answer::HoldIgnoringCancel;
    Submit(0);
    auto request = m_driver->Held(0);
    EXPECT_FALSE(request->IsCancelled());
    EXPECT_TRUE(CancelIoEx(m_file, &m_ov[0]));
    EXPECT_TRUE(request->IsCancelled());
    EXPECT_TRUE(StillPending(0));
    EXPECT_FALSE(request->SetCancelRoutine([](IoRequest&) { ADD_FAILURE() << "ran late"; }));
    request->Complete(NtStatus::Cancelled, 0);
    EXPECT_EQ(Outcome(0), ERROR_OPERATION_ABORTED);
}

// The driver may complete after the program closed both the file and the event: the request
// holds what it needs, and nothing the program freed is touched.
TEST_F(CancelTest, CompletionAfterFileAndEventAreClosedIsSafe) {
    m_driver->answer = Answer::HoldIgnoringCancel;
    Submit(0);
    ASSERT_TRUE(CloseHandle(m_file));
    ASSERT_TRUE(CloseHandle(m_events[0]));
    m_file = nullptr;
    m_events[0] = nullptr;
    EXPECT_EQ(m_driver->Closes(), 1);
    EXPECT_EQ(LiveHandleCount(), 1u);  // the other event
    m_driver->CompleteHeldFromThread(NtStatus::Success, 4);
    m_driver->JoinCompleters();
    EXPECT_EQ(m_ov[0].Internal, 0u);
    EXPECT_EQ(m_ov[0].InternalHigh, 4u);
}

}  // namespace
}  // namespace fx2::platform::test
