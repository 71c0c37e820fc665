/*
 * Builds the JUnit XML report in memory and puts it on disk in one step. Run records are first
 * reduced to plain cases, the cases become one board's testsuite element, and a document wrapper
 * goes round one or more such elements. The overloads that take records only convert them and
 * forward, so both kinds of input give the same markup. The file class makes its temporary file in
 * Open and is handed the finished text once, in Commit.
 */
#include "cli/JUnit.h"

#include <cerrno>
#include <cstring>

#include "cli/Figures.h"
#include "cli/Process.h"
#include "cli/XmlText.h"
#include "commands/NumberText.h"

namespace fx2::cli {
namespace {

// The value is escaped here, so callers pass raw text; the name is written as it stands. The
// leading space lets calls be chained straight after an element's name.
std::string Attribute(const char* name, std::string_view value) {
    return std::string(" ") + name + "=\"" + XmlEscape(value) + "\"";
}

// UTC time with fractions of a second dropped. Rounding down to the day, not towards zero, keeps
// the rest of the day non-negative even before 1970. For example, 86461 s after the epoch is day 1
// and 61 s, written 1970-01-02T00:01:01Z.
std::string Timestamp(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    const auto day = floor<days>(when);
    const year_month_day date{day};
    const hh_mm_ss time{floor<seconds>(when - day)};
    char text[32];
    std::snprintf(text, sizeof(text), "%04d-%02u-%02uT%02d:%02d:%02dZ",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                  static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return text;
}

}  // namespace

// An interrupted run is not a failed one, whatever its result says, so a case made here never has
// both flags set. The reason, message and detail stay empty unless the run failed.
JUnitCase JUnitCaseOf(const RunRecord& record) {
    JUnitCase junitCase;
    junitCase.name = std::string(TestName(record.test)) + " #" + std::to_string(record.run);
    junitCase.seconds = record.seconds;
    junitCase.interrupted = record.interrupted;
    junitCase.failed = !record.interrupted && !record.result.Passed();
    if (junitCase.failed) {
        const FailureText failure = FailureOf(record);
        junitCase.reason = failure.reason;
        junitCase.message = failure.message;
        junitCase.detail = record.result.status;
    }
    return junitCase;
}

namespace {

std::vector<JUnitCase> CasesOf(const std::vector<RunRecord>& records) {
    std::vector<JUnitCase> cases;
    cases.reserve(records.size());
    for (const RunRecord& record : records) {
        cases.push_back(JUnitCaseOf(record));
    }
    return cases;
}

}  // namespace

std::string JUnitSuite(const BoardEntry& board, const std::vector<JUnitCase>& cases,
                       std::chrono::system_clock::time_point started) {
    // The totals are attributes of the opening tag, so they are counted before any case is
    // written. The two flags are counted separately, which is why a case should carry at most one.
    // Three cases of which one failed and one was interrupted give tests="3" failures="1"
    // skipped="1"; the interrupted one's seconds still count in the time.
    unsigned failures = 0;
    unsigned skipped = 0;
    double seconds = 0;
    for (const JUnitCase& junitCase : cases) {
        skipped += junitCase.interrupted ? 1 : 0;
        failures += junitCase.failed ? 1 : 0;
        seconds += junitCase.seconds;
    }
    const std::string suite = board.serial.empty() ? board.path : board.serial;
    std::string xml = "  <testsuite" + Attribute("name", "fx2test " + suite) +
                      Attribute("tests", std::to_string(cases.size())) +
                      Attribute("failures", std::to_string(failures)) + Attribute("errors", "0") +
                      Attribute("skipped", std::to_string(skipped)) +
                      Attribute("time", FixedText(seconds, 6)) +
                      Attribute("timestamp", Timestamp(started)) + ">\n";
    xml += "    <properties>\n      <property" + Attribute("name", "index") +
           Attribute("value", std::to_string(board.index)) + "/>\n      <property" +
           Attribute("name", "path") + Attribute("value", board.path) + "/>\n    </properties>\n";
    for (const JUnitCase& junitCase : cases) {
        xml += "    <testcase" + Attribute("name", junitCase.name) +
               Attribute("classname", "fx2test." + suite) +
               Attribute("time", FixedText(junitCase.seconds, 6));
        if (junitCase.interrupted) {
            xml +=
                ">\n      <skipped" + Attribute("message", "interrupted") + "/>\n    </testcase>\n";
        } else if (junitCase.failed) {
            xml += ">\n      <failure" + Attribute("message", junitCase.message) +
                   Attribute("type", junitCase.reason) + ">" + XmlEscape(junitCase.detail) +
                   "</failure>\n    </testcase>\n";
        } else {
            xml += "/>\n";
        }
    }
    xml += "  </testsuite>\n";
    return xml;
}

std::string JUnitSuite(const BoardEntry& board, const std::vector<RunRecord>& records,
                       std::chrono::system_clock::time_point started) {
    return JUnitSuite(board, CasesOf(records), started);
}

// The suites go in unescaped, so they must be finished elements as JUnitSuite returns them, joined
// one after another.
std::string JUnitDocument(const std::string& suites) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n" + suites +
           "</testsuites>\n";
}

std::string JUnitXml(const BoardEntry& board, const std::vector<JUnitCase>& cases,
                     std::chrono::system_clock::time_point started) {
    return JUnitDocument(JUnitSuite(board, cases, started));
}

std::string JUnitXml(const BoardEntry& board, const std::vector<RunRecord>& records,
                     std::chrono::system_clock::time_point started) {
    return JUnitXml(board, CasesOf(records), started);
}

// A stream still held here means that Commit was never called: the temporary file is dropped and
// the named file stays as it was.
JUnitFile::~JUnitFile() {
    if (m_file != nullptr) {
        std::fclose(m_file);
        std::remove(m_tempPath.c_str());
    }
}

bool JUnitFile::Open(const std::string& path, std::string& error) {
    m_path = path;
    m_file = CreateFileBeside(path, m_tempPath, error);
    return m_file != nullptr;
}

bool JUnitFile::Commit(const std::string& text, std::string& error) {
    std::FILE* file = m_file;
    // The member is cleared before any step that can fail. From here on this function, then
    // CommitFile, closes the stream, and the destructor must not close it again.
    m_file = nullptr;
    if (file == nullptr) {
        error = "the report file '" + m_path + "' was not made";
        return false;
    }
    // A short fwrite need not set errno, so an old value is cleared first and EIO stands in when
    // none was given.
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), file) != text.size()) {
        error = "cannot write '" + m_path + "': " + std::strerror(errno != 0 ? errno : EIO);
        std::fclose(file);
        std::remove(m_tempPath.c_str());
        return false;
    }
    return CommitFile(file, m_tempPath, m_path, error);
}

}  // namespace fx2::cli
