// What the command line writes: one line per test for people, or JSON Lines for programs
// (the schema is in the README), and the explanation of a board that cannot be opened.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/BoardSource.h"
#include "cli/Boards.h"
#include "cli/Figures.h"
#include "cli/Options.h"
#include "commands/BoardChecks.h"

namespace fx2::cli {

struct RunRecord {
    TestKind test = TestKind::Image;
    unsigned run = 1;
    TestResult result;
    std::optional<OpenProblem> problem;  // with a board that cannot be opened
    bool interrupted = false;  // a signal cut the test short: neither passed nor failed
    double seconds = 0;        // the test's whole time, open to close (steady clock)
};

// Why a test failed, in the words the reports give: a short reason and a message.
struct FailureText {
    std::string reason;
    std::string message;
};
FailureText FailureOf(const RunRecord& record);

struct RunSummary {
    unsigned runs = 0;         // runs started
    unsigned testsPerRun = 0;  // tests in each run
    unsigned passed = 0;       // test runs that passed
    unsigned failed = 0;       // test runs that failed
    bool interrupted = false;
    std::optional<Spread> imageMbPerSecond;
    int exitCode = 0;
};

// Exit status: 2 when no test could start (every one ended with no board or an open that
// failed), 1 when any test ran and failed, else 0; an interruption gives `interruptCode`.
RunSummary Summarise(const std::vector<RunRecord>& records, unsigned runs, unsigned testsPerRun,
                     int interruptCode);

class Report {
public:
    Report(bool json, std::FILE* out, std::FILE* err) : m_json(json), m_out(out), m_err(err) {}

    void Boards(const std::vector<BoardEntry>& boards);
    // Why nothing ran: `reason` a short word for programs ("usage", "no board", ...).
    void Problem(const std::string& reason, const std::string& message, int exitCode,
                 const std::vector<BoardEntry>& boards);
    void Test(const RunRecord& record, const BoardEntry& board);
    void Summary(const RunSummary& summary);
    // A line of results that is not a report of its own (the udev rule).
    void Result(const std::string& text) { Line(m_out, text); }

    // Whether a write of results failed; the first failure's system error.
    bool OutputFailed() const { return m_outError != 0; }
    int OutputError() const { return m_outError; }

private:
    void Line(std::FILE* stream, const std::string& text);

    bool m_json;
    std::FILE* m_out;
    std::FILE* m_err;
    std::vector<std::string> m_hintsShown;
    int m_outError = 0;
};

}  // namespace fx2::cli
