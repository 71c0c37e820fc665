// The whole program stack on a real-board transport: the test commands and CFx2Device over the
// platform layer, the board driver and libusb, against the emulated board.
#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "commands/Fx2Commands.h"
#include "device/Fx2Device.h"
#include "userdriver/Fx2UsbInterfaces.h"
#include "platform/linux/io_manager.h"
#include "tests/libusb/LibusbFixture.h"
#include "tests/libusb/Unprivileged.h"

namespace fx2::testing {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::uint8_t kSerialOut = 0x01;
constexpr std::uint8_t kSerialIn = 0x81;
constexpr std::uint8_t kImageIn = 0x82;
const std::regex kImageDone(R"(Receive 33554432 bytes in \d+\.\d{4} seconds)");

class RecordingStatusLine final : public StatusLine {
public:
    void SetText(const char* text) override {
        std::lock_guard lock(m_mutex);
        m_text = text;
    }
    void RepaintNow() override {}
    std::string Text() const {
        std::lock_guard lock(m_mutex);
        return m_text;
    }

private:
    mutable std::mutex m_mutex;
    std::string m_text = "(never set)";
};

class StackTest : public LibusbTest {
protected:
    void SetUp() override {
        LibusbTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        m_registration =
            platform::RegisterProvider(std::make_shared<driver::Fx2UsbInterfaces>(m_bus));
    }
    void TearDown() override {
        if (m_testbed) {
            // Every command gave back what it took: handles, transfers, threads.
            EXPECT_EQ(platform::LiveHandleCount(), 0u);
            EXPECT_EQ(Board().InFlight(), 0u);
            EXPECT_EQ(ThreadsNamed(kEventThreadName), 0);
        }
        m_registration = {};
        LibusbTest::TearDown();
    }

    std::string Run(void (CFx2Commands::*command)()) {
        CFx2Commands commands(m_status);
        (commands.*command)();
        m_last = commands.LastResult();
        return m_status.Text();
    }

    RecordingStatusLine m_status;
    TestResult m_last;  // what the last command found
    platform::ProviderRegistration m_registration;
};

TEST_F(StackTest, TheFourTestsSucceedOnAWorkingBoard) {
    EXPECT_EQ(Run(&CFx2Commands::OnTransmitSerial), "Successful transmite!");
    EXPECT_EQ(Run(&CFx2Commands::OnReceiveSerial), "Successful receive!");
    EXPECT_EQ(Run(&CFx2Commands::OnGetSerialNumber), "A1B2C3");

    const std::string image = Run(&CFx2Commands::OnReceiveImage);
    EXPECT_TRUE(std::regex_match(image, std::regex(R"(Receive 33554432 bytes in \d+\.\d{4} seconds)")))
        << image;
    // Each 1 MiB request went to the bus whole, never as a run of small reads.
    const std::vector<UrbRecord> reads = Board().Submitted(kImageIn);
    ASSERT_EQ(reads.size(), 32u);
    for (const UrbRecord& read : reads) {
        EXPECT_EQ(read.length, 0x100000);
    }
}

TEST_F(StackTest, TheImageLandsIntactInTheCallersBuffer) {
    CFx2Device dev;
    ASSERT_EQ(dev.GetDeviceCount(), 1u);
    ASSERT_EQ(dev.Open(0), FX2_OK);
    dev.SetTimeout(FX2_IMAGE_WAIT);
    std::vector<BYTE> buffer(FX2_IMAGE_TOTAL, 0xFF);
    for (DWORD total = 0; total < FX2_IMAGE_TOTAL; total += FX2_IMAGE_CHUNK) {
        DWORD dwBytesReturned = 0;
        ASSERT_EQ(dev.ReceiveImage(buffer.data() + total, FX2_IMAGE_CHUNK, &dwBytesReturned), FX2_OK);
        ASSERT_EQ(dwBytesReturned, FX2_IMAGE_CHUNK);
    }
    for (std::size_t word = 0; word < buffer.size() / 2; ++word) {
        const unsigned value = buffer[2 * word] | (buffer[2 * word + 1] << 8);
        ASSERT_EQ(value, EmulatedFirmware::CounterWord(word)) << "word " << word;
    }
}

TEST_F(StackTest, AStalledImageRequestEndsTheImageTestUnsuccessfully) {
    Board().Script([](EmulatedFirmware& f) { f.StallVendorRequests(); });
    EXPECT_EQ(Run(&CFx2Commands::OnReceiveImage), "Unsuccessful receive!");
}

TEST_F(StackTest, AReadTheBoardNeverAnswersTimesOutAndIsAborted) {
    // Nothing was sent, so the loopback has nothing to return.
    CFx2Device dev;
    ASSERT_EQ(dev.GetDeviceCount(), 1u);
    ASSERT_EQ(dev.Open(0), FX2_OK);
    std::vector<BYTE> buf(FX2_SERIAL_BLOCK);
    DWORD dwBytesReturned = 12345;
    const auto start = Clock::now();
    EXPECT_EQ(dev.Receive(buf.data(), FX2_SERIAL_BLOCK, &dwBytesReturned), FX2_RX_FAILED);
    EXPECT_LT(Clock::now() - start, 3s);
    EXPECT_EQ(dwBytesReturned, 0u);
    EXPECT_EQ(Board().InFlight(), 0u) << "the timed-out read is still on the bus";
    EXPECT_EQ(Board().Submitted(0x81).size(), 1u);
}

// A board that takes a cancelled read off the bus but never gives it back: abort, cancel and
// close share the test's one allowance, so "Receive from Serial" still ends within about 2 s and
// "Receive Image" within about 4 s, and each read is ended by the close.
TEST_F(StackTest, AReadWhoseCancellationIsNeverHonouredEndsWithinTheTestsAllowance) {
    Board().NeverEndDiscarded();
    Board().Script([](EmulatedFirmware& f) { f.LeaveImageRequestsEmptyAfter(0); });
    struct Case {
        const char* name;
        void (CFx2Commands::*command)();
        std::chrono::milliseconds limit;
    };
    const Case cases[] = {
        // About 2 s and 4 s (1.7 s and 3.5 s on an idle machine), with room for sanitizers and
        // load; a wait outside the shared allowance took 7.0 s and 8.6 s.
        {"Receive from Serial", &CFx2Commands::OnReceiveSerial, 3000ms},
        {"Receive Image", &CFx2Commands::OnReceiveImage, 5000ms},
    };
    std::size_t stranded = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = Clock::now();
        EXPECT_EQ(Run(c.command), "Unsuccessful receive!");
        EXPECT_LT(Clock::now() - start, c.limit);
        EXPECT_EQ(Board().Stranded(), ++stranded) << "the read was not the one left hanging";
        EXPECT_EQ(platform::LiveHandleCount(), 0u);
    }
}

TEST_F(StackTest, UnplugDuringTheImageTestEndsItUnsuccessfullyAndLeavesNothingBehind) {
    // Five chunks arrive; the sixth read waits for data that never comes, and the board goes.
    Board().Script([](EmulatedFirmware& f) { f.LeaveImageRequestsEmptyAfter(5); });
    std::string message;
    std::thread command([&] { message = Run(&CFx2Commands::OnReceiveImage); });
    const bool sixthPending = WaitUntil([&] {
        return Board().Submitted(kImageIn).size() == 6 && Board().InFlight() == 1;
    });
    const auto unplugged = Clock::now();
    m_testbed->UnplugBoard();
    command.join();
    ASSERT_TRUE(sixthPending);
    EXPECT_EQ(message, "Unsuccessful receive!");
    EXPECT_LT(Clock::now() - unplugged, 2500ms);  // within the image test's data wait
    EXPECT_EQ(Board().Submitted(kImageIn).size(), 6u);
    // And with the board gone, the next test finds nothing.
    EXPECT_EQ(Run(&CFx2Commands::OnTransmitSerial), "Not found any device!");
}

TEST_F(StackTest, AnImageThatOverflowsEveryFullChunkIsUnsuccessful) {
    // Each chunk's buffer fills, then the board sends more than was asked: the bus ends every
    // read in error although all its bytes arrived.
    Board().BabbleAfterFullBuffer(kImageIn);
    EXPECT_EQ(Run(&CFx2Commands::OnReceiveImage), "Unsuccessful receive!");
    EXPECT_EQ(Board().Submitted(kImageIn).size(), 1u);
}

TEST_F(StackTest, AStallFailsOneTestAndTheNextWorks) {
    using Command = void (CFx2Commands::*)();
    struct Case {
        const char* name;
        std::uint8_t endpoint;
        Command prepare;  // run first, on a working board (may be null)
        Command command;
        const char* afterStall;
        const char* next;  // null: the image test's success message
    };
    const Case cases[] = {
        {"serial write", kSerialOut, nullptr, &CFx2Commands::OnTransmitSerial,
         "Unsuccessful transmite!", "Successful transmite!"},
        // A read that stalled moved nothing, so the test asks again for the rest, and that
        // request finds the endpoint working.
        {"serial read", kSerialIn, &CFx2Commands::OnTransmitSerial, &CFx2Commands::OnReceiveSerial,
         "Successful receive!", "Successful receive!"},
        {"image read", kImageIn, nullptr, &CFx2Commands::OnReceiveImage, "Unsuccessful receive!",
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The board keeps the endpoint halted until the host clears it; opening the board
        // again (and choosing its alternate setting) does not.
        if (c.prepare != nullptr) {
            Run(c.prepare);
        }
        Board().Halt(c.endpoint);
        EXPECT_EQ(Run(c.command), c.afterStall);
        EXPECT_FALSE(Board().Halted(c.endpoint));
        if (c.prepare != nullptr) {
            Run(c.prepare);
        }
        if (c.next != nullptr) {
            EXPECT_EQ(Run(c.command), c.next);
        } else {
            EXPECT_TRUE(std::regex_match(Run(c.command), kImageDone));
        }
    }
    EXPECT_EQ(Board().HaltsCleared(), 3);
}

// Every SetupAPI listing and every CreateFileA asks the bus for its boards; the board's strings
// are read from it once for the whole command all the same.
TEST_F(StackTest, ACommandReadsTheBoardsStringsOnce) {
    EXPECT_EQ(Run(&CFx2Commands::OnGetSerialNumber), "A1B2C3");
    EXPECT_EQ(Board().StringRequests(), 3);  // languages, serial number, product
    EXPECT_EQ(Run(&CFx2Commands::OnTransmitSerial), "Successful transmite!");
    EXPECT_EQ(Board().StringRequests(), 3) << "the same attach was read again";
}

TEST_F(StackTest, ABoardThatNeverAnswersStringRequestsCostsOneWait) {
    Board().AnswerStrings(false);
    // Without its serial-number string the board is named by its place on the bus.
    EXPECT_EQ(Run(&CFx2Commands::OnGetSerialNumber), UsbTestbed::kBoardLocation);
    EXPECT_EQ(Run(&CFx2Commands::OnTransmitSerial), "Successful transmite!");
    EXPECT_EQ(Board().StringRequests(), 1);
}

TEST_F(StackTest, ABoardThatRefusesOpeningGivesCantOpenDevice) {
    ASSERT_EQ(chmod(m_testbed->BoardNodeFile().c_str(), 0), 0);
    std::vector<std::string> messages;
    ASSERT_TRUE(RunUnprivileged([&] {
        for (auto command : {&CFx2Commands::OnReceiveImage, &CFx2Commands::OnTransmitSerial,
                             &CFx2Commands::OnReceiveSerial}) {
            messages.push_back(Run(command));
        }
    }));
    EXPECT_EQ(messages, std::vector<std::string>(3, "Can't open device!"));
    EXPECT_TRUE(Board().Submitted().empty());
}

// Why a test failed, through the real libusb transport: each bus outcome the emulated board can
// give reaches the test's result as the failure kind of the request it met.
enum class BusFault { EndpointHalted, ImageRequestStalled, Babble, EmptyPacket, NoAnswer, Unplug };

struct ReasonCase {
    const char* name;
    BusFault fault;
    void (CFx2Commands::*command)();
    Fx2FailureKind kind;
    DWORD code;
    BYTE endpoint;  // CTL_DATA_TRANSFER's endpoint; 0 for the vendor request
    DWORD asked;
    DWORD error;
    std::optional<DWORD> chunk;
};

void PrintTo(const ReasonCase& c, std::ostream* os) { *os << c.name; }

class ReasonOverLibusbTest : public StackTest, public ::testing::WithParamInterface<ReasonCase> {};

TEST_P(ReasonOverLibusbTest, TheResultNamesTheRequestAndHowTheBusEndedIt) {
    const ReasonCase& c = GetParam();
    std::string message;
    switch (c.fault) {
        case BusFault::EndpointHalted:
            Board().Halt(c.endpoint);
            break;
        case BusFault::ImageRequestStalled:
            Board().Script([](EmulatedFirmware& f) { f.StallVendorRequests(); });
            break;
        case BusFault::Babble:
            Board().BabbleAfterFullBuffer(c.endpoint);
            break;
        case BusFault::EmptyPacket:
            Board().FailNextBulk(c.endpoint, 0);  // ends at once, without error, with no bytes
            break;
        case BusFault::NoAnswer:  // nothing was sent, so the loopback has nothing to return
        case BusFault::Unplug:
            break;
    }
    if (c.fault == BusFault::Unplug) {
        // Five chunks arrive; the sixth read waits for data that never comes, and the board goes.
        Board().Script([](EmulatedFirmware& f) { f.LeaveImageRequestsEmptyAfter(5); });
        std::thread command([&] { message = Run(c.command); });
        const bool sixthPending = WaitUntil([&] {
            return Board().Submitted(kImageIn).size() == 6 && Board().InFlight() == 1;
        });
        m_testbed->UnplugBoard();
        command.join();
        ASSERT_TRUE(sixthPending);
    } else {
        message = Run(c.command);
    }
    EXPECT_FALSE(m_last.Passed()) << message;
    EXPECT_EQ(m_last.fault, TestFault::Device);
    EXPECT_EQ(m_last.imageChunk, c.chunk);
    ASSERT_TRUE(m_last.failure.has_value());
    const Fx2Failure& f = *m_last.failure;
    EXPECT_EQ(f.kind, c.kind);
    EXPECT_EQ(f.dwControlCode, c.code);
    if (c.code == CTL_EP0_TRANSFER) {
        EXPECT_EQ(f.bRequest, VR_IMAGE_REQUEST);
    } else {
        EXPECT_EQ(f.ucEndpoint, c.endpoint);
    }
    EXPECT_EQ(f.dwMoved, 0U);
    EXPECT_EQ(f.dwAsked, c.asked);
    EXPECT_EQ(f.dwError, c.error);
}

INSTANTIATE_TEST_SUITE_P(
    Libusb, ReasonOverLibusbTest,
    ::testing::Values(
        ReasonCase{"StalledWrite", BusFault::EndpointHalted, &CFx2Commands::OnTransmitSerial,
                   Fx2FailureKind::Stalled, CTL_DATA_TRANSFER, kSerialOut, FX2_SERIAL_BLOCK,
                   ERROR_GEN_FAILURE, {}},
        ReasonCase{"StalledImageRequest", BusFault::ImageRequestStalled,
                   &CFx2Commands::OnReceiveImage, Fx2FailureKind::Stalled, CTL_EP0_TRANSFER, 0, 0,
                   ERROR_GEN_FAILURE, 0},
        ReasonCase{"BabblingImageRead", BusFault::Babble, &CFx2Commands::OnReceiveImage,
                   Fx2FailureKind::Overflow, CTL_DATA_TRANSFER, kImageIn, FX2_IMAGE_CHUNK,
                   ERROR_IO_DEVICE, 0},
        ReasonCase{"ShortImageRead", BusFault::EmptyPacket, &CFx2Commands::OnReceiveImage,
                   Fx2FailureKind::Short, CTL_DATA_TRANSFER, kImageIn, FX2_IMAGE_CHUNK,
                   ERROR_SUCCESS, 0},
        ReasonCase{"HungRead", BusFault::NoAnswer, &CFx2Commands::OnReceiveSerial,
                   Fx2FailureKind::TimedOut, CTL_DATA_TRANSFER, kSerialIn, FX2_SERIAL_BLOCK,
                   ERROR_SUCCESS, {}},
        ReasonCase{"UnpluggedDuringImage", BusFault::Unplug, &CFx2Commands::OnReceiveImage,
                   Fx2FailureKind::BoardGone, CTL_DATA_TRANSFER, kImageIn, FX2_IMAGE_CHUNK,
                   ERROR_DEVICE_NOT_CONNECTED, 5}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace fx2::testing
