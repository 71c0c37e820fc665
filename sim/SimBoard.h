// The simulated board as the driver sees a real one: a SimBus lists SimBoards, a SimBoard opens
// into a transport over its firmware. A board keeps its identity across opens; its firmware
// state lasts from one plug-in (power-up) to the next. Its string descriptors are its product
// and serial number from the identity, and the manufacturer given.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "userdriver/UsbTransport.h"
#include "sim/BusTiming.h"
#include "sim/SimFirmware.h"

namespace fx2::sim {

inline constexpr const char* kManufacturer = "fx2test";

class SimBoard final : public driver::UsbBoard {
public:
    // Who clears an endpoint halt after a stall: the transport, before it reports the stall, as
    // the host's driver does for the programs; or the host on the far side of the transport with
    // CLEAR_FEATURE(ENDPOINT_HALT) (fx2test-board, where a guest's kernel is the host).
    enum class Halts { ClearedByTransport, LeftToHost };

    // `pacing` gives the bus the board sits on; every power-up keeps it.
    explicit SimBoard(driver::UsbBoardInfo info, BusPacing pacing = {}, std::string manufacturer = kManufacturer);

    driver::UsbBoardInfo Info() const override;
    std::unique_ptr<driver::UsbTransport> Open(driver::UsbOpenFailure& failure) override;
    std::unique_ptr<driver::UsbTransport> Open(driver::UsbOpenFailure& failure, Halts halts);

    // The next `count` opens fail with `win32Error`.
    void FailOpen(driver::UsbOpenError error, unsigned count = 1);
    void InjectFault(const Fault& fault);
    // The endpoint stalls now (see SimFirmware::StallEndpoint).
    void StallEndpoint(std::uint8_t endpoint);
    // Pulls the board: pending transfers end with NoDevice, opens fail, the bus no longer lists it.
    void Unplug();
    // Plugs it back in with the firmware freshly powered up.
    void PowerUp();
    bool Plugged() const;

    // The firmware of the current plug-in, for inspection.
    std::shared_ptr<SimFirmware> Firmware() const;

private:
    BoardStrings Strings() const;

    const driver::UsbBoardInfo m_info;
    const std::string m_manufacturer;
    const BusPacing m_pacing;
    mutable std::mutex m_mutex;
    std::shared_ptr<SimFirmware> m_firmware;
    driver::UsbOpenError m_openError = driver::UsbOpenError::None;
    unsigned m_openFailures = 0;
};

class SimBus final : public driver::UsbBus {
public:
    // Boards plugged in by their description run paced by `pacing` (unpaced by default).
    explicit SimBus(BusPacing pacing = {});

    // Plugs in a new board and returns it.
    std::shared_ptr<SimBoard> Plug(driver::UsbBoardInfo info);
    // Plugs in an existing board (again, if it was pulled: its firmware powers up afresh).
    void Plug(const std::shared_ptr<SimBoard>& board);
    void Unplug(const std::shared_ptr<SimBoard>& board);

    std::vector<std::shared_ptr<driver::UsbBoard>> Boards() override;

private:
    const BusPacing m_pacing;
    std::mutex m_mutex;
    std::vector<std::shared_ptr<SimBoard>> m_boards;
};

}  // namespace fx2::sim
