// Tests of the driver's checks and of its private control interface: wrong record sizes, injected
// faults, zero-length transfers and the board reset.
#include "device/Fx2Ioctl.h"

#include "driver_test_support.h"

#include <algorithm>

using namespace fx2testdrv_test;

namespace {

// Each word asked for arms two image bytes: 256 words leave 512 armed in the tests below. The
// outcome is returned unchecked, so callers test its error themselves. The 38-byte output matches
// the only EP0 size the driver takes; 37 and 0 are refused in WrongSizesFailAtOnce.
Outcome ImageRequest(HANDLE h, WORD words)
{
    return Call(h, CTL_EP0_TRANSFER, VendorBlock(0x40, VR_IMAGE_REQUEST, words, 0), std::vector<BYTE>(38));
}

// The state with the request counters, which every request moves, taken out.
FX2TESTDRV_STATE WithoutCounters(FX2TESTDRV_STATE s)
{
    // The argument is a copy, so the caller's snapshot keeps its counters. What is left is
    // compared byte for byte, so a new state field that moves with each request has to be cleared
    // here too, or the comparison fails on it.
    s.nEp0Requests = s.nSetSizeRequests = s.nAbortRequests = s.nRejected = 0;
    std::fill(std::begin(s.nDataRequests), std::end(s.nDataRequests), 0);
    return s;
}

} // namespace

FX2TESTDRV_TEST(WrongSizesFailAtOnce, "a request with a wrong size, endpoint or code fails at once and changes nothing")
{
    // This record is accepted at its full five bytes during the setup below, so the cases that
    // pass it with a length of 4 can only be refused for that length.
    TransferSizeInfo goodSize{EP_IMAGE_IN, 0x8000};
    TransferSizeInfo unknownSize{0x03, 0x8000};
    std::vector<BYTE> block37 = DataBlock(EP_SERIAL_OUT);
    // Blocks one byte short and one byte over the right size of 38 show that the driver wants an
    // exact match, not just a minimum.
    block37.resize(37);
    std::vector<BYTE> block39 = DataBlock(EP_SERIAL_OUT);
    block39.push_back(0);
    const std::vector<BYTE> ep0 = VendorBlock(0x40, VR_SET_BAUD, 0x1234, 0);
    struct Case {
        const char *name;
        DWORD code;
        std::vector<BYTE> in;
        DWORD outLength;
        DWORD error;
    };
    // Each row breaks one rule and keeps the rest valid where it can, so that a refusal points to
    // that rule. The widened row spells two 32-bit little-endian values, 0x82 and 0x8000 (bytes 00
    // 80 00 00), in place of the five-byte record.
    const Case cases[] = {
        {"EP0 input 37", CTL_EP0_TRANSFER, std::vector<BYTE>(ep0.begin(), ep0.end() - 1), 38, ERROR_INVALID_PARAMETER},
        {"EP0 output 37", CTL_EP0_TRANSFER, ep0, 37, ERROR_INVALID_PARAMETER},
        {"EP0 no output", CTL_EP0_TRANSFER, ep0, 0, ERROR_INVALID_PARAMETER},
        {"transfer size input 4", CTL_SET_TRANSFER_SIZE, Bytes(&goodSize, 4), 5, ERROR_INVALID_PARAMETER},
        {"transfer size output 4", CTL_SET_TRANSFER_SIZE, Bytes(&goodSize, 5), 4, ERROR_INVALID_PARAMETER},
        {"transfer size widened to 8", CTL_SET_TRANSFER_SIZE, {0x82, 0, 0, 0, 0, 0x80, 0, 0}, 8, ERROR_INVALID_PARAMETER},
        {"transfer size unknown endpoint", CTL_SET_TRANSFER_SIZE, Bytes(&unknownSize, 5), 5, ERROR_INVALID_PARAMETER},
        {"abort no input", CTL_ABORT_PIPE, {}, 0, ERROR_INVALID_PARAMETER},
        {"abort with output", CTL_ABORT_PIPE, {EP_SERIAL_IN}, 1, ERROR_INVALID_PARAMETER},
        {"abort input 2", CTL_ABORT_PIPE, {EP_SERIAL_IN, 0}, 0, ERROR_INVALID_PARAMETER},
        {"abort unknown endpoint", CTL_ABORT_PIPE, {0x02}, 0, ERROR_INVALID_PARAMETER},
        {"data block 37", CTL_DATA_TRANSFER, block37, 16, ERROR_INVALID_PARAMETER},
        {"data block 39", CTL_DATA_TRANSFER, block39, 16, ERROR_INVALID_PARAMETER},
        {"data no block", CTL_DATA_TRANSFER, {}, 16, ERROR_INVALID_PARAMETER},
        {"data endpoint 0x02", CTL_DATA_TRANSFER, DataBlock(0x02), 16, ERROR_INVALID_PARAMETER},
        {"data endpoint 0", CTL_DATA_TRANSFER, DataBlock(0x00), 16, ERROR_INVALID_PARAMETER},
        {"unknown control code", CTL_CODE(FILE_DEVICE_UNKNOWN, 0x805, METHOD_BUFFERED, FILE_ANY_ACCESS), {}, 0,
         ERROR_INVALID_FUNCTION},
    };

    Board board;
    REQUIRE_TRUE(board.ready);
    // Give every part of the board some state for the failed requests to leave alone.
    REQUIRE_TRUE(Call(board.h(), CTL_EP0_TRANSFER, VendorBlock(0x40, VR_SET_BAUD, 0xFF64, 0), std::vector<BYTE>(38)).error == 0);
    // Eight words arm 16 image bytes, and the write below puts 10 bytes in the serial FIFO, so a
    // refused request that consumed or cleared either would show up in the comparison.
    REQUIRE_TRUE(ImageRequest(board.h(), 8).error == 0);
    REQUIRE_TRUE(Transfer(board.h(), EP_SERIAL_OUT, Counting(10)).bytes == 10);
    REQUIRE_TRUE(Call(board.h(), CTL_SET_TRANSFER_SIZE, Bytes(&goodSize, 5), std::vector<BYTE>(5)).error == 0);
    // The snapshot comes after the last successful setup request, because any request that is
    // accepted later would make the comparison differ.
    const FX2TESTDRV_STATE before = GetState(board.h());

    DWORD rejected = before.nRejected;
    for (const Case &c : cases) {
        std::printf("  case: %s\n", c.name);
        // The output buffer is filled with a known pattern so that any byte written by a refused
        // request is noticed. Where outLength is 0 there is nothing to look at and the pattern
        // check passes by itself.
        Request request(board.h(), c.code, c.in, std::vector<BYTE>(c.outLength, 0xA5));
        EXPECT_EQ(request.SubmitError(), c.error); // refused by the dispatch routine, never pending
        EXPECT_TRUE(std::all_of(request.Out().begin(), request.Out().end(), [](BYTE b) { return b == 0xA5; }));
        const FX2TESTDRV_STATE after = GetState(board.h());
        // The expected count runs along with the cases: the first expects one more than the
        // snapshot, the second two more. Should GetState fail, it returns zeros and this check
        // catches it.
        EXPECT_EQ(after.nRejected, ++rejected);
        const FX2TESTDRV_STATE a = WithoutCounters(after);
        const FX2TESTDRV_STATE b = WithoutCounters(before);
        EXPECT_TRUE(std::memcmp(&a, &b, sizeof(a)) == 0);
    }
}

FX2TESTDRV_TEST(InjectedFaults, "an armed fault changes the next request of its kind, and only that one")
{
    struct Case {
        const char *name;
        BYTE kind;        // the endpoint
        BYTE fault;       // FX2_MODEL_FAULT_*
        DWORD limit;      // a short fault's most bytes
        DWORD error;      // of the faulted request, once it has ended
        DWORD bytes;      // moved by it
        // For a short fault this is what the request left behind: 256 fed less 156 read gives 100,
        // and 512 armed less 510 read gives 2. For a serial write it is what arrived, so 250.
        DWORD remaining;  // FIFO bytes (serial kinds) or armed image bytes (control, image) after it
    };
    constexpr DWORD kGen = ERROR_GEN_FAILURE;
    constexpr DWORD kAborted = ERROR_OPERATION_ABORTED;
    constexpr DWORD kTimedOut = ERROR_SEM_TIMEOUT;
    // A vendor request has no data stage: cut short or empty, it comes back with nothing and has
    // no effect on the board.
    const Case cases[] = {
        {"control stall", FX2TESTDRV_KIND_CONTROL, FX2_MODEL_FAULT_STALL, 0, kGen, 0, 0},
        {"control short", FX2TESTDRV_KIND_CONTROL, FX2_MODEL_FAULT_SHORT, 10, 0, 0, 0},
        {"control zero", FX2TESTDRV_KIND_CONTROL, FX2_MODEL_FAULT_ZERO, 0, 0, 0, 0},
        {"control hang", FX2TESTDRV_KIND_CONTROL, FX2_MODEL_FAULT_HANG, 0, kAborted, 0, 0},
        {"control timed out", FX2TESTDRV_KIND_CONTROL, FX2_MODEL_FAULT_TIMED_OUT, 0, kTimedOut, 0, 0},
        {"serial out stall", EP_SERIAL_OUT, FX2_MODEL_FAULT_STALL, 0, kGen, 0, 0},
        {"serial out short to 250", EP_SERIAL_OUT, FX2_MODEL_FAULT_SHORT, 250, 0, 250, 250},
        {"serial out zero", EP_SERIAL_OUT, FX2_MODEL_FAULT_ZERO, 0, 0, 0, 0},
        {"serial out hang", EP_SERIAL_OUT, FX2_MODEL_FAULT_HANG, 0, kAborted, 0, 0},
        {"serial in stall", EP_SERIAL_IN, FX2_MODEL_FAULT_STALL, 0, kGen, 0, 256},
        {"serial in short to 156", EP_SERIAL_IN, FX2_MODEL_FAULT_SHORT, 156, 0, 156, 100},
        {"serial in zero", EP_SERIAL_IN, FX2_MODEL_FAULT_ZERO, 0, 0, 0, 256},
        {"serial in hang with data waiting", EP_SERIAL_IN, FX2_MODEL_FAULT_HANG, 0, kAborted, 0, 256},
        {"serial in timed out", EP_SERIAL_IN, FX2_MODEL_FAULT_TIMED_OUT, 0, kTimedOut, 0, 256},
        {"image stall", EP_IMAGE_IN, FX2_MODEL_FAULT_STALL, 0, kGen, 0, 512},
        {"image short to 510", EP_IMAGE_IN, FX2_MODEL_FAULT_SHORT, 510, 0, 510, 2},
        {"image zero", EP_IMAGE_IN, FX2_MODEL_FAULT_ZERO, 0, 0, 0, 512},
        {"image hang with data armed", EP_IMAGE_IN, FX2_MODEL_FAULT_HANG, 0, kAborted, 0, 512},
    };
    for (const Case &c : cases) {
        std::printf("  case: %s\n", c.name);
        // A new board for each case resets the model, so a stall or leftover bytes from one case
        // cannot reach the next. Being declared before the requests, it is also destroyed after
        // them, while they may still need its handle to cancel.
        Board board;
        REQUIRE_TRUE(board.ready);
        // Reads get their data before the fault is armed. Without it a read would simply wait, and
        // a hang could not be told from an empty endpoint.
        if (c.kind == EP_SERIAL_IN)
            REQUIRE_TRUE(FeedSerialIn(board.h(), Counting(256)));
        if (c.kind == EP_IMAGE_IN)
            REQUIRE_TRUE(ImageRequest(board.h(), 256).error == 0);
        // Arming comes last, so that the first request of this kind to meet the fault is the one
        // made by submit().
        REQUIRE_TRUE(SetFault(board.h(), c.kind, c.fault, c.limit));

        // The request of the kind: the 256-word image request, a 256-byte write, a read.
        auto submit = [&]() {
            if (c.kind == FX2TESTDRV_KIND_CONTROL)
                return std::make_unique<Request>(board.h(), CTL_EP0_TRANSFER,
                                                 VendorBlock(0x40, VR_IMAGE_REQUEST, 256, 0), std::vector<BYTE>(38));
            if (c.kind == EP_SERIAL_OUT)
                return std::make_unique<Request>(board.h(), CTL_DATA_TRANSFER, DataBlock(EP_SERIAL_OUT), Counting(256));
            // The read asks for exactly what was made available, 512 image bytes or 256 serial
            // bytes, so a lower count can only come from the fault.
            return StartRead(board.h(), c.kind, c.kind == EP_IMAGE_IN ? 512 : 256);
        };
        auto faulted = submit();
        // A hung request must first prove that it stays pending, and then that an abort ends it.
        // For the control kind the abort carries FX2TESTDRV_KIND_CONTROL in place of an endpoint,
        // and the driver is expected to accept that.
        if (c.fault == FX2_MODEL_FAULT_HANG) {
            EXPECT_TRUE(!faulted->WaitDone(kStillPendingWaitMs));
            EXPECT_EQ(AbortPipe(board.h(), c.kind).error, 0u);
        }
        REQUIRE_TRUE(faulted->WaitDone(kCompletionWaitMs));
        EXPECT_EQ(faulted->Error(), c.error);
        EXPECT_EQ(faulted->Bytes(), c.bytes);
        // Data was fed as 0, 1, 2 and so on, so a short read must return the start of that
        // sequence: 156 bytes equal to Counting(156), with nothing skipped.
        if (c.kind == EP_SERIAL_IN && c.bytes > 0)
            EXPECT_TRUE(std::equal(faulted->Out().begin(), faulted->Out().begin() + c.bytes, Counting(c.bytes).begin()));
        FX2TESTDRV_STATE s = GetState(board.h());
        const bool serial = c.kind == EP_SERIAL_OUT || c.kind == EP_SERIAL_IN;
        // Control cases look at the armed image bytes, since their request is an image request: 0
        // there means that the faulted request armed nothing.
        EXPECT_EQ(serial ? s.nSerialFifo : s.nImageArmed, c.remaining);
        EXPECT_EQ(s.nStalled, c.fault == FX2_MODEL_FAULT_STALL ? 1u : 0u);

        // The fault was used up: the same request again is served normally.
        auto again = submit();
        REQUIRE_TRUE(again->WaitDone(kCompletionWaitMs));
        EXPECT_EQ(again->Error(), 0u);
        const DWORD asked = static_cast<DWORD>(again->Out().size());
        // A control request reports its whole 38-byte output and a write its 256 bytes. A read
        // gets what the faulted one left, without waiting for more: after the image read cut to
        // 510, asking for 512 returns 2.
        const DWORD expected = c.kind == FX2TESTDRV_KIND_CONTROL || c.kind == EP_SERIAL_OUT ? asked : std::min(asked, c.remaining);
        EXPECT_EQ(again->Bytes(), expected);
    }
}

FX2TESTDRV_TEST(UnplugFault, "an unplug ends the request, every waiting one and every later one until the reset")
{
    Board board;
    REQUIRE_TRUE(board.ready);
    // This read sits on another endpoint than the one that gets the fault, which shows that an
    // unplug reaches beyond its own pipe.
    auto waiting = StartRead(board.h(), EP_SERIAL_IN, 16); // nothing to read: it waits
    REQUIRE_TRUE(ImageRequest(board.h(), 256).error == 0);
    REQUIRE_TRUE(SetFault(board.h(), EP_IMAGE_IN, FX2_MODEL_FAULT_UNPLUG));
    auto unplugging = StartRead(board.h(), EP_IMAGE_IN, 512);
    REQUIRE_TRUE(unplugging->WaitDone(kCompletionWaitMs));
    REQUIRE_TRUE(waiting->WaitDone(kCompletionWaitMs));
    EXPECT_EQ(unplugging->Error(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
    EXPECT_EQ(waiting->Error(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
    EXPECT_EQ(Transfer(board.h(), EP_SERIAL_OUT, Counting(4)).error, static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
    EXPECT_EQ(ImageRequest(board.h(), 1).error, static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
    EXPECT_EQ(GetState(board.h()).nPending, 0u);

    // The reset plugs the board in again, empty.
    REQUIRE_TRUE(ResetBoard(board.h()));
    // Success here also shows that the reset request itself gets through while the board is
    // unplugged.
    Outcome written = Transfer(board.h(), EP_SERIAL_OUT, Counting(4));
    EXPECT_EQ(written.error, 0u);
    EXPECT_EQ(written.bytes, 4u);
}

FX2TESTDRV_TEST(CancelNeverHonoured, "a request whose cancel the board never honours runs on after an abort or CancelIoEx")
{
    Board board;
    REQUIRE_TRUE(board.ready);
    // A read that waits for data: cancelled twice, it still gets the data once it comes.
    REQUIRE_TRUE(SetFault(board.h(), EP_SERIAL_IN, FX2_MODEL_FAULT_CANCEL_IGNORED));
    // The fault has to be armed before the read is submitted, because it applies to the next
    // request and not to one already waiting.
    auto read = StartRead(board.h(), EP_SERIAL_IN, 16);
    REQUIRE_TRUE(!read->WaitDone(kStillPendingWaitMs));
    CancelIoEx(board.h(), read->Overlapped());
    // The abort itself must report success although the read it names stays pending; its result
    // says nothing about whether the request has ended.
    EXPECT_EQ(AbortPipe(board.h(), EP_SERIAL_IN).error, 0u);
    EXPECT_TRUE(!read->WaitDone(kStillPendingWaitMs));
    REQUIRE_TRUE(FeedSerialIn(board.h(), Counting(16)));
    REQUIRE_TRUE(read->WaitDone(kCompletionWaitMs));
    EXPECT_EQ(read->Error(), 0u);
    EXPECT_EQ(read->Bytes(), 16u);

    // A hung one with it stays through the abort; the reset ends it.
    REQUIRE_TRUE(SetFault(board.h(), EP_IMAGE_IN, FX2_MODEL_FAULT_HANG));
    // Both faults are armed for the same endpoint before any request, and they add up: the next
    // read hangs and also ignores its cancel. The checks below rely on the second call not
    // replacing the first.
    REQUIRE_TRUE(SetFault(board.h(), EP_IMAGE_IN, FX2_MODEL_FAULT_CANCEL_IGNORED));
    auto hung = StartRead(board.h(), EP_IMAGE_IN, 512);
    EXPECT_EQ(AbortPipe(board.h(), EP_IMAGE_IN).error, 0u);
    EXPECT_TRUE(!hung->WaitDone(kStillPendingWaitMs));
    EXPECT_EQ(GetState(board.h()).nPending, 1u);
    // Without the reset, the destructor of this request would cancel in vain, wait its full time
    // and leave the buffers allocated.
    REQUIRE_TRUE(ResetBoard(board.h()));
    REQUIRE_TRUE(hung->WaitDone(kCompletionWaitMs));
    EXPECT_EQ(hung->Error(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
}

FX2TESTDRV_TEST(ZeroLengthTransfers, "a transfer of zero bytes completes at once with zero, even with nothing to read")
{
    const BYTE endpoints[] = {EP_SERIAL_OUT, EP_SERIAL_IN, EP_IMAGE_IN};
    for (BYTE endpoint : endpoints) {
        std::printf("  case: endpoint 0x%02X\n", endpoint);
        Board board;
        REQUIRE_TRUE(board.ready);
        // An empty vector makes a request with a null buffer and length 0. On the two IN endpoints
        // nothing has been fed or armed, so a read of one byte or more would wait here.
        Outcome o = Transfer(board.h(), endpoint, {});
        EXPECT_TRUE(o.done);
        EXPECT_EQ(o.error, 0u);
        EXPECT_EQ(o.bytes, 0u);
        FX2TESTDRV_STATE s = GetState(board.h());
        EXPECT_EQ(s.nPending, 0u);
        // The endpoint recorded by the board shows that the empty transfer was seen as a data
        // request and not merely answered early.
        EXPECT_EQ(s.lastData.ucEndpointAddress, endpoint);
    }
}

FX2TESTDRV_TEST(ResetClearsBoard, "the reset ends waiting requests and empties the board")
{
    Board board;
    REQUIRE_TRUE(board.ready);
    // No image has been requested, so this read is still waiting when the reset comes.
    auto read = StartRead(board.h(), EP_IMAGE_IN, 64);
    REQUIRE_TRUE(FeedSerialIn(board.h(), Counting(10)));
    REQUIRE_TRUE(SetFault(board.h(), EP_SERIAL_IN, FX2_MODEL_FAULT_STALL));
    REQUIRE_TRUE(ResetBoard(board.h()));
    REQUIRE_TRUE(read->WaitDone(kCompletionWaitMs));
    EXPECT_EQ(read->Error(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    FX2TESTDRV_STATE s = GetState(board.h());
    EXPECT_EQ(s.nSerialFifo, 0u);
    EXPECT_EQ(s.nPending, 0u);
    EXPECT_EQ(s.nDataRequests[2], 0u);
    // The armed stall is gone too: a read now just waits for data.
    REQUIRE_TRUE(FeedSerialIn(board.h(), {0x5A}));
    // If the stall had survived the reset, this read would end with ERROR_GEN_FAILURE, as the
    // serial stall case of InjectedFaults does.
    Outcome o = Transfer(board.h(), EP_SERIAL_IN, std::vector<BYTE>(1));
    EXPECT_EQ(o.error, 0u);
    EXPECT_EQ(o.bytes, 1u);
}
