// CFx2Device transfers against the scripted driver: the exact request bytes and their order,
// waits, aborts, result codes and counts.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "device/Fx2Device.h"
#include "platform/linux/io_manager.h"
#include "tests/support/ScriptedDriver.h"

namespace {

using fx2::testing::RecordedRequest;
using fx2::testing::Respond;
using fx2::testing::ScriptedBoard;
using namespace std::chrono_literals;

// Put into a count before a call to tell "nothing was stored" from "zero was stored".
constexpr DWORD kUntouched = 0xDEADBEEF;

// Takes ints so that values such as 0x82 can be listed without a cast; a value above 255 would
// lose its upper bits.
std::vector<BYTE> Bytes(std::initializer_list<int> values) {
    std::vector<BYTE> out;
    for (int v : values) {
        out.push_back(static_cast<BYTE>(v));
    }
    return out;
}

// Reads a little-endian word: the bytes 0x64, 0xFF give 0xFF64. The block must reach at least to
// offset + 1, which is not checked here.
WORD WordAt(const std::vector<BYTE>& block, std::size_t offset) {
    return static_cast<WORD>(block[offset] | (block[offset + 1] << 8));
}

// An opened device on a scripted board; the requests of the open itself are left out.
class TransferTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dev = std::make_unique<CFx2Device>();
        ASSERT_EQ(m_dev->Open(0), FX2_OK);
        // Open sends a request of its own. Remembering how many there were lets Sent skip them.
        m_opened = Board().Requests().size();
    }

    void TearDown() override {
        // Destroyed before the checks, so that what they count is what the device failed to
        // release.
        m_dev.reset();
        EXPECT_EQ(Board().PendingCount(), 0U) << "a request was left in the driver";
        EXPECT_EQ(fx2::platform::LiveHandleCount(), 0U) << "a handle was left open";
    }

    fx2::testing::ScriptedDriver& Board() { return m_board.Driver(); }

    // Requests since the device was opened.
    std::vector<RecordedRequest> Sent() {
        // Requests are only added at the end, so those after the first m_opened belong to the
        // test.
        auto all = Board().Requests();
        return {all.begin() + static_cast<std::ptrdiff_t>(m_opened), all.end()};
    }

    // Declared ahead of m_dev, so the device is destroyed before the board it is open on.
    ScriptedBoard m_board;
    std::unique_ptr<CFx2Device> m_dev;
    std::size_t m_opened = 0;
};

// The block is the endpoint 0x82 followed by a 32-bit little-endian size: 00 80 00 00 is 0x8000,
// or 32768 bytes. The same five bytes' worth is offered as output.
TEST_F(TransferTest, OpenSendsTheImageTransferSize) {
    const auto sizes = Board().RequestsWithCode(CTL_SET_TRANSFER_SIZE);
    ASSERT_EQ(sizes.size(), 1U);
    EXPECT_EQ(sizes[0].input, Bytes({0x82, 0x00, 0x80, 0x00, 0x00}));
    EXPECT_EQ(sizes[0].outputLength, 5U);
}

// 1048576 bytes are 0x80000 words. The low half, 0x0000, is at bytes 2 and 3 of the block, and the
// high half, 0x0008, at bytes 4 and 5. Byte 30 holds 0x26 = 38, the length of the block itself.
TEST_F(TransferTest, ImageReadOfOneMiBSendsTheVendorRequestThenReadsIntoTheCallersBuffer) {
    std::vector<BYTE> buffer(1048576);
    DWORD dwBytesReturned = 0;
    ASSERT_EQ(m_dev->ReceiveImage(buffer.data(), 1048576, &dwBytesReturned), FX2_OK);
    EXPECT_EQ(dwBytesReturned, 1048576U);

    const auto sent = Sent();
    // The order matters: the vendor request arms the read, so it has to go out first.
    ASSERT_EQ(sent.size(), 2U);
    EXPECT_EQ(sent[0].code, CTL_EP0_TRANSFER);
    // N = 0x80000 words: the block byte for byte.
    const auto expected = Bytes({0x40, 0xB2, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0xE8, 0x03, 0x00,
                                 0x00, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                 0x00, 0x00, 0x00, 0x00, 0x26, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                 0x00});
    EXPECT_EQ(sent[0].input, expected);
    EXPECT_EQ(sent[0].outputLength, 38U);

    EXPECT_EQ(sent[1].code, CTL_DATA_TRANSFER);
    std::vector<BYTE> dataBlock(38, 0);
    // The data transfer's block is zero except for byte 13, which holds the endpoint; the length
    // travels as the output length instead.
    dataBlock[13] = 0x82;
    EXPECT_EQ(sent[1].input, dataBlock);
    EXPECT_EQ(sent[1].output, buffer.data()) << "the data must land in the caller's buffer";
    EXPECT_EQ(sent[1].outputLength, 1048576U);
}

// The vendor request counts in words while the result is judged in bytes. For 0x40002 bytes the
// word count is 0x20001, sent as wValue 1 and wIndex 2. For 5 bytes only 2 words are requested,
// but the read still asks for 5, and 4 are not enough.
TEST_F(TransferTest, ImageReadAsksForHalfTheLengthInWordsAndJudgesTheWholeLength) {
    struct Case {
        DWORD length;
        DWORD reported;
        WORD wValue;
        WORD wIndex;
        int result;
    };
    const Case cases[] = {
        {5, 5, 2, 0, FX2_OK},                    // odd: (5 - 1) / 2 words, still 5 bytes asked
        {5, 4, 2, 0, FX2_RX_FAILED},             // 2 * N bytes are not enough
        {0x20000, 0x20000, 0x0000, 0x0001, FX2_OK},  // N = 0x10000 needs wIndex
        {0x40002, 0x40002, 0x0001, 0x0002, FX2_OK},
        {4096, 100, 2048, 0, FX2_RX_FAILED},     // short read
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        Board().Script(CTL_DATA_TRANSFER, EP_IMAGE_IN, {Respond::With(c.reported)});
        // The device is shared by the cases, so each one looks only at the requests added after
        // this point.
        const std::size_t before = Board().Requests().size();
        std::vector<BYTE> buffer(c.length);
        DWORD count = kUntouched;
        EXPECT_EQ(m_dev->ReceiveImage(buffer.data(), c.length, &count), c.result);
        // A short read still stores its count, so the caller can see how much came in.
        EXPECT_EQ(count, c.reported);
        const auto all = Board().Requests();
        ASSERT_EQ(all.size(), before + 2);
        EXPECT_EQ(WordAt(all[before].input, 2), c.wValue);
        EXPECT_EQ(WordAt(all[before].input, 4), c.wIndex);
        EXPECT_EQ(all[before + 1].outputLength, c.length);
    }
}

TEST_F(TransferTest, ImageReadWhoseVendorRequestTimesOutReadsNothing) {
    // The timeout is left at its default here, so this test takes as long as that wait.
    Board().Script(CTL_EP0_TRANSFER, {Respond::Never()});
    std::vector<BYTE> buffer(4096);
    DWORD count = kUntouched;
    EXPECT_EQ(m_dev->ReceiveImage(buffer.data(), 4096, &count), FX2_CONTROL_TIMEOUT);
    // Zero, not kUntouched: when the vendor request times out the count is cleared, unlike a data
    // read that times out, which leaves it alone.
    EXPECT_EQ(count, 0U);
    EXPECT_TRUE(Board().RequestsWithCode(CTL_DATA_TRANSFER).empty());
    // The vendor request was ended before its block was released.
    EXPECT_EQ(Board().PendingCount(), 0U);
}

TEST_F(TransferTest, ImageReadThatTimesOutIsAbortedOnItsEndpointBeforeReturning) {
    // Shortens the wait for a read that is scripted never to complete.
    m_dev->SetTimeout(30);
    Board().Script(CTL_DATA_TRANSFER, EP_IMAGE_IN, {Respond::Never()});
    std::vector<BYTE> buffer(4096);
    DWORD count = kUntouched;
    EXPECT_EQ(m_dev->ReceiveImage(buffer.data(), 4096, &count), FX2_RX_FAILED);
    EXPECT_EQ(count, kUntouched) << "a read still pending after the wait stores no count";
    const auto aborts = Board().RequestsWithCode(CTL_ABORT_PIPE);
    ASSERT_EQ(aborts.size(), 1U);
    // The abort's input is the endpoint alone, 0x82 for the image pipe.
    EXPECT_EQ(aborts[0].input, Bytes({0x82}));
    EXPECT_EQ(aborts[0].outputLength, 0U);
    const auto reads = Board().RequestsWithCode(CTL_DATA_TRANSFER);
    ASSERT_EQ(reads.size(), 1U);
    EXPECT_TRUE(reads[0].ended) << "the read must have ended before ReceiveImage returned";
}

// The first request asks for 256 bytes and gets 100. The second therefore starts 100 bytes further
// on and asks for the remaining 256 - 100 = 156. Asking for the full length again would let the
// driver write past the buffer.
TEST_F(TransferTest, SerialReadAccumulatesPartialCompletions) {
    Board().Script(CTL_DATA_TRANSFER, EP_SERIAL_IN, {Respond::With(100), Respond::With(156)});
    std::array<BYTE, 256> buf{};
    DWORD count = kUntouched;
    EXPECT_EQ(m_dev->Receive(buf.data(), 256, &count), FX2_OK);
    EXPECT_EQ(count, 256U);
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 2U);
    std::vector<BYTE> block(38, 0);
    block[13] = 0x81;
    EXPECT_EQ(sent[0].input, block);
    EXPECT_EQ(sent[0].output, buf.data());
    EXPECT_EQ(sent[0].outputLength, 256U);
    EXPECT_EQ(sent[1].input, block);
    EXPECT_EQ(sent[1].output, buf.data() + 100);
    EXPECT_EQ(sent[1].outputLength, 156U);
}

TEST_F(TransferTest, SerialReadThatTimesOutReportsWhatCompletedAndAbortsOnce) {
    m_dev->SetTimeout(30);
    Board().Script(CTL_DATA_TRANSFER, EP_SERIAL_IN, {Respond::With(100), Respond::Never()});
    std::array<BYTE, 256> buf{};
    DWORD count = kUntouched;
    EXPECT_EQ(m_dev->Receive(buf.data(), 256, &count), FX2_RX_FAILED);
    // The bytes of the completed first request are reported even though the read as a whole fails.
    // This differs from ReceiveImage, which stores no count on a timeout.
    EXPECT_EQ(count, 100U);
    const auto aborts = Board().RequestsWithCode(CTL_ABORT_PIPE);
    ASSERT_EQ(aborts.size(), 1U);
    EXPECT_EQ(aborts[0].input, Bytes({0x81}));
    EXPECT_EQ(Board().RequestsWithCode(CTL_DATA_TRANSFER).size(), 2U);
}

// A length of zero still goes to the driver once. The loop must submit before it tests whether
// enough has arrived, and it must stop after that one empty completion.
TEST_F(TransferTest, SerialReadOfNothingSubmitsOneEmptyRequest) {
    BYTE buf[1] = {0};
    DWORD count = kUntouched;
    EXPECT_EQ(m_dev->Receive(buf, 0, &count), FX2_OK);
    EXPECT_EQ(count, 0U);
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent[0].code, CTL_DATA_TRANSFER);
    EXPECT_EQ(sent[0].outputLength, 0U);
}

// Empty completions are answered, so no single wait runs out. The read needs a limit on time
// without progress or it would go on for ever; it ends with the 10 bytes it had and one abort.
TEST_F(TransferTest, SerialReadEndsWhenRequestsKeepCompletingEmpty) {
    m_dev->SetTimeout(30);
    Board().Script(CTL_DATA_TRANSFER, EP_SERIAL_IN, {Respond::With(10)});
    Board().Always(CTL_DATA_TRANSFER, EP_SERIAL_IN, Respond::With(0));
    std::array<BYTE, 256> buf{};
    DWORD count = kUntouched;
    EXPECT_EQ(m_dev->Receive(buf.data(), 256, &count), FX2_RX_FAILED);
    EXPECT_EQ(count, 10U);
    EXPECT_EQ(Board().RequestsWithCode(CTL_ABORT_PIPE).size(), 1U);
}

TEST_F(TransferTest, SerialReadRefusedByTheDriverFailsWithoutWaiting) {
    m_dev->SetTimeout(60000);  // a wait would be noticed: the test would not finish
    Board().Script(CTL_DATA_TRANSFER, EP_SERIAL_IN,
                   {Respond::Refuse(fx2::platform::NtStatus::DeviceNotConnected)});
    std::array<BYTE, 16> buf{};
    DWORD count = kUntouched;
    EXPECT_EQ(m_dev->Receive(buf.data(), 16, &count), FX2_RX_FAILED);
    EXPECT_EQ(count, 0U);
    // The pipe is aborted even though the refused request was never pending.
    EXPECT_EQ(Board().RequestsWithCode(CTL_ABORT_PIPE).size(), 1U);
}

// The count decides: 256 of 256 succeeds and 255 fails although the driver reported no error. A
// failed request may carry a count too, and its 3 bytes are passed on to the caller.
TEST_F(TransferTest, SerialWriteIsJudgedByItsCount) {
    struct Case {
        Respond answer;
        DWORD count;
        int result;
    };
    const Case cases[] = {
        {Respond::With(256), 256, FX2_OK},
        {Respond::With(255), 255, FX2_TX_FAILED},
        {Respond::Inline(256), 256, FX2_OK},
        {Respond::Fail(fx2::platform::NtStatus::Unsuccessful, 3), 3, FX2_TX_FAILED},
    };
    std::array<BYTE, 256> buf{};
    for (int i = 0; i < 256; ++i) {
        buf[i] = static_cast<BYTE>(i);
    }
    for (const auto& c : cases) {
        Board().Script(CTL_DATA_TRANSFER, EP_SERIAL_OUT, {c.answer});
        DWORD dwBytesWritten = 0;
        EXPECT_EQ(m_dev->Transmit(buf.data(), 256, &dwBytesWritten), c.result);
        EXPECT_EQ(dwBytesWritten, c.count);
    }
    const auto writes = Board().RequestsWithCode(CTL_DATA_TRANSFER);
    // One request for each case: a short write is not continued with the rest, unlike a serial
    // read.
    ASSERT_EQ(writes.size(), std::size(cases));
    std::vector<BYTE> block(38, 0);
    block[13] = 0x01;
    EXPECT_EQ(writes[0].input, block);
    EXPECT_EQ(writes[0].output, buf.data());
    EXPECT_EQ(writes[0].outputLength, 256U);
    // These writes had all ended by themselves, so there was nothing to abort.
    EXPECT_TRUE(Board().RequestsWithCode(CTL_ABORT_PIPE).empty());
}

// The caller's data lives on its stack: once Transmit returns, the driver must be done with it.
TEST_F(TransferTest, SerialWriteThatTimesOutIsEndedBeforeReturning) {
    struct Case {
        const char* name;
        Respond abortAnswer;  // how the driver answers the abort
    };
    const Case cases[] = {
        {"driver honours the abort", Respond::With(0)},
        {"driver ignores the abort", Respond::Inline(0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_dev->SetTimeout(30);
        // The completion is due after 5 seconds, far beyond the 30 ms wait, so the write is
        // certain to be pending when the wait runs out.
        Board().Script(CTL_DATA_TRANSFER, EP_SERIAL_OUT, {Respond::Late(5s, 256)});
        Board().Script(CTL_ABORT_PIPE, {c.abortAnswer});
        const std::size_t before = Board().Requests().size();
        {
            std::array<BYTE, 256> buf{};
            DWORD dwBytesWritten = kUntouched;
            EXPECT_EQ(m_dev->Transmit(buf.data(), 256, &dwBytesWritten), FX2_TX_FAILED);
            EXPECT_EQ(dwBytesWritten, kUntouched);
        }
        const auto all = Board().Requests();
        // At least two, because this test fixes the write and the abort right after it but leaves
        // open whether more requests follow.
        ASSERT_GE(all.size(), before + 2);
        EXPECT_EQ(all[before].code, CTL_DATA_TRANSFER);
        EXPECT_TRUE(all[before].ended);
        // The write ends as cancelled in both cases, so Transmit cannot rely on the abort alone to
        // get its buffer back.
        EXPECT_EQ(all[before].endStatus, fx2::platform::NtStatus::Cancelled);
        EXPECT_EQ(all[before + 1].code, CTL_ABORT_PIPE);
        EXPECT_EQ(all[before + 1].input, Bytes({0x01}));
        EXPECT_EQ(Board().PendingCount(), 0U);
    }
}

// The values fit 0x10000 minus 1500000 / rate with the fraction dropped. For 9600 that is 156.25,
// so 156 = 0x9C, and 0x10000 - 0x9C = 0xFF64. For 460800 the quotient is 3.26, which gives 0xFFFD.
TEST_F(TransferTest, BaudRateSendsTheReloadValue) {
    struct Case {
        DWORD rate;
        WORD reload;
    };
    const Case cases[] = {{1200, 0xFB1E},  {9600, 0xFF64},   {19200, 0xFFB2},
                          {57600, 0xFFE6}, {115200, 0xFFF3}, {460800, 0xFFFD}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        const std::size_t before = Board().Requests().size();
        EXPECT_EQ(m_dev->SetBaudRate(c.rate), FX2_OK);
        const auto all = Board().Requests();
        ASSERT_EQ(all.size(), before + 1);
        const auto& block = all[before].input;
        EXPECT_EQ(all[before].code, CTL_EP0_TRANSFER);
        EXPECT_EQ(block[0], 0x40);
        EXPECT_EQ(block[1], 0xB4);
        // The reload value goes out in wValue; it fits in 16 bits, so wIndex stays 0.
        EXPECT_EQ(WordAt(block, 2), c.reload);
        EXPECT_EQ(WordAt(block, 4), 0);
        EXPECT_EQ(block[30], 38);
    }
}

TEST_F(TransferTest, BaudRateRequestThatTimesOutGivesControlTimeout) {
    Board().Script(CTL_EP0_TRANSFER, {Respond::Never()});
    EXPECT_EQ(m_dev->SetBaudRate(9600), FX2_CONTROL_TIMEOUT);
    // The timed-out request must have left the driver before SetBaudRate returns, since the driver
    // would otherwise still refer to its block.
    EXPECT_EQ(Board().PendingCount(), 0U);
}

// Close has to reset the handle to INVALID_HANDLE_VALUE, so that the second call finds nothing to
// close and later transfers are turned away with FX2_NOT_OPEN.
TEST_F(TransferTest, CloseTwiceLeavesTheObjectClosed) {
    m_dev->Close();
    EXPECT_EQ(m_dev->Handle(), INVALID_HANDLE_VALUE);
    m_dev->Close();
    EXPECT_EQ(m_dev->Handle(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(fx2::platform::LiveHandleCount(), 0U);
    BYTE buf[4] = {};
    DWORD count = kUntouched;
    EXPECT_EQ(m_dev->Transmit(buf, 4, &count), FX2_NOT_OPEN);
}

// Operations on an object that was never opened.
TEST(UnopenedDevice, TransfersReturnNotOpenAndSubmitNothing) {
    // A board is present on purpose: a request sent by mistake would show up in its list.
    ScriptedBoard board;
    CFx2Device dev;
    BYTE buf[16] = {};
    struct Case {
        const char* name;
        // Receive and ReceiveImage share this signature, so one loop can call both through a
        // member pointer.
        int (CFx2Device::*op)(BYTE*, DWORD, DWORD*);
    };
    const Case cases[] = {{"Receive", &CFx2Device::Receive},
                          {"ReceiveImage", &CFx2Device::ReceiveImage}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DWORD count = kUntouched;
        EXPECT_EQ((dev.*c.op)(buf, 16, &count), FX2_NOT_OPEN);
        EXPECT_EQ(count, kUntouched);
    }
    DWORD count = kUntouched;
    EXPECT_EQ(dev.Transmit(buf, 16, &count), FX2_NOT_OPEN);
    EXPECT_EQ(count, kUntouched);
    // The rate is checked before the open state: 1199 and 460801 lie just outside the accepted
    // range of 1200 to 460800 and give FX2_BAD_BAUD on a closed object, while the valid 1200 gets
    // as far as FX2_NOT_OPEN.
    EXPECT_EQ(dev.SetBaudRate(1199), FX2_BAD_BAUD);
    EXPECT_EQ(dev.SetBaudRate(460801), FX2_BAD_BAUD);
    EXPECT_EQ(dev.SetBaudRate(1200), FX2_NOT_OPEN);
    EXPECT_EQ(dev.SetBaudRate(0), FX2_BAD_BAUD);
    EXPECT_TRUE(board.Driver().Requests().empty());
}

TEST(UnopenedDevice, StartsClosedWithTheDefaultTimeout) {
    CFx2Device dev;
    EXPECT_EQ(dev.Handle(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(dev.Timeout(), 1000U);
    // Path gives an empty string and not a null pointer before any open, so callers can print it
    // without a check.
    EXPECT_STREQ(dev.Path(), "");
}

}  // namespace
