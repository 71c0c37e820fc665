// The whole stack for stream-reader tests: the simulated board (unpaced, or paced by the steady
// clock) behind a transport that records what reaches the image endpoint and how many reads
// wait there at once, presented to discovery through the board driver.
#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/Fx2Ioctl.h"
#include "platform/linux/io_manager.h"
#include "sim/SimBoard.h"
#include "sim/SimulatedSystem.h"
#include "sim/SteadyBusClock.h"
#include "userdriver/Fx2UsbInterfaces.h"

namespace fx2::testing {

// Wraps the simulated bus, board and transport in recorders that share one EndpointLog.
// StreamStack registers the recording bus with the platform; the bus wraps the boards it lists,
// and a wrapped board's Open puts a RecordingTransport around the real one. That transport notes
// image requests and image reads in the log under its mutex, then forwards the call, so tests can
// check their order and overlap. Tests should hold the mutex while reading the log, because
// completions may still be writing to it.
struct EndpointLog {
    std::mutex mutex;
    std::string events;  // 'A': an image request, 'S': a read submitted, 'C': a read completed
    // Word counts of the image requests, in the same order as the 'A' entries.
    std::vector<std::uint32_t> armedWords;
    unsigned inFlight = 0;
    unsigned maxInFlight = 0;
};

class RecordingTransport final : public driver::UsbTransport {
public:
    RecordingTransport(std::unique_ptr<driver::UsbTransport> inner, std::shared_ptr<EndpointLog> log)
        : m_inner(std::move(inner)), m_log(std::move(log)) {}

    std::shared_ptr<driver::UsbTransfer> SubmitControl(const driver::SetupPacket& setup, std::span<std::byte> data,
                                                       std::uint32_t timeoutMs, driver::UsbCompletion done) override {
        if (setup.bRequest == VR_IMAGE_REQUEST) {
            std::lock_guard lock(m_log->mutex);
            m_log->events += 'A';
            // The count travels as two 16-bit halves, low half in wValue: 0x0000 and 0x0008 give
            // 0x80000 words.
            m_log->armedWords.push_back(setup.wValue | (static_cast<std::uint32_t>(setup.wIndex) << 16));
        }
        return m_inner->SubmitControl(setup, data, timeoutMs, std::move(done));
    }
    std::shared_ptr<driver::UsbTransfer> SubmitBulk(std::uint8_t endpoint, std::span<std::byte> buffer,
                                                    driver::UsbCompletion done) override {
        if (endpoint != EP_IMAGE_IN) {
            return m_inner->SubmitBulk(endpoint, buffer, std::move(done));
        }
        {
            // Counted before the read is handed down, so its 'S' precedes its 'C'. The lock ends
            // with this block, since a completion running inside SubmitBulk takes the same mutex
            // and would deadlock.
            std::lock_guard lock(m_log->mutex);
            m_log->events += 'S';
            m_log->maxInFlight = std::max(m_log->maxInFlight, ++m_log->inFlight);
        }
        // The completion holds its own reference to the log and may therefore outlive this
        // transport.
        return m_inner->SubmitBulk(endpoint, buffer,
                                   [log = m_log, done = std::move(done)](driver::UsbStatus status, std::size_t n) {
                                       {
                                           std::lock_guard lock(log->mutex);
                                           log->events += 'C';
                                           --log->inFlight;
                                       }
                                       // Called after the lock is dropped and the count lowered:
                                       // `done` may submit the next read, which locks again and
                                       // must not count as overlapping this one.
                                       done(status, n);
                                   });
    }
    void CancelEndpoint(std::uint8_t endpoint) override { m_inner->CancelEndpoint(endpoint); }
    void SetMaxTransferSize(std::uint8_t endpoint, std::uint32_t bytes) override {
        m_inner->SetMaxTransferSize(endpoint, bytes);
    }

private:
    std::unique_ptr<driver::UsbTransport> m_inner;
    std::shared_ptr<EndpointLog> m_log;
};

class RecordingBoard final : public driver::UsbBoard {
public:
    RecordingBoard(std::shared_ptr<sim::SimBoard> board, std::shared_ptr<EndpointLog> log)
        : m_board(std::move(board)), m_log(std::move(log)) {}
    driver::UsbBoardInfo Info() const override { return m_board->Info(); }
    std::unique_ptr<driver::UsbTransport> Open(driver::UsbOpenFailure& failure) override {
        auto inner = m_board->Open(failure);
        // A failed open passes through as null, leaving `failure` as the inner board set it.
        return inner ? std::make_unique<RecordingTransport>(std::move(inner), m_log) : nullptr;
    }

private:
    std::shared_ptr<sim::SimBoard> m_board;
    std::shared_ptr<EndpointLog> m_log;
};

class RecordingBus final : public driver::UsbBus {
public:
    RecordingBus(std::shared_ptr<sim::SimBus> bus, std::shared_ptr<EndpointLog> log)
        : m_bus(std::move(bus)), m_log(std::move(log)) {}
    std::vector<std::shared_ptr<driver::UsbBoard>> Boards() override {
        std::vector<std::shared_ptr<driver::UsbBoard>> boards;
        for (const auto& board : m_bus->Boards()) {
            // The cast is unchecked and relies on the bus holding SimBoard objects. Wrappers are
            // new on every call, but the log is common to them.
            boards.push_back(std::make_shared<RecordingBoard>(std::static_pointer_cast<sim::SimBoard>(board), m_log));
        }
        return boards;
    }

private:
    std::shared_ptr<sim::SimBus> m_bus;
    std::shared_ptr<EndpointLog> m_log;
};

// Paced with `packets` bulk packets a microframe in real time, or unpaced for 0.
class StreamStack {
public:
    explicit StreamStack(unsigned packets)
        : bus(std::make_shared<sim::SimBus>(
              packets == 0 ? sim::BusPacing{}
                           : sim::BusPacing{std::make_shared<sim::SteadyBusClock>(), sim::BusTiming{packets}})),
          board(bus->Plug(sim::DefaultBoardInfo())),
          registration(platform::RegisterProvider(
              std::make_shared<driver::Fx2UsbInterfaces>(std::make_shared<RecordingBus>(bus, log)))) {}

    // Declared first because members are initialised in declaration order and the registration
    // copies `log` and `bus`. Destruction runs in reverse, so the registration goes before the
    // board and the bus.
    std::shared_ptr<EndpointLog> log = std::make_shared<EndpointLog>();
    std::shared_ptr<sim::SimBus> bus;
    std::shared_ptr<sim::SimBoard> board;
    platform::ProviderRegistration registration;
};

}  // namespace fx2::testing
