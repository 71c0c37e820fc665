// CFx2Device over the whole stack: platform, board driver and the simulated board.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "device/Fx2Device.h"
#include "platform/linux/io_manager.h"
#include "sim/CounterStream.h"
#include "sim/SimulatedSystem.h"

namespace {

using fx2::sim::Fault;
using fx2::sim::FaultKind;
using Clock = std::chrono::steady_clock;

// Runs CFx2Device against the simulated board, from discovery and opening to image reads, serial
// traffic and failures. The fixture opens device 0 before each test; at the end it destroys the
// device and checks that no handle or transfer is left. Tests steer the board through injected
// faults or by unplugging it, then compare the device's return code and byte count with what the
// firmware holds.
constexpr DWORD kImageTotal = 0x2000000;
// The total is 32 of these chunks: 0x2000000 / 0x100000 = 0x20.
constexpr DWORD kImageChunk = 0x100000;

class DeviceStackTest : public ::testing::Test {
protected:
    void SetUp() override {
        dev = std::make_unique<CFx2Device>();
        ASSERT_EQ(dev->GetDeviceCount(), 1U);
        ASSERT_EQ(dev->Open(0), FX2_OK);
    }
    void TearDown() override {
        // Destroyed before the checks, so that its handle is closed, and while the simulated
        // system still exists.
        dev.reset();
        EXPECT_EQ(fx2::platform::LiveHandleCount(), 0U);
        EXPECT_EQ(sim.Board()->Firmware()->PendingTransfers(), 0U);
    }
    fx2::sim::SimFirmware& Firmware() { return *sim.Board()->Firmware(); }

    fx2::sim::SimulatedSystem sim;
    std::unique_ptr<CFx2Device> dev;
};

TEST_F(DeviceStackTest, OpenSetsTheImageTransferSize) {
    // The test sets no size itself, so the value comes from Open in SetUp.
    EXPECT_EQ(Firmware().MaxTransferSize(EP_IMAGE_IN), IMAGE_TRANSFER_SIZE);
}

TEST_F(DeviceStackTest, ThirtyTwoImageReadsLandTheExactStreamInOneBuffer) {
    std::vector<BYTE> buffer(kImageTotal, 0xFF);
    dev->SetTimeout(2000);
    DWORD total = 0;
    for (int k = 0; k < 32; ++k) {
        DWORD dwBytesReturned = 0;
        // Chunk k lands at k * 0x100000. The fatal check on the count keeps `total` in step, so no
        // read can run past the buffer.
        ASSERT_EQ(dev->ReceiveImage(buffer.data() + total, kImageChunk, &dwBytesReturned), FX2_OK) << "chunk " << k;
        ASSERT_EQ(dwBytesReturned, kImageChunk);
        total += dwBytesReturned;
    }
    for (std::size_t i = 0; i < buffer.size(); ++i) {
        // Compared by position in the whole buffer: the stream must run on across chunks, not
        // restart with each read.
        ASSERT_EQ(static_cast<std::byte>(buffer[i]), fx2::sim::CounterStreamByte(i)) << "byte " << i;
    }
    // Nothing is left armed, so the reads took exactly what was requested from the board.
    EXPECT_EQ(Firmware().ImageBytesArmed(), 0U);
}

TEST_F(DeviceStackTest, TransmitThenReceiveGivesThePatternBack) {
    BYTE buf[256];
    for (int i = 0; i < 256; ++i) {
        buf[i] = BYTE(i);
    }
    DWORD dwBytesWritten = 0;
    EXPECT_EQ(dev->Transmit(buf, 256, &dwBytesWritten), FX2_OK);
    EXPECT_EQ(dwBytesWritten, 256U);

    BYTE received[256] = {};
    DWORD dwBytesReturned = 0;
    EXPECT_EQ(dev->Receive(received, 256, &dwBytesReturned), FX2_OK);
    EXPECT_EQ(dwBytesReturned, 256U);
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(received[i], i);
    }
}

// Fewer bytes than asked: the serial read gathers what comes, then times out, aborts its read
// and reports what it got.
TEST_F(DeviceStackTest, ASerialReadThatRunsDryTimesOutWithWhatArrived) {
    BYTE buf[100] = {};
    DWORD dwBytesWritten = 0;
    ASSERT_EQ(dev->Transmit(buf, 100, &dwBytesWritten), FX2_OK);
    // Shortened after the transmit, so the low limit affects just the read that is meant to run
    // dry.
    dev->SetTimeout(100);
    BYTE received[256];
    DWORD dwBytesReturned = 0;
    EXPECT_EQ(dev->Receive(received, 256, &dwBytesReturned), FX2_RX_FAILED);
    EXPECT_EQ(dwBytesReturned, 100U);
}

TEST_F(DeviceStackTest, ImageReadFailures) {
    struct Case {
        const char* what;
        Fault fault;
    };
    const Case cases[] = {
        {"short read", {FaultKind::ShortCount, EP_IMAGE_IN, 1, 1000}},
        {"stalled read", {FaultKind::Stall, EP_IMAGE_IN}},
        {"read never completes", {FaultKind::Hang, EP_IMAGE_IN}},
    };
    std::vector<BYTE> buffer(4096);
    dev->SetTimeout(100);
    // One open device serves all the cases, so a failed read must leave it usable for the next.
    for (const Case& c : cases) {
        sim.Board()->InjectFault(c.fault);
        DWORD dwBytesReturned = 0;
        EXPECT_EQ(dev->ReceiveImage(buffer.data(), DWORD(buffer.size()), &dwBytesReturned), FX2_RX_FAILED)
            << c.what;
        EXPECT_EQ(Firmware().PendingTransfers(), 0U) << c.what;  // a timed-out read was aborted
    }
}

TEST_F(DeviceStackTest, DiscoveryDescribesTheBoardAndOpensItBySerial) {
    DeviceInfo info("", "", "");
    dev->GetDeviceInfo(0, info);
    EXPECT_EQ(info.name, "FX2 Simulated Board");
    EXPECT_EQ(info.serial, "SIM0001");

    CFx2Device other;
    // The lower-case serial must match "SIM0001", and the board opens a second time while `dev`
    // still holds it.
    EXPECT_EQ(other.OpenBySerial("sim0001"), FX2_OK);
    EXPECT_NE(other.Handle(), INVALID_HANDLE_VALUE);
}

// The board is pulled while an image read is in the driver: the read fails well within its
// wait, and nothing is left behind.
TEST_F(DeviceStackTest, UnplugDuringAnImageReadFailsWithinTheWait) {
    enum class Pull { DuringTheTransfer, FromAnotherThread };
    for (Pull pull : {Pull::DuringTheTransfer, Pull::FromAnotherThread}) {
        // Plugs the board back in for the second round, after the first has pulled it.
        sim.Bus().Plug(sim.Board());
        dev = std::make_unique<CFx2Device>();
        ASSERT_EQ(dev->GetDeviceCount(), 1U) << int(pull);
        ASSERT_EQ(dev->Open(0), FX2_OK);
        dev->SetTimeout(2000);

        std::thread puller;
        if (pull == Pull::DuringTheTransfer) {
            sim.Board()->InjectFault({FaultKind::Unplug, EP_IMAGE_IN});
        } else {
            // The hang keeps the read pending until the other thread pulls the board, about 50 ms
            // later.
            sim.Board()->InjectFault({FaultKind::Hang, EP_IMAGE_IN});
            puller = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                sim.Board()->Unplug();
            });
        }
        std::vector<BYTE> buffer(kImageChunk);
        DWORD dwBytesReturned = 0;
        const auto start = Clock::now();
        EXPECT_EQ(dev->ReceiveImage(buffer.data(), kImageChunk, &dwBytesReturned), FX2_RX_FAILED);
        const auto elapsed = Clock::now() - start;
        if (puller.joinable()) {
            puller.join();
        }
        // A timeout would also return FX2_RX_FAILED; finishing before the 2000 ms limit shows that
        // the unplug ended the read.
        EXPECT_LT(elapsed, std::chrono::milliseconds(2000));
        EXPECT_EQ(dev->GetDeviceCount(), 0U);
        // The handle stays open after the board is gone and must be closed before the count.
        dev->Close();
        EXPECT_EQ(fx2::platform::LiveHandleCount(), 0U);
    }
}

}  // namespace
