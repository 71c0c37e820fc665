// The libusb transport through the UsbTransport interface, against the emulated board: what
// reaches the bus, how transfers end, cancellation, unplugging and giving the board back.
#include <cerrno>
#include <cstring>
#include <vector>

#include "tests/libusb/Completion.h"
#include "userdriver/libusb/LibusbTransport.h"
#include "tests/libusb/LibusbFixture.h"

namespace fx2::testing {
namespace {

using driver::SetupPacket;
using driver::UsbStatus;
using driver::UsbTransport;
using namespace std::chrono_literals;

// Bit 7 of a USB endpoint address is the direction, so 0x01 and 0x81 are two separate endpoints
// with the same number: what the tests write to the first comes back on the second.
constexpr std::uint8_t kSerialOut = 0x01;
constexpr std::uint8_t kSerialIn = 0x81;
constexpr std::uint8_t kImageIn = 0x82;
constexpr std::size_t kMiB = 1 << 20;

// Splits the word count over the two 16-bit setup fields, low half in wValue and high half in
// wIndex. A word is two bytes, so 0x80000 words ask for 1 MiB and travel as wValue 0, wIndex 8.
SetupPacket ImageRequest(std::uint32_t words) {
    return {0x40, 0xB2, static_cast<std::uint16_t>(words & 0xFFFF),
            static_cast<std::uint16_t>(words >> 16), 0};
}

// Whether `bytes` carry the counter stream from word `first` on.
::testing::AssertionResult IsCounterStream(const std::vector<std::byte>& bytes, std::size_t first) {
    // Goes through whole words only: an odd last byte is not looked at, and an empty vector
    // passes. Callers therefore check the transfer's length themselves.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        // The low byte of each word comes first on the bus.
        const unsigned word = std::to_integer<unsigned>(bytes[i]) |
                              (std::to_integer<unsigned>(bytes[i + 1]) << 8);
        // `first` counts words, not bytes: a read that follows 100 bytes of the stream is checked
        // from word 50 on.
        if (word != EmulatedFirmware::CounterWord(first + i / 2)) {
            return ::testing::AssertionFailure() << "word " << i / 2 << " is " << word;
        }
    }
    return ::testing::AssertionSuccess();
}

class TransportTest : public LibusbTest {
protected:
    // Returns null after recording a failure, so each test has to ASSERT on the result before
    // using it.
    std::unique_ptr<UsbTransport> Open() {
        auto board = OnlyBoard();
        if (!board) {
            ADD_FAILURE() << "no board listed";
            return nullptr;
        }
        fx2::driver::UsbOpenFailure failure;
        auto transport = board->Open(failure);
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and do
        // not compile in a function that returns one. Control() below uses EXPECT for the same
        // reason.
        EXPECT_NE(transport, nullptr) << "Open failed with " << static_cast<int>(failure.error);
        return transport;
    }

    // A control transfer without data stage, waited for.
    UsbStatus Control(UsbTransport& transport, const SetupPacket& setup,
                      std::uint32_t timeoutMs = 1000) {
        Completion done;
        transport.SubmitControl(setup, {}, timeoutMs, done.Callback());
        EXPECT_TRUE(done.Wait());
        return done.Status();
    }
};

TEST_F(TransportTest, ImageChunksReachTheBusAsOneTransferEachAndLandInTheCallersBuffer) {
    auto transport = Open();
    ASSERT_NE(transport, nullptr);
    EXPECT_TRUE(Board().Claimed());
    EXPECT_EQ(Board().AltSetting(), UsbTestbed::kBoardAltSetting);

    // The fill makes missing data visible: word 0 of the stream is 0, which a buffer left at 0xFF
    // cannot pass for.
    std::vector<std::byte> image(2 * kMiB, std::byte{0xFF});
    for (std::size_t chunk = 0; chunk < 2; ++chunk) {
        // Each chunk is asked for separately and read completely before the next request. 524288
        // words arm exactly the 1 MiB that the read below takes.
        ASSERT_EQ(Control(*transport, ImageRequest(kMiB / 2)), UsbStatus::Completed);
        Completion read;
        transport->SubmitBulk(kImageIn, std::span(image).subspan(chunk * kMiB, kMiB),
                              read.Callback());
        ASSERT_TRUE(read.Wait());
        EXPECT_EQ(read.Status(), UsbStatus::Completed);
        EXPECT_EQ(read.Actual(), kMiB);
    }
    EXPECT_TRUE(IsCounterStream(image, 0));  // the second chunk goes on where the first ended

    // Filtered by endpoint, so the two control requests do not count. Each 1 MiB read has to show
    // up as a single URB of full length; a transport that split its reads would leave more and
    // shorter ones.
    const std::vector<UrbRecord> urbs = Board().Submitted(kImageIn);
    ASSERT_EQ(urbs.size(), 2u);
    EXPECT_EQ(urbs[0].length, static_cast<int>(kMiB));
    EXPECT_EQ(urbs[1].length, static_cast<int>(kMiB));
    EXPECT_EQ(Board().Firmware([](const EmulatedFirmware& f) { return f.ImageRequests(); }), 2);
}

TEST_F(TransportTest, SerialLoopbackWaitsOnAFullFifoAndDeliversEveryByteInOrder) {
    auto transport = Open();
    ASSERT_NE(transport, nullptr);
    // Twice the FIFO: the write can only finish while the reads drain it.
    std::vector<std::byte> sent(2 * EmulatedFirmware::kFifoCapacity);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        // i * 7 alone repeats every 256 bytes, which would hide a block delivered twice or in the
        // wrong place. i / 256 shifts each block by one: byte 0 is 0, byte 256 is 1792 + 1, which
        // is 1 in the low eight bits.
        sent[i] = static_cast<std::byte>(i * 7 + i / 256);
    }
    Completion write;
    transport->SubmitBulk(kSerialOut, sent, write.Callback());
    // Nothing reads yet, so a full FIFO is a resting state, and the check that the write has not
    // completed does not race against it.
    ASSERT_TRUE(WaitUntil([&] {
        return Board().Firmware([](const EmulatedFirmware& f) { return f.FifoBytes(); }) ==
               EmulatedFirmware::kFifoCapacity;
    }));
    EXPECT_EQ(write.Calls(), 0) << "the write finished although the FIFO had no room";

    std::vector<std::byte> received(sent.size());
    // The offset advances by a fixed 1024, so each read must come back full, which the ASSERTs
    // make sure of. subspan() also needs 1024 bytes left at each step, so twice the FIFO's
    // capacity has to be a multiple of 1024.
    for (std::size_t offset = 0; offset < received.size(); offset += 1024) {
        Completion read;
        transport->SubmitBulk(kSerialIn, std::span(received).subspan(offset, 1024), read.Callback());
        ASSERT_TRUE(read.Wait());
        ASSERT_EQ(read.Status(), UsbStatus::Completed);
        ASSERT_EQ(read.Actual(), 1024u);
    }
    // Waiting for the write any earlier would never succeed, as its second half gets room only
    // through the reads above.
    ASSERT_TRUE(write.Wait());
    EXPECT_EQ(write.Status(), UsbStatus::Completed);
    EXPECT_EQ(write.Actual(), sent.size());
    EXPECT_EQ(received, sent);
}

// One control request without data stage, how the firmware is scripted to treat it, and the status
// the transport has to report.
struct ControlCase {
    const char* name;
    SetupPacket setup;
    bool stallImageRequest;
    bool answerControl;
    UsbStatus expected;
    // gtest finds this by argument-dependent lookup and prints the case's name instead of the
    // struct's raw bytes.
    friend void PrintTo(const ControlCase& c, std::ostream* os) { *os << c.name; }
};

class ControlOutcomeTest : public TransportTest,
                           public ::testing::WithParamInterface<ControlCase> {};

TEST_P(ControlOutcomeTest, EndsWithTheStatusTheBoardGave) {
    const ControlCase& c = GetParam();
    auto transport = Open();
    ASSERT_NE(transport, nullptr);
    // Scripted only after Open() has succeeded, so the behaviour meets the request under test and
    // nothing sent while opening.
    Board().Script([&](EmulatedFirmware& f) {
        if (c.stallImageRequest) {
            f.StallVendorRequests();
        }
        if (!c.answerControl) {
            f.NeverAnswerControl();
        }
    });
    // 100 ms instead of the default second keeps the unanswered case short, as that one runs until
    // its timeout expires.
    EXPECT_EQ(Control(*transport, c.setup, 100), c.expected);
    // A request that timed out must also have been taken off the bus, not merely reported.
    EXPECT_EQ(Board().InFlight(), 0u);
}

// Two of the stalls need no script, as the firmware refuses these requests itself. The
// device-to-host case differs from the stalled image request only in the direction bit, 0xC0 for
// 0x40: 0x80000 words are also wValue 0, wIndex 8.
INSTANTIATE_TEST_SUITE_P(
    Requests, ControlOutcomeTest,
    ::testing::Values(
        ControlCase{"RateReload", {0x40, 0xB4, 0xFF64, 0, 0}, false, true, UsbStatus::Completed},
        ControlCase{"StalledImageRequest", ImageRequest(0x80000), true, true, UsbStatus::Stall},
        ControlCase{"UnknownRequest", {0x40, 0xB3, 0, 0, 0}, false, true, UsbStatus::Stall},
        ControlCase{"ImageRequestAsDeviceToHost", {0xC0, 0xB2, 0, 8, 0}, false, true,
                    UsbStatus::Stall},
        ControlCase{"Unanswered", ImageRequest(16), false, false, UsbStatus::TimedOut}),
    [](const auto& param) { return std::string(param.param.name); });

struct BulkCase {
    const char* name;
    int urbStatus;  // how the kernel ends the URB
    UsbStatus expected;
    friend void PrintTo(const BulkCase& c, std::ostream* os) { *os << c.name; }
};

class BulkOutcomeTest : public TransportTest, public ::testing::WithParamInterface<BulkCase> {};

TEST_P(BulkOutcomeTest, EndsWithTheStatusTheBusGave) {
    auto transport = Open();
    ASSERT_NE(transport, nullptr);
    // Has to be set before the read is submitted, since it applies to the next bulk transfer on
    // that endpoint.
    Board().FailNextBulk(kSerialIn, GetParam().urbStatus);
    std::vector<std::byte> buffer(256);
    Completion read;
    transport->SubmitBulk(kSerialIn, buffer, read.Callback());
    ASSERT_TRUE(read.Wait());
    EXPECT_EQ(read.Status(), GetParam().expected);
}

// The kernel ends a URB with a negative errno. A stall and an overflow have statuses of their own,
// while a protocol error is reported as the general Error.
INSTANTIATE_TEST_SUITE_P(Failures, BulkOutcomeTest,
                         ::testing::Values(BulkCase{"Stall", -EPIPE, UsbStatus::Stall},
                                           BulkCase{"Overflow", -EOVERFLOW, UsbStatus::Overflow},
                                           BulkCase{"Protocol", -EPROTO, UsbStatus::Error}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(TransportTest, AControlDataStageFromTheBoardLandsInTheCallersBuffer) {
    auto transport = Open();
    ASSERT_NE(transport, nullptr);
    std::vector<std::byte> data(64, std::byte{0xEE});
    Completion done;
    // GET_DESCRIPTOR for string 3, the serial number "A1B2C3".
    transport->SubmitControl({0x80, 0x06, 0x0303, 0x0409, 64}, data, 1000, done.Callback());
    ASSERT_TRUE(done.Wait());
    ASSERT_EQ(done.Status(), UsbStatus::Completed);
    // Two header bytes, length and type, and six characters of two bytes each in UTF-16LE: 2 + 6 *
    // 2 = 14.
    ASSERT_EQ(done.Actual(), 14u);
    std::string text;
    // Starts behind the header and takes the low byte of each character; the high bytes are zero
    // for this text.
    for (std::size_t i = 2; i < 14; i += 2) {
        text.push_back(static_cast<char>(data[i]));
    }
    EXPECT_EQ(text, "A1B2C3");
    EXPECT_EQ(data[14], std::byte{0xEE});  // nothing past what the board sent
}

// The model's faults as URBs: a short count ends the URB at its limit, a hang leaves it on the
// bus until it is discarded, a stall halts the endpoint until the host (libusb) clears it.
TEST_F(TransportTest, TheModelsFaultsReachTheUrbs) {
    auto transport = Open();
    ASSERT_NE(transport, nullptr);
    // 4096 words arm 8192 bytes, more than the reads below take together, so none of them runs dry
    // and only the faults decide how they end.
    ASSERT_EQ(Control(*transport, ImageRequest(4096)), UsbStatus::Completed);
    Board().Script([](EmulatedFirmware& f) {
        // The last but one argument tells how many reads pass first. With 0, 1 and 2 the faults
        // hit the first, second and third read, and the fourth meets none.
        f.ArmFault(FX2_MODEL_FAULT_SHORT, kImageIn, 1, 0, 100);
        f.ArmFault(FX2_MODEL_FAULT_HANG, kImageIn, 1, 1);
        f.ArmFault(FX2_MODEL_FAULT_STALL, kImageIn, 1, 2);
    });
    std::vector<std::byte> buffer(1024, std::byte{0xEE});
    Completion shortRead;
    transport->SubmitBulk(kImageIn, buffer, shortRead.Callback());
    ASSERT_TRUE(shortRead.Wait());
    EXPECT_EQ(shortRead.Status(), UsbStatus::Completed);
    EXPECT_EQ(shortRead.Actual(), 100u);
    EXPECT_TRUE(IsCounterStream({buffer.begin(), buffer.begin() + 100}, 0));
    EXPECT_EQ(buffer[100], std::byte{0xEE});

    Completion hung;
    transport->SubmitBulk(kImageIn, buffer, hung.Callback());
    // The hung read must be on the bus before it is cancelled. Data is armed for it, yet it ends
    // with 0 bytes, so the hang took nothing from the stream.
    ASSERT_TRUE(WaitUntil([&] { return Board().InFlight() == 1; }));
    transport->CancelEndpoint(kImageIn);
    EXPECT_EQ(hung.Status(), UsbStatus::Cancelled);
    EXPECT_EQ(hung.Actual(), 0u);

    Completion stalled, next;
    transport->SubmitBulk(kImageIn, buffer, stalled.Callback());
    ASSERT_TRUE(stalled.Wait());
    EXPECT_EQ(stalled.Status(), UsbStatus::Stall);
    // By the time the stall is reported the halt has been cleared once, so the next read can go
    // out without any recovery by the caller.
    EXPECT_EQ(Board().HaltsCleared(), 1);
    transport->SubmitBulk(kImageIn, buffer, next.Callback());
    ASSERT_TRUE(next.Wait());
    EXPECT_EQ(next.Status(), UsbStatus::Completed);
    EXPECT_EQ(next.Actual(), buffer.size());
    EXPECT_TRUE(IsCounterStream(buffer, 50));  // the stream went on where the short read ended
}

TEST_F(TransportTest, RateRequestCarriesTheReloadValueToTheBoard) {
    auto transport = Open();
    ASSERT_NE(transport, nullptr);
    ASSERT_EQ(Control(*transport, {0x40, 0xB4, 0xFFF3, 0, 0}), UsbStatus::Completed);
    EXPECT_EQ(Board().Firmware([](const EmulatedFirmware& f) { return f.Reload(); }), 0xFFF3);
}

TEST_F(TransportTest, CancelEndpointReturnsOnlyAfterTheCancelledReadsCompleted) {
    auto transport = Open();
    ASSERT_NE(transport, nullptr);
    // Two packets arrive, then the stream stops without a short packet: the read stays pending.
    ASSERT_EQ(Control(*transport, ImageRequest(512)), UsbStatus::Completed);
    // Larger than the 1024 bytes armed. Those are two full 512-byte packets, and only a short
    // packet or a full buffer ends a bulk read by itself.
    std::vector<std::byte> buffer(8192, std::byte{0xFF});
    Completion image;
    Completion serial;
    transport->SubmitBulk(kImageIn, buffer, image.Callback());
    std::vector<std::byte> serialBuffer(64);
    transport->SubmitBulk(kSerialIn, serialBuffer, serial.Callback());
    ASSERT_TRUE(WaitUntil([&] { return Board().InFlight() == 2; }));

    transport->CancelEndpoint(kImageIn);
    EXPECT_EQ(image.Calls(), 1);  // no waiting here: CancelEndpoint waited
    EXPECT_EQ(image.Status(), UsbStatus::Cancelled);
    // Bytes that arrived before the cancellation are still counted and stay in the buffer.
    EXPECT_EQ(image.Actual(), 1024u);
    EXPECT_TRUE(IsCounterStream({buffer.begin(), buffer.begin() + 1024}, 0));
    EXPECT_EQ(serial.Calls(), 0) << "another endpoint's read was cancelled too";

    transport->CancelEndpoint(kSerialIn);
    EXPECT_EQ(serial.Calls(), 1);
    EXPECT_EQ(serial.Status(), UsbStatus::Cancelled);
    EXPECT_EQ(Board().InFlight(), 0u);
}

// A board that takes a cancelled read off the bus but never gives it back: the transfer is
// waited for once, for kCancelWait after its cancellation, and closing does not wait for it
// again; it ends with the handle, reported cancelled, and its buffer is left alone.
TEST_F(TransportTest, ACancellationNeverHonouredIsWaitedForOnceAndEndsWithTheHandle) {
    auto transport = Open();
    ASSERT_NE(transport, nullptr);
    Board().NeverEndDiscarded();
    std::vector<std::byte> buffer(256, std::byte{0xEE});
    Completion read;
    transport->SubmitBulk(kSerialIn, buffer, read.Callback());
    ASSERT_TRUE(WaitUntil([&] { return Board().InFlight() == 1; }));

    const auto cancelled = std::chrono::steady_clock::now();
    transport->CancelEndpoint(kSerialIn);
    // A lower bound: CancelEndpoint has to use up the whole wait before it gives up on the URB and
    // returns.
    EXPECT_GE(std::chrono::steady_clock::now() - cancelled, driver::LibusbTransport::kCancelWait);
    EXPECT_EQ(read.Calls(), 0) << "reported ended while the URB was still out";
    EXPECT_EQ(Board().Stranded(), 1u);

    const auto closing = std::chrono::steady_clock::now();
    // The close runs here and not at the end of the scope, because `read` and `buffer` are
    // declared after `transport` and would be destroyed before it, while the close still reports
    // to one of them.
    transport.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - closing, driver::LibusbTransport::kCancelWait)
        << "closing waited again for a transfer already waited for";
    EXPECT_EQ(read.Calls(), 1);
    EXPECT_EQ(read.Status(), UsbStatus::Cancelled);
    EXPECT_EQ(read.Actual(), 0u);
    EXPECT_EQ(buffer, std::vector<std::byte>(256, std::byte{0xEE}));
}

TEST_F(TransportTest, CancellingOneTransferLeavesTheEndpointUsable) {
    auto transport = Open();
    ASSERT_NE(transport, nullptr);
    std::vector<std::byte> buffer(256);
    Completion first;
    auto transfer = transport->SubmitBulk(kSerialIn, buffer, first.Callback());
    transfer->Cancel();
    // Unlike CancelEndpoint, Cancel() is not relied on to wait, so the test does. The buffer is
    // used again below, which is allowed only once the first read has ended.
    ASSERT_TRUE(first.Wait());
    EXPECT_EQ(first.Status(), UsbStatus::Cancelled);
    transfer->Cancel();  // after completion: nothing happens
    EXPECT_EQ(first.Calls(), 1);

    std::vector<std::byte> sent(256, std::byte{0x5A});
    Completion write;
    Completion second;
    transport->SubmitBulk(kSerialOut, sent, write.Callback());
    transport->SubmitBulk(kSerialIn, buffer, second.Callback());
    ASSERT_TRUE(second.Wait());
    EXPECT_EQ(second.Status(), UsbStatus::Completed);
    EXPECT_EQ(buffer, sent);
}

TEST_F(TransportTest, UnplugEndsPendingTransfersAndLaterOnesAtOnceWithNoDevice) {
    auto transport = Open();
    ASSERT_NE(transport, nullptr);
    // No image request was made, so nothing is armed and the read stays pending until the board
    // goes.
    std::vector<std::byte> buffer(kMiB);
    Completion pending;
    transport->SubmitBulk(kImageIn, buffer, pending.Callback());
    ASSERT_TRUE(WaitUntil([&] { return Board().InFlight() == 1; }));

    m_testbed->UnplugBoard();
    ASSERT_TRUE(pending.Wait());
    EXPECT_EQ(pending.Status(), UsbStatus::NoDevice);

    // Taken after the unplug, so the comparison at the end shows that the later transfers were
    // refused without reaching the bus.
    const std::size_t urbsBefore = Board().Submitted().size();
    Completion later;
    transport->SubmitBulk(kImageIn, buffer, later.Callback());
    // No Wait(): the callback has already run when SubmitBulk returns. Callers must cope with a
    // completion that comes before they hold the returned transfer.
    EXPECT_EQ(later.Calls(), 1);  // inside the submitting call
    EXPECT_EQ(later.Status(), UsbStatus::NoDevice);
    Completion control;
    transport->SubmitControl(ImageRequest(16), {}, 1000, control.Callback());
    EXPECT_EQ(control.Calls(), 1);
    EXPECT_EQ(control.Status(), UsbStatus::NoDevice);
    EXPECT_EQ(Board().Submitted().size(), urbsBefore);

    transport.reset();  // gives back what it can of a board that is gone, without hanging
    EXPECT_EQ(ThreadsNamed(kEventThreadName), 0);
    EXPECT_TRUE(m_bus->Boards().empty());
}

TEST_F(TransportTest, ClosingCancelsPendingTransfersReleasesTheBoardAndStopsItsThread) {
    const int threadsBefore = ThreadsNamed(kEventThreadName);
    // Declared outside the block, so it outlives the transport and can be read after the close.
    Completion pending;
    {
        auto transport = Open();
        ASSERT_NE(transport, nullptr);
        EXPECT_EQ(ThreadsNamed(kEventThreadName), threadsBefore + 1);
        std::vector<std::byte> buffer(256);
        transport->SubmitBulk(kSerialIn, buffer, pending.Callback());
        ASSERT_TRUE(WaitUntil([&] { return Board().InFlight() == 1; }));
    }
    EXPECT_EQ(pending.Calls(), 1);
    EXPECT_EQ(pending.Status(), UsbStatus::Cancelled);
    EXPECT_EQ(Board().InFlight(), 0u);
    EXPECT_FALSE(Board().Claimed());
    EXPECT_EQ(ThreadsNamed(kEventThreadName), threadsBefore);
}

TEST_F(TransportTest, ADetachedKernelDriverIsBoundAgainOnClose) {
    // Bound before Open(), which has to detach the driver to claim the board; the close then has
    // to undo both.
    Board().BindKernelDriver(true);
    {
        auto transport = Open();
        ASSERT_NE(transport, nullptr);
        EXPECT_EQ(Board().KernelDriverDetaches(), 1);
        EXPECT_FALSE(Board().KernelDriverBound());
        EXPECT_TRUE(Board().Claimed());
    }
    EXPECT_TRUE(Board().KernelDriverBound());
    EXPECT_FALSE(Board().Claimed());
}

// The counterpart of the test above: the close binds a driver only if opening detached one.
TEST_F(TransportTest, AKernelDriverNobodyDetachedStaysUnbound) {
    {
        auto transport = Open();
        ASSERT_NE(transport, nullptr);
    }
    EXPECT_EQ(Board().KernelDriverDetaches(), 0);
    EXPECT_FALSE(Board().KernelDriverBound());
}

}  // namespace
}  // namespace fx2::testing
