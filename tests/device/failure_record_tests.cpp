// CFx2Device's record of the request that failed: for each way a driver can end a request
// (late, never, refused, a failure status, a short or empty count), the record names the
// request, how it ended and the counts, while the result code stays what it always was.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "device/Fx2Device.h"
#include "platform/linux/io_manager.h"
#include "tests/support/ScriptedDriver.h"

namespace {

using fx2::platform::NtStatus;
using fx2::testing::Respond;
using fx2::testing::ScriptedBoard;

// Selects the CFx2Device call that FailureRecordTest::Run makes.
enum class Operation { Transmit, Receive, Image, Baud };

// The lengths each operation asks for. They reappear as dwAsked in the record, so the moved counts
// in the table are to be read against them: 100 of 256 for a short write, 512 of 4096 for a short
// image read.
constexpr DWORD kSerial = 256;
constexpr DWORD kImage = 4096;
// Short enough for the cases that never end to finish quickly, and also the lower bound for the
// recorded waiting time.
constexpr DWORD kWaitMs = 30;

// One row of the table: what the driver answers, then what the operation must return and record.
// The fields are filled by position, so a new one in the middle shifts the rows below it.
struct RecordCase {
    const char* name;
    Operation operation;
    // The driver's answers: queued ones for (code, endpoint), then the lasting one, if any.
    DWORD code;
    // Endpoint the answers are meant for; 0 for the vendor requests sent as CTL_EP0_TRANSFER.
    BYTE endpoint;
    std::vector<Respond> answers;
    // Takes effect once the queued answers are used up. ReadOnlyEmptyAnswers needs both: 10 bytes
    // first, then empty completions for as long as the device keeps asking.
    std::optional<Respond> always;
    int result;  // the operation's result code, as it has always been
    // The record.
    Fx2FailureKind kind;
    // Control code of the request that failed. It can differ from the first request the operation
    // sends: in the image read rows the vendor request goes through and the data read is named.
    DWORD failedCode;
    BYTE request;  // vendor request, for CTL_EP0_TRANSFER
    BYTE failedEndpoint;
    // Bytes that arrived before the end, summed over the requests of a serial read.
    DWORD moved;
    DWORD asked;
    // System error of the failed request. It stays ERROR_SUCCESS where no request reported one:
    // when the device's own wait ran out, or when a completion brought too few bytes.
    DWORD error;
};

// GoogleTest finds this function by argument type and uses it to print the case's name; without it
// a failing row would be shown as raw bytes.
void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

class FailureRecordTest : public ::testing::TestWithParam<RecordCase> {
protected:
    void SetUp() override {
        m_dev = std::make_unique<CFx2Device>();
        ASSERT_EQ(m_dev->Open(0), FX2_OK);
        EXPECT_FALSE(m_dev->LastFailure().Failed());
        // Set after Open, so the short wait applies to the operation under test and not to the
        // request that Open sends.
        m_dev->SetTimeout(kWaitMs);
    }
    void TearDown() override {
        // The device goes first: its handle and whatever it still had in flight must be gone
        // before the two counts are taken.
        m_dev.reset();
        EXPECT_EQ(m_board.Driver().PendingCount(), 0U);
        EXPECT_EQ(fx2::platform::LiveHandleCount(), 0U);
    }

    // The buffer is a local of this function and is freed on return. An operation that returned
    // with its request still in the driver would leave the driver a dangling pointer, which is
    // what the pending count in TearDown watches for.
    int Run(Operation operation) {
        // Sized for the image, the largest of the operations, so the serial ones fit as well.
        std::vector<BYTE> buffer(kImage);
        DWORD count = 0;
        switch (operation) {
            case Operation::Transmit:
                return m_dev->Transmit(buffer.data(), kSerial, &count);
            case Operation::Receive:
                return m_dev->Receive(buffer.data(), kSerial, &count);
            case Operation::Image:
                return m_dev->ReceiveImage(buffer.data(), kImage, &count);
            case Operation::Baud:
                return m_dev->SetBaudRate(9600);
        }
        // Reached only for a value outside the enumeration, since every enumerator returns above.
        return -1;
    }

    // Declared before m_dev, so the board is present before the device is opened and is destroyed
    // after it.
    ScriptedBoard m_board;
    std::unique_ptr<CFx2Device> m_dev;
};

TEST_P(FailureRecordTest, NamesTheRequestHowItEndedAndTheCounts) {
    const RecordCase& c = GetParam();
    // The answers have to be in place before Run, because the operation's requests are answered as
    // they are submitted.
    m_board.Driver().Script(c.code, c.endpoint, c.answers);
    if (c.always) {
        m_board.Driver().Always(c.code, c.endpoint, *c.always);
    }
    EXPECT_EQ(Run(c.operation), c.result);
    const Fx2Failure& f = m_dev->LastFailure();
    EXPECT_EQ(f.kind, c.kind);
    EXPECT_EQ(f.dwControlCode, c.failedCode);
    EXPECT_EQ(f.bRequest, c.request);
    EXPECT_EQ(f.ucEndpoint, c.failedEndpoint);
    EXPECT_EQ(f.dwMoved, c.moved);
    EXPECT_EQ(f.dwAsked, c.asked);
    EXPECT_EQ(f.dwError, c.error);
    // TimedOut covers two endings. If the driver reports the timeout itself, the error is
    // ERROR_SEM_TIMEOUT and the answer may come at once, so no minimum wait is asked for. With
    // ERROR_SUCCESS the device waited in vain, and that takes at least kWaitMs.
    if (c.kind == Fx2FailureKind::TimedOut && c.error == ERROR_SUCCESS) {
        EXPECT_GE(f.dwWaitedMs, kWaitMs) << "our own wait ran out";
    }
    // A read that keeps completing with nothing is given up once kWaitMs has passed since the last
    // byte came in.
    if (c.kind == Fx2FailureKind::Empty) {
        EXPECT_GE(f.dwWaitedMs, kWaitMs) << "the time without progress";
    }
}

// Short names that keep each row of the table below within a few lines.
constexpr BYTE kOut = EP_SERIAL_OUT;
constexpr BYTE kIn = EP_SERIAL_IN;
constexpr BYTE kImg = EP_IMAGE_IN;
constexpr DWORD kData = CTL_DATA_TRANSFER;
constexpr DWORD kEp0 = CTL_EP0_TRANSFER;
using K = Fx2FailureKind;

// WriteShort, read across: the driver completes the write with 100 bytes, Transmit returns
// FX2_TX_FAILED, and the record says Short, 100 moved of 256, no error. The kind cannot be worked
// out from dwError alone: DataOverrun and IoDeviceError both arrive as ERROR_IO_DEVICE but are
// recorded as Overflow and Failed. A refusal because the device is not connected counts as
// BoardGone, not Refused.
INSTANTIATE_TEST_SUITE_P(
    Device, FailureRecordTest,
    ::testing::Values(
        // A write, each way it can end.
        RecordCase{"WriteNeverEnds", Operation::Transmit, kData, kOut, {Respond::Never()}, {},
                   FX2_TX_FAILED, K::TimedOut, kData, 0, kOut, 0, kSerial, ERROR_SUCCESS},
        RecordCase{"WriteDriverTimeout", Operation::Transmit, kData, kOut,
                   {Respond::Fail(NtStatus::IoTimeout)}, {}, FX2_TX_FAILED, K::TimedOut, kData,
                   0, kOut, 0, kSerial, ERROR_SEM_TIMEOUT},
        RecordCase{"WriteStalls", Operation::Transmit, kData, kOut,
                   {Respond::Fail(NtStatus::Unsuccessful)}, {}, FX2_TX_FAILED, K::Stalled, kData,
                   0, kOut, 0, kSerial, ERROR_GEN_FAILURE},
        RecordCase{"WriteShort", Operation::Transmit, kData, kOut, {Respond::With(100)}, {},
                   FX2_TX_FAILED, K::Short, kData, 0, kOut, 100, kSerial, ERROR_SUCCESS},
        RecordCase{"WriteOverrun", Operation::Transmit, kData, kOut,
                   {Respond::Fail(NtStatus::DataOverrun)}, {}, FX2_TX_FAILED, K::Overflow, kData,
                   0, kOut, 0, kSerial, ERROR_IO_DEVICE},
        RecordCase{"WriteDeviceError", Operation::Transmit, kData, kOut,
                   {Respond::Fail(NtStatus::IoDeviceError)}, {}, FX2_TX_FAILED, K::Failed, kData,
                   0, kOut, 0, kSerial, ERROR_IO_DEVICE},
        RecordCase{"WriteBoardGone", Operation::Transmit, kData, kOut,
                   {Respond::Fail(NtStatus::DeviceNotConnected)}, {}, FX2_TX_FAILED, K::BoardGone,
                   kData, 0, kOut, 0, kSerial, ERROR_DEVICE_NOT_CONNECTED},
        RecordCase{"WriteCancelled", Operation::Transmit, kData, kOut,
                   {Respond::Fail(NtStatus::Cancelled)}, {}, FX2_TX_FAILED, K::Cancelled, kData,
                   0, kOut, 0, kSerial, ERROR_OPERATION_ABORTED},
        RecordCase{"WriteRefused", Operation::Transmit, kData, kOut,
                   {Respond::Refuse(NtStatus::InvalidParameter)}, {}, FX2_TX_FAILED, K::Refused,
                   kData, 0, kOut, 0, kSerial, ERROR_INVALID_PARAMETER},
        // A read accumulates: the record counts what arrived before the end.
        RecordCase{"ReadNeverEnds", Operation::Receive, kData, kIn,
                   {Respond::With(40), Respond::Never()}, {}, FX2_RX_FAILED, K::TimedOut, kData,
                   0, kIn, 40, kSerial, ERROR_SUCCESS},
        RecordCase{"ReadOnlyEmptyAnswers", Operation::Receive, kData, kIn, {Respond::With(10)},
                   Respond::With(0), FX2_RX_FAILED, K::Empty, kData, 0, kIn, 10, kSerial,
                   ERROR_SUCCESS},
        RecordCase{"ReadKeepsStalling", Operation::Receive, kData, kIn, {},
                   Respond::Fail(NtStatus::Unsuccessful), FX2_RX_FAILED, K::Stalled, kData, 0,
                   kIn, 0, kSerial, ERROR_GEN_FAILURE},
        RecordCase{"ReadRefusedBoardGone", Operation::Receive, kData, kIn,
                   {Respond::Refuse(NtStatus::DeviceNotConnected)}, {}, FX2_RX_FAILED,
                   K::BoardGone, kData, 0, kIn, 0, kSerial, ERROR_DEVICE_NOT_CONNECTED},
        // The image: its vendor request first, then the read it arms.
        RecordCase{"VendorRequestNeverEnds", Operation::Image, kEp0, 0, {Respond::Never()}, {},
                   FX2_CONTROL_TIMEOUT, K::TimedOut, kEp0, VR_IMAGE_REQUEST, 0, 0, 0,
                   ERROR_SUCCESS},
        RecordCase{"ImageReadOverrun", Operation::Image, kData, kImg,
                   {Respond::Fail(NtStatus::DataOverrun)}, {}, FX2_RX_FAILED, K::Overflow, kData,
                   0, kImg, 0, kImage, ERROR_IO_DEVICE},
        RecordCase{"ImageReadShort", Operation::Image, kData, kImg, {Respond::With(512)}, {},
                   FX2_RX_FAILED, K::Short, kData, 0, kImg, 512, kImage, ERROR_SUCCESS},
        RecordCase{"BaudRequestRefused", Operation::Baud, kEp0, 0,
                   {Respond::Refuse(NtStatus::InvalidDeviceRequest)}, {}, FX2_CONTROL_TIMEOUT,
                   K::Refused, kEp0, VR_SET_BAUD, 0, 0, 0, ERROR_INVALID_FUNCTION}),
    [](const auto& param) { return std::string(param.param.name); });

// The image's vendor request stalls, so its read is never armed and times out: the stall is the
// cause, the read's timeout follows from it.
TEST(FailureRecord, StalledVendorRequestStaysTheCauseWhenItsReadTimesOut) {
    ScriptedBoard board;
    CFx2Device dev;
    ASSERT_EQ(dev.Open(0), FX2_OK);
    dev.SetTimeout(kWaitMs);
    // A stall does not stop ReceiveImage the way a timeout of the vendor request does: it goes on
    // to the data read, so the result is FX2_RX_FAILED and not FX2_CONTROL_TIMEOUT.
    board.Driver().Script(CTL_EP0_TRANSFER, {Respond::Fail(NtStatus::Unsuccessful)});
    board.Driver().Script(CTL_DATA_TRANSFER, EP_IMAGE_IN, {Respond::Never()});
    std::vector<BYTE> buffer(kImage);
    DWORD count = 0;
    EXPECT_EQ(dev.ReceiveImage(buffer.data(), kImage, &count), FX2_RX_FAILED);
    // The first failure of the operation stays in the record. Letting the read overwrite it would
    // report TimedOut and hide the stall.
    EXPECT_EQ(dev.LastFailure().kind, Fx2FailureKind::Stalled);
    EXPECT_EQ(dev.LastFailure().bRequest, VR_IMAGE_REQUEST);
}

TEST(FailureRecord, AnOperationThatSucceedsStartsTheRecordAfresh) {
    ScriptedBoard board;
    CFx2Device dev;
    ASSERT_EQ(dev.Open(0), FX2_OK);
    // A single queued answer: it is spent on the first Transmit, and the second gets the driver's
    // ordinary full completion.
    board.Driver().Script(CTL_DATA_TRANSFER, EP_SERIAL_OUT, {Respond::With(3)});
    std::array<BYTE, kSerial> buffer{};
    DWORD count = 0;
    EXPECT_EQ(dev.Transmit(buffer.data(), kSerial, &count), FX2_TX_FAILED);
    EXPECT_EQ(dev.LastFailure().kind, Fx2FailureKind::Short);
    EXPECT_EQ(dev.Transmit(buffer.data(), kSerial, &count), FX2_OK);
    // The record belongs to the latest operation, so a success wipes the earlier failure. A caller
    // that wants to keep it has to copy it first.
    EXPECT_EQ(dev.LastFailure().kind, Fx2FailureKind::None);
}

TEST(FailureRecord, OpenThatFailsKeepsTheSystemsErrorForTheCaller) {
    struct Case {
        DWORD error;
        Fx2FailureKind kind;
    };
    for (const Case& c : {Case{ERROR_ACCESS_DENIED, Fx2FailureKind::Refused},
                          Case{ERROR_DEVICE_NOT_CONNECTED, Fx2FailureKind::BoardGone}}) {
        SCOPED_TRACE(c.error);
        ScriptedBoard board;
        // Set before Open, which is the call that meets the refusal.
        board.Driver().FailOpen(c.error);
        CFx2Device dev;
        EXPECT_EQ(dev.Open(0), FX2_NOT_OPEN);
        // Whatever Open does after the failure, such as cleaning up or filling the record, must
        // leave the thread's last error as the failed open set it.
        EXPECT_EQ(GetLastError(), c.error) << "the caller reads the open's error after Open";
        EXPECT_EQ(dev.LastFailure().kind, c.kind);
        // No request was sent, so there is no control code to name; 0 sets a failed open apart
        // from a failed request.
        EXPECT_EQ(dev.LastFailure().dwControlCode, 0U);
        EXPECT_EQ(dev.LastFailure().dwError, c.error);
    }
}

// The transfer size is set at every open and its failure does not fail the open; the record
// still tells it.
TEST(FailureRecord, RefusedTransferSizeIsRecordedWhileTheOpenSucceeds) {
    ScriptedBoard board;
    board.Driver().Script(CTL_SET_TRANSFER_SIZE, {Respond::Refuse(NtStatus::InvalidParameter)});
    CFx2Device dev;
    EXPECT_EQ(dev.Open(0), FX2_OK);
    // A successful Open can thus leave a failure in the record, so callers must judge the open by
    // its result and not by LastFailure.
    EXPECT_EQ(dev.LastFailure().kind, Fx2FailureKind::Refused);
    EXPECT_EQ(dev.LastFailure().dwControlCode, CTL_SET_TRANSFER_SIZE);
    // The transfer size is a setting of the image pipe, so the record names that endpoint although
    // no data moved on it.
    EXPECT_EQ(dev.LastFailure().ucEndpoint, EP_IMAGE_IN);
    EXPECT_EQ(dev.LastFailure().dwError, ERROR_INVALID_PARAMETER);
}

}  // namespace
