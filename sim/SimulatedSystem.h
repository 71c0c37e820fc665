// Stands the simulated board up for a program or a test: a bus with one board, presented to
// discovery and CreateFileA for as long as this object lives.
#pragma once

#include <memory>

#include "driver/UsbTransport.h"
#include "platform/linux/driver_api.h"
#include "sim/SimBoard.h"

namespace fx2::sim {

// The board the simulated system starts with.
driver::UsbBoardInfo DefaultBoardInfo();

class SimulatedSystem {
public:
    // With `plugDefaultBoard` false the bus starts empty.
    explicit SimulatedSystem(bool plugDefaultBoard = true);

    SimBus& Bus() { return *m_bus; }
    // The default board (null when the system started without it).
    const std::shared_ptr<SimBoard>& Board() const { return m_board; }

private:
    std::shared_ptr<SimBus> m_bus;
    std::shared_ptr<SimBoard> m_board;
    platform::ProviderRegistration m_registration;
};

}  // namespace fx2::sim
