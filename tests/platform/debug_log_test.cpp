// FX2TEST_DEBUG=1: one line on stderr per request as it ends, with its code, lengths and
// outcome; nothing at all without it.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>

#include "platform/linux/io_manager.h"
#include "tests/platform/platform_fixture.h"

namespace fx2::platform::test {
namespace {

// Checks the stderr log of requests by running one request per parameter row and comparing the
// captured text as a whole. A row picks the environment setting, how the driver answers and, for a
// held request, its late status. The test sets the environment before it opens the driver, and
// ends the capture once the request is over. The code in the expected lines follows from this
// constant: 0x22 << 16, plus 18 << 2 = 0x48, plus method 3, gives 0x0022004B.
constexpr DWORD kNeither = CTL_CODE(FILE_DEVICE_UNKNOWN, 18, METHOD_NEITHER, FILE_ANY_ACCESS);

struct LogCase {
    const char* name;
    const char* setting;  // FX2TEST_DEBUG, or null for unset
    Answer answer;
    NtStatus late;         // how a held request completes
    std::string expected;  // the whole of stderr
};

class DebugLogTest : public PlatformTest, public ::testing::WithParamInterface<LogCase> {
protected:
    void TearDown() override {
        // The variable belongs to the whole process, so a leftover value would reach later tests.
        unsetenv("FX2TEST_DEBUG");
        PlatformTest::TearDown();
    }
};

TEST_P(DebugLogTest, WritesOneLinePerRequestWhenAskedAndNothingOtherwise) {
    const LogCase& c = GetParam();
    if (c.setting != nullptr) {
        setenv("FX2TEST_DEBUG", c.setting, 1);
    } else {
        unsetenv("FX2TEST_DEBUG");
    }
    auto driver = std::make_shared<TestDriver>();
    driver->answer = c.answer;
    driver->refusal = NtStatus::InvalidDeviceRequest;
    // Shows up as count=5 in the AtOnce row, while the refused request must log count=0.
    driver->information = 5;
    HANDLE file = OpenDriver(driver);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    OVERLAPPED ov{};
    ov.hEvent = event;
    std::array<std::byte, 38> input{};
    std::array<std::byte, 16> output{};
    DWORD count = 0;

    ::testing::internal::CaptureStderr();
    DeviceIoControl(file, kNeither, input.data(), static_cast<DWORD>(input.size()), output.data(),
                    static_cast<DWORD>(output.size()), &count, &ov);
    if (c.answer == Answer::Hold) {
        driver->CompleteHeldFromThread(c.late, 3);
        EXPECT_EQ(WaitForSingleObject(event, 2000), WAIT_OBJECT_0);
        // The completing thread has to end before the capture does, or a line it writes after
        // signalling the event could be missed.
        driver->JoinCompleters();
    }
    const std::string written = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(written, c.expected);

    CloseHandle(file);
    CloseHandle(event);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, DebugLogTest,
    ::testing::Values(
        LogCase{"Off", nullptr, Answer::CompleteAtOnce, NtStatus::Success, ""},
        LogCase{"OnlyOneTurnsItOn", "yes", Answer::CompleteAtOnce, NtStatus::Success, ""},
        LogCase{
            "AtOnce", "1", Answer::CompleteAtOnce, NtStatus::Success,
            "fx2test: request code=0x0022004B in=38 out=16 -> status=0x00000000 error=0 count=5\n"},
        LogCase{
            "Refused", "1", Answer::Refuse, NtStatus::Success,
            "fx2test: request code=0x0022004B in=38 out=16 -> status=0xC0000010 error=1 count=0\n"},
        LogCase{"LateFailure", "1", Answer::Hold, NtStatus::DeviceNotConnected,
                "fx2test: request code=0x0022004B in=38 out=16 -> status=0xC000009D error=1167 "
                "count=3\n"}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace fx2::platform::test
