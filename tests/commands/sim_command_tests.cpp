// The four test commands end to end against the simulated board, through the user-space driver.
#include <gtest/gtest.h>

#include <regex>

#include "commands/Fx2Commands.h"
#include "sim/SimulatedSystem.h"
#include "tests/commands/RecordingStatus.h"

namespace {

using fx2::testing::RecordingStatus;

// Each test runs commands on a fresh simulated system and checks the text they leave in m_status.
class SimCommandTest : public ::testing::Test {
protected:
    // Runs before the members are destroyed, so each command must have closed its handles itself.
    void TearDown() override { EXPECT_EQ(fx2::platform::LiveHandleCount(), 0U); }

    fx2::sim::SimulatedSystem m_system;
    RecordingStatus m_status;
    // Declared after m_status, which it reports to, so it is destroyed first.
    CFx2Commands m_commands{m_status};
};

TEST_F(SimCommandTest, TransmitThenReceiveReadsThePatternBack) {
    m_commands.OnTransmitSerial();
    EXPECT_EQ(m_status.Text(), "Successful transmite!");
    // Needs the transmit first: the board's loopback holds the pattern it reads back.
    m_commands.OnReceiveSerial();
    EXPECT_EQ(m_status.Text(), "Successful receive!");
}

TEST_F(SimCommandTest, ImageTestReadsTheWholeImage) {
    m_commands.OnReceiveImage();
    // The time varies, so only its four-decimal form is checked; the byte count must be exactly 32
    // MiB.
    EXPECT_TRUE(std::regex_match(m_status.Text(),
                                 std::regex(R"(Receive 33554432 bytes in \d+\.\d{4} seconds)")))
        << m_status.Text();
}

TEST_F(SimCommandTest, SerialQueryShowsTheBoardsSerial) {
    m_commands.OnGetSerialNumber();
    EXPECT_EQ(m_status.Text(), fx2::sim::DefaultBoardInfo().serial);
}

}  // namespace
