// SimBoard and SimBus, and the transport an open of a simulated board gives.
#include "sim/SimBoard.h"

#include <algorithm>


namespace fx2::sim {

namespace {

// One open of a board. Closing it cancels its outstanding transfers and waits for their
// completions, as the transport interface promises.
class SimTransport final : public driver::UsbTransport {
public:
    // The owner id is taken from m_firmware, as the parameter has been moved from by then. This
    // needs m_firmware to stay declared before m_owner.
    SimTransport(std::shared_ptr<SimFirmware> firmware, SimBoard::Halts halts)
        : m_firmware(std::move(firmware)), m_owner(m_firmware->NewOwner()), m_halts(halts) {}
    ~SimTransport() override { m_firmware->CancelOwner(m_owner); }
    SimTransport(const SimTransport&) = delete;
    SimTransport& operator=(const SimTransport&) = delete;

    std::shared_ptr<driver::UsbTransfer> SubmitControl(const driver::SetupPacket& setup,
                                                       std::span<std::byte> data, std::uint32_t /*timeoutMs*/,
                                                       driver::UsbCompletion done) override {
        return m_firmware->SubmitControl(m_owner, setup, data, std::move(done));
    }
    std::shared_ptr<driver::UsbTransfer> SubmitBulk(std::uint8_t endpoint, std::span<std::byte> buffer,
                                                    driver::UsbCompletion done) override {
        // The wrapper clears the halt before passing the stall on, so a caller that resubmits from
        // its completion does so after the clearing. With LeftToHost the completion goes through
        // unwrapped and the halt stays.
        if (m_halts == SimBoard::Halts::ClearedByTransport) {
            // The completion runs before this transport is gone (closing waits for it).
            done = [firmware = m_firmware.get(), endpoint, done = std::move(done)](driver::UsbStatus status,
                                                                                  std::size_t actual) {
                if (status == driver::UsbStatus::Stall) {
                    firmware->ClearHalt(endpoint);
                }
                done(status, actual);
            };
        }
        return m_firmware->SubmitBulk(m_owner, endpoint, buffer, std::move(done));
    }
    void CancelEndpoint(std::uint8_t endpoint) override { m_firmware->CancelEndpoint(m_owner, endpoint); }
    // Passed on without the owner id, unlike transfers and cancels.
    void SetMaxTransferSize(std::uint8_t endpoint, std::uint32_t bytes) override {
        m_firmware->SetMaxTransferSize(endpoint, bytes);
    }

private:
    // Shared, so this open keeps the firmware of its own plug-in alive even after PowerUp has
    // given the board a new one.
    std::shared_ptr<SimFirmware> m_firmware;
    SimFirmware::OwnerId m_owner;
    SimBoard::Halts m_halts;
};

}  // namespace

// Strings() reads m_info and m_manufacturer while m_firmware is being built, so both, and
// m_pacing, must stay declared before it.
SimBoard::SimBoard(driver::UsbBoardInfo info, BusPacing pacing, std::string manufacturer)
    : m_info(std::move(info)),
      m_manufacturer(std::move(manufacturer)),
      m_pacing(std::move(pacing)),
      m_firmware(std::make_shared<SimFirmware>(Strings(), m_pacing)) {}

BoardStrings SimBoard::Strings() const { return {m_manufacturer, m_info.product, m_info.serial}; }

driver::UsbBoardInfo SimBoard::Info() const { return m_info; }

std::unique_ptr<driver::UsbTransport> SimBoard::Open(driver::UsbOpenFailure& failure) {
    return Open(failure, Halts::ClearedByTransport);
}

// The plugged check comes first, so opening a pulled board does not use up an injected failure.
// After FailOpen(error, 2), two opens of a plugged board fail and the third succeeds.
std::unique_ptr<driver::UsbTransport> SimBoard::Open(driver::UsbOpenFailure& failure, Halts halts) {
    std::lock_guard lock(m_mutex);
    failure = {};
    if (!m_firmware->Plugged()) {
        failure.error = driver::UsbOpenError::NoDevice;
        return nullptr;
    }
    if (m_openFailures > 0) {
        --m_openFailures;
        failure.error = m_openError;
        return nullptr;
    }
    return std::make_unique<SimTransport>(m_firmware, halts);
}

// Replaces what is left of an earlier call rather than adding to it; a count of 0 ends the
// failures.
void SimBoard::FailOpen(driver::UsbOpenError error, unsigned count) {
    std::lock_guard lock(m_mutex);
    m_openError = error;
    m_openFailures = count;
}

void SimBoard::InjectFault(const Fault& fault) { Firmware()->InjectFault(fault); }

void SimBoard::StallEndpoint(std::uint8_t endpoint) { Firmware()->StallEndpoint(endpoint); }

void SimBoard::Unplug() { Firmware()->Unplug(); }

// The new firmware is in place before the old one is unplugged, and the unplugging happens outside
// the lock, so code it runs can call back into this board without meeting a held m_mutex.
void SimBoard::PowerUp() {
    std::shared_ptr<SimFirmware> old;
    {
        std::lock_guard lock(m_mutex);
        old = std::exchange(m_firmware, std::make_shared<SimFirmware>(Strings(), m_pacing));
    }
    old->Unplug();  // transports of the earlier plug-in stay dead
}

bool SimBoard::Plugged() const { return Firmware()->Plugged(); }

// Returns a shared pointer, so callers work on the firmware after the lock is released, and it
// outlives a PowerUp that swaps it meanwhile.
std::shared_ptr<SimFirmware> SimBoard::Firmware() const {
    std::lock_guard lock(m_mutex);
    return m_firmware;
}

SimBus::SimBus(BusPacing pacing) : m_pacing(std::move(pacing)) {}

std::shared_ptr<SimBoard> SimBus::Plug(driver::UsbBoardInfo info) {
    auto board = std::make_shared<SimBoard>(std::move(info), m_pacing);
    std::lock_guard lock(m_mutex);
    m_boards.push_back(board);
    return board;
}

// A board that is still plugged in keeps its firmware state, and one already listed is not added
// twice. The board keeps the pacing it was built with, not this bus's.
void SimBus::Plug(const std::shared_ptr<SimBoard>& board) {
    if (!board->Plugged()) {
        board->PowerUp();
    }
    std::lock_guard lock(m_mutex);
    if (std::find(m_boards.begin(), m_boards.end(), board) == m_boards.end()) {
        m_boards.push_back(board);
    }
}

void SimBus::Unplug(const std::shared_ptr<SimBoard>& board) {
    board->Unplug();
    std::lock_guard lock(m_mutex);
    std::erase(m_boards, board);
}

// Pulled boards are skipped but stay in m_boards, so a PowerUp called on the board itself makes it
// appear again. Plugged() takes the board's lock while the bus's is held; code that takes both
// must keep that order.
std::vector<std::shared_ptr<driver::UsbBoard>> SimBus::Boards() {
    std::lock_guard lock(m_mutex);
    std::vector<std::shared_ptr<driver::UsbBoard>> present;
    for (const auto& board : m_boards) {
        if (board->Plugged()) {  // a board pulled by an injected fault is gone too
            present.push_back(board);
        }
    }
    return present;
}

}  // namespace fx2::sim
