// The simulated boards as the command line's board source, with the set-up that tests of the
// command line ask for: several boards, injected faults, refused opens.
#include <cstdio>

#include "cli/linux/LinuxSources.h"
#include "userdriver/Fx2BoardDriver.h"
#include "userdriver/InterfaceNaming.h"
#include "sim/FaultText.h"
#include "sim/SimulatedSystem.h"

namespace fx2::cli {
namespace {

class SimSource final : public BoardSource {
public:
    explicit SimSource(const SimOptions& options) : m_system(false, sim::ProgramBusPacing()) {
        for (unsigned i = 0; i < options.boards; ++i) {
            driver::UsbBoardInfo info = sim::DefaultBoardInfo();
            if (i > 0) {
                info.serial = "SIM000" + std::to_string(i + 1);
                info.busLocation = "1-" + std::to_string(i + 1);
            }
            m_boards.push_back(m_system.Bus().Plug(info));
        }
    }

    // The simulated bus lets the program check itself: every handle a test took is given back,
    // also after a run cut short by a signal.
    ~SimSource() override {
        if (const std::size_t live = platform::LiveHandleCount(); live != 0) {
            std::fprintf(stderr, "fx2test-cli: %zu handles left open\n", live);
        }
    }
    SimSource(const SimSource&) = delete;
    SimSource& operator=(const SimSource&) = delete;

    bool Configure(const SimOptions& options, std::string& error) {
        // Checked even with no board to put them on: a typing error is said at once.
        std::vector<sim::Fault> faults;
        for (const std::string& text : options.faults) {
            sim::Fault fault;
            if (!sim::ParseFault(text, fault)) {
                error = "--sim-fault: '" + text +
                        "' is not KIND@ENDPOINT[:COUNT] (KIND: hang, short, zero, stall, timeout, "
                        "unplug, babble; ENDPOINT in hex, 00 for control requests; COUNT from 1)";
                return false;
            }
            faults.push_back(fault);
        }
        if (m_boards.empty()) {
            return true;
        }
        for (const sim::Fault& fault : faults) {
            m_boards.front()->InjectFault(fault);
        }
        if (options.refuseOpen) {
            m_boards.front()->FailOpen(driver::OpenErrorFromWin32(*options.refuseOpen), ~0U);
        }
        return true;
    }

    BoardFacts Facts(const std::string& path) override {
        BoardFacts facts;
        for (const auto& board : m_boards) {
            const driver::UsbBoardInfo info = board->Info();
            if (driver::InterfacePathFor(info) == path) {
                facts.vendorId = info.vendorId;
                facts.productId = info.productId;
                facts.busLocation = info.busLocation;
                // The simulated board is open to everyone and runs at high speed.
                facts.mayOpen = true;
                facts.speed = "high";
            }
        }
        return facts;
    }

    std::optional<std::uint64_t> ImageStreamPosition(const std::string& path) override {
        for (const auto& board : m_boards) {
            if (driver::InterfacePathFor(board->Info()) == path) {
                return board->Firmware()->ImageBytesSent();
            }
        }
        return std::nullopt;
    }

    OpenProblem ExplainOpenFailure(const std::string& path, DWORD dwError) override {
        OpenProblem problem = DescribeWin32Error(dwError);
        AddAccessHint(problem, dwError == ERROR_ACCESS_DENIED, Facts(path));
        return problem;
    }

private:
    sim::SimulatedSystem m_system;
    std::vector<std::shared_ptr<sim::SimBoard>> m_boards;
};

}  // namespace

std::unique_ptr<BoardSource> MakeSimSource(const SimOptions& options, std::string& error) {
    auto source = std::make_unique<SimSource>(options);
    if (!source->Configure(options, error)) {
        return nullptr;
    }
    return source;
}

}  // namespace fx2::cli
