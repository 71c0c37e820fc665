// Stands the simulated board up for a program or a test: a bus with one board, presented to
// discovery and CreateFileA for as long as this object lives.
#pragma once

#include <memory>

#include "userdriver/UsbTransport.h"
#include "platform/linux/io_manager.h"
#include "sim/BusTiming.h"
#include "sim/SimBoard.h"

namespace fx2::sim {

// The board the simulated system starts with.
driver::UsbBoardInfo DefaultBoardInfo();

// The environment variable that puts a program's simulated board on an unpaced bus.
inline constexpr char kUnpacedVariable[] = "FX2TEST_SIM_UNPACED";

// The bus a program's simulated board sits on: a USB 2.0 bus in real time with the default
// timing (sim/BusTiming.h), or, when FX2TEST_SIM_UNPACED is set to anything but "" or "0", a
// bus that moves data at memory speed.
BusPacing ProgramBusPacing();

class SimulatedSystem {
public:
    // With `plugDefaultBoard` false the bus starts empty. `pacing` is the bus's timing; by
    // default it is unpaced, as tests want it.
    explicit SimulatedSystem(bool plugDefaultBoard = true, BusPacing pacing = {});

    SimBus& Bus() { return *m_bus; }
    // The default board (null when the system started without it).
    const std::shared_ptr<SimBoard>& Board() const { return m_board; }

private:
    std::shared_ptr<SimBus> m_bus;
    std::shared_ptr<SimBoard> m_board;
    platform::ProviderRegistration m_registration;
};

}  // namespace fx2::sim
