// The simulated boards as the command line's board source, with the set-up that tests of the
// command line ask for: several boards, injected faults, refused opens.
#include <charconv>
#include <string_view>

#include "cli/linux/LinuxSources.h"
#include "userdriver/Fx2BoardDriver.h"
#include "userdriver/InterfaceNaming.h"
#include "sim/SimulatedSystem.h"

namespace fx2::cli {
namespace {

bool ParseFaultKind(std::string_view text, sim::FaultKind& kind) {
    struct Kind {
        std::string_view name;
        sim::FaultKind kind;
    };
    static constexpr Kind kKinds[] = {
        {"hang", sim::FaultKind::Hang},        {"short", sim::FaultKind::ShortCount},
        {"zero", sim::FaultKind::ZeroLength},  {"stall", sim::FaultKind::Stall},
        {"timeout", sim::FaultKind::TimedOut}, {"unplug", sim::FaultKind::Unplug},
    };
    for (const Kind& entry : kKinds) {
        if (entry.name == text) {
            kind = entry.kind;
            return true;
        }
    }
    return false;
}

template <typename T>
bool ParseNumber(std::string_view text, T& value, int base) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

// KIND@ENDPOINT[:COUNT], the endpoint in hex (00 for control requests); a short transfer moves
// 100 bytes.
bool ParseFault(std::string_view text, sim::Fault& fault) {
    const std::size_t at = text.find('@');
    if (at == std::string_view::npos || !ParseFaultKind(text.substr(0, at), fault.kind)) {
        return false;
    }
    std::string_view rest = text.substr(at + 1);
    const std::size_t colon = rest.find(':');
    if (colon != std::string_view::npos) {
        if (!ParseNumber(rest.substr(colon + 1), fault.count, 10) || fault.count == 0) {
            return false;
        }
        rest = rest.substr(0, colon);
    }
    fault.bytes = 100;
    return ParseNumber(rest, fault.endpoint, 16);
}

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

    bool Configure(const SimOptions& options, std::string& error) {
        if (m_boards.empty()) {
            return true;
        }
        for (const std::string& text : options.faults) {
            sim::Fault fault;
            if (!ParseFault(text, fault)) {
                error = "bad --sim-fault '" + text + "': expected KIND@ENDPOINT[:COUNT]";
                return false;
            }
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
