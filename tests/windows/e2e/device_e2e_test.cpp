// The device layer and the test commands of fx2test.exe, built from the program's own sources,
// against the simulated board's kernel driver under Wine: every request takes the real Win32 path
// (SetupAPI, CreateFileA, overlapped DeviceIoControl) into the driver, which records what it was
// sent and plays the board's firmware, with faults armed through its private control codes.
//
//   fx2_e2e_device_test.exe [--no-board] [case filter]
//
// Without --no-board the board must be installed; with it, it must not be.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/Fx2Commands.h"
#include "device/Fx2Device.h"
#include "tests/windows/e2e/board_control.h"
#include "tests/windows/fake_interfaces.h"
#include "tests/windows/wintest.h"

using fx2e2e::BoardControl;
using fx2e2e::BytesOf;
using fx2e2e::Fault;
using fx2e2e::Hex;
using fx2test::FakeInterface;

namespace {

// The records of the driver interface, written out byte for byte.
constexpr const char* kImageRequest1MiB =  // VR_IMAGE_REQUEST for N = 0x80000 words
    "40 B2 00 00 08 00 00 00 E8 03 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
    "26 00 00 00 00 00 00 00";
constexpr const char* kSetBaud9600 =
    "40 B4 64 FF 00 00 00 00 E8 03 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
    "26 00 00 00 00 00 00 00";
constexpr const char* kSetBaud115200 =
    "40 B4 F3 FF 00 00 00 00 E8 03 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
    "26 00 00 00 00 00 00 00";
constexpr const char* kTransferSize = "82 00 80 00 00";

// A data-transfer block: all zero but the endpoint at offset 13.
std::string DataBlock(BYTE endpoint) {
    std::vector<BYTE> block(38, 0);
    block[13] = endpoint;
    return Hex(block);
}

constexpr DWORD kShortWait = 300;      // ms: the data wait of the timeout cases
constexpr DWORD kSettle = 100;         // ms a late completion would need to show
constexpr DWORD kOneMiB = 0x100000;
// A device name that the system lists ahead of the board's (ROOT\\FX2TESTDRV).
constexpr const char* kAbsentName = "FX2ABSENT";

std::vector<BYTE> Pattern(std::size_t n, BYTE first = 0) {
    std::vector<BYTE> bytes(n);
    for (std::size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<BYTE>(first + i);
    }
    return bytes;
}

bool AllEqual(const BYTE* p, std::size_t n, BYTE value) {
    return std::all_of(p, p + n, [value](BYTE b) { return b == value; });
}

// The board, reset, and a device object opened on it as the commands open it.
struct OpenBoard {
    BoardControl board;
    CFx2Device dev;
    bool ready = board.Ok() && board.Reset() && dev.GetDeviceCount() == 1 && dev.Open(0) == FX2_OK;
};

// A status line that keeps every text it was given.
class RecordingStatus : public fx2::StatusLine {
public:
    void SetText(const char* text) override { texts.emplace_back(text); }
    void RepaintNow() override {}
    std::vector<std::string> texts;
};

using Command = void (CFx2Commands::*)();

std::string Joined(const std::vector<std::string>& texts) {
    std::string out;
    for (const std::string& text : texts) {
        out += (out.empty() ? "" : "|") + text;
    }
    return out;
}

std::vector<std::string> Run(Command command) {
    RecordingStatus status;
    CFx2Commands commands(status);
    (commands.*command)();
    return status.texts;
}

}  // namespace

// ---- With the board ---------------------------------------------------------------------------

WT_CASE(DiscoveryFindsTheBoardAndEveryOpenSendsTheTransferSize) {
    BoardControl board;
    WT_REQUIRE(board.Ok() && board.Reset());
    CFx2Device dev;
    WT_CHECK_EQ(dev.GetDeviceCount(), 1UL);
    DeviceInfo info("", "", "");
    dev.GetDeviceInfo(0, info);
    WT_CHECK_EQ(info.path, board.Path());
    WT_CHECK_EQ(info.name, "FX2 Simulated Board");
    WT_CHECK_EQ(info.serial, "0000");

    WT_REQUIRE(dev.Open(0) == FX2_OK);
    FX2TESTDRV_STATE s = board.State();
    WT_CHECK_EQ(s.nSetSizeRequests, 1UL);
    WT_CHECK_EQ(Hex(BytesOf(s.lastSize)), kTransferSize);
    WT_CHECK_EQ(s.nOpen, 2UL);  // this test's handle and the device object's
    dev.Close();
    WT_CHECK_EQ(board.State().nOpen, 1UL);

    // By serial number, letters' case aside; a number no board has opens nothing.
    CFx2Device bySerial;
    WT_CHECK_EQ(bySerial.OpenBySerial("0000"), FX2_OK);
    WT_CHECK(bySerial.Handle() != INVALID_HANDLE_VALUE);
    s = board.State();
    WT_CHECK_EQ(s.nSetSizeRequests, 2UL);
    WT_CHECK_EQ(s.nOpen, 2UL);
    bySerial.Close();
    CFx2Device noMatch;
    WT_CHECK_EQ(noMatch.OpenBySerial("0001"), FX2_NOT_OPEN);
    WT_CHECK(noMatch.Handle() == INVALID_HANDLE_VALUE);
    WT_CHECK_EQ(board.State().nSetSizeRequests, 2UL);
}

WT_CASE(EachOperationSendsExactlyItsRecords) {
    struct Outcome {
        int result = -1;
        DWORD count = 0;
        std::vector<BYTE> data;
    };
    struct OperationCase {
        const char* name;
        std::function<bool(BoardControl&)> prepare;
        std::function<Outcome(CFx2Device&)> run;
        int result;
        DWORD count;
        const char* ep0;   // the control block the driver got; null: no control request
        std::string data;  // the data block the driver got; empty: no data request
        DWORD dataRequests[3];  // by endpoint 0x01, 0x81, 0x82
        std::function<void(BoardControl&, const Outcome&)> check;
    };
    const auto receive = [](CFx2Device& dev) {
        Outcome o;
        o.data.assign(256, 0);
        o.result = dev.Receive(o.data.data(), 256, &o.count);
        return o;
    };
    const auto baud = [](DWORD rate) {
        return [rate](CFx2Device& dev) {
            Outcome o;
            o.result = dev.SetBaudRate(rate);
            return o;
        };
    };
    const OperationCase cases[] = {
        // 16 bytes armed beforehand stay behind only if the read asked for exactly 1 MiB.
        {"ReceiveImage of 1 MiB", [](BoardControl& b) { return b.ArmImage(8); },
         [](CFx2Device& dev) {
             Outcome o;
             o.data.assign(kOneMiB, 0xFF);
             o.result = dev.ReceiveImage(o.data.data(), kOneMiB, &o.count);
             return o;
         },
         FX2_OK, kOneMiB, kImageRequest1MiB, DataBlock(FX2TESTDRV_EP_IMAGE_IN), {0, 0, 1},
         [](BoardControl& b, const Outcome&) { WT_CHECK_EQ(b.State().nImageArmed, 16UL); }},
        // 4 bytes beyond the 256 stay in the FIFO only if the read asked for exactly 256.
        {"Receive of 256", [](BoardControl& b) { return b.FeedSerialIn(Pattern(260)); }, receive,
         FX2_OK, 256, nullptr, DataBlock(FX2TESTDRV_EP_SERIAL_IN), {0, 1, 0},
         [](BoardControl& b, const Outcome& o) {
             WT_CHECK(o.data == Pattern(256));
             WT_CHECK_EQ(b.State().nSerialFifo, 4UL);
         }},
        // The first read comes back with 100 bytes: a second asks for the other 156.
        {"Receive of 256 arriving as 100 and 156",
         [](BoardControl& b) {
             return b.FeedSerialIn(Pattern(256)) && b.Arm({FX2TESTDRV_EP_SERIAL_IN, FX2_MODEL_FAULT_SHORT, 100});
         },
         receive, FX2_OK, 256, nullptr, DataBlock(FX2TESTDRV_EP_SERIAL_IN), {0, 2, 0},
         [](BoardControl& b, const Outcome& o) {
             WT_CHECK(o.data == Pattern(256));
             WT_CHECK_EQ(b.State().nSerialFifo, 0UL);
         }},
        {"Transmit of 256", nullptr,
         [](CFx2Device& dev) {
             Outcome o;
             const std::vector<BYTE> bytes = Pattern(256);
             o.result = dev.Transmit(bytes.data(), 256, &o.count);
             return o;
         },
         FX2_OK, 256, nullptr, DataBlock(FX2TESTDRV_EP_SERIAL_OUT), {1, 0, 0},
         [](BoardControl& b, const Outcome&) { WT_CHECK(b.SerialLog() == Pattern(256)); }},
        {"SetBaudRate 9600", nullptr, baud(9600), FX2_OK, 0, kSetBaud9600, "", {0, 0, 0},
         [](BoardControl& b, const Outcome&) { WT_CHECK_EQ(b.State().wBaudReload, 0xFF64); }},
        {"SetBaudRate 115200", nullptr, baud(115200), FX2_OK, 0, kSetBaud115200, "", {0, 0, 0},
         [](BoardControl& b, const Outcome&) { WT_CHECK_EQ(b.State().wBaudReload, 0xFFF3); }},
        {"SetBaudRate 460801 sends nothing", nullptr, baud(460801), FX2_BAD_BAUD, 0, nullptr, "",
         {0, 0, 0}, nullptr},
    };
    for (const OperationCase& c : cases) {
        std::printf("  case: %s\n", c.name);
        OpenBoard t;
        WT_REQUIRE(t.ready);
        if (c.prepare) {
            WT_REQUIRE(c.prepare(t.board));
        }
        const FX2TESTDRV_STATE before = t.board.State();
        const Outcome o = c.run(t.dev);
        WT_CHECK_EQ(o.result, c.result);
        WT_CHECK_EQ(o.count, c.count);
        const FX2TESTDRV_STATE s = t.board.State();
        WT_CHECK_EQ(s.nEp0Requests - before.nEp0Requests, c.ep0 != nullptr ? 1UL : 0UL);
        if (c.ep0 != nullptr) {
            WT_CHECK_EQ(Hex(BytesOf(s.lastEp0)), c.ep0);
        }
        for (int i = 0; i < 3; ++i) {
            WT_CHECK_EQ(s.nDataRequests[i], c.dataRequests[i]);
        }
        if (!c.data.empty()) {
            WT_CHECK_EQ(Hex(BytesOf(s.lastData)), c.data);
        }
        WT_CHECK_EQ(s.nAbortRequests, 0UL);
        WT_CHECK_EQ(s.nPending, 0UL);
        if (c.check) {
            c.check(t.board, o);
        }
    }
}

WT_CASE(ImageOf32MiBLandsIntact) {
    OpenBoard t;
    WT_REQUIRE(t.ready);
    std::vector<BYTE> image(FX2_IMAGE_TOTAL, 0xFF);
    t.dev.SetTimeout(FX2_IMAGE_WAIT);
    DWORD dwTotal = 0;
    for (DWORD k = 0; k < FX2_IMAGE_TOTAL / FX2_IMAGE_CHUNK; ++k) {
        DWORD dwCount = 0;
        WT_REQUIRE(t.dev.ReceiveImage(image.data() + dwTotal, FX2_IMAGE_CHUNK, &dwCount) == FX2_OK);
        WT_REQUIRE(dwCount == FX2_IMAGE_CHUNK);
        dwTotal += dwCount;
    }
    // The board's stream: 16-bit little-endian counter words, running on across the chunks.
    std::size_t firstBad = image.size();
    for (std::size_t i = 0; i < image.size(); i += 2) {
        const WORD expected = static_cast<WORD>(i / 2);
        if (image[i] != (expected & 0xFF) || image[i + 1] != (expected >> 8)) {
            firstBad = i;
            break;
        }
    }
    WT_CHECK_EQ(firstBad, image.size());
    const FX2TESTDRV_STATE s = t.board.State();
    WT_CHECK_EQ(s.nEp0Requests, 32UL);
    WT_CHECK_EQ(s.nDataRequests[2], 32UL);
    WT_CHECK_EQ(s.nImageArmed, 0UL);
    WT_CHECK_EQ(s.nPending, 0UL);
}

WT_CASE(TransmitThenReceiveGivesTheBytesBack) {
    OpenBoard t;
    WT_REQUIRE(t.ready);
    const std::vector<BYTE> sent = Pattern(256);
    DWORD dwWritten = 0;
    WT_CHECK_EQ(t.dev.Transmit(sent.data(), 256, &dwWritten), FX2_OK);
    WT_CHECK_EQ(dwWritten, 256UL);
    std::vector<BYTE> received(256, 0);
    DWORD dwReturned = 0;
    WT_CHECK_EQ(t.dev.Receive(received.data(), 256, &dwReturned), FX2_OK);
    WT_CHECK_EQ(dwReturned, 256UL);
    WT_CHECK(received == sent);
}

// A timed-out image read is aborted on its endpoint and has ended before ReceiveImage returns:
// nothing is left waiting in the driver, and data the board produces afterwards never reaches
// the caller's buffer.
WT_CASE(TimedOutImageReadIsAbortedBeforeItReturns) {
    const struct {
        const char* name;
        Fault fault;
        DWORD length;
    } cases[] = {
        {"the read hangs", {FX2TESTDRV_EP_IMAGE_IN, FX2_MODEL_FAULT_HANG}, kOneMiB},
        // One byte is no whole word: the vendor request asks for none, and the read waits for a
        // stream that is never armed.
        {"a one-byte read", {FX2TESTDRV_KIND_CONTROL, FX2_MODEL_FAULT_NONE}, 1},
    };
    for (const auto& c : cases) {
        std::printf("  case: %s\n", c.name);
        OpenBoard t;
        WT_REQUIRE(t.ready);
        WT_REQUIRE(t.board.Arm(c.fault));
        t.dev.SetTimeout(kShortWait);
        std::vector<BYTE> buf(kOneMiB, 0);
        DWORD dwCount = 0;
        WT_CHECK_EQ(t.dev.ReceiveImage(buf.data(), c.length, &dwCount), FX2_RX_FAILED);
        FX2TESTDRV_STATE s = t.board.State();
        WT_CHECK_EQ(s.nDataRequests[2], 1UL);
        WT_CHECK_EQ(s.nAbortRequests, 1UL);
        WT_CHECK_EQ(static_cast<unsigned>(s.ucLastAbort), FX2TESTDRV_EP_IMAGE_IN);
        WT_CHECK_EQ(s.nCancelled, 1UL);
        WT_CHECK_EQ(s.nPending, 0UL);

        // Data the board produces now stays with the board.
        std::fill(buf.begin(), buf.end(), 0x5A);
        const DWORD dwArmed = s.nImageArmed;
        WT_REQUIRE(t.board.ArmImage(kOneMiB / 2));
        Sleep(kSettle);
        WT_CHECK_EQ(t.board.State().nImageArmed, dwArmed + kOneMiB);
        WT_CHECK(AllEqual(buf.data(), buf.size(), 0x5A));
        WT_CHECK(t.dev.Handle() != INVALID_HANDLE_VALUE);
    }
}

WT_CASE(TimedOutSerialReadReportsThePartialData) {
    OpenBoard t;
    WT_REQUIRE(t.ready);
    WT_REQUIRE(t.board.FeedSerialIn(Pattern(100)));
    t.dev.SetTimeout(kShortWait);
    std::vector<BYTE> buf(256, 0);
    DWORD dwCount = 0;
    WT_CHECK_EQ(t.dev.Receive(buf.data(), 256, &dwCount), FX2_RX_FAILED);
    WT_CHECK_EQ(dwCount, 100UL);
    WT_CHECK(std::equal(buf.begin(), buf.begin() + 100, Pattern(100).begin()));
    FX2TESTDRV_STATE s = t.board.State();
    WT_CHECK_EQ(s.nDataRequests[1], 2UL);
    WT_CHECK_EQ(s.nAbortRequests, 1UL);
    WT_CHECK_EQ(static_cast<unsigned>(s.ucLastAbort), FX2TESTDRV_EP_SERIAL_IN);
    WT_CHECK_EQ(s.nPending, 0UL);

    // The rest arriving later stays with the board.
    std::fill(buf.begin(), buf.end(), 0x5A);
    WT_REQUIRE(t.board.FeedSerialIn(Pattern(156, 100)));
    Sleep(kSettle);
    WT_CHECK_EQ(t.board.State().nSerialFifo, 156UL);
    WT_CHECK(AllEqual(buf.data(), buf.size(), 0x5A));
}

WT_CASE(TimedOutTransmitIsAbortedAndTheObjectStaysUsable) {
    OpenBoard t;
    WT_REQUIRE(t.ready);
    WT_REQUIRE(t.board.Arm({FX2TESTDRV_EP_SERIAL_OUT, FX2_MODEL_FAULT_HANG}));
    t.dev.SetTimeout(kShortWait);
    const std::vector<BYTE> bytes = Pattern(256);
    DWORD dwWritten = 0;
    WT_CHECK_EQ(t.dev.Transmit(bytes.data(), 256, &dwWritten), FX2_TX_FAILED);
    WT_CHECK(dwWritten != 256);
    FX2TESTDRV_STATE s = t.board.State();
    WT_CHECK_EQ(s.nAbortRequests, 1UL);
    WT_CHECK_EQ(static_cast<unsigned>(s.ucLastAbort), FX2TESTDRV_EP_SERIAL_OUT);
    WT_CHECK_EQ(s.nPending, 0UL);
    WT_CHECK_EQ(s.nSerialSent, 0UL);

    WT_CHECK_EQ(t.dev.Transmit(bytes.data(), 256, &dwWritten), FX2_OK);
    WT_CHECK(t.board.SerialLog() == bytes);
}

// The device object's record of the request that failed, for the faults of the test driver:
// which request, how it ended (the completion status read from the record, as GetOverlappedResult
// gives it), the counts.
WT_CASE(FailureRecordNamesTheRequestAndHowItEnded) {
    enum class Op { Transmit, Receive, Image };
    const struct {
        const char* name;
        Fault fault;
        Op op;
        int result;
        Fx2FailureKind kind;
        DWORD code;
        BYTE endpoint;
        BYTE request;
        DWORD moved;
        DWORD asked;
        DWORD error;
    } cases[] = {
        {"stalled write", {FX2TESTDRV_EP_SERIAL_OUT, FX2_MODEL_FAULT_STALL}, Op::Transmit,
         FX2_TX_FAILED, Fx2FailureKind::Stalled, CTL_DATA_TRANSFER, EP_SERIAL_OUT, 0, 0, 256,
         ERROR_GEN_FAILURE},
        {"short write", {FX2TESTDRV_EP_SERIAL_OUT, FX2_MODEL_FAULT_SHORT, 100},
         Op::Transmit, FX2_TX_FAILED, Fx2FailureKind::Short, CTL_DATA_TRANSFER, EP_SERIAL_OUT, 0,
         100, 256, ERROR_SUCCESS},
        {"hung write", {FX2TESTDRV_EP_SERIAL_OUT, FX2_MODEL_FAULT_HANG}, Op::Transmit,
         FX2_TX_FAILED, Fx2FailureKind::TimedOut, CTL_DATA_TRANSFER, EP_SERIAL_OUT, 0, 0, 256,
         ERROR_SUCCESS},
        {"empty serial reads",
         {FX2TESTDRV_EP_SERIAL_IN, FX2_MODEL_FAULT_ZERO, 0, 0, FX2_MODEL_FAULT_ALWAYS},
         Op::Receive, FX2_RX_FAILED, Fx2FailureKind::Empty, CTL_DATA_TRANSFER, EP_SERIAL_IN, 0, 0,
         256, ERROR_SUCCESS},
        // The driver ends the stalled vendor request at once: DeviceIoControl fails with the
        // stall's error, which the result code counts as a vendor request not sent in time.
        {"stalled vendor request", {FX2TESTDRV_KIND_CONTROL, FX2_MODEL_FAULT_STALL}, Op::Image,
         FX2_CONTROL_TIMEOUT, Fx2FailureKind::Stalled, CTL_EP0_TRANSFER, 0, VR_IMAGE_REQUEST, 0, 0,
         ERROR_GEN_FAILURE},
        {"babbling image read", {FX2TESTDRV_EP_IMAGE_IN, FX2_MODEL_FAULT_BABBLE}, Op::Image,
         FX2_RX_FAILED, Fx2FailureKind::Overflow, CTL_DATA_TRANSFER, EP_IMAGE_IN, 0, 0, kOneMiB,
         ERROR_IO_DEVICE},
    };
    for (const auto& c : cases) {
        std::printf("  case: %s\n", c.name);
        OpenBoard t;
        WT_REQUIRE(t.ready);
        WT_REQUIRE(t.board.Arm(c.fault));
        t.dev.SetTimeout(kShortWait);
        std::vector<BYTE> buf(kOneMiB, 0);
        DWORD dwCount = 0;
        int result = FX2_OK;
        switch (c.op) {
            case Op::Transmit:
                result = t.dev.Transmit(buf.data(), 256, &dwCount);
                break;
            case Op::Receive:
                result = t.dev.Receive(buf.data(), 256, &dwCount);
                break;
            case Op::Image:
                result = t.dev.ReceiveImage(buf.data(), kOneMiB, &dwCount);
                break;
        }
        WT_CHECK_EQ(result, c.result);
        const Fx2Failure& f = t.dev.LastFailure();
        WT_CHECK_EQ(static_cast<int>(f.kind), static_cast<int>(c.kind));
        WT_CHECK_EQ(f.dwControlCode, c.code);
        WT_CHECK_EQ(static_cast<unsigned>(f.ucEndpoint), static_cast<unsigned>(c.endpoint));
        WT_CHECK_EQ(static_cast<unsigned>(f.bRequest), static_cast<unsigned>(c.request));
        WT_CHECK_EQ(f.dwMoved, c.moved);
        WT_CHECK_EQ(f.dwAsked, c.asked);
        WT_CHECK_EQ(f.dwError, c.error);
    }
}

// A vendor request the board never answers: 8, no data request, and the handle stays open for the
// next operation (the request is cancelled rather than the handle closed).
WT_CASE(TimedOutVendorRequestIsCancelledAndTheObjectStaysUsable) {
    OpenBoard t;
    WT_REQUIRE(t.ready);
    WT_REQUIRE(t.board.Arm({FX2TESTDRV_KIND_CONTROL, FX2_MODEL_FAULT_HANG}));
    std::vector<BYTE> buf(kOneMiB, 0);
    DWORD dwCount = 777;
    WT_CHECK_EQ(t.dev.ReceiveImage(buf.data(), kOneMiB, &dwCount), FX2_CONTROL_TIMEOUT);
    WT_CHECK_EQ(dwCount, 0UL);
    FX2TESTDRV_STATE s = t.board.State();
    WT_CHECK_EQ(s.nEp0Requests, 1UL);
    WT_CHECK_EQ(s.nDataRequests[2], 0UL);
    WT_CHECK_EQ(s.nPending, 0UL);
    WT_CHECK_EQ(s.nCancelled, 1UL);

    WT_REQUIRE(t.board.Arm({FX2TESTDRV_KIND_CONTROL, FX2_MODEL_FAULT_HANG}));
    WT_CHECK_EQ(t.dev.SetBaudRate(9600), FX2_CONTROL_TIMEOUT);
    WT_CHECK_EQ(t.board.State().nPending, 0UL);

    WT_CHECK(t.dev.Handle() != INVALID_HANDLE_VALUE);
    WT_CHECK_EQ(t.dev.ReceiveImage(buf.data(), kOneMiB, &dwCount), FX2_OK);
    WT_CHECK_EQ(dwCount, kOneMiB);
}

// A board that answers every serial read at once with nothing does not hold Receive forever: no
// progress for the data wait ends it with 2.
WT_CASE(ZeroByteSerialReadsEndWithinTheDataWait) {
    OpenBoard t;
    WT_REQUIRE(t.ready);
    WT_REQUIRE(t.board.Arm({FX2TESTDRV_EP_SERIAL_IN, FX2_MODEL_FAULT_ZERO, 0, 0, FX2_MODEL_FAULT_ALWAYS}));
    t.dev.SetTimeout(kShortWait);
    std::vector<BYTE> buf(256, 0);
    DWORD dwCount = 99;
    const DWORD t0 = GetTickCount();
    WT_CHECK_EQ(t.dev.Receive(buf.data(), 256, &dwCount), FX2_RX_FAILED);
    const DWORD dwElapsed = GetTickCount() - t0;
    WT_CHECK_EQ(dwCount, 0UL);
    WT_CHECK(dwElapsed < kShortWait + FX2_CONTROL_WAIT);
    // It went on asking while the reads came back empty, and every one of them came back: none
    // was left for the abort to cancel.
    const FX2TESTDRV_STATE s = t.board.State();
    WT_CHECK(s.nDataRequests[1] > 2);
    WT_CHECK_EQ(s.nAbortRequests, 1UL);
    WT_CHECK_EQ(s.nCancelled, 0UL);
    WT_CHECK_EQ(s.nPending, 0UL);
}

// The four commands as the buttons run them, each against the board in one condition. Every
// command closes its device again: only this test's handle is left open, nothing is waiting.
WT_CASE(CommandsShowTheirMessages) {
    const std::vector<BYTE> pattern = Pattern(256);
    std::vector<BYTE> wrong17 = pattern;
    wrong17[17] = 0xEE;
    struct CommandCase {
        const char* name;
        Command command;
        std::function<bool(BoardControl&)> prepare;
        std::vector<std::string> texts;
        std::function<void(const FX2TESTDRV_STATE&)> check;
    };
    const auto feed = [](std::vector<BYTE> bytes) {
        return [bytes](BoardControl& b) { return b.FeedSerialIn(bytes); };
    };
    const auto arm = [](Fault fault) { return [fault](BoardControl& b) { return b.Arm(fault); }; };
    const CommandCase cases[] = {
        {"image, sixth chunk stalls", &CFx2Commands::OnReceiveImage,
         arm({FX2TESTDRV_EP_IMAGE_IN, FX2_MODEL_FAULT_STALL, 0, 5}), {FX2_MSG_BLANK, FX2_MSG_RX_FAILED},
         [](const FX2TESTDRV_STATE& s) {
             WT_CHECK_EQ(s.nEp0Requests, 6UL);
             WT_CHECK_EQ(s.nDataRequests[2], 6UL);
         }},
        {"image, sixth chunk comes 2 bytes short", &CFx2Commands::OnReceiveImage,
         arm({FX2TESTDRV_EP_IMAGE_IN, FX2_MODEL_FAULT_SHORT, kOneMiB - 2, 5}), {FX2_MSG_BLANK, FX2_MSG_RX_FAILED},
         [](const FX2TESTDRV_STATE& s) { WT_CHECK_EQ(s.nDataRequests[2], 6UL); }},
        {"transmit", &CFx2Commands::OnTransmitSerial, nullptr, {FX2_MSG_BLANK, FX2_MSG_TX_DONE},
         [](const FX2TESTDRV_STATE& s) { WT_CHECK_EQ(s.nSerialSent, 256UL); }},
        {"transmit, one byte short", &CFx2Commands::OnTransmitSerial,
         arm({FX2TESTDRV_EP_SERIAL_OUT, FX2_MODEL_FAULT_SHORT, 255}), {FX2_MSG_BLANK, FX2_MSG_TX_FAILED}, nullptr},
        {"receive", &CFx2Commands::OnReceiveSerial, feed(pattern), {FX2_MSG_BLANK, FX2_MSG_RX_DONE},
         nullptr},
        {"receive, byte 17 wrong", &CFx2Commands::OnReceiveSerial, feed(wrong17),
         {FX2_MSG_BLANK, FX2_MSG_RX_NOT_EQUAL}, nullptr},
        {"receive, 100 bytes then nothing", &CFx2Commands::OnReceiveSerial,
         feed(Pattern(100)), {FX2_MSG_BLANK, FX2_MSG_RX_FAILED},
         [](const FX2TESTDRV_STATE& s) { WT_CHECK_EQ(s.nAbortRequests, 1UL); }},
        // The query shows the number and reopens the board by it.
        {"serial number", &CFx2Commands::OnGetSerialNumber, nullptr, {FX2_MSG_BLANK, "0000"},
         [](const FX2TESTDRV_STATE& s) {
             WT_CHECK_EQ(s.nSetSizeRequests, 1UL);
             WT_CHECK_EQ(Hex(BytesOf(s.lastSize)), kTransferSize);
         }},
    };
    BoardControl board;
    WT_REQUIRE(board.Ok());
    for (const CommandCase& c : cases) {
        std::printf("  case: %s\n", c.name);
        WT_REQUIRE(board.Reset());
        if (c.prepare) {
            WT_REQUIRE(c.prepare(board));
        }
        WT_CHECK_EQ(Joined(Run(c.command)), Joined(c.texts));
        const FX2TESTDRV_STATE s = board.State();
        WT_CHECK_EQ(s.nOpen, 1UL);
        WT_CHECK_EQ(s.nPending, 0UL);
        if (c.check) {
            c.check(s);
        }
    }
}

// An interface of the class that nothing serves, listed ahead of the board: device 0 cannot be
// opened, and the board is never touched.
WT_CASE(CommandsSayCantOpenWhenTheFirstDeviceDoesNotOpen) {
    BoardControl board;
    WT_REQUIRE(board.Ok() && board.Reset());
    const FakeInterface absent(FX2_INTERFACE_GUID, kAbsentName, std::string("Absent"), std::nullopt);
    WT_REQUIRE(absent.Ok());
    CFx2Device dev;
    WT_CHECK_EQ(dev.GetDeviceCount(), 2UL);
    DeviceInfo first("", "", "");
    dev.GetDeviceInfo(0, first);
    WT_REQUIRE(first.path == absent.Path());

    const Command transfers[] = {&CFx2Commands::OnReceiveImage, &CFx2Commands::OnTransmitSerial,
                                 &CFx2Commands::OnReceiveSerial};
    for (Command command : transfers) {
        WT_CHECK_EQ(Joined(Run(command)), FX2_MSG_CANT_OPEN);
    }
    // Its serial number is shown; opening by it finds that interface first and fails.
    WT_CHECK_EQ(Joined(Run(&CFx2Commands::OnGetSerialNumber)),
                std::string(FX2_MSG_BLANK) + "|" + first.serial);
    const FX2TESTDRV_STATE s = board.State();
    WT_CHECK_EQ(s.nSetSizeRequests, 0UL);
    WT_CHECK_EQ(s.nEp0Requests + s.nDataRequests[0] + s.nDataRequests[1] + s.nDataRequests[2], 0UL);
    WT_CHECK_EQ(s.nOpen, 1UL);
}

WT_CASE(ImageCommandReportsTheWholeImageAndItsSeconds) {
    BoardControl board;
    WT_REQUIRE(board.Ok() && board.Reset());
    const std::vector<std::string> texts = Run(&CFx2Commands::OnReceiveImage);
    WT_REQUIRE(texts.size() == 2);
    WT_CHECK_EQ(texts[0], FX2_MSG_BLANK);
    int nBytes = 0;
    double seconds = -1;
    WT_CHECK_EQ(std::sscanf(texts[1].c_str(), "Receive %d bytes in %lf seconds", &nBytes, &seconds), 2);
    WT_CHECK_EQ(nBytes, 33554432);
    char again[96];
    std::snprintf(again, sizeof(again), "Receive 33554432 bytes in %.4f seconds", seconds);
    WT_CHECK_EQ(texts[1], again);  // four decimals, nothing more
    WT_CHECK(seconds > 0.0 && seconds < 60.0);
    const FX2TESTDRV_STATE s = board.State();
    WT_CHECK_EQ(s.nDataRequests[2], 32UL);
    WT_CHECK_EQ(s.nImageArmed, 0UL);
    WT_CHECK_EQ(s.nOpen, 1UL);
}

// ---- Without the board (run with --no-board, before it is installed or after its removal) ----

WT_CASE(NoBoard_NothingIsFoundAndTheCommandsSaySo) {
    CFx2Device dev;
    WT_CHECK_EQ(dev.GetDeviceCount(), 0UL);
    WT_CHECK_EQ(dev.Open(0), FX2_NOT_OPEN);
    const Command transfers[] = {&CFx2Commands::OnReceiveImage, &CFx2Commands::OnTransmitSerial,
                                 &CFx2Commands::OnReceiveSerial};
    for (Command command : transfers) {
        WT_CHECK_EQ(Joined(Run(command)), FX2_MSG_NOT_FOUND);
    }
    WT_CHECK_EQ(Joined(Run(&CFx2Commands::OnGetSerialNumber)), FX2_MSG_BLANK);
}

int main(int argc, char** argv) { return fx2e2e::RunCases(argc, argv, 1); }
