// XML escaping of text from outside: a board's odd strings must never make the JUnit report
// unreadable.
#include <gtest/gtest.h>

#include "cli/XmlText.h"

namespace {

// Holds raw input bytes and the exact escaped result. Both are std::string and not char pointers,
// because an input may contain a zero byte.
struct EscapeCase {
    const char* name;
    std::string text;
    std::string xml;
};

void PrintTo(const EscapeCase& c, std::ostream* os) {
    *os << c.name;
}

class XmlEscapeTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(XmlEscapeTest, GivesWellFormedText) {
    // Compares the exact output, so a change to another valid escape, such as a named one for a
    // numeric one, fails as well.
    EXPECT_EQ(fx2::cli::XmlEscape(GetParam().text), GetParam().xml);
}

// U+FFFD, the replacement character, in UTF-8. The cases expect one for each bad byte and not one
// for each bad sequence: the two bytes of a cut-off sequence give two.
const std::string kFffd = "\xEF\xBF\xBD";

// ControlCharacters passes its length of 6, since the literal would otherwise end at its zero
// byte. Latin1Serial is split in two because a hex escape takes in all hex digits that follow, so
// "\xE901" would not be the byte E9 and then "01".
INSTANTIATE_TEST_SUITE_P(
    Cli, XmlEscapeTest,
    ::testing::Values(EscapeCase{"Plain", "Successful transmite!", "Successful transmite!"},
                      EscapeCase{"Markup", R"(a<b>&"c'd)", "a&lt;b&gt;&amp;&quot;c&apos;d"},
                      // Kept in attributes: a parser would fold them to spaces.
                      EscapeCase{"WhiteSpace", "a\tb\nc\rd", "a&#9;b&#10;c&#13;d"},
                      EscapeCase{"ControlCharacters", std::string("a\0b\x01\x1F\x7F", 6),
                                 "a" + kFffd + "b" + kFffd + kFffd + kFffd},
                      EscapeCase{"Utf8Kept", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
                                 "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
                      EscapeCase{"LoneContinuationByte", "a\x80z", "a" + kFffd + "z"},
                      EscapeCase{"TruncatedSequence", "a\xE2\x82", "a" + kFffd + kFffd},
                      EscapeCase{"OverlongSlash", "\xC0\xAF", kFffd + kFffd},
                      EscapeCase{"Surrogate", "\xED\xA0\x80", kFffd + kFffd + kFffd},
                      EscapeCase{"PastTheLastCodePoint", "\xF4\x90\x80\x80",
                                 kFffd + kFffd + kFffd + kFffd},
                      EscapeCase{"Latin1Serial",
                                 "SN\xE9"
                                 "01",
                                 "SN" + kFffd + "01"}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
