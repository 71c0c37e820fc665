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
#include "commands/Fx2Tests.h"

namespace fx2::cli {

struct RunRecord {
    TestKind test = TestKind::Image;
    unsigned run = 1;
    TestResult result;
    std::optional<OpenProblem> problem;  // with a board that cannot be opened
};

struct RunSummary {
    unsigned runs = 0;
    unsigned passed = 0;
    unsigned failed = 0;
    std::optional<Spread> imageMbPerSecond;
    int exitCode = 0;
};

RunSummary Summarise(const std::vector<RunRecord>& records, unsigned repeat);

class Report {
public:
    Report(bool json, std::FILE* out, std::FILE* err) : m_json(json), m_out(out), m_err(err) {}

    void Boards(const std::vector<BoardEntry>& boards);
    void Problem(const std::string& message, int exitCode, const std::vector<BoardEntry>& boards);
    void Test(const RunRecord& record, const BoardEntry& board);
    void Summary(const RunSummary& summary);

private:
    void Line(std::FILE* stream, const std::string& text);

    bool m_json;
    std::FILE* m_out;
    std::FILE* m_err;
    std::vector<std::string> m_hintsShown;
};

}  // namespace fx2::cli
