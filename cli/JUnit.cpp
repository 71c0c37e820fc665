#include "cli/JUnit.h"

#include <cerrno>
#include <cstring>

#include "cli/Figures.h"
#include "cli/Process.h"

namespace fx2::cli {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Length of the well-formed UTF-8 sequence at the start of `text`, 0 if there is none.
std::size_t Utf8Length(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead < 0x80) {
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (text.size() < length || byte(1) < low || byte(1) > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) {
            return 0;
        }
    }
    return length;
}

std::string Attribute(const char* name, std::string_view value) {
    return std::string(" ") + name + "=\"" + XmlEscape(value) + "\"";
}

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

std::string XmlEscape(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    while (!text.empty()) {
        const char c = text.front();
        const unsigned char u = static_cast<unsigned char>(c);
        std::size_t used = 1;
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            case '\'':
                escaped += "&apos;";
                break;
            case '\t':
                escaped += "&#9;";
                break;
            case '\n':
                escaped += "&#10;";
                break;
            case '\r':
                escaped += "&#13;";
                break;
            default:
                if (u < 0x20 || u == 0x7F) {
                    escaped += kReplacement;
                } else if (u < 0x80) {
                    escaped += c;
                } else if (const std::size_t length = Utf8Length(text); length > 0) {
                    escaped += text.substr(0, length);
                    used = length;
                } else {
                    escaped += kReplacement;
                }
        }
        text.remove_prefix(used);
    }
    return escaped;
}

std::string JUnitXml(const BoardEntry& board, const std::vector<RunRecord>& records,
                     std::chrono::system_clock::time_point started) {
    unsigned failures = 0;
    unsigned skipped = 0;
    double seconds = 0;
    for (const RunRecord& record : records) {
        skipped += record.interrupted ? 1 : 0;
        failures += !record.interrupted && !record.result.Passed() ? 1 : 0;
        seconds += record.seconds;
    }
    const std::string suite = board.serial.empty() ? board.path : board.serial;
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n";
    xml += "  <testsuite" + Attribute("name", "fx2test " + suite) +
           Attribute("tests", std::to_string(records.size())) +
           Attribute("failures", std::to_string(failures)) + Attribute("errors", "0") +
           Attribute("skipped", std::to_string(skipped)) + Attribute("time", Fixed(seconds, 6)) +
           Attribute("timestamp", Timestamp(started)) + ">\n";
    xml += "    <properties>\n      <property" + Attribute("name", "index") +
           Attribute("value", std::to_string(board.index)) + "/>\n      <property" +
           Attribute("name", "path") + Attribute("value", board.path) + "/>\n    </properties>\n";
    for (const RunRecord& record : records) {
        xml += "    <testcase" +
               Attribute("name", std::string(TestName(record.test)) + " #" +
                                     std::to_string(record.run)) +
               Attribute("classname", "fx2test." + suite) +
               Attribute("time", Fixed(record.seconds, 6));
        if (record.interrupted) {
            xml += ">\n      <skipped" + Attribute("message", "interrupted") + "/>\n    </testcase>\n";
        } else if (!record.result.Passed()) {
            const FailureText failure = FailureOf(record);
            xml += ">\n      <failure" + Attribute("message", failure.message) +
                   Attribute("type", failure.reason) + ">" + XmlEscape(record.result.status) +
                   "</failure>\n    </testcase>\n";
        } else {
            xml += "/>\n";
        }
    }
    xml += "  </testsuite>\n</testsuites>\n";
    return xml;
}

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
    m_file = nullptr;
    if (file == nullptr) {
        error = "the report file '" + m_path + "' was not made";
        return false;
    }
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
