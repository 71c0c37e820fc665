// The four commands against a driver that ignores cancellation: a request that never completes
// is aborted, cancelled and finally ended by closing the handle, and the command still ends with
// its message, with nothing left in the driver. Time runs on a simulated clock, so what is
// checked is what the waits add up to, not how long the test took.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

#include "commands/Fx2Commands.h"
#include "tests/commands/RecordingStatus.h"
#include "tests/support/ScriptedDriver.h"
#include "tests/support/VirtualClock.h"

namespace {

using fx2::testing::RecordingStatus;
using fx2::testing::Respond;
using fx2::testing::ScriptedBoard;
using fx2::testing::VirtualClock;
using Command = void (CFx2Commands::*)();

struct StuckCase {
    const char* name;
    Command command;
    DWORD code;     // the request that never completes
    BYTE endpoint;  // its endpoint, for data transfers
    const char* message;
    DWORD worstMs;            // the request's own wait and the ending of it, together
    bool abortStuck = false;  // the abort request never completes either
};

// One wait for the request itself (the data wait: 1000 ms, 2000 ms for the image), then one
// budget for ending it: the serial abort's 1000 ms, the image abort's 2000 ms, or 1000 ms for a
// control request.
const StuckCase kCases[] = {
    {"serial write", &CFx2Commands::OnTransmitSerial, CTL_DATA_TRANSFER, EP_SERIAL_OUT,
     "Unsuccessful transmite!", 2000},
    {"serial read", &CFx2Commands::OnReceiveSerial, CTL_DATA_TRANSFER, EP_SERIAL_IN,
     "Unsuccessful receive!", 2000},
    {"image read", &CFx2Commands::OnReceiveImage, CTL_DATA_TRANSFER, EP_IMAGE_IN,
     "Unsuccessful receive!", 4000},
    {"image read, its abort stuck too", &CFx2Commands::OnReceiveImage, CTL_DATA_TRANSFER,
     EP_IMAGE_IN, "Unsuccessful receive!", 4000, true},
    {"image request", &CFx2Commands::OnReceiveImage, CTL_EP0_TRANSFER, 0, "Unsuccessful receive!",
     2000},
    {"transfer size at open, serial write", &CFx2Commands::OnTransmitSerial, CTL_SET_TRANSFER_SIZE,
     0, "Unsuccessful transmite!", 2000},
    {"transfer size at open, serial number", &CFx2Commands::OnGetSerialNumber,
     CTL_SET_TRANSFER_SIZE, 0, "A1B2C3", 2000},
};

TEST(StuckDriver, EachCommandWaitsOnceForTheRequestAndOnceForItsEnd) {
    for (const StuckCase& c : kCases) {
        SCOPED_TRACE(c.name);
        std::optional<ScriptedBoard> board(std::in_place);
        auto& driver = board->Driver();
        driver.IgnoreCancellation(true);
        // Everything else is answered inside its submission, so that on the simulated clock
        // only the stuck request's waits take time.
        driver.Always(CTL_SET_TRANSFER_SIZE, 0, Respond::Inline(sizeof(TransferSizeInfo)));
        driver.Always(CTL_EP0_TRANSFER, 0, Respond::Inline(sizeof(TransferBlock)));
        driver.Always(CTL_DATA_TRANSFER, EP_SERIAL_OUT, Respond::Inline(FX2_SERIAL_BLOCK));
        driver.Always(CTL_DATA_TRANSFER, EP_SERIAL_IN, Respond::Inline(FX2_SERIAL_BLOCK));
        driver.Always(CTL_DATA_TRANSFER, EP_IMAGE_IN, Respond::Inline(FX2_IMAGE_CHUNK));
        driver.Script(c.code, c.endpoint, {Respond::Never()});
        if (c.abortStuck) {
            driver.Script(CTL_ABORT_PIPE, {Respond::Never()});
        }

        RecordingStatus status;
        {
            VirtualClock clock;
            CFx2Commands commands(status);
            (commands.*c.command)();
            EXPECT_LE(clock.Now(), c.worstMs);
            std::printf("%-40s %5u ms\n", c.name, static_cast<unsigned>(clock.Now()));
        }
        EXPECT_EQ(status.Text(), c.message);
        // The driver was asked to cancel it, ignored that, and the close ended it.
        EXPECT_GE(driver.CancelsAsked(), 1);
        EXPECT_EQ(driver.PendingCount(), 0U) << "a request outlived the command";
        EXPECT_EQ(driver.OpenCount(), 0);
        if (c.code == CTL_DATA_TRANSFER) {
            const auto aborts = driver.RequestsWithCode(CTL_ABORT_PIPE);
            ASSERT_EQ(aborts.size(), 1U);
            EXPECT_EQ(aborts[0].endpoint, c.endpoint);
        }
        board.reset();
        EXPECT_EQ(fx2::platform::LiveHandleCount(), 0U);
    }
}

}  // namespace
