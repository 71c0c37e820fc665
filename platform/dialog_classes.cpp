// The platform-independent half of the dialog class layer: message-map dispatch, command
// routing, data exchange and the application object's registration and start-up. Each
// platform's implementation file supplies the window operations behind the handles.
#include "platform/dialog_classes.h"

#include <cstring>

namespace {

// Set by the CWinApp constructor, so the object constructed last is the one AfxGetApp returns. The
// nullptr is a constant initialiser, so it cannot overwrite the registration of a CWinApp
// constructed at namespace scope in another file.
CWinApp* g_pApp = nullptr;

// The file name of a path without its directory and without its extension.
std::string BaseNameWithoutExtension(const char* pszPath) {
    std::string name = pszPath != nullptr ? pszPath : "";
    // The directory goes first, so that a dot in it is not taken for the extension:
    // "/opt/v1.2/tool" gives "tool".
    const std::size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos) {
        name.erase(0, slash + 1);
    }
    const std::size_t dot = name.find_last_of('.');
    // A dot in first place is kept, so ".tool" stays whole; only the last extension goes, so
    // "a.b.exe" becomes "a.b".
    if (dot != std::string::npos && dot > 0) {
        name.erase(dot);
    }
    return name;
}

}  // namespace

// ---- CCmdTarget --------------------------------------------------------------------------------

const AFX_MSGMAP* CCmdTarget::GetThisMessageMap() {
    static const AFX_MSGMAP_ENTRY messageEntries[] = {{0, 0, 0, 0, AfxSig_end, {nullptr}}};
    static const AFX_MSGMAP messageMap = {nullptr, &messageEntries[0]};
    return &messageMap;
}

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

const AFX_MSGMAP_ENTRY* CCmdTarget::FindMessageEntry(UINT nMessage, UINT nCode, UINT nID) const {
    // Goes from the class's own map to its bases, and the first match wins, so a derived entry
    // hides a base one for the same message, code and ID. The ID range includes both ends.
    for (const AFX_MSGMAP* pMap = GetMessageMap(); pMap != nullptr;
         pMap = pMap->pfnGetBaseMap != nullptr ? pMap->pfnGetBaseMap() : nullptr) {
        for (const AFX_MSGMAP_ENTRY* pEntry = pMap->lpEntries; pEntry->nSig != AfxSig_end; ++pEntry) {
            if (pEntry->nMessage == nMessage && pEntry->nCode == nCode && nID >= pEntry->nID &&
                nID <= pEntry->nLastID) {
                return pEntry;
            }
        }
    }
    return nullptr;
}

BOOL CCmdTarget::OnCmdMsg(UINT nID, int nCode) {
    const AFX_MSGMAP_ENTRY* pEntry = FindMessageEntry(WM_COMMAND, static_cast<UINT>(nCode), nID);
    if (pEntry == nullptr || pEntry->nSig != AfxSigCmd_v) {
        return FALSE;
    }
    (this->*pEntry->handler.pfn)();
    return TRUE;
}

// ---- CWnd --------------------------------------------------------------------------------------

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT lResult = 0;
    if (!OnWndMsg(message, wParam, lParam, &lResult)) {
        lResult = DefWindowProc(message, wParam, lParam);
    }
    return lResult;
}

BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    *pResult = 0;
    // Commands are routed by control ID and notification code, which the lookup below leaves at 0;
    // their result stays 0.
    if (message == WM_COMMAND) {
        return OnCommand(wParam, lParam);
    }
    const AFX_MSGMAP_ENTRY* pEntry = FindMessageEntry(message, 0, 0);
    if (pEntry == nullptr) {
        return FALSE;
    }
    // The signature tells which member of `handler` to call through. One not listed here returns
    // FALSE, so WindowProc passes the message to DefWindowProc.
    switch (pEntry->nSig) {
    case AfxSig_vv:
        (this->*pEntry->handler.pfn)();
        return TRUE;
    case AfxSig_hv:
        *pResult = reinterpret_cast<LRESULT>((this->*pEntry->handler.pfnHv)());
        return TRUE;
    default:
        return FALSE;
    }
}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM /*lParam*/) {
    return OnCmdMsg(LOWORD(wParam), HIWORD(wParam));
}

void CWnd::OnPaint() { DefWindowProc(WM_PAINT, 0, 0); }

HCURSOR CWnd::OnQueryDragIcon() {
    return reinterpret_cast<HCURSOR>(DefWindowProc(WM_QUERYDRAGICON, 0, 0));
}

// ---- Data exchange -----------------------------------------------------------------------------

void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl) {
    // UpdateData runs at start-up and again on OK; the test keeps a control that is already
    // attached from being subclassed twice.
    if (rControl.m_hWnd == nullptr) {
        rControl.SubclassDlgItem(static_cast<UINT>(nIDC), pDX->m_pDlgWnd);
    }
}

// ---- CDialog -----------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CDialog, CWnd)
    ON_COMMAND(IDOK, &CDialog::OnOK)
    ON_COMMAND(IDCANCEL, &CDialog::OnCancel)
END_MESSAGE_MAP()

CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd)
    : m_nIDHelp(nIDTemplate), m_pParentWnd(pParentWnd), m_nIDTemplate(nIDTemplate) {}

BOOL CDialog::OnCmdMsg(UINT nID, int nCode) {
    if (CWnd::OnCmdMsg(nID, nCode)) {
        return TRUE;
    }
    CWinApp* pApp = AfxGetApp();
    return pApp != nullptr && pApp->OnCmdMsg(nID, nCode);
}

BOOL CDialog::UpdateData(BOOL bSaveAndValidate) {
    CDataExchange dx(this, bSaveAndValidate);
    DoDataExchange(&dx);
    return TRUE;
}

void CDialog::DoDataExchange(CDataExchange* /*pDX*/) {}

BOOL CDialog::OnInitDialog() {
    // Runs DoDataExchange in the load direction, which attaches the controls it passes to
    // DDX_Control; an override must call this before it uses them.
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK() {
    if (UpdateData(TRUE)) {
        EndDialog(IDOK);
    }
}

void CDialog::OnCancel() {
#ifndef FX2_BROKEN_CANCEL  // defined only for a deliberately broken build of the tests
    EndDialog(IDCANCEL);
#endif
}

// ---- CWinApp -----------------------------------------------------------------------------------

CWinApp::CWinApp(LPCTSTR lpszAppName) {
    // The pointer refers to the string's own buffer, so it has to be set again after an assignment
    // to m_strAppName. While it is null, AfxAppStartup::Run falls back to the program's file name.
    if (lpszAppName != nullptr) {
        m_strAppName = lpszAppName;
        m_pszAppName = m_strAppName.c_str();
    }
    g_pApp = this;
}

CWinApp::~CWinApp() {
    // An application object that a later one has replaced must not clear the newer registration.
    if (g_pApp == this) {
        g_pApp = nullptr;
    }
}

BOOL CWinApp::InitInstance() { return TRUE; }

int CWinApp::ExitInstance() { return 0; }

void CWinApp::SetRegistryKey(LPCTSTR lpszRegistryKey) {
    m_strRegistryKey = lpszRegistryKey != nullptr ? lpszRegistryKey : "";
    m_pszRegistryKey = m_strRegistryKey.c_str();
}

CWinApp* AfxGetApp() { return g_pApp; }

int AfxAppStartup::Run(const char* pszExePath) {
    CWinApp* pApp = AfxGetApp();
    if (pApp == nullptr) {
        return 1;
    }
    // Both names are set before InitInstance, so that the program's start-up code can use them.
    pApp->m_strExeName = BaseNameWithoutExtension(pszExePath);
    pApp->m_pszExeName = pApp->m_strExeName.c_str();
    if (pApp->m_pszAppName == nullptr) {
        pApp->m_strAppName = pApp->m_strExeName;
        pApp->m_pszAppName = pApp->m_strAppName.c_str();
    }
    // The program's work runs inside InitInstance (the modal dialog). Its FALSE ends the program
    // at once; the layer runs no message loop after it in either case, as no window is left.
    pApp->InitInstance();
    // The main window may have been an object local to InitInstance, so the pointer is cleared
    // before ExitInstance can follow it.
    pApp->m_pMainWnd = nullptr;
    return pApp->ExitInstance();
}
