// The JUnit XML report (--junit FILE): one testsuite for the board tested, one testcase per test
// run ("image #3"), with each failure's reason. The file is replaced in one step.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "cli/Boards.h"
#include "cli/Report.h"

namespace fx2::cli {

// One <testcase>: any command's run ("image #3", "throughput #2").
struct JUnitCase {
    std::string name;
    double seconds = 0;
    bool interrupted = false;  // reported as skipped
    bool failed = false;
    std::string reason;   // the failure's token
    std::string message;  // the failure's sentence
    std::string detail;   // the failure element's text
};
JUnitCase JUnitCaseOf(const RunRecord& record);

// The report's text. `started`: when the first test began.
std::string JUnitXml(const BoardEntry& board, const std::vector<JUnitCase>& cases,
                     std::chrono::system_clock::time_point started);
std::string JUnitXml(const BoardEntry& board, const std::vector<RunRecord>& records,
                     std::chrono::system_clock::time_point started);

// One board's testsuite element, and the document around testsuites (the station writes one
// suite a board tested).
std::string JUnitSuite(const BoardEntry& board, const std::vector<JUnitCase>& cases,
                       std::chrono::system_clock::time_point started);
std::string JUnitSuite(const BoardEntry& board, const std::vector<RunRecord>& records,
                       std::chrono::system_clock::time_point started);
std::string JUnitDocument(const std::string& suites);

// The report file: a temporary file beside the named one is made at once (so that a place that
// cannot be written is said before any test runs) and put in the named one's place by Commit.
class JUnitFile {
public:
    JUnitFile() = default;
    ~JUnitFile();
    JUnitFile(const JUnitFile&) = delete;
    JUnitFile& operator=(const JUnitFile&) = delete;

    bool Open(const std::string& path, std::string& error);
    bool Commit(const std::string& text, std::string& error);

private:
    std::string m_path;
    std::string m_tempPath;
    std::FILE* m_file = nullptr;
};

}  // namespace fx2::cli
