// The resource-script reader of the Linux dialog layer's build step (fx2_rcgen): tokens,
// numbers and symbols, the dialog and icon statements, and the generated tables.
#include "platform/linux/rc_script.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "platform/linux/dialog_constants.h"

namespace fx2::rcgen {
namespace {

#define FX2_SYMBOL(name) {#name, static_cast<std::uint32_t>(name)}
const Symbols kWindowsSymbols = {
    FX2_SYMBOL(WS_OVERLAPPED), FX2_SYMBOL(WS_POPUP), FX2_SYMBOL(WS_CHILD), FX2_SYMBOL(WS_MINIMIZE),
    FX2_SYMBOL(WS_VISIBLE), FX2_SYMBOL(WS_DISABLED), FX2_SYMBOL(WS_CLIPSIBLINGS),
    FX2_SYMBOL(WS_CLIPCHILDREN), FX2_SYMBOL(WS_MAXIMIZE), FX2_SYMBOL(WS_CAPTION), FX2_SYMBOL(WS_BORDER),
    FX2_SYMBOL(WS_DLGFRAME), FX2_SYMBOL(WS_VSCROLL), FX2_SYMBOL(WS_HSCROLL), FX2_SYMBOL(WS_SYSMENU),
    FX2_SYMBOL(WS_THICKFRAME), FX2_SYMBOL(WS_GROUP), FX2_SYMBOL(WS_TABSTOP), FX2_SYMBOL(WS_MINIMIZEBOX),
    FX2_SYMBOL(WS_MAXIMIZEBOX), FX2_SYMBOL(WS_EX_DLGMODALFRAME), FX2_SYMBOL(WS_EX_TOPMOST),
    FX2_SYMBOL(WS_EX_TOOLWINDOW), FX2_SYMBOL(WS_EX_WINDOWEDGE), FX2_SYMBOL(WS_EX_CLIENTEDGE),
    FX2_SYMBOL(WS_EX_CONTEXTHELP), FX2_SYMBOL(WS_EX_STATICEDGE), FX2_SYMBOL(WS_EX_APPWINDOW),
    FX2_SYMBOL(DS_ABSALIGN), FX2_SYMBOL(DS_SYSMODAL), FX2_SYMBOL(DS_3DLOOK), FX2_SYMBOL(DS_FIXEDSYS),
    FX2_SYMBOL(DS_NOFAILCREATE), FX2_SYMBOL(DS_LOCALEDIT), FX2_SYMBOL(DS_SETFONT),
    FX2_SYMBOL(DS_MODALFRAME), FX2_SYMBOL(DS_NOIDLEMSG), FX2_SYMBOL(DS_SETFOREGROUND),
    FX2_SYMBOL(DS_CONTROL), FX2_SYMBOL(DS_CENTER), FX2_SYMBOL(DS_CENTERMOUSE),
    FX2_SYMBOL(DS_CONTEXTHELP), FX2_SYMBOL(DS_SHELLFONT), FX2_SYMBOL(BS_PUSHBUTTON),
    FX2_SYMBOL(BS_DEFPUSHBUTTON), FX2_SYMBOL(ES_LEFT), FX2_SYMBOL(ES_CENTER), FX2_SYMBOL(ES_RIGHT),
    FX2_SYMBOL(ES_MULTILINE), FX2_SYMBOL(ES_UPPERCASE), FX2_SYMBOL(ES_LOWERCASE),
    FX2_SYMBOL(ES_PASSWORD), FX2_SYMBOL(ES_AUTOVSCROLL), FX2_SYMBOL(ES_AUTOHSCROLL),
    FX2_SYMBOL(ES_NOHIDESEL), FX2_SYMBOL(ES_OEMCONVERT), FX2_SYMBOL(ES_READONLY),
    FX2_SYMBOL(ES_WANTRETURN), FX2_SYMBOL(ES_NUMBER), FX2_SYMBOL(SS_LEFT), FX2_SYMBOL(IDOK),
    FX2_SYMBOL(IDCANCEL), FX2_SYMBOL(ID_HELP),
    // Languages of LANGUAGE statements.
    {"LANG_NEUTRAL", 0x00}, {"LANG_ENGLISH", 0x09}, {"SUBLANG_NEUTRAL", 0x00},
    {"SUBLANG_DEFAULT", 0x01}, {"SUBLANG_ENGLISH_US", 0x01},
};
#undef FX2_SYMBOL

struct Token {
    enum Kind { Word, String, Punct } kind;
    std::string text;
    int line;
};

[[noreturn]] void Fail(const std::string& where, int line, const std::string& what) {
    throw std::runtime_error(where + ":" + std::to_string(line) + ": " + what);
}

// Follows a conditional directive line (other directives change nothing).
void FollowConditional(const std::string& directiveLine, const Symbols& symbols, std::vector<bool>& active,
                       const std::string& where, int line) {
    std::istringstream words(directiveLine);
    std::string directive, name;
    words >> directive >> name;
    if (directive == "#ifdef" || directive == "#ifndef") {
        const bool defined = symbols.contains(name);
        active.push_back(directive == "#ifdef" ? defined : !defined);
    } else if (directive == "#else") {
        if (active.empty()) {
            Fail(where, line, "#else without #ifdef");
        }
        active.back() = !active.back();
    } else if (directive == "#endif") {
        if (active.empty()) {
            Fail(where, line, "#endif without #ifdef");
        }
        active.pop_back();
    } else if (directive == "#if" || directive == "#elif") {
        Fail(where, line, directive + " is not understood (use #ifdef or #ifndef)");
    }
}

std::vector<Token> Tokenize(const std::string& text, const Symbols& symbols, const std::string& where) {
    std::vector<Token> tokens;
    int line = 1;
    bool lineStart = true;
    std::vector<bool> active;  // one entry per open #ifdef/#ifndef: whether its branch is taken
    const auto taking = [&active] { return std::all_of(active.begin(), active.end(), [](bool b) { return b; }); };
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '\n') {
            ++line;
            lineStart = true;
            ++i;
        } else if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (lineStart && c == '#') {  // preprocessor line: conditionals are followed, others skipped
            const std::size_t end = std::min(text.find('\n', i), text.size());
            FollowConditional(text.substr(i, end - i), symbols, active, where, line);
            i = end;
        } else if (!taking()) {  // inside a branch not taken: skipped up to the next line
            while (i < text.size() && text[i] != '\n') {
                ++i;
            }
        } else if (text.compare(i, 2, "//") == 0) {
            while (i < text.size() && text[i] != '\n') {
                ++i;
            }
        } else if (text.compare(i, 2, "/*") == 0) {
            const std::size_t end = text.find("*/", i + 2);
            for (std::size_t k = i; k < std::min(end, text.size()); ++k) {
                line += text[k] == '\n' ? 1 : 0;
            }
            i = end == std::string::npos ? text.size() : end + 2;
        } else if (c == '"') {
            std::string value;
            ++i;
            for (;; ++i) {
                if (i >= text.size() || text[i] == '\n') {
                    Fail(where, line, "unterminated string");
                }
                if (text[i] == '"') {
                    if (i + 1 < text.size() && text[i + 1] == '"') {  // "" stands for one quote
                        value += '"';
                        ++i;
                        continue;
                    }
                    ++i;
                    break;
                }
                if (text[i] == '\\' && i + 1 < text.size()) {
                    const char e = text[++i];
                    value += e == 'n' ? '\n' : e == 't' ? '\t' : e;
                    continue;
                }
                value += text[i];
            }
            tokens.push_back({Token::String, value, line});
            lineStart = false;
        } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
            std::size_t j = i;
            while (j < text.size() && (std::isalnum(static_cast<unsigned char>(text[j])) || text[j] == '_')) {
                ++j;
            }
            tokens.push_back({Token::Word, text.substr(i, j - i), line});
            i = j;
            lineStart = false;
        } else {
            tokens.push_back({Token::Punct, std::string(1, c), line});
            ++i;
            lineStart = false;
        }
    }
    if (!active.empty()) {
        Fail(where, line, "#ifdef without #endif");
    }
    return tokens;
}

// Numbers as the resource compiler writes them: decimal or 0x hex, an optional L or U suffix.
bool ParseNumber(std::string text, std::uint32_t& value) {
    while (!text.empty() && (text.back() == 'L' || text.back() == 'l' || text.back() == 'U' || text.back() == 'u')) {
        text.pop_back();
    }
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) {
        return false;
    }
    try {
        std::size_t used = 0;
        const unsigned long v = std::stoul(text, &used, 0);
        if (used != text.size()) {
            return false;
        }
        value = static_cast<std::uint32_t>(v);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

class Parser {
public:
    Parser(std::vector<Token> tokens, const Symbols& symbols, std::string where)
        : m_tokens(std::move(tokens)), m_symbols(symbols), m_where(std::move(where)) {}

    bool AtEnd() const { return m_pos >= m_tokens.size(); }
    const Token& Peek() const {
        if (AtEnd()) {
            Fail(m_where, m_tokens.empty() ? 0 : m_tokens.back().line, "unexpected end of script");
        }
        return m_tokens[m_pos];
    }
    Token Next() {
        Token t = Peek();
        ++m_pos;
        return t;
    }
    bool PeekIs(const std::string& text) const { return !AtEnd() && m_tokens[m_pos].kind != Token::String && m_tokens[m_pos].text == text; }
    bool Accept(const std::string& text) {
        if (PeekIs(text)) {
            ++m_pos;
            return true;
        }
        return false;
    }
    void Expect(const std::string& text) {
        if (!Accept(text)) {
            Fail(m_where, Peek().line, "expected '" + text + "', found '" + Peek().text + "'");
        }
    }
    std::string String() {
        const Token t = Next();
        if (t.kind != Token::String) {
            Fail(m_where, t.line, "expected a string, found '" + t.text + "'");
        }
        return t.text;
    }
    // A number or a symbol, with an optional leading minus.
    std::int64_t Value() {
        const bool negative = Accept("-");
        const Token t = Next();
        std::uint32_t number = 0;
        if (t.kind == Token::Word && !ParseNumber(t.text, number)) {
            const auto found = m_symbols.find(t.text);
            if (found == m_symbols.end()) {
                Fail(m_where, t.line, "unknown symbol '" + t.text + "'");
            }
            number = found->second;
        } else if (t.kind != Token::Word) {
            Fail(m_where, t.line, "expected a value, found '" + t.text + "'");
        }
        return negative ? -static_cast<std::int64_t>(number) : number;
    }
    // A style expression: terms joined by '|', a term prefixed by NOT clears its bits.
    std::uint32_t Style(std::uint32_t start) {
        std::uint32_t style = start;
        do {
            const bool clear = Accept("NOT");
            const auto bits = static_cast<std::uint32_t>(Value());
            style = clear ? (style & ~bits) : (style | bits);
        } while (Accept("|"));
        return style;
    }
    bool IsBegin() const { return PeekIs("BEGIN") || PeekIs("{"); }
    bool IsEnd() const { return PeekIs("END") || PeekIs("}"); }
    // Skips a BEGIN ... END block with its nested blocks.
    void SkipBlock() {
        int depth = 0;
        do {
            if (IsBegin()) {
                ++depth;
            } else if (IsEnd()) {
                --depth;
            }
            Next();
        } while (depth > 0);
    }

private:
    std::vector<Token> m_tokens;
    const Symbols& m_symbols;
    std::string m_where;
    std::size_t m_pos = 0;
};

Control ParseControl(Parser& p, const std::string& statement, int line, const std::string& where) {
    Control c;
    std::uint32_t defaults = WS_CHILD | WS_VISIBLE;
    bool hasText = true;
    if (statement == "DEFPUSHBUTTON") {
        c.kind = "Button";
        defaults |= WS_TABSTOP | BS_DEFPUSHBUTTON;
    } else if (statement == "PUSHBUTTON") {
        c.kind = "Button";
        defaults |= WS_TABSTOP | BS_PUSHBUTTON;
    } else if (statement == "EDITTEXT") {
        c.kind = "Edit";
        defaults |= WS_TABSTOP | WS_BORDER | ES_LEFT;
        hasText = false;
    } else if (statement == "LTEXT") {
        c.kind = "Static";
        defaults |= WS_GROUP | SS_LEFT;
    } else {
        Fail(where, line, "unsupported control statement '" + statement + "'");
    }
    if (hasText) {
        c.text = p.String();
        p.Expect(",");
    }
    c.id = p.Value();
    p.Expect(",");
    c.x = p.Value();
    p.Expect(",");
    c.y = p.Value();
    p.Expect(",");
    c.cx = p.Value();
    p.Expect(",");
    c.cy = p.Value();
    c.style = defaults;
    if (p.Accept(",")) {
        c.style = p.Style(defaults);
        if (p.Accept(",")) {
            c.exStyle = p.Style(0);
        }
    }
    return c;
}

Dialog ParseDialog(Parser& p, std::int64_t id, bool extended, const std::string& where) {
    Dialog d;
    d.id = id;
    d.x = p.Value();
    p.Expect(",");
    d.y = p.Value();
    p.Expect(",");
    d.cx = p.Value();
    p.Expect(",");
    d.cy = p.Value();
    if (extended && p.Accept(",")) {
        p.Value();  // help id
    }
    bool hasFont = false;
    while (!p.IsBegin()) {
        const Token t = p.Next();
        if (t.text == "STYLE") {
            d.style = p.Style(0);
        } else if (t.text == "EXSTYLE") {
            d.exStyle = p.Style(0);
        } else if (t.text == "CAPTION") {
            d.caption = p.String();
            d.style |= WS_CAPTION;
        } else if (t.text == "FONT") {
            hasFont = true;
            d.pointSize = p.Value();
            p.Expect(",");
            d.typeface = p.String();
            if (extended && p.Accept(",")) {
                d.weight = p.Value();
                p.Expect(",");
                d.italic = p.Value();
                p.Expect(",");
                d.charset = p.Value();
            }
        } else if (t.text == "LANGUAGE") {
            p.Value();
            p.Expect(",");
            p.Value();
        } else {
            Fail(where, t.line, "unsupported dialog statement '" + t.text + "'");
        }
    }
    if (hasFont) {
        d.style |= DS_SETFONT;
    }
    p.Next();  // BEGIN
    while (!p.IsEnd()) {
        const Token t = p.Next();
        d.controls.push_back(ParseControl(p, t.text, t.line, where));
    }
    p.Next();  // END
    return d;
}

std::string Quote(const std::string& text) {
    std::string out = "\"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20 || c >= 0x7F) {
            char octal[8];
            std::snprintf(octal, sizeof(octal), "\\%03o", c);
            out += octal;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

std::string Hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08XU", value);
    return text;
}

}  // namespace

Symbols ParseHeader(const std::string& text) {
    Symbols symbols = kWindowsSymbols;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string directive, name, value;
        words >> directive >> name >> value;
        std::uint32_t number = 0;
        if (directive == "#define" && ParseNumber(value, number)) {
            symbols[name] = number;
        }
    }
    return symbols;
}

std::string Generate(const std::vector<Dialog>& dialogs, const std::vector<Icon>& icons, const std::string& source) {
    std::ostringstream out;
    out << "// Generated from " << source << " by fx2_rcgen. Do not edit.\n"
        << "#include \"platform/linux/dialog_resources.h\"\n\nnamespace {\n\nusing namespace fx2::dialogs;\n\n";
    for (const Dialog& d : dialogs) {
        out << "const DialogItemTemplate kItems" << d.id << "[] = {\n";
        for (const Control& c : d.controls) {
            out << "    {ControlKind::" << c.kind << ", " << Quote(c.text) << ", " << c.id << ", " << c.x << ", "
                << c.y << ", " << c.cx << ", " << c.cy << ", " << Hex(c.style) << ", " << Hex(c.exStyle) << "},\n";
        }
        out << "};\n\n";
    }
    out << "const DialogTemplate kDialogs[] = {\n";
    for (const Dialog& d : dialogs) {
        out << "    {" << d.id << ", " << Quote(d.caption) << ", " << d.x << ", " << d.y << ", " << d.cx << ", "
            << d.cy << ", " << Hex(d.style) << ", " << Hex(d.exStyle) << ", " << d.pointSize << ", "
            << Quote(d.typeface) << ", " << d.weight << ", " << (d.italic != 0 ? "true" : "false") << ", "
            << d.charset << ", kItems" << d.id << "},\n";
    }
    out << "};\n\n";
    for (const Icon& icon : icons) {
        out << "const unsigned char kIcon" << icon.id << "[] = {";
        for (std::size_t i = 0; i < icon.bytes.size(); ++i) {
            out << (i % 16 == 0 ? "\n    " : " ") << static_cast<unsigned>(icon.bytes[i]) << ",";
        }
        out << "\n};\n\n";
    }
    out << "const IconResource kIcons[] = {\n";
    for (const Icon& icon : icons) {
        out << "    {" << icon.id << ", kIcon" << icon.id << "},\n";
    }
    if (icons.empty()) {
        out << "    {0, {}},\n";
    }
    out << "};\n\n"
        << "const bool kRegistered = [] {\n"
        << "    RegisterResourceModule(ResourceModule{kDialogs, std::span<const IconResource>(kIcons, "
        << icons.size() << ")});\n"
        << "    return true;\n}();\n\n}  // namespace\n";
    return out.str();
}

Script ParseScript(const std::string& text, const Symbols& symbols, const std::string& where) {
    Parser p(Tokenize(text, symbols, where), symbols, where);
    Script script;
    while (!p.AtEnd()) {
        if (p.Accept("LANGUAGE")) {
            p.Value();
            p.Expect(",");
            p.Value();
            continue;
        }
        const Token name = p.Next();
        const Token type = p.Next();
        if (type.text == "DIALOGEX" || type.text == "DIALOG") {
            Parser idParser({name}, symbols, where);
            script.dialogs.push_back(ParseDialog(p, idParser.Value(), type.text == "DIALOGEX", where));
        } else if (type.text == "ICON") {
            Parser idParser({name}, symbols, where);
            Icon icon;
            icon.id = idParser.Value();
            icon.file = p.String();
            script.icons.push_back(std::move(icon));
        } else {
            // Any other resource: its header statements up to its block, then the block.
            while (!p.IsBegin()) {
                p.Next();
            }
            p.SkipBlock();
        }
    }
    return script;
}

}  // namespace fx2::rcgen
