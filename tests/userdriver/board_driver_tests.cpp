// The board driver through the program's kernel calls, against the simulated board.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "userdriver/Fx2BoardDriver.h"
#include "userdriver/InterfaceNaming.h"
#include "platform/linux/io_manager.h"
#include "sim/CounterStream.h"
#include "sim/SimulatedSystem.h"
#include "tests/userdriver/SimTestSupport.h"

namespace {

using fx2::sim::Fault;
using fx2::sim::FaultKind;
using fx2::sim::kControlEndpoint;
using fx2::testing::DataBlock;
using fx2::testing::OverlappedCall;
using fx2::testing::VendorBlock;

// Exercises the board driver as a program would, by opening an interface path and sending
// overlapped DeviceIoControl requests. The fixture plugs a fresh simulated board into the platform
// for each test, and the results are checked on both sides: the Win32 outcome at the handle and
// the state of the board's firmware. Most requests follow one course: build a block, Submit, Wait
// on the event, then Fetch the result. Separate tests below wrap the board to see the buffers
// passed down, and make opening fail.
HANDLE OpenPath(const std::string& path) {
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
}

::testing::AssertionResult HoldsStream(const BYTE* bytes, std::size_t length, std::uint64_t offset) {
    // Byte i is compared with stream position offset + i, and the first mismatch ends the check. A
    // length of zero succeeds.
    for (std::size_t i = 0; i < length; ++i) {
        if (static_cast<std::byte>(bytes[i]) != fx2::sim::CounterStreamByte(offset + i)) {
            return ::testing::AssertionFailure() << "byte " << i << " is " << int(bytes[i]);
        }
    }
    return ::testing::AssertionSuccess();
}

class BoardDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        device = OpenPath(path);
        ASSERT_NE(device, INVALID_HANDLE_VALUE) << GetLastError();
    }
    void TearDown() override {
        // A test that closes the handle itself must set `device` to INVALID_HANDLE_VALUE, or it
        // would be closed twice here. The OverlappedCall objects of the test body are already
        // destroyed at this point, so their events do not disturb the count below.
        if (device != INVALID_HANDLE_VALUE) {
            CloseHandle(device);
        }
        EXPECT_EQ(fx2::platform::LiveHandleCount(), 0U);
    }
    fx2::sim::SimFirmware& Firmware() { return *sim.Board()->Firmware(); }

    // Sends the image request for `words` words and checks it completed.
    void RequestImage(DWORD words) {
        OverlappedCall call(device);
        TransferBlock block = VendorBlock(VR_IMAGE_REQUEST, WORD(words & 0xFFFF), WORD(words >> 16));
        call.Submit(CTL_EP0_TRANSFER, &block, sizeof block, &block, sizeof block);
        ASSERT_EQ(call.Wait(1000), WAIT_OBJECT_0);
        ASSERT_TRUE(call.Fetch().ok);
    }

    fx2::sim::SimulatedSystem sim;
    std::string path = fx2::driver::InterfacePathFor(fx2::sim::DefaultBoardInfo());
    HANDLE device = INVALID_HANDLE_VALUE;
};

// Every malformed request is refused inside DeviceIoControl: never pending, its event never
// signalled, the output buffer and the board untouched.
TEST_F(BoardDriverTest, MalformedRequestsAreRefusedAtOnceAndTouchNothing) {
    struct Case {
        const char* what;
        DWORD code;
        DWORD inLength;
        DWORD outLength;
        BYTE endpoint;  // data transfers: byte 13 of the block; aborts: the input byte
        WORD wLength;
        DWORD error;
    };
    // The table takes 38 bytes as the right length of a block and 5 as that of the size record,
    // and the rows depart from a valid request in what their name says. The last row keeps
    // function number 18 but changes the transfer method, which is part of a control code, so the
    // driver has to compare the whole code and not just the function number.
    const Case cases[] = {
        {"control block too short", CTL_EP0_TRANSFER, 37, 38, 0, 0, ERROR_INVALID_PARAMETER},
        {"control block too long", CTL_EP0_TRANSFER, 39, 38, 0, 0, ERROR_INVALID_PARAMETER},
        {"control output too short", CTL_EP0_TRANSFER, 38, 37, 0, 0, ERROR_INVALID_PARAMETER},
        {"control output missing", CTL_EP0_TRANSFER, 38, 0, 0, 0, ERROR_INVALID_PARAMETER},
        {"control with a data stage", CTL_EP0_TRANSFER, 38, 38, 0, 4, ERROR_INVALID_PARAMETER},
        {"data block too short", CTL_DATA_TRANSFER, 37, 8, EP_SERIAL_OUT, 0, ERROR_INVALID_PARAMETER},
        {"data block too long", CTL_DATA_TRANSFER, 40, 8, EP_SERIAL_OUT, 0, ERROR_INVALID_PARAMETER},
        {"data on endpoint 0", CTL_DATA_TRANSFER, 38, 8, 0x00, 0, ERROR_INVALID_PARAMETER},
        {"data on endpoint 0x02", CTL_DATA_TRANSFER, 38, 8, 0x02, 0, ERROR_INVALID_PARAMETER},
        {"data on endpoint 0x83", CTL_DATA_TRANSFER, 38, 8, 0x83, 0, ERROR_INVALID_PARAMETER},
        {"size record too short", CTL_SET_TRANSFER_SIZE, 4, 5, 0, 0, ERROR_INVALID_PARAMETER},
        {"size record widened", CTL_SET_TRANSFER_SIZE, 8, 8, 0, 0, ERROR_INVALID_PARAMETER},
        {"size output too short", CTL_SET_TRANSFER_SIZE, 5, 4, 0, 0, ERROR_INVALID_PARAMETER},
        {"abort without endpoint", CTL_ABORT_PIPE, 0, 0, 0, 0, ERROR_INVALID_PARAMETER},
        {"abort with two bytes", CTL_ABORT_PIPE, 2, 0, EP_IMAGE_IN, 0, ERROR_INVALID_PARAMETER},
        {"abort of endpoint 0x03", CTL_ABORT_PIPE, 1, 0, 0x03, 0, ERROR_INVALID_PARAMETER},
        {"unknown function 9", CTL_CODE(FILE_DEVICE_UNKNOWN, 9, METHOD_BUFFERED, FILE_ANY_ACCESS), 38, 38, 0, 0,
         ERROR_INVALID_FUNCTION},
        {"data code as buffered", CTL_CODE(FILE_DEVICE_UNKNOWN, 18, METHOD_BUFFERED, FILE_ANY_ACCESS), 38, 8,
         EP_SERIAL_OUT, 0, ERROR_INVALID_FUNCTION},
    };
    for (const Case& c : cases) {
        // Input: a block that would do something if it got through (arm the image stream, or
        // send bytes on the serial endpoint), or the abort's endpoint byte.
        BYTE input[64] = {};
        // The codes other than the control transfer start from a data block; the size and abort
        // rows then overwrite its beginning.
        TransferBlock block = c.code == CTL_EP0_TRANSFER ? VendorBlock(VR_IMAGE_REQUEST, 1, 0) : DataBlock(c.endpoint);
        block.wLength = c.wLength;
        // The whole block is copied whatever length the row announces. The longest announced input
        // is 40 bytes, so the driver stays inside the 64-byte array and finds zeros after the
        // block.
        std::memcpy(input, &block, sizeof block);
        if (c.code == CTL_SET_TRANSFER_SIZE) {
            // A well-formed record: endpoint 0x82, then 0x8000 in little-endian order. If a wrong
            // length were let through, the firmware would hold a size for 0x82 and the last check
            // of the loop would fail.
            const BYTE record[] = {0x82, 0x00, 0x80, 0x00, 0x00};
            std::memcpy(input, record, sizeof record);
        } else if (c.code == CTL_ABORT_PIPE) {
            input[0] = c.endpoint;
        }
        BYTE output[64];
        // The fill value makes a write visible. All 64 bytes are checked later, including those
        // past the announced output length.
        std::memset(output, 0xCC, sizeof output);

        // A new call for each row brings a new, unsignalled event, so the zero wait below reports
        // on this request alone.
        OverlappedCall call(device);
        EXPECT_FALSE(call.Submit(c.code, input, c.inLength, output, c.outLength)) << c.what;
        EXPECT_EQ(call.SubmitError(), c.error) << c.what;
        EXPECT_EQ(call.Wait(0), WAIT_TIMEOUT) << c.what;
        for (BYTE b : output) {
            ASSERT_EQ(b, 0xCC) << c.what << ": output written";
        }
        // The board is not reset between rows, so these checks also show that nothing has built up
        // from the rows before. Each kind of request has its trace: armed bytes for control,
        // queued bytes or pending transfers for data, a stored size for the size record.
        EXPECT_EQ(Firmware().ImageBytesArmed(), 0U) << c.what;
        EXPECT_EQ(Firmware().SerialBytesQueued(), 0U) << c.what;
        EXPECT_EQ(Firmware().PendingTransfers(), 0U) << c.what;
        EXPECT_FALSE(Firmware().MaxTransferSize(0x82).has_value()) << c.what;
    }
}

TEST_F(BoardDriverTest, ImageRequestThenReadFillsTheCallersBufferWithTheStream) {
    // The high half 0x0008 stands for 0x80000 words; at two bytes a word that is 0x100000 bytes,
    // exactly what the read below asks for.
    TransferBlock block = VendorBlock(VR_IMAGE_REQUEST, 0x0000, 0x0008);  // 1 MiB
    TransferBlock echoed;
    // Filled with another value and kept apart from the input, so the comparison below proves that
    // the driver wrote the block back.
    std::memset(&echoed, 0xCC, sizeof echoed);
    OverlappedCall request(device);
    request.Submit(CTL_EP0_TRANSFER, &block, sizeof block, &echoed, sizeof echoed);
    ASSERT_EQ(request.Wait(1000), WAIT_OBJECT_0);
    const auto control = request.Fetch();
    EXPECT_TRUE(control.ok);
    // There is no data stage, so the count covers the block alone.
    EXPECT_EQ(control.count, sizeof(TransferBlock));
    EXPECT_EQ(std::memcmp(&echoed, &block, sizeof block), 0);

    std::vector<BYTE> buffer(0x100000, 0xFF);
    TransferBlock data = DataBlock(EP_IMAGE_IN);
    OverlappedCall read(device);
    // One request for the full amount: the driver must fill the buffer completely before it
    // signals the event.
    read.Submit(CTL_DATA_TRANSFER, &data, sizeof data, buffer.data(), DWORD(buffer.size()));
    ASSERT_EQ(read.Wait(1000), WAIT_OBJECT_0);
    const auto result = read.Fetch();
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.count, 0x100000U);
    EXPECT_TRUE(HoldsStream(buffer.data(), buffer.size(), 0));
}

TEST_F(BoardDriverTest, SerialBytesSentComeBack) {
    BYTE sent[256];
    // Every byte value occurs once, in order, so a lost, repeated or swapped byte shows up in the
    // comparison.
    for (int i = 0; i < 256; ++i) {
        sent[i] = BYTE(i);
    }
    TransferBlock out = DataBlock(EP_SERIAL_OUT);
    OverlappedCall write(device);
    write.Submit(CTL_DATA_TRANSFER, &out, sizeof out, sent, sizeof sent);
    // The write has to finish first, so that the read finds all 256 bytes waiting and can complete
    // in full.
    ASSERT_EQ(write.Wait(1000), WAIT_OBJECT_0);
    EXPECT_EQ(write.Fetch().count, 256U);

    BYTE received[256] = {};
    TransferBlock in = DataBlock(EP_SERIAL_IN);
    OverlappedCall read(device);
    read.Submit(CTL_DATA_TRANSFER, &in, sizeof in, received, sizeof received);
    ASSERT_EQ(read.Wait(1000), WAIT_OBJECT_0);
    const auto result = read.Fetch();
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.count, 256U);
    EXPECT_EQ(std::memcmp(sent, received, sizeof sent), 0);
}

TEST_F(BoardDriverTest, TransferSizeReachesTheTransportAndZeroLengthCompletesAtOnce) {
    BYTE record[] = {0x82, 0x00, 0x80, 0x00, 0x00};
    BYTE echoed[5] = {};
    OverlappedCall size(device);
    // This request finishes inside the call: Submit gives TRUE and the returned count can be read
    // without waiting.
    EXPECT_TRUE(size.Submit(CTL_SET_TRANSFER_SIZE, record, 5, echoed, 5));
    EXPECT_EQ(size.Returned(), 5U);
    EXPECT_EQ(std::memcmp(record, echoed, 5), 0);
    // The four bytes after the endpoint are little-endian: 00 80 00 00 is 0x8000.
    EXPECT_EQ(Firmware().MaxTransferSize(0x82), 0x8000U);

    BYTE unused = 0xCC;
    TransferBlock in = DataBlock(EP_SERIAL_IN);
    OverlappedCall empty(device);
    // Nothing has been sent, so a serial read of any other length would stay pending. With length
    // zero it completes within the call and never becomes a transfer on the board.
    EXPECT_TRUE(empty.Submit(CTL_DATA_TRANSFER, &in, sizeof in, &unused, 0));
    EXPECT_EQ(empty.Returned(), 0U);
    // The event must be signalled even though the call returned TRUE, because a caller may wait on
    // it in either case.
    EXPECT_EQ(empty.Wait(0), WAIT_OBJECT_0);
    EXPECT_EQ(Firmware().PendingTransfers(), 0U);
}

// A read that nothing will satisfy ends as soon as it is aborted, cancelled or its handle closed.
TEST_F(BoardDriverTest, APendingReadEndsAtOnceWhenAbortedCancelledOrClosed) {
    enum class End { AbortPipe, CancelIoEx, CloseHandle };
    for (End end : {End::AbortPipe, End::CancelIoEx, End::CloseHandle}) {
        if (device == INVALID_HANDLE_VALUE) {
            device = OpenPath(path);
        }
        BYTE buffer[64];
        TransferBlock in = DataBlock(EP_SERIAL_IN);
        OverlappedCall read(device);
        // No serial bytes were sent, so the read has nothing to return and must stay pending.
        EXPECT_FALSE(read.Submit(CTL_DATA_TRANSFER, &in, sizeof in, buffer, sizeof buffer));
        ASSERT_EQ(read.SubmitError(), ERROR_IO_PENDING);
        EXPECT_EQ(read.Wait(0), WAIT_TIMEOUT);

        if (end == End::AbortPipe) {
            BYTE endpoint = EP_SERIAL_IN;
            OverlappedCall abort(device);
            // The abort is a request of its own, with its own record and event, and completes
            // inside the call. The read it ends reports through the read's record.
            EXPECT_TRUE(abort.Submit(CTL_ABORT_PIPE, &endpoint, 1, nullptr, 0));
        } else if (end == End::CancelIoEx) {
            EXPECT_TRUE(CancelIoEx(device, read.Overlapped()));
        } else {
            CloseHandle(device);
            // Keeps TearDown from closing the handle a second time.
            device = INVALID_HANDLE_VALUE;
        }
        // Already ended when the call returns: no wait needed.
        ASSERT_EQ(read.Wait(0), WAIT_OBJECT_0) << int(end);
        const auto result = read.Fetch();
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, ERROR_OPERATION_ABORTED) << int(end);
        // The transfer must also be gone from the board, or it could later write into a buffer
        // that has left scope.
        EXPECT_EQ(Firmware().PendingTransfers(), 0U) << int(end);
    }
}

TEST_F(BoardDriverTest, UnplugDuringAReadFailsItAndTheBoardIsGone) {
    std::vector<BYTE> buffer(4096);
    TransferBlock in = DataBlock(EP_IMAGE_IN);
    OverlappedCall read(device);
    // No image was requested, so the read stays pending until the board goes.
    read.Submit(CTL_DATA_TRANSFER, &in, sizeof in, buffer.data(), DWORD(buffer.size()));
    ASSERT_EQ(read.SubmitError(), ERROR_IO_PENDING);

    std::thread pull([&] {
        // The delay gives the main thread time to enter its wait, so the unplug normally meets a
        // waiting caller.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        sim.Bus().Unplug(sim.Board());
    });
    const DWORD waited = read.Wait(2000);
    // Joined before the assertion: ASSERT_EQ returns from the test on failure, and destroying a
    // thread that is still joinable ends the process.
    pull.join();
    ASSERT_EQ(waited, WAIT_OBJECT_0);
    const auto result = read.Fetch();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, ERROR_DEVICE_NOT_CONNECTED);

    // The board leaves discovery too, so its path no longer names anything and a new open reports
    // a missing file.
    EXPECT_TRUE(fx2::platform::EnumerateInterfaces().empty());
    EXPECT_EQ(OpenPath(path), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    // The handle still open fails every later request.
    OverlappedCall again(device);
    again.Submit(CTL_DATA_TRANSFER, &in, sizeof in, buffer.data(), DWORD(buffer.size()));
    // The refusal arrives through the event and the record, as with the first read.
    ASSERT_EQ(again.Wait(1000), WAIT_OBJECT_0);
    EXPECT_EQ(again.Fetch().error, ERROR_DEVICE_NOT_CONNECTED);
}

// Faults on the board reach the program as the errors a Windows driver gives.
TEST_F(BoardDriverTest, BoardFaultsBecomeWin32Results) {
    struct Case {
        const char* what;
        Fault fault;
        bool ok;
        DWORD error;
        DWORD count;
    };
    // Where a fault has a fourth value, it is the byte count the read ends with: 100 of the 512
    // requested. A short or empty read is a success with a smaller count, not an error.
    const Case cases[] = {
        {"stalled read", {FaultKind::Stall, EP_IMAGE_IN}, false, ERROR_GEN_FAILURE, 0},
        {"short read", {FaultKind::ShortCount, EP_IMAGE_IN, 1, 100}, true, ERROR_SUCCESS, 100},
        {"zero-length packet", {FaultKind::ZeroLength, EP_IMAGE_IN}, true, ERROR_SUCCESS, 0},
        {"stalled vendor request", {FaultKind::Stall, kControlEndpoint}, false, ERROR_GEN_FAILURE, 0},
        {"vendor request timed out", {FaultKind::TimedOut, kControlEndpoint}, false, ERROR_SEM_TIMEOUT, 0},
        {"vendor request hangs", {FaultKind::Hang, kControlEndpoint}, false, ERROR_OPERATION_ABORTED, 0},
        {"read hangs", {FaultKind::Hang, EP_IMAGE_IN}, false, ERROR_OPERATION_ABORTED, 0},
        // The overrun shares ERROR_IO_DEVICE with other device errors, as on Windows.
        {"babbling read", {FaultKind::Overflow, EP_IMAGE_IN}, false, ERROR_IO_DEVICE, 0},
    };
    for (const Case& c : cases) {
        // Set before either request is sent, so that the fault meets the first transfer on its
        // endpoint.
        sim.Board()->InjectFault(c.fault);
        OverlappedCall request(device);
        // 256 words make 512 bytes, the size of the read below, so without a fault the read would
        // complete in full.
        TransferBlock block = VendorBlock(VR_IMAGE_REQUEST, 256, 0);
        request.Submit(CTL_EP0_TRANSFER, &block, sizeof block, &block, sizeof block);

        std::vector<BYTE> buffer(512);
        TransferBlock in = DataBlock(EP_IMAGE_IN);
        OverlappedCall read(device);
        read.Submit(CTL_DATA_TRANSFER, &in, sizeof in, buffer.data(), DWORD(buffer.size()));
        // With a fault on the image endpoint, the request itself must succeed first. With a fault
        // on the control endpoint, the request is the one under test and is waited for below.
        if (c.fault.endpoint != kControlEndpoint) {
            ASSERT_EQ(request.Wait(1000), WAIT_OBJECT_0) << c.what;
        }
        // The call whose result the row describes: the vendor request for control faults,
        // otherwise the read.
        OverlappedCall& hit = c.fault.endpoint == kControlEndpoint ? request : read;
        if (c.fault.kind == FaultKind::Hang) {
            // The short wait shows that the call does not end by itself. Cancelling it then gives
            // the ERROR_OPERATION_ABORTED listed in the table.
            EXPECT_EQ(hit.Wait(50), WAIT_TIMEOUT) << c.what;
            CancelIoEx(device, hit.Overlapped());
        }
        ASSERT_EQ(hit.Wait(1000), WAIT_OBJECT_0) << c.what;
        const auto result = hit.Fetch();
        EXPECT_EQ(result.ok, c.ok ? TRUE : FALSE) << c.what;
        EXPECT_EQ(result.error, c.error) << c.what;
        EXPECT_EQ(result.count, c.count) << c.what;
        if (c.fault.kind == FaultKind::Overflow) {
            // Only the record's status tells the overrun from another device error.
            EXPECT_EQ(hit.Overlapped()->Internal, ULONG_PTR{0xC000003C}) << c.what;
        }

        // Clear the board for the next case: end the read if the stream never came.
        BYTE endpoint = EP_IMAGE_IN;
        // After a stalled vendor request, for example, no image was armed and the read is still
        // pending. It has to end before the handle is closed, because the destructor of a pending
        // call would use that handle to cancel.
        OverlappedCall abort(device);
        abort.Submit(CTL_ABORT_PIPE, &endpoint, 1, nullptr, 0);
        CloseHandle(device);
        sim.Board()->PowerUp();
        // The next case starts with a new handle on the powered-up board, and the last one opened
        // is left for TearDown to close.
        device = OpenPath(path);
        ASSERT_NE(device, INVALID_HANDLE_VALUE);
    }
}

// Wraps a board so that the buffers handed to the transport can be seen.
class SpyBoard final : public fx2::driver::UsbBoard {
public:
    explicit SpyBoard(std::shared_ptr<fx2::driver::UsbBoard> inner) : m_inner(std::move(inner)) {}
    fx2::driver::UsbBoardInfo Info() const override { return m_inner->Info(); }
    std::unique_ptr<fx2::driver::UsbTransport> Open(fx2::driver::UsbOpenFailure& failure) override {
        auto transport = m_inner->Open(failure);
        // The transport keeps a plain reference to this board, so the board must outlive the
        // transports it opens.
        return transport ? std::make_unique<Transport>(std::move(transport), *this) : nullptr;
    }
    // Addresses and lengths in order of submission, not copies of the data; an entry is valid
    // while the caller's buffer lives. There is no lock, so submissions must come from one thread
    // at a time.
    std::vector<std::span<std::byte>> bulkBuffers;

private:
    class Transport final : public fx2::driver::UsbTransport {
    public:
        Transport(std::unique_ptr<fx2::driver::UsbTransport> inner, SpyBoard& spy)
            : m_inner(std::move(inner)), m_spy(spy) {}
        std::shared_ptr<fx2::driver::UsbTransfer> SubmitControl(const fx2::driver::SetupPacket& setup,
                                                                std::span<std::byte> data, std::uint32_t timeoutMs,
                                                                fx2::driver::UsbCompletion done) override {
            return m_inner->SubmitControl(setup, data, timeoutMs, std::move(done));
        }
        std::shared_ptr<fx2::driver::UsbTransfer> SubmitBulk(std::uint8_t endpoint, std::span<std::byte> buffer,
                                                             fx2::driver::UsbCompletion done) override {
            // Noted before forwarding, so the entry exists even if the transfer completes inside
            // the call.
            m_spy.bulkBuffers.push_back(buffer);
            return m_inner->SubmitBulk(endpoint, buffer, std::move(done));
        }
        void CancelEndpoint(std::uint8_t endpoint) override { m_inner->CancelEndpoint(endpoint); }
        void SetMaxTransferSize(std::uint8_t endpoint, std::uint32_t bytes) override {
            m_inner->SetMaxTransferSize(endpoint, bytes);
        }

    private:
        std::unique_ptr<fx2::driver::UsbTransport> m_inner;
        SpyBoard& m_spy;
    };
    std::shared_ptr<fx2::driver::UsbBoard> m_inner;
};

// Data moves between the transport and the caller's own buffer: the driver passes that memory
// down, for reads and for writes, and copies nothing.
TEST(BoardDriverData, TheTransportWorksOnTheCallersOwnBuffer) {
    fx2::sim::SimBus bus;
    // The spy sits between the driver and the simulated board, so it sees exactly what the driver
    // passes down.
    auto spy = std::make_shared<SpyBoard>(bus.Plug(fx2::sim::DefaultBoardInfo()));
    auto interfaces = std::make_shared<fx2::platform::StaticInterfaces>();
    fx2::platform::DeviceInterface entry;
    entry.interfaceClass = FX2_INTERFACE_GUID;
    entry.path = "\\\\?\\usb#vid_f2f2&pid_0001#SPY#{ae18aa60-7f6a-11d4-97dd-00010229b959}";
    // The driver is built by hand around the spy and registered under a fixed path, instead of
    // being found through a bus.
    entry.driver = std::make_shared<fx2::driver::Fx2BoardDriver>(spy);
    interfaces->Add(entry);
    auto registration = fx2::platform::RegisterProvider(interfaces);
    {
        // The inner scope destroys both calls, and with them their events, before the handle count
        // is checked.
        HANDLE device = OpenPath(entry.path);
        ASSERT_NE(device, INVALID_HANDLE_VALUE);
        std::vector<BYTE> sent(300, 0x5A), image(1000);
        TransferBlock out = DataBlock(EP_SERIAL_OUT);
        TransferBlock in = DataBlock(EP_IMAGE_IN);
        // Declared after the buffers and therefore destroyed before them, so a call that is still
        // pending is ended while its memory exists.
        OverlappedCall write(device), read(device);
        write.Submit(CTL_DATA_TRANSFER, &out, sizeof out, sent.data(), DWORD(sent.size()));
        read.Submit(CTL_DATA_TRANSFER, &in, sizeof in, image.data(), DWORD(image.size()));
        // No wait is needed, since the buffers are handed over during Submit. The check must be
        // fatal because the lines below index both entries.
        ASSERT_EQ(spy->bulkBuffers.size(), 2U);
        // Entry 0 is the write and entry 1 the read, in order of submission. Equal addresses rule
        // out a copy in between, and the different lengths, 300 and 1000, would expose a mix-up.
        EXPECT_EQ(static_cast<void*>(spy->bulkBuffers[0].data()), sent.data());
        EXPECT_EQ(spy->bulkBuffers[0].size(), sent.size());
        EXPECT_EQ(static_cast<void*>(spy->bulkBuffers[1].data()), image.data());
        EXPECT_EQ(spy->bulkBuffers[1].size(), image.size());
        // No image was requested, so the read is still pending here; closing the handle ends it.
        CloseHandle(device);
    }
    EXPECT_EQ(fx2::platform::LiveHandleCount(), 0U);
}

TEST(BoardDriverOpen, AFailedOpenGivesCreateFileAItsError) {
    using fx2::driver::UsbOpenError;
    const std::pair<UsbOpenError, DWORD> cases[] = {
        {UsbOpenError::AccessDenied, ERROR_ACCESS_DENIED},
        {UsbOpenError::Busy, ERROR_BUSY},
        {UsbOpenError::NoDevice, ERROR_DEVICE_NOT_CONNECTED},
        {UsbOpenError::NotFound, ERROR_FILE_NOT_FOUND},
        {UsbOpenError::Failed, ERROR_GEN_FAILURE},
        {UsbOpenError::None, ERROR_GEN_FAILURE},  // a board that gave no transport and no reason
    };
    for (const auto& [reason, error] : cases) {
        // A new system for each reason, so that no failure carries over into the next case.
        fx2::sim::SimulatedSystem sim;
        sim.Board()->FailOpen(reason);
        const std::string path = fx2::driver::InterfacePathFor(fx2::sim::DefaultBoardInfo());
        // Cleared first, so an error left by earlier work cannot pass for the one expected here.
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(OpenPath(path), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), error);
        HANDLE next = OpenPath(path);  // the failure was one-shot
        EXPECT_NE(next, INVALID_HANDLE_VALUE);
        // Closed inside the loop, because the live handle count is checked for each case.
        CloseHandle(next);
        EXPECT_EQ(fx2::platform::LiveHandleCount(), 0U);
    }
}

}  // namespace
