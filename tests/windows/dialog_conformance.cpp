// Conformance of fx2test.exe's dialog, checked from outside the program as the user meets it:
// the running dialog's window and control styles, texts and rectangles (in dialog units), tab
// order, focus, keys, the status messages of each button with no board present, and how the
// dialog ends; and the program's resources (template font, icon, version record, nothing else).
//
//   fx2_dialog_conformance.exe <path of fx2test.exe> [case filter]
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/windows/running_program.h"
#include "tests/windows/wintest.h"

using fx2test::RunningProgram;
using fx2test::WaitUntil;

namespace {

constexpr const char* kCaption = "Quarnel (IO Control Interface)";
constexpr DWORD kDialogStyle = 0x90C000C8;
constexpr DWORD kDialogExStyle = 0x00040000;

constexpr int IDC_STATUS = 1000;
constexpr int IDC_RECEIVE_SERIAL = 1001;
constexpr int IDC_TRANSMIT_SERIAL = 1002;
constexpr int IDC_GET_SERIAL = 1003;

constexpr const char* kNotFound = "Not found any device!";
constexpr const char* kBlank = " ";
// Put into the status line before an action, so that only what the action shows can be read.
constexpr const char* kSentinel = "(before)";

constexpr DWORD kPushButton = WS_CHILD | WS_VISIBLE | WS_TABSTOP;
constexpr DWORD kStatusEdit =
    WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_BORDER | ES_READONLY | ES_AUTOHSCROLL;

struct ControlSpec {
    int id;
    const char* className;
    const char* text;
    RECT dialogUnits;  // left, top, right, bottom
    DWORD style;
};

// Template order, which is the tab order.
const ControlSpec kControls[] = {
    {IDOK, "Button", "Receive Image", {16, 49, 16 + 65, 49 + 16}, kPushButton | BS_DEFPUSHBUTTON},
    {IDCANCEL, "Button", "Exit", {168, 49, 168 + 29, 49 + 16}, kPushButton},
    {IDC_STATUS, "Edit", "", {14, 20, 14 + 185, 20 + 15}, kStatusEdit},
    {IDC_RECEIVE_SERIAL, "Button", "Receive from Serial", {16, 106, 16 + 76, 106 + 16}, kPushButton},
    {IDC_TRANSMIT_SERIAL, "Button", "Transmite to Serial", {16, 81, 16 + 76, 81 + 16}, kPushButton},
    {IDC_GET_SERIAL, "Button", "Get serial number", {122, 81, 122 + 76, 81 + 16}, kPushButton},
};

std::string g_exePath;
std::unique_ptr<RunningProgram> g_pShared;

// One running program for the cases that leave the dialog open; started on first use.
RunningProgram& Shared() {
    if (!g_pShared) {
        g_pShared = std::make_unique<RunningProgram>(g_exePath, kCaption);
    }
    return *g_pShared;
}

std::string ClassOf(HWND hWnd) {
    char szClass[64] = "";
    GetClassNameA(hWnd, szClass, sizeof(szClass));
    return szClass;
}

std::string Hex(DWORD dwValue) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(dwValue));
    return text;
}

std::string RectText(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) +
           "," + std::to_string(r.bottom);
}

// A control's rectangle in the dialog's client coordinates.
RECT ClientRectOf(HWND hDialog, HWND hControl) {
    RECT rect{};
    GetWindowRect(hControl, &rect);
    MapWindowPoints(nullptr, hDialog, reinterpret_cast<LPPOINT>(&rect), 2);
    return rect;
}

// Dialog units to pixels for a dialog with the program's font (8 point "MS Shell Dlg", the
// shell-font styles). MapDialogRect only works on a dialog of the calling process, so it is
// asked of a hidden dialog made here from a template of that font alone.
INT_PTR CALLBACK ReferenceDialogProc(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

bool MapDialogUnits(RECT* pRect) {
    std::vector<WORD> t;
    const auto dword = [&t](DWORD d) {
        t.push_back(LOWORD(d));
        t.push_back(HIWORD(d));
    };
    t.push_back(1);       // dlgVer
    t.push_back(0xFFFF);  // signature
    dword(0);             // help id
    dword(0);             // extended style
    dword(WS_POPUP | DS_SETFONT | DS_FIXEDSYS);
    t.push_back(0);  // no controls
    for (int i = 0; i < 4; ++i) {
        t.push_back(0);  // x, y, cx, cy
    }
    t.push_back(0);  // no menu
    t.push_back(0);  // the dialog class
    t.push_back(0);  // no caption
    t.push_back(8);  // point size
    t.push_back(0);  // weight
    t.push_back(0x0100);  // not italic, character set 1
    for (const char* c = "MS Shell Dlg"; *c != 0; ++c) {
        t.push_back(static_cast<WORD>(*c));
    }
    t.push_back(0);
    const HWND hReference = CreateDialogIndirectParamA(
        GetModuleHandleA(nullptr), reinterpret_cast<LPCDLGTEMPLATEA>(t.data()), nullptr,
        ReferenceDialogProc, 0);
    if (hReference == nullptr) {
        return false;
    }
    const BOOL bMapped = MapDialogRect(hReference, pRect);
    DestroyWindow(hReference);
    return bMapped != FALSE;
}

std::string IdOf(HWND hWnd) { return hWnd == nullptr ? "none" : std::to_string(GetDlgCtrlID(hWnd)); }

UINT_PTR HelpCount(HWND hDialog) {
    return reinterpret_cast<UINT_PTR>(GetPropA(hDialog, "fx2.HelpRequests"));
}

// The program's image loaded for its resources only.
class ResourceModule {
public:
    explicit ResourceModule(const std::string& path)
        : m_hModule(LoadLibraryExA(path.c_str(), nullptr,
                                   LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {}
    ~ResourceModule() {
        if (m_hModule != nullptr) {
            FreeLibrary(m_hModule);
        }
    }
    ResourceModule(const ResourceModule&) = delete;
    ResourceModule& operator=(const ResourceModule&) = delete;
    HMODULE Get() const { return m_hModule; }

private:
    HMODULE m_hModule;
};

// Reads the sz_Or_Ord and string fields of a dialog template.
class TemplateReader {
public:
    explicit TemplateReader(const BYTE* p) : m_p(p) {}
    WORD Word() {
        WORD w;
        std::memcpy(&w, m_p, 2);
        m_p += 2;
        return w;
    }
    DWORD Dword() {
        DWORD d;
        std::memcpy(&d, m_p, 4);
        m_p += 4;
        return d;
    }
    BYTE Byte() { return *m_p++; }
    void Skip(std::size_t n) { m_p += n; }
    // Moves to the next DWORD boundary from the template's start.
    void Align(const BYTE* pStart) { m_p += (4 - (m_p - pStart) % 4) % 4; }
    // A string of 16-bit characters (ASCII here), or an ordinal as "#n".
    std::string Field() {
        if (Word() == 0xFFFF) {
            return "#" + std::to_string(Word());
        }
        m_p -= 2;
        return String();
    }
    std::string String() {
        std::string s;
        for (WORD c = Word(); c != 0; c = Word()) {
            s += static_cast<char>(c);
        }
        return s;
    }

private:
    const BYTE* m_p;
};

}  // namespace

// ---- The resources ------------------------------------------------------------------------------

WT_CASE(TemplateHeaderFontAndControls) {
    const ResourceModule module(g_exePath);
    WT_REQUIRE(module.Get() != nullptr);
    const HRSRC hRes = FindResourceA(module.Get(), MAKEINTRESOURCEA(102), MAKEINTRESOURCEA(5));
    WT_REQUIRE(hRes != nullptr);
    const auto* p = static_cast<const BYTE*>(LockResource(LoadResource(module.Get(), hRes)));
    WT_REQUIRE(p != nullptr);
    TemplateReader in(p);
    WT_CHECK_EQ(in.Word(), 1);       // dlgVer: an extended template
    WT_CHECK_EQ(in.Word(), 0xFFFF);  // signature
    in.Dword();                      // help id
    WT_CHECK_EQ(Hex(in.Dword()), Hex(kDialogExStyle));
    WT_CHECK_EQ(Hex(in.Dword()), Hex(kDialogStyle));
    WT_CHECK_EQ(in.Word(), 6);  // controls
    const short sx = static_cast<short>(in.Word());
    const short sy = static_cast<short>(in.Word());
    const short scx = static_cast<short>(in.Word());
    const short scy = static_cast<short>(in.Word());
    WT_CHECK_EQ(RectText({sx, sy, scx, scy}), "0,0,215,140");
    WT_CHECK_EQ(in.Field(), "");  // no menu
    WT_CHECK_EQ(in.Field(), "");  // the dialog manager's own class
    WT_CHECK_EQ(in.String(), kCaption);
    WT_CHECK_EQ(in.Word(), 8);     // point size
    WT_CHECK_EQ(in.Word(), 0);     // weight
    WT_CHECK_EQ(in.Byte(), 0);     // not italic
    WT_CHECK_EQ(in.Byte(), 1);     // default character set
    WT_CHECK_EQ(in.String(), "MS Shell Dlg");

    // The controls, each DWORD-aligned, in template order.
    for (const ControlSpec& spec : kControls) {
        in.Align(p);
        const std::string id = "item for " + std::to_string(spec.id) + ": ";
        in.Dword();  // help id
        WT_CHECK_EQ(id + Hex(in.Dword()), id + Hex(0));  // extended style
        WT_CHECK_EQ(id + Hex(in.Dword()), id + Hex(spec.style));
        const short x = static_cast<short>(in.Word());
        const short y = static_cast<short>(in.Word());
        const short cx = static_cast<short>(in.Word());
        const short cy = static_cast<short>(in.Word());
        WT_CHECK_EQ(id + RectText({x, y, x + cx, y + cy}), id + RectText(spec.dialogUnits));
        WT_CHECK_EQ(id + std::to_string(in.Dword()), id + std::to_string(spec.id));
        // Predefined classes as atoms: 0x80 button, 0x81 edit.
        const std::string atom = std::string(spec.className) == "Edit" ? "#129" : "#128";
        WT_CHECK_EQ(id + in.Field(), id + atom);
        WT_CHECK_EQ(id + in.Field(), id + spec.text);
        in.Skip(in.Word());  // creation data
    }
}

namespace {
BOOL CALLBACK CollectType(HMODULE, LPSTR lpType, LONG_PTR lParam) {
    auto* pTypes = reinterpret_cast<std::set<UINT_PTR>*>(lParam);
    pTypes->insert(IS_INTRESOURCE(lpType) ? reinterpret_cast<UINT_PTR>(lpType) : 0xFFFFFFFF);
    return TRUE;
}
BOOL CALLBACK CollectName(HMODULE, LPCSTR, LPSTR lpName, LONG_PTR lParam) {
    auto* pNames = reinterpret_cast<std::set<UINT_PTR>*>(lParam);
    pNames->insert(IS_INTRESOURCE(lpName) ? reinterpret_cast<UINT_PTR>(lpName) : 0xFFFFFFFF);
    return TRUE;
}
std::set<UINT_PTR> NamesOf(HMODULE hModule, UINT_PTR type) {
    std::set<UINT_PTR> names;
    EnumResourceNamesA(hModule, MAKEINTRESOURCEA(type), CollectName, reinterpret_cast<LONG_PTR>(&names));
    return names;
}
}  // namespace

WT_CASE(ResourcesAreTheDialogTheIconAndTheVersionRecord) {
    const ResourceModule module(g_exePath);
    WT_REQUIRE(module.Get() != nullptr);
    std::set<UINT_PTR> types;
    EnumResourceTypesA(module.Get(), CollectType, reinterpret_cast<LONG_PTR>(&types));
    // Icon images, the icon group, the dialog and the version record: no menu, accelerators,
    // string table or manifest.
    const std::set<UINT_PTR> expected = {3, 14, 5, 16};
    WT_CHECK(types == expected);
    WT_CHECK(NamesOf(module.Get(), 5) == std::set<UINT_PTR>{102});
    WT_CHECK(NamesOf(module.Get(), 14) == std::set<UINT_PTR>{128});
    WT_CHECK(LoadImageA(module.Get(), MAKEINTRESOURCEA(128), IMAGE_ICON, 32, 32, 0) != nullptr);
    WT_CHECK(LoadImageA(module.Get(), MAKEINTRESOURCEA(128), IMAGE_ICON, 16, 16, 0) != nullptr);

    // The version record: 1.0.0.1, English (United States), code page 1252.
    const HRSRC hRes = FindResourceA(module.Get(), MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(16));
    WT_REQUIRE(hRes != nullptr);
    const DWORD dwSize = SizeofResource(module.Get(), hRes);
    const auto* pRes = static_cast<const BYTE*>(LockResource(LoadResource(module.Get(), hRes)));
    WT_REQUIRE(pRes != nullptr && dwSize > 0);
    std::vector<BYTE> copy(pRes, pRes + dwSize);  // VerQueryValue wants a writable block
    VS_FIXEDFILEINFO* pFixed = nullptr;
    UINT uLength = 0;
    WT_REQUIRE(VerQueryValueA(copy.data(), "\\", reinterpret_cast<void**>(&pFixed), &uLength));
    WT_CHECK_EQ(Hex(pFixed->dwFileVersionMS), Hex(0x00010000));
    WT_CHECK_EQ(Hex(pFixed->dwFileVersionLS), Hex(0x00000001));
    WT_CHECK_EQ(Hex(pFixed->dwProductVersionMS), Hex(0x00010000));
    WT_CHECK_EQ(Hex(pFixed->dwProductVersionLS), Hex(0x00000001));
    WORD* pTranslation = nullptr;
    WT_REQUIRE(VerQueryValueA(copy.data(), "\\VarFileInfo\\Translation",
                              reinterpret_cast<void**>(&pTranslation), &uLength));
    WT_REQUIRE(uLength >= 4);
    WT_CHECK_EQ(pTranslation[0], 0x0409);
    WT_CHECK_EQ(pTranslation[1], 1252);
}

// ---- The running dialog ---------------------------------------------------------------------

WT_CASE(DialogWindowStyles) {
    RunningProgram& program = Shared();
    WT_REQUIRE(program.Dialog() != nullptr);
    const HWND hDialog = program.Dialog();
    WT_CHECK_EQ(ClassOf(hDialog), "#32770");
    // The dialog manager adds clipping of siblings and the 3-D look to every dialog it makes,
    // and the edges of a modal frame to the extended style; beyond those the window has exactly
    // the template's styles.
    const DWORD dwStyle = static_cast<DWORD>(GetWindowLongA(hDialog, GWL_STYLE));
    WT_CHECK_EQ(Hex(dwStyle & ~static_cast<DWORD>(WS_CLIPSIBLINGS | DS_3DLOOK)), Hex(kDialogStyle));
    const DWORD dwExStyle = static_cast<DWORD>(GetWindowLongA(hDialog, GWL_EXSTYLE));
    const DWORD dwFrameBits = WS_EX_DLGMODALFRAME | WS_EX_WINDOWEDGE | WS_EX_CONTROLPARENT;
    WT_CHECK_EQ(Hex(dwExStyle & ~dwFrameBits), Hex(kDialogExStyle));
    // No system menu: no close box.
    WT_CHECK((dwStyle & WS_SYSMENU) == 0);
    // Client size in dialog units.
    RECT expected{0, 0, 215, 140};
    WT_REQUIRE(MapDialogUnits(&expected));
    RECT client{};
    GetClientRect(hDialog, &client);
    WT_CHECK_EQ(RectText(client), RectText(expected));
}

WT_CASE(ControlsMatchTheTemplate) {
    RunningProgram& program = Shared();
    WT_REQUIRE(program.Dialog() != nullptr);
    const HWND hDialog = program.Dialog();
    for (const ControlSpec& spec : kControls) {
        const std::string id = "control " + std::to_string(spec.id) + ": ";
        const HWND hControl = program.Item(spec.id);
        WT_CHECK(hControl != nullptr);
        if (hControl == nullptr) {
            continue;
        }
        WT_CHECK_EQ(id + ClassOf(hControl), id + spec.className);
        WT_CHECK_EQ(id + program.Text(hControl), id + spec.text);
        // A bordered edit control in a 3-D dialog draws its border as a client edge.
        DWORD dwStyle = static_cast<DWORD>(GetWindowLongA(hControl, GWL_STYLE));
        if ((GetWindowLongA(hControl, GWL_EXSTYLE) & WS_EX_CLIENTEDGE) != 0) {
            dwStyle |= WS_BORDER;
        }
        WT_CHECK_EQ(id + Hex(dwStyle), id + Hex(spec.style));
        RECT expected = spec.dialogUnits;
        WT_REQUIRE(MapDialogUnits(&expected));
        WT_CHECK_EQ(id + RectText(ClientRectOf(hDialog, hControl)), id + RectText(expected));
    }
}

WT_CASE(TabOrderFollowsTheTemplate) {
    RunningProgram& program = Shared();
    WT_REQUIRE(program.Dialog() != nullptr);
    std::string order;
    HWND hItem = program.Item(IDOK);
    for (std::size_t i = 0; i < std::size(kControls); ++i) {
        hItem = GetNextDlgTabItem(program.Dialog(), hItem, FALSE);
        order += IdOf(hItem) + " ";
    }
    WT_CHECK_EQ(order, "2 1000 1001 1002 1003 1 ");
}

WT_CASE(OpensWithTheFocusOnReceiveImageAndAnEmptyStatusLine) {
    RunningProgram& program = Shared();
    WT_REQUIRE(program.Dialog() != nullptr);
    WT_CHECK_EQ(IdOf(program.Focus()), "1");
    WT_CHECK_EQ(program.Text(program.Item(IDC_STATUS)), "");
}

WT_CASE(EachButtonShowsItsMessageWithNoBoard) {
    RunningProgram& program = Shared();
    WT_REQUIRE(program.Dialog() != nullptr);
    struct Case {
        int id;
        const char* expected;
    };
    const Case cases[] = {{IDOK, kNotFound},
                          {IDC_TRANSMIT_SERIAL, kNotFound},
                          {IDC_RECEIVE_SERIAL, kNotFound},
                          {IDC_GET_SERIAL, kBlank}};
    const HWND hStatus = program.Item(IDC_STATUS);
    for (const Case& c : cases) {
        const std::string id = "button " + std::to_string(c.id) + ": ";
        WT_CHECK(program.SetText(hStatus, kSentinel));
        WT_CHECK(program.Click(c.id));
        WT_CHECK_EQ(id + program.Text(hStatus), id + c.expected);
        WT_CHECK(program.Running());
    }
}

WT_CASE(EnterStartsTheImageTestAndKeepsTheDialogOpen) {
    RunningProgram& program = Shared();
    WT_REQUIRE(program.Dialog() != nullptr);
    const HWND hStatus = program.Item(IDC_STATUS);
    // From "Receive Image" and from the status line, Enter presses the default button.
    for (const int focus : {IDOK, IDC_STATUS}) {
        const std::string where = "focus on " + std::to_string(focus) + ": ";
        WT_CHECK(program.FocusItem(focus));
        WT_CHECK(program.SetText(hStatus, kSentinel));
        program.PressKey(VK_RETURN);
        WT_CHECK_EQ(where + program.Text(hStatus), where + kNotFound);
        WT_CHECK(IsWindow(program.Dialog()) && program.Running());
    }
}

WT_CASE(EnterOnAnotherButtonPressesThatButton) {
    RunningProgram& program = Shared();
    WT_REQUIRE(program.Dialog() != nullptr);
    const HWND hStatus = program.Item(IDC_STATUS);
    WT_CHECK(program.FocusItem(IDC_GET_SERIAL));
    WT_CHECK(program.SetText(hStatus, kSentinel));
    program.PressKey(VK_RETURN);
    // The serial-number query clears the line and, with no board, shows nothing else.
    WT_CHECK_EQ(program.Text(hStatus), kBlank);
    WT_CHECK(program.Running());
}

WT_CASE(TheStatusLineCannotBeEdited) {
    RunningProgram& program = Shared();
    WT_REQUIRE(program.Dialog() != nullptr);
    const HWND hStatus = program.Item(IDC_STATUS);
    WT_CHECK(program.SetText(hStatus, kSentinel));
    WT_CHECK(program.FocusItem(IDC_STATUS));
    // The keys do reach the line: End moves the caret to the end of the text.
    program.PressKey(VK_END);
    DWORD_PTR dwSelection = 0;
    SendMessageTimeoutA(hStatus, EM_GETSEL, 0, 0, SMTO_NORMAL, 5000, &dwSelection);
    const auto nLength = static_cast<WORD>(std::strlen(kSentinel));
    WT_CHECK_EQ(Hex(static_cast<DWORD>(dwSelection)), Hex(MAKELONG(nLength, nLength)));
    program.PressKey('A');
    program.PressKey(VK_BACK);
    program.PressKey(VK_DELETE);
    WT_CHECK_EQ(program.Text(hStatus), kSentinel);
}

WT_CASE(F1ReachesTheHelpCommandAndStartsNoTest) {
    RunningProgram& program = Shared();
    WT_REQUIRE(program.Dialog() != nullptr);
    const HWND hStatus = program.Item(IDC_STATUS);
    WT_CHECK(program.FocusItem(IDOK));
    WT_CHECK(program.SetText(hStatus, kSentinel));
    const UINT_PTR nBefore = HelpCount(program.Dialog());
    program.PressKey(VK_F1);
    WT_CHECK(WaitUntil([&] { return HelpCount(program.Dialog()) == nBefore + 1; }, 3000));
    WT_CHECK_EQ(program.Text(hStatus), kSentinel);
    WT_CHECK(program.Running());
}

// ---- How the dialog ends ------------------------------------------------------------------------

WT_CASE(EscapeExitAndCloseEndTheProgram) {
    struct Ending {
        const char* name;
        void (*act)(RunningProgram&);
    };
    const Ending endings[] = {
        {"Escape", [](RunningProgram& p) { p.PressKey(VK_ESCAPE); }},
        {"Exit", [](RunningProgram& p) { p.Click(IDCANCEL); }},
        {"close request", [](RunningProgram& p) { PostMessageA(p.Dialog(), WM_CLOSE, 0, 0); }},
    };
    for (const Ending& ending : endings) {
        RunningProgram program(g_exePath, kCaption);
        WT_CHECK_EQ(program.Error(), "");
        if (program.Dialog() == nullptr) {
            continue;
        }
        ending.act(program);
        DWORD dwExitCode = 1234;
        const bool bEnded = program.WaitForExit(5000, &dwExitCode);
        WT_CHECK_EQ(std::string(ending.name) + (bEnded ? " ended" : " left it running"),
                    std::string(ending.name) + " ended");
        WT_CHECK_EQ(dwExitCode, 0UL);
    }
}

int main(int argc, char** argv) {
    if (argc < 2) {
        std::printf("usage: %s <fx2test.exe> [case filter]\n", argv[0]);
        return 2;
    }
    g_exePath = argv[1];
    const int result = wintest::RunAll(argc > 2 ? argv[2] : nullptr);
    g_pShared.reset();
    return result;
}
