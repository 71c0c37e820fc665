// Reads a resource script and its header of identifiers into the dialog templates and icons
// the Linux dialog layer needs, and writes them as C++ tables. Bad input raises
// std::runtime_error naming the script and line; nothing here touches files.
//
// Understood: #define lines of the header; ICON; DIALOG/DIALOGEX with STYLE, EXSTYLE, CAPTION,
// FONT and the controls DEFPUSHBUTTON, PUSHBUTTON, EDITTEXT, LTEXT; #ifdef, #ifndef, #else and
// #endif, where a name counts as defined when the header or the Windows headers define it (this
// build step is given no definitions of its own). Other resources (version record, LANGUAGE) and
// other preprocessor lines are skipped.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/linux/dialog_constants.h"

namespace fx2::rcgen {

using Symbols = std::map<std::string, std::uint32_t>;

struct Control {
    std::string kind;
    std::string text;
    std::int64_t id = 0, x = 0, y = 0, cx = 0, cy = 0;
    std::uint32_t style = 0, exStyle = 0;
};

struct Dialog {
    std::int64_t id = 0, x = 0, y = 0, cx = 0, cy = 0;
    std::string caption;
    std::uint32_t style = WS_POPUP | WS_BORDER | WS_SYSMENU, exStyle = 0;
    std::int64_t pointSize = 0, weight = 0, italic = 0, charset = 1;
    std::string typeface;
    std::vector<Control> controls;
};

struct Icon {
    std::int64_t id = 0;
    std::string file;                  // as the script names it, relative to the script
    std::vector<unsigned char> bytes;  // filled in by the caller, which reads the file
};

// What a script holds for the dialog layer.
struct Script {
    std::vector<Dialog> dialogs;
    std::vector<Icon> icons;
};

// The window-style and language symbols, plus the numeric #define lines of `text`.
Symbols ParseHeader(const std::string& text);

// The dialogs and icons of the script `text`; `where` names it in error messages.
Script ParseScript(const std::string& text, const Symbols& symbols, const std::string& where);

// The C++ source of the tables, registering themselves at static initialisation.
std::string Generate(const std::vector<Dialog>& dialogs, const std::vector<Icon>& icons,
                     const std::string& source);

}  // namespace fx2::rcgen
