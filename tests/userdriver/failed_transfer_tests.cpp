// How a transfer's end reaches the program through the board driver: a transfer the bus ended in
// error never reports bytes moved, even when its buffer was filled before the error (a board
// that babbles past a full buffer), for data and control transfers alike.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "userdriver/Fx2BoardDriver.h"
#include "platform/linux/io_manager.h"
#include "tests/userdriver/SimTestSupport.h"

namespace {

using fx2::driver::SetupPacket;
using fx2::driver::UsbCompletion;
using fx2::driver::UsbStatus;
using fx2::driver::UsbTransfer;
using fx2::testing::DataBlock;
using fx2::testing::OverlappedCall;
using fx2::testing::VendorBlock;

// A board whose every transfer fills what it was given and then ends as scripted, at once.
class EndingBoard final : public fx2::driver::UsbBoard {
public:
    // Read through the transport's reference at each submit, so a test can change how the next
    // transfer ends without reopening the device.
    UsbStatus status = UsbStatus::Completed;

    fx2::driver::UsbBoardInfo Info() const override { return {}; }
    // Always succeeds, leaving the failure argument untouched. The transport it returns refers
    // back to this board, so the board has to outlive it.
    std::unique_ptr<fx2::driver::UsbTransport> Open(fx2::driver::UsbOpenFailure&) override {
        return std::make_unique<Transport>(*this);
    }

private:
    // By the time the caller holds one of these its transfer has already ended, so there is
    // nothing left for Cancel to stop.
    struct Done final : UsbTransfer {
        void Cancel() override {}
    };
    class Transport final : public fx2::driver::UsbTransport {
    public:
        explicit Transport(EndingBoard& board) : m_board(board) {}
        // Runs the completion before returning, so the caller is told of the end before it has the
        // transfer object. The full data size is reported even with an error status, which is the
        // count the driver must not pass on.
        std::shared_ptr<UsbTransfer> SubmitControl(const SetupPacket&, std::span<std::byte> data,
                                                   std::uint32_t, UsbCompletion done) override {
            done(m_board.status, data.size());
            return std::make_shared<Done>();
        }
        std::shared_ptr<UsbTransfer> SubmitBulk(std::uint8_t, std::span<std::byte> buffer,
                                                UsbCompletion done) override {
            // Fills the whole buffer whatever the status or direction, so a failed transfer really
            // has written data behind its nonzero count.
            std::memset(buffer.data(), 0xA5, buffer.size());
            done(m_board.status, buffer.size());
            return std::make_shared<Done>();
        }
        void CancelEndpoint(std::uint8_t) override {}
        void SetMaxTransferSize(std::uint8_t, std::uint32_t) override {}

    private:
        EndingBoard& m_board;
    };
};

TEST(FailedTransfer, OnlyACompletedTransferReportsItsBytes) {
    struct Case {
        const char* what;
        UsbStatus status;
        DWORD error;  // what GetOverlappedResult reports
    };
    // Overflow and Error share one error code; each other failing status has its own.
    const Case cases[] = {
        {"completed", UsbStatus::Completed, ERROR_SUCCESS},
        {"overflow after a full buffer", UsbStatus::Overflow, ERROR_IO_DEVICE},
        {"other transfer error", UsbStatus::Error, ERROR_IO_DEVICE},
        {"stall", UsbStatus::Stall, ERROR_GEN_FAILURE},
        {"cancelled", UsbStatus::Cancelled, ERROR_OPERATION_ABORTED},
        {"timed out", UsbStatus::TimedOut, ERROR_SEM_TIMEOUT},
        {"board gone", UsbStatus::NoDevice, ERROR_DEVICE_NOT_CONNECTED},
    };
    const std::string path =
        "\\\\?\\usb#vid_f2f2&pid_0002#END#{ae18aa60-7f6a-11d4-97dd-00010229b959}";
    // The test keeps its own pointer to the board it hands to the driver, because it rescripts the
    // status after the device is open.
    auto board = std::make_shared<EndingBoard>();
    auto interfaces = std::make_shared<fx2::platform::StaticInterfaces>();
    fx2::platform::DeviceInterface entry;
    entry.interfaceClass = FX2_INTERFACE_GUID;
    entry.path = path;
    entry.driver = std::make_shared<fx2::driver::Fx2BoardDriver>(board);
    interfaces->Add(entry);
    // Held in a local so that the registration lasts while the device is opened and used.
    auto registration = fx2::platform::RegisterProvider(interfaces);

    HANDLE device =
        CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Set before the submits, since the board reads it as each transfer starts; the same open
        // handle serves all the cases.
        board->status = c.status;
        const bool completed = c.status == UsbStatus::Completed;
        for (BYTE endpoint : {EP_IMAGE_IN, EP_SERIAL_IN, EP_SERIAL_OUT}) {
            std::vector<BYTE> buffer(4096);
            TransferBlock block = DataBlock(endpoint);
            OverlappedCall read(device);
            read.Submit(CTL_DATA_TRANSFER, &block, sizeof block, buffer.data(),
                        DWORD(buffer.size()));
            // The board completes inside the submit, so the one-second limit only keeps a lost
            // completion from hanging the test.
            ASSERT_EQ(read.Wait(1000), WAIT_OBJECT_0);
            const auto result = read.Fetch();
            EXPECT_EQ(result.error, c.error) << int(endpoint);
            // The board claimed 4096 bytes in every case, so a 0 here shows that the driver
            // dropped the count because of the status.
            EXPECT_EQ(result.count, completed ? buffer.size() : 0U) << int(endpoint);
        }
        TransferBlock vendor = VendorBlock(VR_IMAGE_REQUEST, 0, 8);
        OverlappedCall request(device);
        // The same block is both input and output, so a completed request counts the size of the
        // whole block, while a failed one counts 0.
        request.Submit(CTL_EP0_TRANSFER, &vendor, sizeof vendor, &vendor, sizeof vendor);
        ASSERT_EQ(request.Wait(1000), WAIT_OBJECT_0);
        const auto result = request.Fetch();
        EXPECT_EQ(result.error, c.error);
        EXPECT_EQ(result.count, completed ? sizeof(TransferBlock) : 0U);
    }
    CloseHandle(device);
    EXPECT_EQ(fx2::platform::LiveHandleCount(), 0U);
}

}  // namespace
