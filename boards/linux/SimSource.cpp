// The simulated boards as a board source: one plain board for the simulated dialog program, or
// the set-up that tests of the command line ask for: several boards, injected faults, refused
// opens, boards on a schedule.
#include <errno.h>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "boards/linux/LinuxSources.h"
#include "boards/linux/SimSchedule.h"
#include "userdriver/Fx2BoardDriver.h"
#include "userdriver/InterfaceNaming.h"
#include "sim/FaultText.h"
#include "sim/SimulatedSystem.h"

namespace fx2::boards {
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
        {
            std::lock_guard lock(m_mutex);
            m_bStopping = true;
        }
        m_wake.notify_all();
        if (m_player.joinable()) {
            m_player.join();
        }
        m_scheduled.clear();
        if (const std::size_t live = platform::LiveHandleCount(); live != 0) {
            std::fprintf(stderr, "%s: %zu handles left open\n", program_invocation_short_name, live);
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
                        "unplug, babble, nocancel; ENDPOINT in hex, 00 for control requests; COUNT "
                        "from 1)";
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

    // Reads the schedule (text, or @FILE) and starts playing it; its clock starts now.
    bool StartSchedule(const std::string& schedule, std::string& error) {
        std::string text = schedule;
        if (text.starts_with("@")) {
            std::ifstream file(text.substr(1));
            if (!file) {
                error = "--sim-schedule: cannot read '" + text.substr(1) + "'";
                return false;
            }
            std::stringstream whole;
            whole << file.rdbuf();
            text = whole.str();
        }
        std::vector<ScheduleEvent> events;
        if (!ParseSchedule(text, events, error)) {
            return false;
        }
        m_player = std::thread([this, events = std::move(events)] { Play(events); });
        return true;
    }

    void WaitForChange(std::chrono::milliseconds timeout) override {
        std::unique_lock lock(m_mutex);
        const unsigned seen = m_changes;
        m_wake.wait_for(lock, timeout, [&] { return m_changes != seen || m_bStopping; });
    }
    std::string ChangeWatch() const override { return "the simulated bus's events"; }

    BoardFacts Facts(const std::string& path) override {
        BoardFacts facts;
        std::vector<std::shared_ptr<sim::SimBoard>> boards = m_boards;
        {
            std::lock_guard lock(m_mutex);
            for (const auto& scheduled : m_scheduled) {
                boards.push_back(scheduled.second);
            }
        }
        for (const auto& board : boards) {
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
    // Plays the schedule against the steady clock; every arrival and departure wakes the station.
    void Play(const std::vector<ScheduleEvent>& events) {
        const auto start = std::chrono::steady_clock::now();
        // Opens refused until a time after the arrival: (when, board).
        std::vector<std::pair<std::chrono::steady_clock::time_point, std::shared_ptr<sim::SimBoard>>>
            grants;
        std::size_t next = 0;
        std::unique_lock lock(m_mutex);
        while (!m_bStopping && (next < events.size() || !grants.empty())) {
            auto due = next < events.size() ? start + events[next].at
                                            : std::chrono::steady_clock::time_point::max();
            for (const auto& grant : grants) {
                due = std::min(due, grant.first);
            }
            if (m_wake.wait_until(lock, due, [&] { return m_bStopping; })) {
                break;
            }
            const auto now = std::chrono::steady_clock::now();
            std::erase_if(grants, [&](const auto& grant) {
                if (grant.first <= now) {
                    grant.second->FailOpen(driver::UsbOpenError::None, 0);
                    return true;
                }
                return false;
            });
            for (; next < events.size() && start + events[next].at <= now; ++next) {
                const ScheduleEvent& event = events[next];
                if (event.arrive) {
                    const std::shared_ptr<sim::SimBoard> board = BoardFor(event);
                    // Each plug-in is refused for as long as its own entry says.
                    std::erase_if(grants, [&](const auto& grant) { return grant.second == board; });
                    board->FailOpen(driver::OpenErrorFromWin32(ERROR_ACCESS_DENIED),
                                    event.denied ? ~0U : 0U);
                    if (event.denied) {
                        grants.emplace_back(now + *event.denied, board);
                    }
                    if (!board->Plugged()) {
                        m_system.Bus().Unplug(board);  // pulled by a fault: off the bus first
                    }
                    m_system.Bus().Plug(board);  // powers up a board that was pulled
                    for (const sim::Fault& fault : event.faults) {
                        board->InjectFault(fault);
                    }
                } else if (const auto found = m_scheduled.find(event.serial);
                           found != m_scheduled.end()) {
                    m_system.Bus().Unplug(found->second);
                }
                ++m_changes;
            }
            m_wake.notify_all();
        }
    }

    // The board with the event's serial number, made at its first arrival.
    std::shared_ptr<sim::SimBoard> BoardFor(const ScheduleEvent& event) {
        auto& board = m_scheduled[event.serial];
        if (!board) {
            driver::UsbBoardInfo info = sim::DefaultBoardInfo();
            info.serial = event.serial;
            info.busLocation = event.bus.empty()
                                   ? "1-" + std::to_string(m_boards.size() + m_scheduled.size())
                                   : event.bus;
            board = std::make_shared<sim::SimBoard>(info, sim::ProgramBusPacing());
        }
        return board;
    }

    sim::SimulatedSystem m_system;
    std::vector<std::shared_ptr<sim::SimBoard>> m_boards;
    std::map<std::string, std::shared_ptr<sim::SimBoard>> m_scheduled;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    unsigned m_changes = 0;
    bool m_bStopping = false;
    std::thread m_player;  // last: plays while the members above exist
};

}  // namespace

std::unique_ptr<BoardSource> MakeSimSource(const SimOptions& options, std::string& error) {
    auto source = std::make_unique<SimSource>(options);
    if (!source->Configure(options, error)) {
        return nullptr;
    }
    if (options.schedule && !source->StartSchedule(*options.schedule, error)) {
        return nullptr;
    }
    return source;
}

}  // namespace fx2::boards
