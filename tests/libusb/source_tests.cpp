// The libusb board source against the emulated board: a failed open is explained from the record
// of that board's own last open, whichever thread made the open and whichever thread asks, and
// only when that record is of the failure being explained.
#include <cerrno>
#include <memory>
#include <string>
#include <thread>

#include "boards/BoardSource.h"
#include "platform/win32.h"
#include "userdriver/InterfaceNaming.h"
#include "tests/libusb/LibusbFixture.h"

namespace fx2::testing {
namespace {

class LibusbSourceTest : public LibusbTest {
protected:
    void SetUp() override {
        LibusbTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        std::string error;
        m_source = boards::MakeBoardSource({}, error);
        ASSERT_NE(m_source, nullptr) << error;
    }
    void TearDown() override {
        m_source.reset();
        LibusbTest::TearDown();
    }

    // The interface path of the board with this serial number.
    std::string PathOf(const std::string& serial) {
        for (const auto& board : m_bus->Boards()) {
            if (board->Info().serial == serial) {
                return driver::InterfacePathFor(board->Info());
            }
        }
        ADD_FAILURE() << "no board " << serial;
        return {};
    }

    // Opens `path` on a thread of its own (closing it again if it opened) and gives the error
    // CreateFileA ended with there.
    static DWORD OpenOnItsOwnThread(const std::string& path) {
        DWORD dwError = ERROR_SUCCESS;
        std::thread opener([&] {
            const HANDLE hDevice = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                               OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
            if (hDevice == INVALID_HANDLE_VALUE) {
                dwError = GetLastError();
            } else {
                CloseHandle(hDevice);
            }
        });
        opener.join();
        return dwError;
    }

    std::unique_ptr<boards::BoardSource> m_source;
};

TEST_F(LibusbSourceTest, AFailedOpenIsExplainedOnAnotherThreadWithWhatItFound) {
    m_testbed->BindInterfaceDriver("emulated-serial");
    const std::string path = PathOf("A1B2C3");
    const DWORD dwError = OpenOnItsOwnThread(path);
    ASSERT_EQ(dwError, static_cast<DWORD>(ERROR_BUSY));

    const boards::OpenProblem problem = m_source->ExplainOpenFailure(path, dwError);
    EXPECT_EQ(problem.reason, "LIBUSB_ERROR_BUSY");
    EXPECT_EQ(problem.kernelDriver, "emulated-serial");
    ASSERT_EQ(problem.hint.size(), 1U);
    EXPECT_NE(problem.hint[0].find("The kernel driver 'emulated-serial' holds"), std::string::npos)
        << problem.hint[0];
}

// A board's record explains only the failure it made: the board unplugged after a busy open,
// the next open fails before any driver sees it, and that error is told on its own.
TEST_F(LibusbSourceTest, AnOpenFailingForAnotherReasonIsNotExplainedByTheLastRecord) {
    m_testbed->BindInterfaceDriver("emulated-serial");
    const std::string path = PathOf("A1B2C3");
    ASSERT_EQ(OpenOnItsOwnThread(path), static_cast<DWORD>(ERROR_BUSY));

    m_testbed->UnplugBoard();
    DWORD dwError = ERROR_SUCCESS;
    ASSERT_TRUE(WaitUntil([&] {
        dwError = OpenOnItsOwnThread(path);
        return dwError == ERROR_FILE_NOT_FOUND;
    })) << "the open after the unplug ended with " << dwError;

    const boards::OpenProblem problem = m_source->ExplainOpenFailure(path, dwError);
    EXPECT_EQ(problem.reason, "ERROR_FILE_NOT_FOUND");
    EXPECT_EQ(problem.kernelDriver, "");
    EXPECT_TRUE(problem.hint.empty()) << problem.hint.front();
}

using TwoBoardSourceTest = WithSecondBoard<LibusbSourceTest>;

// Each board keeps the record of its own last open: another board opening in between does not
// clear it, and the board's next open that works does.
TEST_F(TwoBoardSourceTest, EachBoardKeepsItsOwnLastOpen) {
    const std::string busy = PathOf("A1B2C3");
    const std::string other = PathOf("Z9");
    Board().FailClaim(EBUSY);
    ASSERT_EQ(OpenOnItsOwnThread(busy), static_cast<DWORD>(ERROR_BUSY));
    ASSERT_EQ(OpenOnItsOwnThread(other), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(m_source->ExplainOpenFailure(busy, ERROR_BUSY).reason, "LIBUSB_ERROR_BUSY");

    Board().FailClaim(0);
    ASSERT_EQ(OpenOnItsOwnThread(busy), static_cast<DWORD>(ERROR_SUCCESS));
    // Nothing of the earlier failure is left to be told: only the error given is explained.
    const boards::OpenProblem problem = m_source->ExplainOpenFailure(busy, ERROR_BUSY);
    EXPECT_EQ(problem.reason, "ERROR_BUSY");
    EXPECT_EQ(problem.words, "the board is in use");
}

}  // namespace
}  // namespace fx2::testing
