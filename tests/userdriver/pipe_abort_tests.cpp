// CTL_ABORT_PIPE against a transport whose transfers end only when the board says so: the abort
// asks them to end and returns without waiting, completes after the requests it aborted, and a
// caller that stops waiting for it ends it without touching the aborted request.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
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

// A board that ignores cancellation: each bulk transfer stays out until EndAll ends it.
class DeafBoard final : public fx2::driver::UsbBoard {
public:
    fx2::driver::UsbBoardInfo Info() const override { return {}; }
    std::unique_ptr<fx2::driver::UsbTransport> Open(fx2::driver::UsbOpenFailure&) override {
        return std::make_unique<Transport>(*this);
    }

    // Ends every transfer still out with `status`.
    void EndAll(UsbStatus status) {
        std::vector<UsbCompletion> ending;
        {
            std::lock_guard lock(m_mutex);
            ending.swap(m_out);
        }
        for (auto& done : ending) {
            done(status, 0);
        }
    }
    int Cancels() const {
        std::lock_guard lock(m_mutex);
        return m_cancels;
    }

private:
    struct Transfer final : UsbTransfer {
        explicit Transfer(DeafBoard& board) : m_board(board) {}
        void Cancel() override {
            std::lock_guard lock(m_board.m_mutex);
            ++m_board.m_cancels;
        }
        DeafBoard& m_board;
    };
    class Transport final : public fx2::driver::UsbTransport {
    public:
        explicit Transport(DeafBoard& board) : m_board(board) {}
        ~Transport() override { m_board.EndAll(UsbStatus::Cancelled); }
        std::shared_ptr<UsbTransfer> SubmitControl(const SetupPacket&, std::span<std::byte>,
                                                   std::uint32_t, UsbCompletion done) override {
            done(UsbStatus::Completed, 0);
            return std::make_shared<Transfer>(m_board);
        }
        std::shared_ptr<UsbTransfer> SubmitBulk(std::uint8_t, std::span<std::byte>,
                                                UsbCompletion done) override {
            std::lock_guard lock(m_board.m_mutex);
            m_board.m_out.push_back(std::move(done));
            return std::make_shared<Transfer>(m_board);
        }
        void CancelEndpoint(std::uint8_t) override { ADD_FAILURE() << "the abort waited on the transport"; }
        void SetMaxTransferSize(std::uint8_t, std::uint32_t) override {}

    private:
        DeafBoard& m_board;
    };

    mutable std::mutex m_mutex;
    std::vector<UsbCompletion> m_out;
    int m_cancels = 0;
};

class PipeAbortTest : public ::testing::Test {
protected:
    void SetUp() override {
        fx2::platform::DeviceInterface entry;
        entry.interfaceClass = FX2_INTERFACE_GUID;
        entry.path = kPath;
        entry.driver = std::make_shared<fx2::driver::Fx2BoardDriver>(m_board);
        m_interfaces->Add(entry);
        m_registration = fx2::platform::RegisterProvider(m_interfaces);
        m_device = CreateFileA(kPath, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OVERLAPPED, nullptr);
        ASSERT_NE(m_device, INVALID_HANDLE_VALUE);
    }
    void TearDown() override {
        CloseHandle(m_device);
        m_registration = {};
        EXPECT_EQ(fx2::platform::LiveHandleCount(), 0U);
    }

    static constexpr const char* kPath =
        "\\\\?\\usb#vid_f2f2&pid_0003#DEAF#{ae18aa60-7f6a-11d4-97dd-00010229b959}";
    std::shared_ptr<DeafBoard> m_board = std::make_shared<DeafBoard>();
    std::shared_ptr<fx2::platform::StaticInterfaces> m_interfaces =
        std::make_shared<fx2::platform::StaticInterfaces>();
    fx2::platform::ProviderRegistration m_registration;
    HANDLE m_device = INVALID_HANDLE_VALUE;
};

TEST_F(PipeAbortTest, ReturnsAtOnceAndCompletesAfterTheAbortedRequest) {
    BYTE buffer[64];
    TransferBlock in = DataBlock(EP_SERIAL_IN);
    OverlappedCall read(m_device);
    read.Submit(CTL_DATA_TRANSFER, &in, sizeof in, buffer, sizeof buffer);
    ASSERT_EQ(read.SubmitError(), ERROR_IO_PENDING);

    BYTE endpoint = EP_SERIAL_IN;
    OverlappedCall abort(m_device);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(abort.Submit(CTL_ABORT_PIPE, &endpoint, 1, nullptr, 0));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_EQ(abort.SubmitError(), ERROR_IO_PENDING);
    EXPECT_EQ(m_board->Cancels(), 1);
    EXPECT_FALSE(abort.Done()) << "the abort ended before the request it aborted";
    EXPECT_FALSE(read.Done());

    m_board->EndAll(UsbStatus::Cancelled);
    ASSERT_EQ(read.Wait(0), WAIT_OBJECT_0);
    EXPECT_EQ(read.Fetch().error, ERROR_OPERATION_ABORTED);
    ASSERT_EQ(abort.Wait(0), WAIT_OBJECT_0);
    EXPECT_TRUE(abort.Fetch().ok);
}

// The device layer stops waiting for an abort by cancelling it: that ends the abort alone. The
// aborted request stays pending (its transfer may still use the buffer) and, when it ends at
// last, the abort's record is not written again.
TEST_F(PipeAbortTest, CancellingTheAbortEndsItAloneAndForGood) {
    BYTE buffer[64];
    TransferBlock in = DataBlock(EP_IMAGE_IN);
    OverlappedCall read(m_device);
    read.Submit(CTL_DATA_TRANSFER, &in, sizeof in, buffer, sizeof buffer);
    BYTE endpoint = EP_IMAGE_IN;
    OverlappedCall abort(m_device);
    abort.Submit(CTL_ABORT_PIPE, &endpoint, 1, nullptr, 0);
    ASSERT_EQ(abort.SubmitError(), ERROR_IO_PENDING);

    EXPECT_TRUE(CancelIoEx(m_device, abort.Overlapped()));
    ASSERT_EQ(abort.Wait(0), WAIT_OBJECT_0);
    EXPECT_EQ(abort.Fetch().error, ERROR_OPERATION_ABORTED);
    EXPECT_FALSE(read.Done());

    abort.Overlapped()->Internal = 0x5A5A;  // a record the program has moved on from
    m_board->EndAll(UsbStatus::Cancelled);
    EXPECT_EQ(read.Wait(0), WAIT_OBJECT_0);
    EXPECT_EQ(abort.Overlapped()->Internal, 0x5A5AU);
    EXPECT_EQ(abort.Wait(0), WAIT_TIMEOUT);
}

// Only the endpoint named is aborted; an abort with nothing to end succeeds on the spot.
TEST_F(PipeAbortTest, OtherEndpointsAreLeftAlone) {
    BYTE buffer[64];
    TransferBlock in = DataBlock(EP_IMAGE_IN);
    OverlappedCall read(m_device);
    read.Submit(CTL_DATA_TRANSFER, &in, sizeof in, buffer, sizeof buffer);
    BYTE endpoint = EP_SERIAL_IN;
    OverlappedCall abort(m_device);
    EXPECT_TRUE(abort.Submit(CTL_ABORT_PIPE, &endpoint, 1, nullptr, 0));
    EXPECT_EQ(m_board->Cancels(), 0);
    EXPECT_FALSE(read.Done());
    m_board->EndAll(UsbStatus::Completed);
    EXPECT_TRUE(read.Done());
}

}  // namespace
