// The whole space of board faults in one table: each of the four commands, with each fault the
// simulated board can inject, at each request position that matters, through the whole stack
// (device object, platform layer, user-space driver, simulated board). Every case must end in
// exactly one status message after the blank, the right one, within its bound, with nothing
// left live.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "commands/Fx2Commands.h"
#include "device/Fx2Ioctl.h"
#include "userdriver/Fx2UsbInterfaces.h"
#include "sim/SimBoard.h"
#include "sim/SimulatedSystem.h"
#include "tests/commands/RecordingStatus.h"

namespace {

using fx2::sim::FaultKind;
using fx2::testing::kRepaint;
using fx2::testing::RecordingStatus;

enum class Command { Image, Transmit, Receive, SerialNumber };
enum class Fault { Hang, Short, ZeroLength, Stall, TimedOut, Unplug, Refusal };

// Where the fault strikes: the open of the board (refusal, or the board gone), or the n-th
// transfer the command puts on one endpoint (control transfers count on endpoint 0).
struct Site {
    const char* name;
    bool open;
    std::uint8_t endpoint;
    unsigned index;
};

constexpr Site kOpen{"Open", true, 0, 0};
constexpr Site kFirstVendorRequest{"FirstVendorRequest", false, fx2::sim::kControlEndpoint, 0};
constexpr Site kFirstChunk{"FirstChunk", false, EP_IMAGE_IN, 0};
constexpr Site kMiddleChunk{"MiddleChunk", false, EP_IMAGE_IN, 15};
constexpr Site kLastChunk{"LastChunk", false, EP_IMAGE_IN, 31};
constexpr Site kWrite{"Write", false, EP_SERIAL_OUT, 0};
constexpr Site kRead{"Read", false, EP_SERIAL_IN, 0};

// A short transfer moves this many bytes: less than any request of the commands.
constexpr std::size_t kShortBytes = 100;

// What the commands may take at most with every wait of theirs running out: the image test's
// vendor request (1000 ms), its data wait and the abort's (2000 ms each); a serial test's data
// wait and its abort (1000 ms each), or the receive's no-progress limit (1000 ms); the serial
// query waits for nothing.
DWORD BoundMs(Command command) {
    switch (command) {
        case Command::Image:
            return 5000;
        case Command::Transmit:
        case Command::Receive:
            return 2000;
        case Command::SerialNumber:
            return 1000;
    }
    return 0;
}
// Scheduling and the 32 MiB image on a loaded machine (or under a sanitizer) come on top.
constexpr auto kSlack = std::chrono::seconds(5);
// Beyond this a case has hung: the process is ended, since the command cannot be taken back.
constexpr auto kHangGuard = std::chrono::seconds(60);

struct Case {
    Command command;
    Site site;
    Fault fault;
    const char* message;  // the one status message; nullptr: none after the blank
    bool blankFirst;      // the blank and its repaint come before the message
};

// Arms the fault when the command reaches the case's site.
struct Trigger {
    std::mutex mutex;
    std::optional<Site> site;
    fx2::sim::Fault fault;
    std::map<std::uint8_t, unsigned> seen;
    bool fired = false;
};

class ArmingTransport final : public fx2::driver::UsbTransport {
public:
    ArmingTransport(std::unique_ptr<fx2::driver::UsbTransport> inner,
                    std::shared_ptr<fx2::sim::SimBoard> board, std::shared_ptr<Trigger> trigger)
        : m_inner(std::move(inner)), m_board(std::move(board)), m_trigger(std::move(trigger)) {}

    std::shared_ptr<fx2::driver::UsbTransfer> SubmitControl(
        const fx2::driver::SetupPacket& setup, std::span<std::byte> data, std::uint32_t timeoutMs,
        fx2::driver::UsbCompletion done) override {
        Arm(fx2::sim::kControlEndpoint);
        return m_inner->SubmitControl(setup, data, timeoutMs, std::move(done));
    }
    std::shared_ptr<fx2::driver::UsbTransfer> SubmitBulk(std::uint8_t endpoint,
                                                         std::span<std::byte> buffer,
                                                         fx2::driver::UsbCompletion done) override {
        Arm(endpoint);
        return m_inner->SubmitBulk(endpoint, buffer, std::move(done));
    }
    void CancelEndpoint(std::uint8_t endpoint) override { m_inner->CancelEndpoint(endpoint); }
    void SetMaxTransferSize(std::uint8_t endpoint, std::uint32_t bytes) override {
        m_inner->SetMaxTransferSize(endpoint, bytes);
    }

private:
    void Arm(std::uint8_t endpoint) {
        std::lock_guard lock(m_trigger->mutex);
        const unsigned index = m_trigger->seen[endpoint]++;
        const auto& site = m_trigger->site;
        if (site && !site->open && site->endpoint == endpoint && site->index == index) {
            m_board->InjectFault(m_trigger->fault);
            m_trigger->fired = true;
        }
    }

    std::unique_ptr<fx2::driver::UsbTransport> m_inner;
    std::shared_ptr<fx2::sim::SimBoard> m_board;
    std::shared_ptr<Trigger> m_trigger;
};

class ArmingBoard final : public fx2::driver::UsbBoard {
public:
    ArmingBoard(std::shared_ptr<fx2::sim::SimBoard> board, std::shared_ptr<Trigger> trigger)
        : m_board(std::move(board)), m_trigger(std::move(trigger)) {}
    fx2::driver::UsbBoardInfo Info() const override { return m_board->Info(); }
    std::unique_ptr<fx2::driver::UsbTransport> Open(fx2::driver::UsbOpenError& error) override {
        auto inner = m_board->Open(error);
        if (!inner) {
            return nullptr;
        }
        return std::make_unique<ArmingTransport>(std::move(inner), m_board, m_trigger);
    }

private:
    std::shared_ptr<fx2::sim::SimBoard> m_board;
    std::shared_ptr<Trigger> m_trigger;
};

class ArmingBus final : public fx2::driver::UsbBus {
public:
    ArmingBus(std::shared_ptr<fx2::sim::SimBus> bus, std::shared_ptr<fx2::sim::SimBoard> board,
              std::shared_ptr<Trigger> trigger)
        : m_bus(std::move(bus)), m_board(std::move(board)), m_trigger(std::move(trigger)) {}
    std::vector<std::shared_ptr<fx2::driver::UsbBoard>> Boards() override {
        std::vector<std::shared_ptr<fx2::driver::UsbBoard>> boards;
        for (const auto& present : m_bus->Boards()) {
            if (present == m_board) {
                boards.push_back(std::make_shared<ArmingBoard>(m_board, m_trigger));
            }
        }
        return boards;
    }

private:
    std::shared_ptr<fx2::sim::SimBus> m_bus;
    std::shared_ptr<fx2::sim::SimBoard> m_board;
    std::shared_ptr<Trigger> m_trigger;
};

FaultKind KindOf(Fault fault) {
    switch (fault) {
        case Fault::Hang:
            return FaultKind::Hang;
        case Fault::Short:
            return FaultKind::ShortCount;
        case Fault::ZeroLength:
            return FaultKind::ZeroLength;
        case Fault::Stall:
            return FaultKind::Stall;
        case Fault::TimedOut:
            return FaultKind::TimedOut;
        case Fault::Unplug:
        case Fault::Refusal:
            break;
    }
    return FaultKind::Unplug;
}

const char* Name(Command c) {
    constexpr const char* kNames[] = {"Image", "Transmit", "Receive", "SerialNumber"};
    return kNames[static_cast<int>(c)];
}
const char* Name(Fault f) {
    constexpr const char* kNames[] = {"Hang",     "Short",  "ZeroLength", "Stall",
                                      "TimedOut", "Unplug", "Refusal"};
    return kNames[static_cast<int>(f)];
}

void PrintTo(const Case& c, std::ostream* os) {
    *os << Name(c.command) << " at " << c.site.name << " with " << Name(c.fault);
}

// The table. At the open: a refused open, or the board unplugged before the command. At a
// transfer: the six faults of the board's firmware.
std::vector<Case> Cases() {
    std::vector<Case> cases;
    const Fault transferFaults[] = {Fault::Hang,  Fault::Short,    Fault::ZeroLength,
                                    Fault::Stall, Fault::TimedOut, Fault::Unplug};
    // The three transfer tests: a refused open cannot be opened, a board gone is not found.
    for (Command c : {Command::Image, Command::Transmit, Command::Receive}) {
        cases.push_back({c, kOpen, Fault::Refusal, FX2_MSG_CANT_OPEN, false});
        cases.push_back({c, kOpen, Fault::Unplug, FX2_MSG_NOT_FOUND, false});
    }
    // Any fault on any of the image's requests fails the image: a fault on the vendor request
    // leaves the stream unarmed, so its read times out.
    for (const Site& site : {kFirstVendorRequest, kFirstChunk, kMiddleChunk, kLastChunk}) {
        for (Fault f : transferFaults) {
            cases.push_back({Command::Image, site, f, FX2_MSG_RX_FAILED, true});
        }
    }
    for (Fault f : transferFaults) {
        cases.push_back({Command::Transmit, kWrite, f, FX2_MSG_TX_FAILED, true});
    }
    // The receive accumulates: after a read that ended with fewer bytes or none (short, empty,
    // stalled, timed out) the next read fetches the rest, so the pattern still arrives whole.
    // A hung read is aborted; a board gone delivers nothing more.
    for (Fault f : transferFaults) {
        const bool recovers = f != Fault::Hang && f != Fault::Unplug;
        cases.push_back(
            {Command::Receive, kRead, f, recovers ? FX2_MSG_RX_DONE : FX2_MSG_RX_FAILED, true});
    }
    // The serial query moves no data: a refused open still shows the serial number (the open's
    // outcome is not shown), a board gone leaves the blank.
    cases.push_back({Command::SerialNumber, kOpen, Fault::Refusal, "SIM0001", true});
    cases.push_back({Command::SerialNumber, kOpen, Fault::Unplug, nullptr, true});
    return cases;
}

class FaultMatrixTest : public ::testing::TestWithParam<Case> {
protected:
    FaultMatrixTest()
        : m_board(m_bus->Plug(fx2::sim::DefaultBoardInfo())),
          m_registration(
              fx2::platform::RegisterProvider(std::make_shared<fx2::driver::Fx2UsbInterfaces>(
                  std::make_shared<ArmingBus>(m_bus, m_board, m_trigger)))) {}

    // Arms the case's fault at its site; a fault at the open takes effect at once.
    void Arm(const Case& c) {
        if (c.site.open) {
            if (c.fault == Fault::Refusal) {
                m_board->FailOpen(fx2::driver::UsbOpenError::AccessDenied);
            } else {
                m_bus->Unplug(m_board);
            }
            return;
        }
        std::lock_guard lock(m_trigger->mutex);
        m_trigger->seen.clear();
        m_trigger->site = c.site;
        m_trigger->fault = {KindOf(c.fault), c.site.endpoint, 1, kShortBytes};
    }

    void Run(Command command) {
        switch (command) {
            case Command::Image:
                m_commands.OnReceiveImage();
                break;
            case Command::Transmit:
                m_commands.OnTransmitSerial();
                break;
            case Command::Receive:
                m_commands.OnReceiveSerial();
                break;
            case Command::SerialNumber:
                m_commands.OnGetSerialNumber();
                break;
        }
    }

    std::shared_ptr<fx2::sim::SimBus> m_bus = std::make_shared<fx2::sim::SimBus>();
    std::shared_ptr<Trigger> m_trigger = std::make_shared<Trigger>();
    std::shared_ptr<fx2::sim::SimBoard> m_board;
    fx2::platform::ProviderRegistration m_registration;
    RecordingStatus m_status;
    CFx2Commands m_commands{m_status};
};

TEST_P(FaultMatrixTest, EndsWithOneRightMessageInBoundAndNothingLive) {
    const Case& c = GetParam();
    if (c.command == Command::Receive) {
        // The loopback holds the pattern for the receive to read back.
        m_commands.OnTransmitSerial();
        ASSERT_EQ(m_status.Text(), FX2_MSG_TX_DONE);
        m_status.events.clear();
    }
    Arm(c);

    const auto start = std::chrono::steady_clock::now();
    auto run = std::async(std::launch::async, [&] { Run(c.command); });
    if (run.wait_for(kHangGuard) != std::future_status::ready) {
        std::fprintf(stderr, "hang: %s at %s with %s has not ended after %lld s\n", Name(c.command),
                     c.site.name, Name(c.fault), static_cast<long long>(kHangGuard.count()));
        std::abort();
    }
    run.get();
    const auto elapsed = std::chrono::steady_clock::now() - start;

    std::vector<std::string> expected;
    if (c.blankFirst) {
        expected = {FX2_MSG_BLANK, kRepaint};
    }
    if (c.message != nullptr) {
        expected.emplace_back(c.message);
    }
    EXPECT_EQ(m_status.events, expected);
    EXPECT_LE(elapsed, std::chrono::milliseconds(BoundMs(c.command)) + kSlack);
    {
        std::lock_guard lock(m_trigger->mutex);
        EXPECT_EQ(m_trigger->fired, !c.site.open) << "the fault never met its request";
    }
    EXPECT_EQ(fx2::platform::LiveHandleCount(), 0U);
    EXPECT_EQ(m_board->Firmware()->PendingTransfers(), 0U);
}

INSTANTIATE_TEST_SUITE_P(AllFaults, FaultMatrixTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& param) {
                             return std::string(Name(param.param.command)) + "_" +
                                    param.param.site.name + "_" + Name(param.param.fault);
                         });

}  // namespace
