// Tests of the simulated-board driver (fx2testdrv.sys) through the real Win32 path: SetupAPI
// discovery, CreateFileA and overlapped DeviceIoControl, under Wine in a fresh prefix.
//
//   driver_test.exe [part of a test name]
//
// Prints one line per test and "N passed, M failed" last; exits non-zero on any failure.
#include "device/Fx2Ioctl.h"

#include "driver_test_support.h"

#include <cstddef>

// The driver restates the board's codes and records in C; they must match the program's.
static_assert(FX2TESTDRV_CTL_EP0_TRANSFER == CTL_EP0_TRANSFER);
static_assert(FX2TESTDRV_CTL_SET_TRANSFER_SIZE == CTL_SET_TRANSFER_SIZE);
static_assert(FX2TESTDRV_CTL_ABORT_PIPE == CTL_ABORT_PIPE);
static_assert(FX2TESTDRV_CTL_DATA_TRANSFER == CTL_DATA_TRANSFER);
static_assert(FX2TESTDRV_EP_SERIAL_OUT == EP_SERIAL_OUT && FX2TESTDRV_EP_SERIAL_IN == EP_SERIAL_IN &&
              FX2TESTDRV_EP_IMAGE_IN == EP_IMAGE_IN);
static_assert(FX2TESTDRV_VR_IMAGE_REQUEST == VR_IMAGE_REQUEST && FX2TESTDRV_VR_SET_BAUD == VR_SET_BAUD);
// Equal sizes alone would not reveal two fields that had changed places, so the offsets of three
// fields are compared as well.
static_assert(sizeof(FX2TESTDRV_TRANSFER_BLOCK) == sizeof(TransferBlock));
static_assert(offsetof(FX2TESTDRV_TRANSFER_BLOCK, ucEndpointAddress) == offsetof(TransferBlock, ucEndpointAddress));
static_assert(offsetof(FX2TESTDRV_TRANSFER_BLOCK, dwDataOffset) == offsetof(TransferBlock, dwDataOffset));
static_assert(offsetof(FX2TESTDRV_TRANSFER_BLOCK, dwReserved) == offsetof(TransferBlock, dwReserved));
static_assert(sizeof(FX2TESTDRV_TRANSFER_SIZE_INFO) == sizeof(TransferSizeInfo));
// These two codes are compared with a CTL_CODE spelled out here, not with a constant of the
// program. Changing the function number, method or access in the driver's header therefore breaks
// the build.
static_assert(FX2TESTDRV_CTL_RESET == CTL_CODE(FILE_DEVICE_UNKNOWN, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS));
static_assert(FX2TESTDRV_CTL_FEED_SERIAL_IN == CTL_CODE(FILE_DEVICE_UNKNOWN, 0x804, METHOD_BUFFERED, FILE_ANY_ACCESS));

using namespace fx2testdrv_test;

namespace {

// The NTSTATUS that a cancelled request leaves in its completion record; Win32 calls report the
// same outcome as ERROR_OPERATION_ABORTED.
constexpr DWORD kStatusCancelled = 0xC0000120;

// The serial number as the program cuts it out of a path: between the second and the last '#'.
std::string SerialOf(const std::string &path)
{
    size_t first = path.find('#');
    // The npos case is passed on by hand, because npos + 1 is 0 and would start the search again
    // from the beginning of the path.
    size_t second = first == std::string::npos ? first : path.find('#', first + 1);
    size_t last = path.rfind('#');
    // With exactly two '#' the last one is the second one, so there is nothing between them and
    // the result is empty. For \\?\root#fx2testdrv#0000#{guid} the result is "0000".
    if (second == std::string::npos || last <= second)
        return {};
    return path.substr(second + 1, last - second - 1);
}

bool SameTextIgnoringCase(const std::string &a, const std::string &b)
{
    // The lengths are passed explicitly, so neither text needs a terminator.
    return a.size() == b.size() && CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, a.data(),
                                                  static_cast<int>(a.size()), b.data(),
                                                  static_cast<int>(b.size())) == CSTR_EQUAL;
}

// Waits the whole of kStillPendingWaitMs for a completion that should not come, so each passing
// check costs that time. True says only that the request did not end within that window.
bool StillPending(Request &request)
{
    return !request.WaitDone(kStillPendingWaitMs);
}

} // namespace

FX2TESTDRV_TEST(Discovery, "interface is registered under the board's class with a name and serial")
{
    const InterfaceInfo info = FindInterface();
    std::printf("  path: %s\n  friendly name: %s\n  description: %s\n  serial: \"%s\"\n",
                info.path.c_str(), info.friendlyName.c_str(), info.description.c_str(),
                SerialOf(info.path).c_str());
    // A second interface of the class, for example one left behind in a prefix that is not fresh,
    // fails here.
    EXPECT_EQ(info.count, 1);
    EXPECT_TRUE(SameTextIgnoringCase(info.path, "\\\\?\\root#fx2testdrv#0000#{ae18aa60-7f6a-11d4-97dd-00010229b959}"));
    EXPECT_TRUE(info.friendlyName == "FX2 Simulated Board");
    EXPECT_TRUE(SerialOf(info.path) == "0000");
    Board board;
    EXPECT_TRUE(board.ready);
}

// The image request carries its word count in two halves, wIndex high and wValue low, and each
// word is two bytes. So wIndex 0x0008 with wValue 0x0000 is 0x80000 words, which arms 0x100000
// bytes.
FX2TESTDRV_TEST(VendorRequests, "vendor requests reach the board byte for byte and take effect")
{
    struct Case {
        const char *name;
        WORD wValue;
        WORD wIndex;
        BYTE bRequest;
        DWORD armed;      // image bytes armed afterwards
        WORD baudReload;  // reload recorded afterwards
    };
    const Case cases[] = {
        {"image request of 0x80000 words", 0x0000, 0x0008, VR_IMAGE_REQUEST, 0x100000, 0},
        {"image request of 0x12345 words", 0x2345, 0x0001, VR_IMAGE_REQUEST, 2 * 0x12345, 0},
        {"baud reload for 9600", 0xFF64, 0, VR_SET_BAUD, 0, 0xFF64},
    };
    for (const Case &c : cases) {
        std::printf("  case: %s\n", c.name);
        // Each case opens its own Board, and the expected counts of 1 hold only if that board
        // starts with cleared counters.
        Board board;
        REQUIRE_TRUE(board.ready);
        const std::vector<BYTE> block = VendorBlock(0x40, c.bRequest, c.wValue, c.wIndex);
        // The output buffer is filled with 0xEE, so it can equal the request block only if the
        // driver wrote all 38 bytes back.
        Outcome o = Call(board.h(), CTL_EP0_TRANSFER, block, std::vector<BYTE>(38, 0xEE));
        EXPECT_TRUE(o.done);
        EXPECT_EQ(o.error, 0u);
        EXPECT_EQ(o.bytes, 38u);
        EXPECT_TRUE(o.out == block);
        FX2TESTDRV_STATE s = GetState(board.h());
        EXPECT_EQ(s.nEp0Requests, 1u);
        EXPECT_EQ(s.bSeenEp0, 1);
        EXPECT_TRUE(std::memcmp(&s.lastEp0, block.data(), block.size()) == 0);
        EXPECT_EQ(s.nImageArmed, c.armed);
        EXPECT_EQ(s.wBaudReload, c.baudReload);
    }
    // The exact bytes of the program's 1 MiB image request, as the board must receive them.
    Board board;
    REQUIRE_TRUE(board.ready);
    // Multi-byte fields are little-endian: 0xE8 0x03 is the timeout of 1000, and 0x26 is the data
    // offset of 38, the size of the block itself. Writing the bytes out catches a change of layout
    // that block and driver might share.
    const std::vector<BYTE> expected = {0x40, 0xB2, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0xE8, 0x03,
                                        0x00, 0x00, 0x00, 0x00, 0,    0,    0,    0,    0,    0,
                                        0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
                                        0x26, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    // Zeroed first, because the fields not set below must reach the board as the zeros in the
    // expected bytes.
    TransferBlock tb{};
    tb.bmRequestType = VENDOR_REQUEST_TYPE;
    tb.bRequest = VR_IMAGE_REQUEST;
    tb.wIndex = 0x0008;
    tb.dwTimeOut = VENDOR_REQUEST_TIMEOUT;
    tb.dwDataOffset = sizeof(TransferBlock);
    Outcome o = Call(board.h(), CTL_EP0_TRANSFER, Bytes(&tb, sizeof(tb)), std::vector<BYTE>(38));
    EXPECT_EQ(o.error, 0u);
    FX2TESTDRV_STATE s = GetState(board.h());
    EXPECT_TRUE(std::memcmp(&s.lastEp0, expected.data(), expected.size()) == 0);
}

FX2TESTDRV_TEST(UnknownControlStalls, "control requests the firmware does not know stall and change nothing")
{
    struct Case {
        const char *name;
        BYTE bmRequestType;
        BYTE bRequest;
        // Not zero, so that an image request accepted by mistake would arm 0x100 words, 512 bytes,
        // and show up in the nImageArmed check.
        WORD wValue = 0x100;
        WORD wIndex = 0;
    };
    // The board's interface carries its vendor requests only: standard ones, which the firmware
    // would answer on the bus, stall here too.
    const Case cases[] = {
        {"unknown vendor request 0xB3", 0x40, 0xB3},
        {"image request sent device-to-host", 0xC0, VR_IMAGE_REQUEST},
        {"standard request type", 0x00, VR_IMAGE_REQUEST},
        {"SET_FEATURE(ENDPOINT_HALT) on 0x82", 0x02, 0x03, 0, EP_IMAGE_IN},
        {"CLEAR_FEATURE(ENDPOINT_HALT) on 0x82", 0x02, 0x01, 0, EP_IMAGE_IN},
        {"GET_DESCRIPTOR(string 0)", 0x80, 0x06, 0x0300, 0},
    };
    for (const Case &c : cases) {
        std::printf("  case: %s\n", c.name);
        Board board;
        REQUIRE_TRUE(board.ready);
        Outcome o = Call(board.h(), CTL_EP0_TRANSFER, VendorBlock(c.bmRequestType, c.bRequest, c.wValue, c.wIndex),
                         std::vector<BYTE>(38));
        EXPECT_TRUE(o.done);
        // A stalled control request reaches the caller as ERROR_GEN_FAILURE; the stall counter
        // read below shows that the board model caused it.
        EXPECT_EQ(o.error, static_cast<DWORD>(ERROR_GEN_FAILURE));
        FX2TESTDRV_STATE s = GetState(board.h());
        EXPECT_EQ(s.nStalled, 1u);
        EXPECT_EQ(s.nImageArmed, 0u);
    }
}

// Covers the stream's content over one full chunk, then its continuation across requests and
// across a read boundary that splits a word.
FX2TESTDRV_TEST(ImageStream, "image request and read give the running 16-bit counter stream")
{
    Board board;
    REQUIRE_TRUE(board.ready);
    // The program's chunk: 0x80000 words, then one 1 MiB read from the image endpoint.
    Outcome request = Call(board.h(), CTL_EP0_TRANSFER, VendorBlock(0x40, VR_IMAGE_REQUEST, 0x0000, 0x0008),
                           std::vector<BYTE>(38));
    REQUIRE_TRUE(request.error == 0);
    Outcome read = Transfer(board.h(), EP_IMAGE_IN, std::vector<BYTE>(0x100000, 0xFF));
    EXPECT_TRUE(read.done);
    EXPECT_EQ(read.error, 0u);
    EXPECT_EQ(read.bytes, 0x100000u);
    // Mismatches are counted and checked once, so a broken stream gives one failure and not one
    // for each word.
    DWORD wrong = 0;
    for (DWORD i = 0; i < read.out.size() / 2; ++i) {
        // Words arrive low byte first. The index is cut to 16 bits because the counter wraps after
        // 0x10000 words, so it runs through its whole range eight times in this 0x80000-word
        // chunk.
        const WORD word = static_cast<WORD>(read.out[2 * i] | (read.out[2 * i + 1] << 8));
        wrong += word != static_cast<WORD>(i);
    }
    EXPECT_EQ(wrong, 0u);

    // The counter runs on across requests, and a read may end in the middle of a word.
    REQUIRE_TRUE(Call(board.h(), CTL_EP0_TRANSFER, VendorBlock(0x40, VR_IMAGE_REQUEST, 3, 0),
                      std::vector<BYTE>(38)).error == 0);
    // Three words are armed, which is six bytes. This read takes 00 00 01 and stops inside the
    // second word; the next one must go on with 00 02 00, although it asks for ten bytes.
    Outcome first = Transfer(board.h(), EP_IMAGE_IN, std::vector<BYTE>(3));
    Outcome rest = Transfer(board.h(), EP_IMAGE_IN, std::vector<BYTE>(10));
    EXPECT_EQ(first.bytes, 3u);
    EXPECT_EQ(rest.bytes, 3u); // only what was armed
    const std::vector<BYTE> expected = {0x00, 0x00, 0x01, 0x00, 0x02, 0x00};
    std::vector<BYTE> got(6);
    for (size_t i = 0; i < 3; ++i) {
        got[i] = first.out[i];
        got[3 + i] = rest.out[i];
    }
    EXPECT_TRUE(got == expected); // words 0x80000..0x80002 wrap to 0x0000..0x0002
    EXPECT_EQ(GetState(board.h()).nImageArmed, 0u);
}

FX2TESTDRV_TEST(ImageReadWaits, "an image read waits until an image request arms the stream")
{
    Board board;
    REQUIRE_TRUE(board.ready);
    auto read = StartRead(board.h(), EP_IMAGE_IN, 16);
    // ERROR_IO_PENDING shows that the driver kept the request; an immediate success or failure
    // would mean it did not wait.
    EXPECT_EQ(read->SubmitError(), static_cast<DWORD>(ERROR_IO_PENDING));
    EXPECT_TRUE(StillPending(*read));
    EXPECT_EQ(GetState(board.h()).nPending, 1u);
    // Eight words are 16 bytes, exactly what the waiting read asked for, so it can end full.
    REQUIRE_TRUE(Call(board.h(), CTL_EP0_TRANSFER, VendorBlock(0x40, VR_IMAGE_REQUEST, 8, 0),
                      std::vector<BYTE>(38)).error == 0);
    REQUIRE_TRUE(read->WaitDone(kCompletionWaitMs));
    EXPECT_EQ(read->Error(), 0u);
    EXPECT_EQ(read->Bytes(), 16u);
    const std::vector<BYTE> expected = {0, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0};
    EXPECT_TRUE(std::vector<BYTE>(read->Out().begin(), read->Out().end()) == expected);
}

FX2TESTDRV_TEST(TransferSize, "the transfer-size record is recorded and returned")
{
    Board board;
    REQUIRE_TRUE(board.ready);
    // The record is five bytes without padding: the endpoint, then the size as a little-endian
    // DWORD. The image size 0x8000 therefore appears as 00 80 00 00 after 0x82.
    TransferSizeInfo info{EP_IMAGE_IN, IMAGE_TRANSFER_SIZE};
    Outcome o = Call(board.h(), CTL_SET_TRANSFER_SIZE, Bytes(&info, sizeof(info)), std::vector<BYTE>(5));
    EXPECT_EQ(o.error, 0u);
    EXPECT_EQ(o.bytes, 5u);
    const std::vector<BYTE> expected = {0x82, 0x00, 0x80, 0x00, 0x00};
    EXPECT_TRUE(o.out == expected);
    FX2TESTDRV_STATE s = GetState(board.h());
    EXPECT_EQ(s.bSeenSize, 1);
    EXPECT_TRUE(std::memcmp(&s.lastSize, expected.data(), 5) == 0);
    // Slot 2 belongs to the image endpoint that the record named.
    EXPECT_EQ(s.dwTransferSize[2], 0x8000u);
    EXPECT_EQ(s.nSetSizeRequests, 1u);
}

FX2TESTDRV_TEST(SerialLoopback, "bytes sent to the serial port come back in order")
{
    Board board;
    REQUIRE_TRUE(board.ready);
    const std::vector<BYTE> pattern = Counting(256);
    Outcome write = Transfer(board.h(), EP_SERIAL_OUT, pattern);
    EXPECT_EQ(write.error, 0u);
    EXPECT_EQ(write.bytes, 256u);
    // The log is asked for up to 1024 bytes, so bytes sent beyond the 256 of the pattern would
    // make the comparison fail. It is read before the bytes are taken back.
    EXPECT_TRUE(SerialLog(board.h(), 1024) == pattern);
    Outcome read = Transfer(board.h(), EP_SERIAL_IN, std::vector<BYTE>(256));
    EXPECT_EQ(read.error, 0u);
    EXPECT_EQ(read.bytes, 256u);
    EXPECT_TRUE(read.out == pattern);
    FX2TESTDRV_STATE s = GetState(board.h());
    // Reading back empties the FIFO but leaves the count of bytes sent at 256, so the two fields
    // are checked separately.
    EXPECT_EQ(s.nSerialFifo, 0u);
    EXPECT_EQ(s.nSerialSent, 256u);
    EXPECT_EQ(s.nDataRequests[0], 1u);
    EXPECT_EQ(s.nDataRequests[1], 1u);
    // The read was the latest data request, so its endpoint has replaced the one of the write.
    EXPECT_EQ(s.lastData.ucEndpointAddress, EP_SERIAL_IN);
}

FX2TESTDRV_TEST(SerialReadServedLater, "waiting serial reads are served in order by later bytes")
{
    Board board;
    REQUIRE_TRUE(board.ready);
    // Both reads ask for more than any one write below delivers. A read ends with what has arrived
    // and does not wait to be filled.
    auto first = StartRead(board.h(), EP_SERIAL_IN, 256);
    auto second = StartRead(board.h(), EP_SERIAL_IN, 256);
    EXPECT_TRUE(StillPending(*first));
    // 100 bytes arrive: the first read ends short with them; the second keeps waiting.
    EXPECT_EQ(Transfer(board.h(), EP_SERIAL_OUT, Counting(100)).bytes, 100u);
    REQUIRE_TRUE(first->WaitDone(kCompletionWaitMs));
    EXPECT_EQ(first->Error(), 0u);
    EXPECT_EQ(first->Bytes(), 100u);
    EXPECT_TRUE(std::vector<BYTE>(first->Out().begin(), first->Out().begin() + 100) == Counting(100));
    // The first write must end one read only; the second read gets nothing from it and must not
    // end with zero bytes.
    EXPECT_TRUE(StillPending(*second));
    EXPECT_EQ(Transfer(board.h(), EP_SERIAL_OUT, Counting(156, 100)).bytes, 156u);
    REQUIRE_TRUE(second->WaitDone(kCompletionWaitMs));
    // 156 bytes out of 256 asked for: this read ends short too, with the second write alone.
    EXPECT_EQ(second->Bytes(), 156u);
    EXPECT_TRUE(std::vector<BYTE>(second->Out().begin(), second->Out().begin() + 156) == Counting(156, 100));
}

FX2TESTDRV_TEST(AbortPipeEndsWaitingRead, "CTL_ABORT_PIPE ends the waiting reads of its endpoint only")
{
    const BYTE endpoints[] = {EP_SERIAL_IN, EP_IMAGE_IN};
    for (BYTE endpoint : endpoints) {
        std::printf("  case: endpoint 0x%02X\n", endpoint);
        Board board;
        REQUIRE_TRUE(board.ready);
        auto read = StartRead(board.h(), endpoint, 64);
        const BYTE other = endpoint == EP_SERIAL_IN ? EP_IMAGE_IN : EP_SERIAL_IN;
        // The other endpoint is aborted first, which must leave the read waiting. That is why the
        // state below shows two abort requests but just one cancelled read.
        EXPECT_EQ(AbortPipe(board.h(), other).error, 0u);
        EXPECT_TRUE(StillPending(*read));
        Outcome abort = AbortPipe(board.h(), endpoint);
        EXPECT_TRUE(abort.done);
        EXPECT_EQ(abort.error, 0u);
        // The abort's own completion is not taken as proof that the read has ended; the read is
        // waited for separately before its result is looked at.
        REQUIRE_TRUE(read->WaitDone(kCompletionWaitMs));
        EXPECT_EQ(read->Error(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
        EXPECT_EQ(read->Bytes(), 0u);
        FX2TESTDRV_STATE s = GetState(board.h());
        EXPECT_EQ(s.nCancelled, 1u);
        EXPECT_EQ(s.nPending, 0u);
        EXPECT_EQ(s.nAbortRequests, 2u);
    }
}

FX2TESTDRV_TEST(CancelIoExEndsWaitingRead, "CancelIoEx ends a waiting read with ERROR_OPERATION_ABORTED")
{
    Board board;
    REQUIRE_TRUE(board.ready);
    auto read = StartRead(board.h(), EP_SERIAL_IN, 256);
    // A second read on the same handle, which a cancel of everything on that handle would end as
    // well. Passing the OVERLAPPED of the first one limits the cancel to it.
    auto other = StartRead(board.h(), EP_IMAGE_IN, 256);
    EXPECT_TRUE(StillPending(*read));
    // Success here means only that the cancel was requested. The read is over once its own
    // completion has been seen.
    EXPECT_TRUE(CancelIoEx(board.h(), read->Overlapped()));
    REQUIRE_TRUE(read->WaitDone(kCompletionWaitMs));
    EXPECT_EQ(read->Error(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    EXPECT_TRUE(StillPending(*other)); // only the request named was cancelled
    FX2TESTDRV_STATE s = GetState(board.h());
    EXPECT_EQ(s.nCancelled, 1u);
    EXPECT_EQ(s.nPending, 1u);
}

FX2TESTDRV_TEST(CloseEndsWaitingRequests, "closing a handle ends its waiting requests and no others")
{
    Board board;
    REQUIRE_TRUE(board.ready);
    // A second handle to the same board, so that each of the two reads below belongs to a
    // different one.
    UniqueHandle closing = OpenBoard();
    REQUIRE_TRUE(closing.get() != INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetState(board.h()).nOpen, 2u);
    // Both reads wait on the same endpoint, so the driver has to pick the one to end by its handle
    // and not by its endpoint.
    auto doomed = StartRead(closing.get(), EP_SERIAL_IN, 256);
    auto kept = StartRead(board.h(), EP_SERIAL_IN, 256);
    EXPECT_TRUE(StillPending(*doomed));
    // No cancel is issued by the test: closing the last reference to the handle is what must end
    // the read.
    closing.reset();
    // The handle is gone: the outcome is read from the completion record itself.
    EXPECT_TRUE(doomed->WaitRecord(kCompletionWaitMs));
    EXPECT_EQ(doomed->Status(), kStatusCancelled);
    EXPECT_TRUE(StillPending(*kept));
    FX2TESTDRV_STATE s = GetState(board.h());
    // The first handle and its read are what remains: one open, one pending, and one cancelled
    // request for the handle that was closed.
    EXPECT_EQ(s.nOpen, 1u);
    EXPECT_EQ(s.nPending, 1u);
    EXPECT_EQ(s.nCancelled, 1u);
}
