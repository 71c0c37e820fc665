#include "cli/Station.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <optional>
#include <set>
#include <thread>

#include "cli/BoardSource.h"
#include "cli/Boards.h"
#include "cli/ExitCodes.h"
#include "cli/JUnit.h"
#include "cli/Process.h"
#include "cli/StationReport.h"

namespace fx2::cli {

TestResult RunTest(TestKind test, DWORD dwIndex, Interruption& interruption,
                   const std::function<void(DWORD dwDone)>& afterChunk) {
    TestHooks hooks;
    // A stop signal cancels the requests on this handle while the test has it open.
    hooks.onOpened = [&](HANDLE hDevice) { interruption.Opened(hDevice); };
    hooks.beforeClose = [&] { interruption.Closing(); };
    switch (test) {
        case TestKind::Image:
            hooks.afterChunk = afterChunk;
            return RunImageTest(dwIndex, hooks, AllocateImage);
        case TestKind::Transmit:
            return RunTransmitTest(dwIndex, hooks);
        case TestKind::Receive:
            return RunReceiveTest(dwIndex, hooks);
        case TestKind::Serial:
            return RunSerialNumberTest(dwIndex);
    }
    return {};
}

namespace {

using namespace std::chrono_literals;
using SteadyTime = std::chrono::steady_clock::time_point;

// How often the board list is read when nothing wakes the station earlier.
constexpr auto kPollInterval = 250ms;
// udev applies its rules (the node's permissions) after the kernel announces the device: an
// open refused with access denied this soon after the arrival is tried again.
constexpr auto kOpenRetryWindow = 2s;
constexpr auto kOpenRetryPause = 100ms;

void Say(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

// A board is the same board while it stays at the same place with the same serial number.
std::string KeyOf(const BoardEntry& board) {
    return board.serial + '\n' + board.facts.busLocation + '\n' + board.path;
}

std::string Describe(const BoardEntry& board) {
    std::string text = "SN " + (board.serial.empty() ? std::string("(none)") : board.serial);
    if (!board.facts.busLocation.empty()) {
        text += " at " + board.facts.busLocation;
    }
    return text;
}

std::string TestList(const std::vector<TestKind>& tests) {
    std::string text;
    for (TestKind test : tests) {
        text += (text.empty() ? "" : ", ") + std::string(TestName(test));
    }
    return text;
}

class Station {
public:
    Station(const Options& options, BoardSource& source, Report& report,
            Interruption& interruption)
        : m_options(options),
          m_source(source),
          m_report(report),
          m_interruption(interruption),
          m_name(options.station.name.value_or(HostName())),
          m_bColour(!options.json && isatty(fileno(stdout)) != 0 &&
                    std::getenv("NO_COLOR") == nullptr) {}

    int Run() {
        std::string error;
        if (m_options.station.log && !m_log.Open(*m_options.station.log, error)) {
            Say("fx2test-cli: --log: " + error);
            return kExitIoError;
        }
        // The report exists, empty, from the start: a place that cannot be written is said
        // before any board is tested.
        if (m_options.junit && !WriteJUnit(error)) {
            Say("fx2test-cli: --junit: " + error);
            return kExitIoError;
        }
        Say("fx2test-cli station '" + m_name + "': " + TestList(m_options.tests) +
            " on each board; boards found through " + m_source.ChangeWatch() +
            (m_options.station.count ? "; ends after " + std::to_string(*m_options.station.count) +
                                           " board" + (*m_options.station.count == 1 ? "" : "s")
                                     : "; Ctrl+C ends it"));
        bool bIdleSaid = false;
        while (!m_interruption.Requested() && !m_report.OutputFailed() &&
               (!m_options.station.count || m_runs.size() < *m_options.station.count)) {
            Refresh();
            if (m_waiting.empty()) {
                if (!bIdleSaid) {
                    Say("Waiting for a board...");
                    bIdleSaid = true;
                }
                m_source.WaitForChange(kPollInterval);
                continue;
            }
            bIdleSaid = false;
            const Arrival arrival = m_waiting.front();
            m_waiting.pop_front();
            Say("Testing " + Describe(arrival.board) + "...");
            m_runs.push_back(Test(arrival));
            if (!Record(m_runs.back())) {
                return kExitIoError;
            }
        }
        const StationSummary summary = SummariseStation(m_runs);
        m_report.Result(m_options.json ? SummaryJson(summary).dump() : SummaryText(summary));
        return summary.exitCode;
    }

private:
    struct Arrival {
        BoardEntry board;
        SteadyTime arrived;
    };

    // Reads the boards present: a board not seen before joins the queue (in the order the
    // system lists boards that arrived together); a board gone leaves it, and may be tested
    // again when it comes back.
    std::vector<BoardEntry> Refresh() {
        std::vector<BoardEntry> boards = ListBoards(m_source);
        std::set<std::string> now;
        for (const BoardEntry& board : boards) {
            const std::string key = KeyOf(board);
            now.insert(key);
            if (m_present.insert(key).second) {
                m_waiting.push_back({board, std::chrono::steady_clock::now()});
            }
        }
        std::erase_if(m_present, [&](const std::string& key) { return !now.contains(key); });
        std::erase_if(m_waiting,
                      [&](const Arrival& arrival) { return !now.contains(KeyOf(arrival.board)); });
        return boards;
    }

    // Where the board is in the device layer's list now: boards before it may have come or
    // gone since it arrived.
    // Each look also notes boards that came or went meanwhile.
    std::optional<DWORD> IndexOf(const BoardEntry& board) {
        std::optional<DWORD> index;
        for (const BoardEntry& present : Refresh()) {
            if (present.path == board.path) {
                index = present.index;
            }
        }
        return index;
    }

    RunRecord TestOnce(TestKind test, const Arrival& arrival) {
        for (;;) {
            RunRecord record;
            record.test = test;
            const auto start = std::chrono::steady_clock::now();
            if (const std::optional<DWORD> index = IndexOf(arrival.board)) {
                record.result = RunTest(test, *index, m_interruption, {});
            } else {
                record.result.end = TestEnd::NoDevice;  // pulled before this test began
                record.result.bShown = false;
            }
            const auto end = std::chrono::steady_clock::now();
            record.seconds = std::chrono::duration<double>(end - start).count();
            const bool bDenied = record.result.end == TestEnd::CantOpen &&
                                 record.result.dwError == ERROR_ACCESS_DENIED;
            if (bDenied && end - arrival.arrived < kOpenRetryWindow &&
                !m_interruption.Requested()) {
                std::this_thread::sleep_for(kOpenRetryPause);
                continue;
            }
            if (record.result.end == TestEnd::CantOpen) {
                // Explained from what the board's last open, the one that failed, found.
                record.problem =
                    m_source.ExplainOpenFailure(arrival.board.path, record.result.dwError);
            }
            // A test the signal cut short says nothing about the board.
            record.interrupted = m_interruption.Requested() && !record.result.Passed();
            return record;
        }
    }

    // The board's tests in order, up to its first failure.
    BoardRun Test(const Arrival& arrival) {
        BoardRun run;
        run.board = arrival.board;
        run.started = std::chrono::system_clock::now();
        run.testsPlanned = static_cast<unsigned>(m_options.tests.size());
        const auto start = std::chrono::steady_clock::now();
        for (TestKind test : m_options.tests) {
            if (m_interruption.Requested()) {
                run.stopped = true;
                break;
            }
            run.records.push_back(TestOnce(test, arrival));
            if (!run.records.back().result.Passed()) {
                run.stopped = run.records.back().interrupted;
                break;
            }
        }
        run.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return run;
    }

    // The record first, on the disk; the verdict only after it.
    bool Record(const BoardRun& run) {
        const nlohmann::json record = BoardRecord(run, m_name);
        std::string error;
        if (m_options.station.log && !m_log.Append(record.dump() + "\n", error)) {
            Stopped("the log cannot be written: " + error, run);
            return false;
        }
        if (m_options.junit) {
            m_junitSuites += JUnitSuite(run.board, run.records, run.started);
            if (!WriteJUnit(error)) {
                Stopped("the JUnit report cannot be written: " + error, run);
                return false;
            }
        }
        m_report.Result(m_options.json ? record.dump() : VerdictLine(run, m_bColour));
        return true;
    }

    void Stopped(const std::string& why, const BoardRun& run) {
        Say("");
        Say("fx2test-cli: STATION STOPPED: " + why);
        Say("fx2test-cli: the verdict of " + Describe(run.board) +
            " is not shown because it could not be recorded; fix this, restart the station and "
            "test the board again.");
    }

    bool WriteJUnit(std::string& error) {
        JUnitFile file;
        return file.Open(*m_options.junit, error) &&
               file.Commit(JUnitDocument(m_junitSuites), error);
    }

    const Options& m_options;
    BoardSource& m_source;
    Report& m_report;
    Interruption& m_interruption;
    const std::string m_name;
    const bool m_bColour;
    DurableLog m_log;
    std::string m_junitSuites;
    std::set<std::string> m_present;  // boards present at the last look, tested or waiting
    std::deque<Arrival> m_waiting;    // arrived, not yet tested, in arrival order
    std::vector<BoardRun> m_runs;
};

}  // namespace

int RunStation(const Options& options, Report& report, Interruption& interruption) {
    std::string error;
    const std::unique_ptr<BoardSource> source = MakeBoardSource(options.sim, error);
    if (!source) {
        const bool bUsage = options.sim.enabled;
        report.Problem(bUsage ? "usage" : "no board", error, bUsage ? kExitUsage : kExitNoBoard,
                       {});
        return bUsage ? kExitUsage : kExitNoBoard;
    }
    return Station(options, *source, report, interruption).Run();
}

}  // namespace fx2::cli
