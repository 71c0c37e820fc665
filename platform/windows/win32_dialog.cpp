// The dialog class layer over the Win32 dialog manager: CDialog::DoModal runs the resource
// template through DialogBoxParamA, and one dialog procedure hands the messages the layer serves
// to the object's message map. What a handler leaves to the default processing goes back to the
// dialog manager (the procedure returns FALSE), so painting, keyboard navigation, Enter and
// Escape are the system's own.
#include <map>
#include <memory>
#include <vector>

#include "platform/dialog_classes.h"

// Reaches the protected dispatch of the layer's classes for the dialog procedure.
struct AfxWindowAccess {
    static LRESULT WindowProc(CWnd& wnd, UINT message, WPARAM wParam, LPARAM lParam) {
        return wnd.WindowProc(message, wParam, lParam);
    }
    static BOOL InitDialog(CDialog& dlg) { return dlg.OnInitDialog(); }
};

namespace {

// One message being handled by the dialog procedure. DefWindowProc of the window it is for
// marks it, and the procedure then returns FALSE so that the dialog manager does the default.
struct DispatchFrame {
    HWND hWnd;
    UINT message;
    bool bDefault;
    DispatchFrame* pOuter;
};

// The program has one thread: the frames of nested dispatches (a handler that sends a message
// to its own dialog) form a chain from the innermost one.
DispatchFrame* g_pInnermostFrame = nullptr;

class ScopedFrame {
public:
    ScopedFrame(HWND hWnd, UINT message) : m_frame{hWnd, message, false, g_pInnermostFrame} {
        g_pInnermostFrame = &m_frame;
    }
    ~ScopedFrame() { g_pInnermostFrame = m_frame.pOuter; }
    ScopedFrame(const ScopedFrame&) = delete;
    ScopedFrame& operator=(const ScopedFrame&) = delete;

    bool WantsDefault() const { return m_frame.bDefault; }

private:
    DispatchFrame m_frame;
};

// Controls reached through GetDlgItem that are bound to no object of the program's own get a
// wrapper; the wrappers of a dialog live until the dialog is destroyed.
std::map<HWND, std::vector<std::unique_ptr<CWnd>>>& TemporaryWrappers() {
    static std::map<HWND, std::vector<std::unique_ptr<CWnd>>> wrappers;
    return wrappers;
}

// Objects bound to a window handle (dialogs while they run, controls bound by DDX_Control).
std::map<HWND, CWnd*>& BoundWindows() {
    static std::map<HWND, CWnd*> bound;
    return bound;
}

void Bind(HWND hWnd, CWnd* pWnd) {
    if (hWnd != nullptr) {
        BoundWindows()[hWnd] = pWnd;
    }
}

void Unbind(const CWnd* pWnd) {
    std::map<HWND, CWnd*>& bound = BoundWindows();
    for (auto it = bound.begin(); it != bound.end();) {
        it = it->second == pWnd ? bound.erase(it) : std::next(it);
    }
}

void ReleaseDestroyedControls() {
    std::map<HWND, CWnd*>& bound = BoundWindows();
    for (auto it = bound.begin(); it != bound.end();) {
        if (!IsWindow(it->first)) {
            it->second->m_hWnd = nullptr;
            it = bound.erase(it);
        } else {
            ++it;
        }
    }
}

// Paint structures of the CPaintDC objects alive now, by device context.
std::map<HDC, PAINTSTRUCT>& OpenPaints() {
    static std::map<HDC, PAINTSTRUCT> paints;
    return paints;
}

// A window property on the main window counts the help commands taken: the program carries no
// help content, and the count is what shows that F1 reached the application object.
constexpr const char* kHelpCountProperty = "fx2.HelpRequests";

bool ModifierHeld() {
    return (GetKeyState(VK_SHIFT) & 0x8000) != 0 || (GetKeyState(VK_CONTROL) & 0x8000) != 0 ||
           (GetKeyState(VK_MENU) & 0x8000) != 0;
}

// Results of these messages are the procedure's return value itself, not DWLP_MSGRESULT.
bool ReturnsResultDirectly(UINT message) {
    return message == WM_QUERYDRAGICON || message == WM_INITDIALOG;
}

INT_PTR CALLBACK AfxDialogProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* pDlg = reinterpret_cast<CDialog*>(lParam);
        SetWindowLongPtrA(hWnd, DWLP_USER, lParam);
        pDlg->m_hWnd = hWnd;
        Bind(hWnd, pDlg);
        return AfxWindowAccess::InitDialog(*pDlg);
    }
    auto* pDlg = reinterpret_cast<CDialog*>(GetWindowLongPtrA(hWnd, DWLP_USER));
    if (pDlg == nullptr) {
        // Messages before WM_INITDIALOG (the font, the creation) are the dialog manager's.
        return FALSE;
    }
    switch (message) {
    case WM_HELP:
        // F1 arrives as WM_HELP; with no Shift, Ctrl or Alt held it is the help command, which
        // the dialog passes on to the application object.
        if (ModifierHeld()) {
            return FALSE;
        }
        {
            // A help command nobody takes ends here: the dialog manager has no default for it.
            const ScopedFrame frame(hWnd, WM_COMMAND);
            AfxWindowAccess::WindowProc(*pDlg, WM_COMMAND, MAKEWPARAM(ID_HELP, 0), 0);
        }
        return TRUE;
    case WM_COMMAND:
    case WM_PAINT:
    case WM_QUERYDRAGICON: {
        const ScopedFrame frame(hWnd, message);
        const LRESULT lResult = AfxWindowAccess::WindowProc(*pDlg, message, wParam, lParam);
        if (frame.WantsDefault()) {
            return FALSE;
        }
        if (ReturnsResultDirectly(message)) {
            return static_cast<INT_PTR>(lResult);
        }
        SetWindowLongPtrA(hWnd, DWLP_MSGRESULT, lResult);
        return TRUE;
    }
    case WM_NCDESTROY:
        // The controls are gone before their dialog: their objects let go of the handles, so
        // that a later DoModal of the same object binds them anew.
        ReleaseDestroyedControls();
        Unbind(pDlg);
        TemporaryWrappers().erase(hWnd);
        RemovePropA(hWnd, kHelpCountProperty);
        SetWindowLongPtrA(hWnd, DWLP_USER, 0);
        return FALSE;
    default:
        return FALSE;
    }
}

}  // namespace

// ---- CWnd --------------------------------------------------------------------------------------

CWnd::~CWnd() { Unbind(this); }

void CWnd::SetWindowText(LPCTSTR lpszString) { ::SetWindowTextA(m_hWnd, lpszString); }

int CWnd::GetWindowText(LPTSTR lpszStringBuf, int nMaxCount) const {
    return ::GetWindowTextA(m_hWnd, lpszStringBuf, nMaxCount);
}

int CWnd::GetWindowTextLength() const { return ::GetWindowTextLengthA(m_hWnd); }

BOOL CWnd::RedrawWindow(LPCRECT lpRectUpdate, CRgn* /*prgnUpdate*/, UINT flags) {
    // The program passes no region; a CRgn would carry its HRGN here.
    return ::RedrawWindow(m_hWnd, lpRectUpdate, nullptr, flags);
}

void CWnd::GetClientRect(LPRECT lpRect) const { ::GetClientRect(m_hWnd, lpRect); }

void CWnd::GetWindowRect(LPRECT lpRect) const { ::GetWindowRect(m_hWnd, lpRect); }

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return ::SendMessageA(m_hWnd, message, wParam, lParam);
}

HICON CWnd::SetIcon(HICON hIcon, BOOL bBigIcon) {
    return reinterpret_cast<HICON>(::SendMessageA(m_hWnd, WM_SETICON, bBigIcon ? ICON_BIG : ICON_SMALL,
                                                  reinterpret_cast<LPARAM>(hIcon)));
}

HICON CWnd::GetIcon(BOOL bBigIcon) const {
    return reinterpret_cast<HICON>(
        ::SendMessageA(m_hWnd, WM_GETICON, bBigIcon ? ICON_BIG : ICON_SMALL, 0));
}

BOOL CWnd::IsIconic() const { return ::IsIconic(m_hWnd); }

CWnd* CWnd::GetDlgItem(int nID) const {
    const HWND hControl = ::GetDlgItem(m_hWnd, nID);
    if (hControl == nullptr) {
        return nullptr;
    }
    auto found = BoundWindows().find(hControl);
    if (found != BoundWindows().end()) {
        return found->second;
    }
    std::vector<std::unique_ptr<CWnd>>& wrappers = TemporaryWrappers()[m_hWnd];
    for (const std::unique_ptr<CWnd>& pWrapper : wrappers) {
        if (pWrapper->m_hWnd == hControl) {
            return pWrapper.get();
        }
    }
    wrappers.push_back(std::make_unique<CWnd>());
    wrappers.back()->m_hWnd = hControl;
    return wrappers.back().get();
}

int CWnd::GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }

void CWnd::SetFocus() { ::SetFocus(m_hWnd); }

BOOL CWnd::SubclassDlgItem(UINT nID, CWnd* pParent) {
    if (pParent == nullptr) {
        return FALSE;
    }
    const HWND hControl = ::GetDlgItem(pParent->m_hWnd, static_cast<int>(nID));
    if (hControl == nullptr) {
        return FALSE;
    }
    // The control keeps its own window procedure: the program's controls add no handlers, so
    // binding the object to the handle is all that is needed.
    m_hWnd = hControl;
    Bind(hControl, this);
    return TRUE;
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    for (DispatchFrame* pFrame = g_pInnermostFrame; pFrame != nullptr; pFrame = pFrame->pOuter) {
        if (pFrame->hWnd == m_hWnd && pFrame->message == message) {
            // Inside the dialog procedure: the dialog manager does the default on return.
            pFrame->bDefault = true;
            return 0;
        }
    }
    if (m_hWnd == nullptr) {
        return 0;
    }
    // Any other window: its own class procedure.
    const auto pfnClassProc = reinterpret_cast<WNDPROC>(GetClassLongPtrA(m_hWnd, GCLP_WNDPROC));
    return pfnClassProc != nullptr ? CallWindowProcA(pfnClassProc, m_hWnd, message, wParam, lParam)
                                   : ::DefWindowProcA(m_hWnd, message, wParam, lParam);
}

// ---- CDialog -----------------------------------------------------------------------------------

CDialog::~CDialog() = default;

INT_PTR CDialog::DoModal() {
    const HWND hParent = m_pParentWnd != nullptr ? m_pParentWnd->m_hWnd : nullptr;
    const INT_PTR nResult =
        DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(m_nIDTemplate), hParent,
                        AfxDialogProc, reinterpret_cast<LPARAM>(this));
    m_hWnd = nullptr;
    return nResult;
}

void CDialog::EndDialog(int nResult) { ::EndDialog(m_hWnd, nResult); }

// ---- Painting ----------------------------------------------------------------------------------

BOOL CDC::DrawIcon(int x, int y, HICON hIcon) { return ::DrawIcon(m_hDC, x, y, hIcon); }

CPaintDC::CPaintDC(CWnd* pWnd) : m_hWnd(pWnd->m_hWnd) {
    PAINTSTRUCT ps{};
    m_hDC = BeginPaint(m_hWnd, &ps);
    if (m_hDC != nullptr) {
        OpenPaints()[m_hDC] = ps;
    }
}

CPaintDC::~CPaintDC() {
    auto found = OpenPaints().find(m_hDC);
    if (found != OpenPaints().end()) {
        EndPaint(m_hWnd, &found->second);
        OpenPaints().erase(found);
    }
}

// ---- CWinApp -----------------------------------------------------------------------------------

HICON CWinApp::LoadIcon(UINT nIDResource) const {
    return ::LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(nIDResource));
}

void CWinApp::OnHelp() {
    // No help content: the command is taken, counted on the main window, and nothing is shown.
    if (m_pMainWnd == nullptr || m_pMainWnd->m_hWnd == nullptr) {
        return;
    }
    const HWND hMain = m_pMainWnd->m_hWnd;
    const auto nCount = reinterpret_cast<UINT_PTR>(GetPropA(hMain, kHelpCountProperty));
    SetPropA(hMain, kHelpCountProperty, reinterpret_cast<HANDLE>(nCount + 1));
}
