// The whole stack over a paced board: CFx2Device, the platform layer and the board driver reading
// from a board whose bus runs on a driven clock, and the choice of bus a program makes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "device/Fx2Device.h"
#include "sim/DrivenBusClock.h"
#include "sim/SimulatedSystem.h"
#include "tests/sim/PacedBoard.h"

namespace {

using namespace std::chrono_literals;

// One 1 MiB image read through CFx2Device, on another thread, while this one rings the bus's
// alarms: the read takes exactly the model's time, its request and its read back to back.
TEST(PacedStack, AnImageChunkThroughTheDeviceTakesTheModelsTime) {
    auto clock = std::make_shared<fx2::sim::DrivenBusClock>();
    fx2::sim::SimulatedSystem sim(true, {clock, fx2::sim::BusTiming{}});
    std::vector<BYTE> buffer(0x100000, 0xFF);
    std::atomic<bool> done{false};
    int result = -1;
    DWORD dwBytesReturned = 0;
    std::thread program([&] {
        CFx2Device dev;
        if (dev.Open(0) == FX2_OK) {
            dev.SetTimeout(2000);
            result = dev.ReceiveImage(buffer.data(), static_cast<DWORD>(buffer.size()),
                                      &dwBytesReturned);
        }
        done = true;
    });
    // The program's waits run in real time; the bus only moves when rung here.
    const auto giveUp = std::chrono::steady_clock::now() + 20s;
    while (!done && std::chrono::steady_clock::now() < giveUp) {
        if (!clock->RingNext()) {
            std::this_thread::yield();
        }
    }
    program.join();

    ASSERT_EQ(result, FX2_OK);
    EXPECT_EQ(dwBytesReturned, buffer.size());
    EXPECT_EQ(clock->Now(), 375us + 205 * 125us);
    EXPECT_TRUE(fx2::testing::HoldsStream(std::as_bytes(std::span(buffer)), 0));
}

// The program's choice of bus comes from one environment variable.
TEST(ProgramBusPacing, PacedUnlessTheEnvironmentAsksForTheUnpacedBoard) {
    const char* saved = std::getenv(fx2::sim::kUnpacedVariable);
    const std::optional<std::string> restore =
        saved ? std::optional<std::string>(saved) : std::nullopt;
    const std::pair<const char*, bool> cases[] = {
        {nullptr, true}, {"", true}, {"0", true}, {"1", false}, {"yes", false},
    };
    for (const auto& [value, paced] : cases) {
        if (value) {
            setenv(fx2::sim::kUnpacedVariable, value, 1);
        } else {
            unsetenv(fx2::sim::kUnpacedVariable);
        }
        const fx2::sim::BusPacing pacing = fx2::sim::ProgramBusPacing();
        EXPECT_EQ(pacing.Paced(), paced) << (value ? value : "(unset)");
        if (pacing.Paced()) {
            EXPECT_EQ(pacing.timing.packetsPerMicroframe,
                      fx2::sim::kDefaultBulkPacketsPerMicroframe);
        }
    }
    if (restore) {
        setenv(fx2::sim::kUnpacedVariable, restore->c_str(), 1);
    } else {
        unsetenv(fx2::sim::kUnpacedVariable);
    }
}

// The program's paced board on the steady clock: a 1 MiB read through the stack succeeds and
// cannot come sooner than the bus allows.
TEST(ProgramBusPacing, TheProgramsBoardReadsInRealTime) {
    unsetenv(fx2::sim::kUnpacedVariable);
    fx2::sim::SimulatedSystem sim(true, fx2::sim::ProgramBusPacing());
    CFx2Device dev;
    ASSERT_EQ(dev.Open(0), FX2_OK);
    dev.SetTimeout(2000);
    std::vector<BYTE> buffer(0x100000);
    DWORD dwBytesReturned = 0;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(dev.ReceiveImage(buffer.data(), static_cast<DWORD>(buffer.size()), &dwBytesReturned),
              FX2_OK);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 205 * 125us);
    EXPECT_EQ(dwBytesReturned, buffer.size());
    EXPECT_TRUE(fx2::testing::HoldsStream(std::as_bytes(std::span(buffer)), 0));
}

}  // namespace
