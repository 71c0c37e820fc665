// The whole space of board faults in one table: each of the four commands, with each fault the
// simulated board can inject, at each request position that matters, through the whole stack
// (device object, platform layer, user-space driver, simulated board). Every case must end in
// exactly one status message after the blank, the right one, within its bound, with nothing
// left live; and a failed case must say why: the request that failed, how it ended, the counts.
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
enum class Fault { Hang, Short, ZeroLength, Stall, TimedOut, Unplug, Overflow, Refusal };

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
    std::unique_ptr<fx2::driver::UsbTransport> Open(fx2::driver::UsbOpenFailure& failure) override {
        auto inner = m_board->Open(failure);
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
        case Fault::Overflow:
            return FaultKind::Overflow;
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
    constexpr const char* kNames[] = {"Hang",   "Short",    "ZeroLength", "Stall", "TimedOut",
                                      "Unplug", "Overflow", "Refusal"};
    return kNames[static_cast<int>(f)];
}

void PrintTo(const Case& c, std::ostream* os) {
    *os << Name(c.command) << " at " << c.site.name << " with " << Name(c.fault);
}

// The table. At the open: a refused open, or the board unplugged before the command. At a
// transfer: the seven faults of the board's firmware.
std::vector<Case> Cases() {
    std::vector<Case> cases;
    const Fault transferFaults[] = {Fault::Hang,     Fault::Short,  Fault::ZeroLength,
                                    Fault::Stall,    Fault::TimedOut, Fault::Unplug,
                                    Fault::Overflow};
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
    // stalled, timed out, overflowed) the next read fetches the rest, so the pattern still arrives
    // whole.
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

// Why a failed case failed, as the test's result must say it.
struct Why {
    fx2::TestFault fault = fx2::TestFault::None;
    std::optional<Fx2FailureKind> kind;  // set: the device's record, with the fields below
    DWORD code = 0;
    BYTE request = 0;
    BYTE endpoint = 0;
    DWORD moved = 0;
    DWORD asked = 0;
    DWORD error = ERROR_SUCCESS;  // checked only where the fault fixes it
    std::optional<DWORD> chunk;
};

Fx2FailureKind KindAtTransfer(Fault fault) {
    switch (fault) {
        case Fault::Hang:
        case Fault::TimedOut:
            return Fx2FailureKind::TimedOut;
        case Fault::Short:
        case Fault::ZeroLength:
            return Fx2FailureKind::Short;
        case Fault::Stall:
            return Fx2FailureKind::Stalled;
        case Fault::Unplug:
            return Fx2FailureKind::BoardGone;
        case Fault::Overflow:
            return Fx2FailureKind::Overflow;
        case Fault::Refusal:
            break;
    }
    return Fx2FailureKind::Refused;
}

// The Win32 error a fault ends its request with; our own wait running out has none.
DWORD ErrorOf(Fault fault) {
    switch (fault) {
        case Fault::TimedOut:
            return ERROR_SEM_TIMEOUT;
        case Fault::Stall:
            return ERROR_GEN_FAILURE;
        case Fault::Unplug:
            return ERROR_DEVICE_NOT_CONNECTED;
        case Fault::Overflow:
            return ERROR_IO_DEVICE;
        case Fault::Refusal:
            return ERROR_ACCESS_DENIED;
        default:
            return ERROR_SUCCESS;
    }
}

Why Expected(const Case& c) {
    Why why;
    if (c.site.open) {
        if (c.fault == Fault::Refusal) {  // the open's own record
            why.kind = Fx2FailureKind::Refused;
            why.error = ERROR_ACCESS_DENIED;
        }
        return why;  // a board gone before the open is not found: no request failed
    }
    if (c.command == Command::Receive && c.fault != Fault::Hang && c.fault != Fault::Unplug) {
        return why;  // the next read fetched the rest
    }
    why.fault = fx2::TestFault::Device;
    why.kind = KindAtTransfer(c.fault);
    why.code = CTL_DATA_TRANSFER;
    why.endpoint = c.site.endpoint;
    why.error = ErrorOf(c.fault);
    switch (c.command) {
        case Command::Image:
            why.asked = FX2_IMAGE_CHUNK;
            why.chunk = c.site.index;
            if (c.site.endpoint == fx2::sim::kControlEndpoint) {
                why.chunk = 0;
                if (c.fault == Fault::Short || c.fault == Fault::ZeroLength) {
                    // A vendor request without effect completes: its read, unarmed, times out.
                    why.kind = Fx2FailureKind::TimedOut;
                    why.endpoint = EP_IMAGE_IN;
                    why.error = ERROR_SUCCESS;
                } else {
                    why.code = CTL_EP0_TRANSFER;
                    why.request = VR_IMAGE_REQUEST;
                    why.asked = 0;
                }
            }
            break;
        case Command::Transmit:
        case Command::Receive:
            why.asked = FX2_SERIAL_BLOCK;
            break;
        case Command::SerialNumber:
            break;
    }
    if (c.fault == Fault::Short && why.kind == Fx2FailureKind::Short) {
        why.moved = kShortBytes;
    }
    return why;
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

    // Why it failed.
    const fx2::TestResult& result = m_commands.LastResult();
    const Why why = Expected(c);
    EXPECT_EQ(result.fault, why.fault);
    EXPECT_EQ(result.imageChunk, why.chunk);
    ASSERT_EQ(result.failure.has_value(), why.kind.has_value());
    if (!why.kind) {
        return;
    }
    const Fx2Failure& f = *result.failure;
    EXPECT_EQ(f.kind, *why.kind);
    EXPECT_EQ(f.dwControlCode, why.code);
    EXPECT_EQ(f.bRequest, why.request);
    EXPECT_EQ(f.ucEndpoint, why.endpoint);
    EXPECT_EQ(f.dwMoved, why.moved);
    EXPECT_EQ(f.dwAsked, why.asked);
    EXPECT_EQ(f.dwError, why.error);
}

INSTANTIATE_TEST_SUITE_P(AllFaults, FaultMatrixTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& param) {
                             return std::string(Name(param.param.command)) + "_" +
                                    param.param.site.name + "_" + Name(param.param.fault);
                         });

}  // namespace
