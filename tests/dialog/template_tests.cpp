// The dialog template the Linux layer builds from is the resource script's: the generated table
// holds the values of the script, and they are the dialog's documented values.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImageReader>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/resource.h"
#include "platform/linux/dialog_resources.h"

namespace {

using fx2::dialogs::ControlKind;
using fx2::dialogs::DialogItemTemplate;

// The style bits shared by the controls in the table below.
constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;

// One row of the expected table. Position and size are in dialog units, as in the script, not in
// pixels.
struct ExpectedControl {
    ControlKind kind;
    const char* text;
    int id;
    int x, y, cx, cy;
    DWORD style;
};

// The script as the program is built: the lines of #ifdef branches dropped, those of #ifndef
// branches kept (the only names the script tests are the FX2_BROKEN_* of deliberately broken test
// builds, which the program never defines).
std::string AsBuilt(const std::string& script) {
    std::istringstream in(script);
    std::string line;
    std::string out;
    // One entry per open conditional, innermost last, true while its current branch is kept. For
    // #ifdef A, x, #else, y, #endif the entry goes from false to true, so y alone is kept.
    std::vector<bool> taking;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string directive;
        words >> directive;
        if (directive == "#ifdef" || directive == "#ifndef") {
            taking.push_back(directive == "#ifndef");
        } else if (directive == "#else" && !taking.empty()) {
            // Flips the innermost branch only; an outer branch that is dropped still drops
            // everything inside it.
            taking.back() = !taking.back();
        } else if (directive == "#endif" && !taking.empty()) {
            // Conditional directives are consumed in these branches and do not reach the output.
            taking.pop_back();
        } else if (std::all_of(taking.begin(), taking.end(), [](bool b) { return b; })) {
            // Reached when every enclosing branch is kept. Outside of conditionals the list is
            // empty and all_of is true, so ordinary lines pass.
            out += line + '\n';
        }
    }
    return out;
}

// Template order, which is also the tab order.
const ExpectedControl kControls[] = {
    {ControlKind::Button, "Receive Image", 1, 16, 49, 65, 16, kChild | WS_TABSTOP | BS_DEFPUSHBUTTON},
    {ControlKind::Button, "Exit", 2, 168, 49, 29, 16, kChild | WS_TABSTOP},
    {ControlKind::Edit, "", 1000, 14, 20, 185, 15,
     kChild | WS_BORDER | WS_TABSTOP | ES_READONLY | ES_AUTOHSCROLL},
    {ControlKind::Button, "Receive from Serial", 1001, 16, 106, 76, 16, kChild | WS_TABSTOP},
    {ControlKind::Button, "Transmite to Serial", 1002, 16, 81, 76, 16, kChild | WS_TABSTOP},
    {ControlKind::Button, "Get serial number", 1003, 122, 81, 76, 16, kChild | WS_TABSTOP},
};

// A file that cannot be opened gives an empty string rather than an error, so callers have to
// check for that.
std::string ReadText(const char* path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(DialogTemplate, HoldsTheDialogsValues) {
    const fx2::dialogs::DialogTemplate* dialog = fx2::dialogs::FindDialogTemplate(IDD_FX2_DIALOG);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->id, 102U);
    EXPECT_STREQ(dialog->caption, "Quarnel (IO Control Interface)");
    EXPECT_EQ((std::array{dialog->x, dialog->y, dialog->cx, dialog->cy}), (std::array{0, 0, 215, 140}));
    // Checked as a number and again as named flags, so a wrong value in the layer's own style
    // constants shows up too.
    EXPECT_EQ(dialog->style, 0x90C000C8U);
    EXPECT_EQ(dialog->style, DS_SHELLFONT | DS_MODALFRAME | WS_POPUP | WS_VISIBLE | WS_CAPTION);
    EXPECT_EQ(dialog->style & WS_SYSMENU, 0U) << "no system menu, so no close box";
    EXPECT_EQ(dialog->exStyle, 0x00040000U);
    EXPECT_EQ(dialog->pointSize, 8);
    EXPECT_STREQ(dialog->typeface, "MS Shell Dlg");
    EXPECT_EQ(dialog->weight, 0);
    EXPECT_FALSE(dialog->italic);
    EXPECT_EQ(dialog->charset, 1);

    // Must stop the test on a mismatch, since the loop indexes the template's items by the size of
    // kControls.
    ASSERT_EQ(dialog->items.size(), std::size(kControls));
    for (std::size_t i = 0; i < std::size(kControls); ++i) {
        const ExpectedControl& e = kControls[i];
        const DialogItemTemplate& item = dialog->items[i];
        SCOPED_TRACE(e.text);
        EXPECT_EQ(item.kind, e.kind);
        EXPECT_STREQ(item.text, e.text);
        EXPECT_EQ(item.id, e.id);
        // The extra parentheses keep the macro from splitting its arguments at the commas inside
        // the braces.
        EXPECT_EQ((std::array{item.x, item.y, item.cx, item.cy}), (std::array{e.x, e.y, e.cx, e.cy}));
        EXPECT_EQ(item.style, e.style);
        EXPECT_EQ(item.exStyle, 0U);
    }
}

// Reads the control statements of the script with a pattern of its own and compares them with
// the generated table, so that an edit of the script that the generator misread shows here.
TEST(DialogTemplate, GeneratedTableMatchesTheResourceScript) {
    // Seeded with the two standard ids; the program's own come from the #define lines of its
    // resource header.
    std::map<std::string, int> ids = {{"IDOK", IDOK}, {"IDCANCEL", IDCANCEL}};
    const std::regex define(R"(#define\s+(\w+)\s+(\d+))");
    const std::string header = ReadText(FX2_RESOURCE_HEADER);
    for (auto it = std::sregex_iterator(header.begin(), header.end(), define); it != std::sregex_iterator(); ++it) {
        ids[(*it)[1]] = std::stoi((*it)[2]);
    }

    const std::string script = AsBuilt(ReadText(FX2_RC_FILE));
    ASSERT_FALSE(script.empty());
    // Groups: 1 the keyword, 2 the optional text, 3 the id name, 4 to 7 the rectangle. An EDITTEXT
    // has no text, so group 2 is unmatched and reads as empty, like the table's entry. The pattern
    // itself contains a parenthesis followed by a quote, hence the raw string's own delimiter.
    const std::regex control(
        R"re((DEFPUSHBUTTON|PUSHBUTTON|EDITTEXT)\s+(?:"([^"]*)"\s*,\s*)?(\w+)\s*,\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+))re");
    const fx2::dialogs::DialogTemplate* dialog = fx2::dialogs::FindDialogTemplate(IDD_FX2_DIALOG);
    ASSERT_NE(dialog, nullptr);
    std::size_t index = 0;
    for (auto it = std::sregex_iterator(script.begin(), script.end(), control); it != std::sregex_iterator();
         ++it, ++index) {
        const std::smatch& m = *it;
        // Guards the indexing below when the script has more controls; the opposite case is caught
        // by the count check after the loop.
        ASSERT_LT(index, dialog->items.size()) << "the script has more controls than the table";
        const DialogItemTemplate& item = dialog->items[index];
        SCOPED_TRACE(m.str());
        EXPECT_EQ(item.text, m[2].str());
        // Must come before the lookup, because operator[] would insert a missing name with id 0.
        ASSERT_TRUE(ids.count(m[3])) << m[3];
        EXPECT_EQ(item.id, ids[m[3]]);
        EXPECT_EQ((std::array{item.x, item.y, item.cx, item.cy}),
                  (std::array{std::stoi(m[4]), std::stoi(m[5]), std::stoi(m[6]), std::stoi(m[7])}));
        // The kind is tested as well because an edit control's style uses the same low bit for
        // something else.
        EXPECT_EQ((item.style & BS_DEFPUSHBUTTON) != 0 && item.kind == ControlKind::Button,
                  m[1] == "DEFPUSHBUTTON");
    }
    EXPECT_EQ(index, dialog->items.size());
    EXPECT_NE(script.find("CAPTION \"" + std::string(dialog->caption) + "\""), std::string::npos);
}

TEST(DialogTemplate, IconHoldsThreeSizes) {
    const fx2::dialogs::IconResource* icon = fx2::dialogs::FindIconResource(IDR_MAINFRAME);
    ASSERT_NE(icon, nullptr);
    QByteArray bytes(reinterpret_cast<const char*>(icon->bytes.data()), static_cast<qsizetype>(icon->bytes.size()));
    QBuffer buffer(&bytes);
    QImageReader reader(&buffer, "ico");
    std::set<int> sizes;
    for (int i = 0; i < reader.imageCount(); ++i) {
        // Selects the entry explicitly, so that the read below returns the i-th image.
        reader.jumpToImage(i);
        const QImage image = reader.read();
        EXPECT_EQ(image.width(), image.height());
        sizes.insert(image.width());
    }
    // A set ignores order and repeats, but an image that failed to decode has width 0 and would
    // appear as an extra size.
    EXPECT_EQ(sizes, (std::set<int>{16, 32, 48}));
}

}  // namespace
