// The four test commands against the scripted driver: what each shows on the status line, and
// the requests it made to get there.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "commands/Fx2Commands.h"
#include "device/Fx2Device.h"
#include "platform/linux/testing/platform_testing.h"
#include "tests/commands/RecordingStatus.h"
#include "tests/support/ScriptedDriver.h"

namespace {

using fx2::testing::kRepaint;
using fx2::testing::RecordingStatus;
using fx2::testing::Respond;
using fx2::testing::ScriptedBoard;
using fx2::testing::ScriptedDriver;
using Events = std::vector<std::string>;
using Command = void (CFx2Commands::*)();

// The size of one image read. 32 of them make the 33554432 bytes shown in the status text.
constexpr DWORD kChunk = 1048576;

// The 256 bytes the serial receive test expects: each byte equals its index, from 0 to 255.
std::vector<BYTE> Pattern() {
    std::vector<BYTE> bytes(256);
    for (int i = 0; i < 256; ++i) {
        bytes[static_cast<std::size_t>(i)] = static_cast<BYTE>(i);
    }
    return bytes;
}

// Base of the tests. A test calls m_board.emplace() to have a device, scripts its driver, calls
// Run and then reads m_status.events. TearDown checks that nothing was left open or pending.
class CommandTest : public ::testing::Test {
protected:
    void TearDown() override {
        // Must be undone for each test, because the tick sources refer to local variables of the
        // test body, which are gone by now.
        fx2::platform::testing::SetTickSource(nullptr);
        // Empty if the test used no board or already reset it. Tests that reset it in a loop have
        // to make such checks themselves.
        if (m_board) {
            EXPECT_EQ(Driver().OpenCount(), 0) << "the device was left open";
            EXPECT_EQ(Driver().PendingCount(), 0U) << "a request was left in the driver";
        }
        m_board.reset();
        // Counted after the board is gone, so that handles it may hold itself are not taken for
        // leaks.
        EXPECT_EQ(fx2::platform::LiveHandleCount(), 0U) << "a handle was left open";
    }

    // Valid only while m_board holds a board, since an empty optional must not be dereferenced.
    ScriptedDriver& Driver() { return m_board->Driver(); }

    // Each run gets a new CFx2Commands, destroyed before the test looks at the results, so nothing
    // kept in the object carries over to the next run. A test can pass its own allocator to make
    // the image buffer fail.
    void Run(Command command, fx2::ImageAllocator allocate = fx2::AllocateImage) {
        CFx2Commands commands(m_status, allocate);
        (commands.*command)();
    }

    std::optional<ScriptedBoard> m_board;
    RecordingStatus m_status;
};

struct NamedCommand {
    const char* name;
    Command command;
};

// The commands that share their error texts. The serial number query is left out because it
// behaves differently without a device.
const NamedCommand kTransferCommands[] = {
    {"ReceiveImage", &CFx2Commands::OnReceiveImage},
    {"TransmitSerial", &CFx2Commands::OnTransmitSerial},
    {"ReceiveSerial", &CFx2Commands::OnReceiveSerial},
};

TEST_F(CommandTest, WithoutDeviceTransferTestsSayNotFoundAndSerialQueryLeavesABlank) {
    for (const NamedCommand& c : kTransferCommands) {
        m_status.events.clear();
        Run(c.command);
        // The message is the only event: these commands look for the device before they blank the
        // line.
        EXPECT_EQ(m_status.events, (Events{"Not found any device!"})) << c.name;
    }
    m_status.events.clear();
    Run(&CFx2Commands::OnGetSerialNumber);
    // The query blanks the line first and then has nothing to show, so the blank remains.
    EXPECT_EQ(m_status.events, (Events{" ", kRepaint}));
}

TEST_F(CommandTest, OpenFailureSaysCantOpenAndSendsNothing) {
    m_board.emplace();
    // Set once and in force for all three commands in the loop.
    Driver().FailOpen(ERROR_ACCESS_DENIED);
    for (const NamedCommand& c : kTransferCommands) {
        m_status.events.clear();
        Run(c.command);
        EXPECT_EQ(m_status.events, (Events{"Can't open device!"})) << c.name;
    }
    EXPECT_TRUE(Driver().Requests().empty());
}

// The tick counter advances 37 ms with every request the driver sees, so the reported time
// shows which requests the timed span covered: exactly the 64 of the 32 reads.
TEST_F(CommandTest, ImageTestTimesTheThirtyTwoReadsOnly) {
    for (const DWORD base : {DWORD{1000}, DWORD{0xFFFFF000}}) {  // the second wraps the counter
        SCOPED_TRACE(base);
        m_board.emplace();
        m_status.events.clear();
        ScriptedDriver& driver = Driver();
        // The time depends on the number of requests alone, so the result is exact however fast
        // the machine is.
        fx2::platform::testing::SetTickSource(
            [&driver, base] { return base + 37 * static_cast<DWORD>(driver.Requests().size()); });

        Run(&CFx2Commands::OnReceiveImage);

        // Each of the 32 reads makes two requests, so 64 * 37 = 2368 ms. One more request inside
        // the timed span, such as one from opening the device, would show 2.4050.
        EXPECT_EQ(m_status.events,
                  (Events{" ", kRepaint, "Receive 33554432 bytes in 2.3680 seconds"}));
        const auto reads = driver.RequestsWithCode(CTL_DATA_TRANSFER);
        ASSERT_EQ(reads.size(), 32U);
        EXPECT_EQ(driver.RequestsWithCode(CTL_EP0_TRANSFER).size(), 32U);
        const auto* first = static_cast<const BYTE*>(reads[0].output);
        for (std::size_t k = 0; k < reads.size(); ++k) {
            EXPECT_EQ(reads[k].endpoint, EP_IMAGE_IN);
            EXPECT_EQ(reads[k].outputLength, kChunk);
            // The chunks lie one after another in a single buffer, chunk 3 starting 3145728 bytes
            // in. The addresses are only compared, never read, as the command has already finished
            // with the buffer.
            EXPECT_EQ(static_cast<const BYTE*>(reads[k].output), first + k * kChunk) << "chunk " << k;
        }
        // Removed before the board, because the tick source holds a reference to the board's
        // driver.
        fx2::platform::testing::SetTickSource(nullptr);
        m_board.reset();
    }
}

TEST_F(CommandTest, ImageTestOverTwelveHundredThirtyFourMillisecondsShowsFourDecimals) {
    m_board.emplace();
    // t0 is the first reading, t1 every later one.
    int calls = 0;
    // The counter wraps between the readings: in unsigned 32-bit arithmetic 1233 - 0xFFFFFFFF is
    // 1234, the time shown below.
    fx2::platform::testing::SetTickSource([&calls] { return calls++ == 0 ? DWORD{0xFFFFFFFF} : DWORD{1233}; });
    Run(&CFx2Commands::OnReceiveImage);
    EXPECT_EQ(m_status.Text(), "Receive 33554432 bytes in 1.2340 seconds");
}

TEST_F(CommandTest, ImageTestStopsAfterAFailedChunk) {
    m_board.emplace();
    // Five full chunks, then one that is two bytes short, which must count as a failure.
    Driver().Script(CTL_DATA_TRANSFER, EP_IMAGE_IN,
                    {Respond::With(kChunk), Respond::With(kChunk), Respond::With(kChunk),
                     Respond::With(kChunk), Respond::With(kChunk), Respond::With(kChunk - 2)});
    Run(&CFx2Commands::OnReceiveImage);
    EXPECT_EQ(m_status.events, (Events{" ", kRepaint, "Unsuccessful receive!"}));
    // The sixth read is the last: the other 26 are not requested, and neither are the control
    // requests that go with them.
    EXPECT_EQ(Driver().RequestsWithCode(CTL_DATA_TRANSFER).size(), 6U);
    EXPECT_EQ(Driver().RequestsWithCode(CTL_EP0_TRANSFER).size(), 6U);
}

// The image test raises the data wait to 2000 ms: a chunk that takes longer than the default
// 1000 ms still counts.
TEST_F(CommandTest, ImageTestWaitsTwoSecondsForEachChunk) {
    using namespace std::chrono_literals;
    m_board.emplace();
    // 1300 ms lies between the default wait and the raised one, so the test fails if the wait is
    // not raised. Only the first chunk is late, which keeps the test short.
    Driver().Script(CTL_DATA_TRANSFER, EP_IMAGE_IN, {Respond::Late(1300ms, kChunk)});
    Run(&CFx2Commands::OnReceiveImage);
    // rfind from position 0 tests for a prefix. The real clock runs here, so the seconds after it
    // are not compared.
    EXPECT_EQ(m_status.Text().rfind("Receive 33554432 bytes in ", 0), 0U) << m_status.Text();
    // No abort request means the late chunk was waited for and not given up.
    EXPECT_TRUE(Driver().RequestsWithCode(CTL_ABORT_PIPE).empty());
}

TEST_F(CommandTest, ImageTestWithoutItsBufferFailsAndReleasesTheDevice) {
    m_board.emplace();
    // The allocator returns null, as if there were no memory for the image.
    Run(&CFx2Commands::OnReceiveImage, [](std::size_t) { return std::unique_ptr<BYTE[]>(); });
    // No blank and no repaint come first, so the buffer is asked for before the test shows that it
    // has started. TearDown checks that the device was closed.
    EXPECT_EQ(m_status.events, (Events{"Unsuccessful receive!"}));
    EXPECT_TRUE(Driver().RequestsWithCode(CTL_EP0_TRANSFER).empty());
    EXPECT_TRUE(Driver().RequestsWithCode(CTL_DATA_TRANSFER).empty());
}

TEST_F(CommandTest, TransmitIsJudgedByTheMovedCountAlone) {
    struct Case {
        const char* name;
        Respond answer;
        const char* message;
    };
    // The third case reports a failed status but all 256 bytes and still succeeds, while 255 bytes
    // with no error fail.
    const Case cases[] = {
        {"all 256", Respond::With(256), "Successful transmite!"},
        {"255", Respond::With(255), "Unsuccessful transmite!"},
        {"256 with a failed status", Respond::Fail(fx2::platform::NtStatus::Unsuccessful, 256),
         "Successful transmite!"},
        {"never completes", Respond::Never(), "Unsuccessful transmite!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new board for each case, so no scripted answer or recorded request is left from the
        // one before.
        m_board.emplace();
        m_status.events.clear();
        Driver().Script(CTL_DATA_TRANSFER, EP_SERIAL_OUT, {c.answer});
        Run(&CFx2Commands::OnTransmitSerial);
        EXPECT_EQ(m_status.events, (Events{" ", kRepaint, c.message}));
        const auto writes = Driver().RequestsWithCode(CTL_DATA_TRANSFER);
        // One write only: a short or failed one is not tried again.
        ASSERT_EQ(writes.size(), 1U);
        EXPECT_EQ(writes[0].endpoint, EP_SERIAL_OUT);
        EXPECT_EQ(writes[0].outputLength, 256U);
        // Checked here because the board is reset before TearDown could do it. It matters most for
        // the request that never completes, which must have been withdrawn.
        EXPECT_EQ(Driver().PendingCount(), 0U);
        m_board.reset();
    }
}

TEST_F(CommandTest, ReceiveComparesAllBytesWithTheirIndex) {
    std::vector<BYTE> wrong17 = Pattern();
    // Flips one bit, so 0x11 becomes 0x51 and the count stays right while the content is wrong.
    wrong17[17] ^= 0x40;
    const std::vector<BYTE> pattern = Pattern();
    struct Case {
        const char* name;
        std::vector<Respond> answers;
        const char* message;
    };
    // The pieces of 100 and 156 bytes add up to 256, so a short read is continued and not taken as
    // the end. Wrong data and missing data have different messages: the last case stops at 100
    // correct bytes and must not be reported as unequal.
    const Case cases[] = {
        {"the pattern", {Respond::With(256, pattern)}, "Successful receive!"},
        {"the pattern in two pieces",
         {Respond::With(100, {pattern.begin(), pattern.begin() + 100}),
          Respond::With(156, {pattern.begin() + 100, pattern.end()})},
         "Successful receive!"},
        {"byte 17 wrong", {Respond::With(256, wrong17)}, "Unsuccessful receive: data are not equal!"},
        {"100 bytes then a timeout",
         {Respond::With(100, {pattern.begin(), pattern.begin() + 100}), Respond::Never()},
         "Unsuccessful receive!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_board.emplace();
        m_status.events.clear();
        Driver().Script(CTL_DATA_TRANSFER, EP_SERIAL_IN, c.answers);
        Run(&CFx2Commands::OnReceiveSerial);
        EXPECT_EQ(m_status.events, (Events{" ", kRepaint, c.message}));
        EXPECT_EQ(Driver().PendingCount(), 0U);
        m_board.reset();
    }
}

TEST_F(CommandTest, SerialQueryShowsTheSerialAndOpensThatBoardOnce) {
    m_board.emplace();
    Run(&CFx2Commands::OnGetSerialNumber);
    // The blank is painted first and then replaced by the serial of the scripted board.
    EXPECT_EQ(m_status.events, (Events{" ", kRepaint, "A1B2C3"}));
    // Opening sends the transfer size once; the command closes the board again.
    EXPECT_EQ(Driver().RequestsWithCode(CTL_SET_TRANSFER_SIZE).size(), 1U);
    // The query must not move any data over the board's endpoints.
    EXPECT_TRUE(Driver().RequestsWithCode(CTL_DATA_TRANSFER).empty());
}

TEST_F(CommandTest, SerialQueryOfABoardWithoutSerialShowsNothingAndOpensNothing) {
    // This device path has no serial part between the vendor and product IDs and the interface
    // class in braces.
    m_board.emplace("\\\\?\\usb#vid_1234&pid_5678#{ae18aa60-7f6a-11d4-97dd-00010229b959}");
    Run(&CFx2Commands::OnGetSerialNumber);
    // An empty text replaces the blank, unlike the run without a device, which sets no second
    // text.
    EXPECT_EQ(m_status.events, (Events{" ", kRepaint, ""}));
    EXPECT_TRUE(Driver().Requests().empty());
}

}  // namespace
