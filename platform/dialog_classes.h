// The dialog class layer the program is written against: application object, modal dialog
// from a resource template, data exchange with controls, painting and message maps, in the
// manner of the Windows dialog class library. One header for both platforms: on Windows the
// types are the system's own and the layer runs over the Win32 dialog manager; on Linux the
// handles are opaque stand-ins and the layer runs over Qt 6 Widgets. Everything
// platform-specific lives behind the handles, in each platform's implementation file.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32.h"

#ifndef _WIN32
#include "platform/linux/dialog_constants.h"

// Opaque handles of the Linux layer; the implementation defines the structures.
struct HICON__;
struct HDC__;
using HICON = HICON__*;
using HCURSOR = HICON;
using HDC = HDC__*;

using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using INT_PTR = std::intptr_t;
using UINT_PTR = std::uintptr_t;
using LPCTSTR = const char*;
using LPTSTR = char*;

struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
using LPRECT = RECT*;
using LPCRECT = const RECT*;

#define LOWORD(l) (static_cast<WORD>(static_cast<DWORD_PTR>(l) & 0xFFFF))
#define HIWORD(l) (static_cast<WORD>((static_cast<DWORD_PTR>(l) >> 16) & 0xFFFF))
#define MAKEWPARAM(l, h) \
    (static_cast<WPARAM>(static_cast<DWORD>((static_cast<WORD>(l)) | (static_cast<DWORD>(static_cast<WORD>(h)) << 16))))
#define _T(x) x
#endif  // !_WIN32

#ifdef _WIN32
// The class library's help command; the Windows headers do not define it.
#ifndef ID_HELP
#define ID_HELP 0xE146
#endif
#endif

// Marks message handlers in class declarations.
#define afx_msg

class CCmdTarget;
class CWnd;
class CWinApp;
class CRgn;

// A rectangle with its width and height.
class CRect : public RECT {
public:
    CRect() noexcept : RECT{0, 0, 0, 0} {}
    CRect(int l, int t, int r, int b) noexcept : RECT{l, t, r, b} {}
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    operator LPRECT() { return this; }
    operator LPCRECT() const { return this; }
};

// ---- Message maps -----------------------------------------------------------------------------
// A class's map is a static table of entries (message, notification code, control id, handler)
// ending in an entry of signature AfxSig_end, with a link to its base class's map. Dispatch walks
// the table of the most derived class first, then the base maps in turn.

enum AfxSig : UINT {
    AfxSig_end = 0,  // end of the table
    AfxSig_vv,       // void handler()                 (WM_PAINT)
    AfxSig_hv,       // HCURSOR handler()              (WM_QUERYDRAGICON)
    AfxSigCmd_v,     // void handler(), for a command  (WM_COMMAND with code and id)
};

using AFX_PMSG = void (CCmdTarget::*)();
using AFX_PMSG_HV = HCURSOR (CWnd::*)();

// The handler of one entry; which member is set follows the entry's signature.
union AfxMessageHandler {
    AFX_PMSG pfn;
    AFX_PMSG_HV pfnHv;
};

struct AFX_MSGMAP_ENTRY {
    UINT nMessage;  // window message
    UINT nCode;     // notification code of WM_COMMAND (BN_CLICKED, 0 for a plain command)
    UINT nID;       // first control or command id of WM_COMMAND
    UINT nLastID;   // last id of the range (equal to nID for one id)
    UINT nSig;      // AfxSig: how to call the handler
    AfxMessageHandler handler;
};

struct AFX_MSGMAP {
    const AFX_MSGMAP* (*pfnGetBaseMap)();
    const AFX_MSGMAP_ENTRY* lpEntries;
};

#define DECLARE_MESSAGE_MAP()                            \
protected:                                               \
    static const AFX_MSGMAP* GetThisMessageMap();        \
    const AFX_MSGMAP* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                        \
    const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
    const AFX_MSGMAP* theClass::GetThisMessageMap() {                                 \
        using ThisClass [[maybe_unused]] = theClass;                                                 \
        using TheBaseClass = baseClass;                                               \
        static const AFX_MSGMAP_ENTRY messageEntries[] = {

#define END_MESSAGE_MAP()                                                         \
    {0, 0, 0, 0, AfxSig_end, {nullptr}}                                           \
    };                                                                            \
    static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap,      \
                                          &messageEntries[0]};                    \
    return &messageMap;                                                           \
    }

#define ON_WM_PAINT() \
    {WM_PAINT, 0, 0, 0, AfxSig_vv, {.pfn = static_cast<AFX_PMSG>(&ThisClass::OnPaint)}},

#define ON_WM_QUERYDRAGICON()                    \
    {WM_QUERYDRAGICON, 0, 0, 0, AfxSig_hv,       \
     {.pfnHv = static_cast<AFX_PMSG_HV>(&ThisClass::OnQueryDragIcon)}},

#define ON_COMMAND(id, memberFxn) \
    {WM_COMMAND, 0, static_cast<UINT>(id), static_cast<UINT>(id), AfxSigCmd_v, {.pfn = static_cast<AFX_PMSG>(memberFxn)}},

#define ON_BN_CLICKED(id, memberFxn)                                              \
    {WM_COMMAND, BN_CLICKED, static_cast<UINT>(id), static_cast<UINT>(id), AfxSigCmd_v, \
     {.pfn = static_cast<AFX_PMSG>(memberFxn)}},

// ---- Command targets ----------------------------------------------------------------------------

class CCmdTarget {
public:
    CCmdTarget() = default;
    virtual ~CCmdTarget() = default;
    CCmdTarget(const CCmdTarget&) = delete;
    CCmdTarget& operator=(const CCmdTarget&) = delete;

    // Routes a command (a control notification or a menu/accelerator command) through the
    // message map. TRUE if a handler took it.
    virtual BOOL OnCmdMsg(UINT nID, int nCode);

protected:
    static const AFX_MSGMAP* GetThisMessageMap();
    virtual const AFX_MSGMAP* GetMessageMap() const;

    // The first entry for (message, code, id) in this object's map chain, or null.
    const AFX_MSGMAP_ENTRY* FindMessageEntry(UINT nMessage, UINT nCode, UINT nID) const;
};

// ---- Windows ------------------------------------------------------------------------------------

class CWnd : public CCmdTarget {
public:
    CWnd() = default;
    ~CWnd() override;

    HWND GetSafeHwnd() const { return m_hWnd; }

    void SetWindowText(LPCTSTR lpszString);
    int GetWindowText(LPTSTR lpszStringBuf, int nMaxCount) const;
    int GetWindowTextLength() const;
    // With RDW_UPDATENOW the window is repainted before the call returns.
    BOOL RedrawWindow(LPCRECT lpRectUpdate = nullptr, CRgn* prgnUpdate = nullptr,
                      UINT flags = RDW_INVALIDATE | RDW_UPDATENOW | RDW_ERASE);
    void GetClientRect(LPRECT lpRect) const;
    // The window's rectangle in screen coordinates.
    void GetWindowRect(LPRECT lpRect) const;
    // Sends a message straight to this window's handling (message map, then default processing).
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    HICON SetIcon(HICON hIcon, BOOL bBigIcon);
    HICON GetIcon(BOOL bBigIcon) const;
    BOOL IsIconic() const;
    // The child control with this id; null if there is none. A control not bound to an object
    // of the program's own gets a wrapper that lives as long as the window.
    CWnd* GetDlgItem(int nID) const;
    int GetDlgCtrlID() const;
    void SetFocus();
    // Binds this object to the child control nID of pParent (DDX_Control uses it).
    BOOL SubclassDlgItem(UINT nID, CWnd* pParent);

    HWND m_hWnd = nullptr;

protected:
    // Handling of one message: the message map first, then the default processing.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
    // What the platform does with a message no handler took.
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);

    afx_msg void OnPaint();
    afx_msg HCURSOR OnQueryDragIcon();

    friend struct AfxWindowAccess;
};

class CEdit : public CWnd {
public:
    CEdit() = default;
};

// ---- Dialogs --------------------------------------------------------------------------------------

class CDataExchange {
public:
    CDataExchange(CWnd* pDlgWnd, BOOL bSaveAndValidate)
        : m_bSaveAndValidate(bSaveAndValidate), m_pDlgWnd(pDlgWnd) {}
    BOOL m_bSaveAndValidate;  // TRUE: controls to members; FALSE: members to controls
    CWnd* m_pDlgWnd;          // the dialog whose controls are exchanged
};

// Binds rControl to the dialog's control nIDC (once; later exchanges leave it bound).
void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl);

class CDialog : public CWnd {
public:
    explicit CDialog(UINT nIDTemplate, CWnd* pParentWnd = nullptr);
    ~CDialog() override;

    // Builds the dialog from its template, runs it modally and returns the value passed to
    // EndDialog (-1 if the dialog could not be created).
    virtual INT_PTR DoModal();
    void EndDialog(int nResult);
    BOOL UpdateData(BOOL bSaveAndValidate = TRUE);

    // A command the dialog's map does not take goes on to the application object.
    BOOL OnCmdMsg(UINT nID, int nCode) override;

    UINT m_nIDHelp;
    CWnd* m_pParentWnd;

protected:
    virtual void DoDataExchange(CDataExchange* pDX);
    virtual BOOL OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();

    UINT m_nIDTemplate;

    DECLARE_MESSAGE_MAP()

    friend struct AfxWindowAccess;
};

// ---- Painting -------------------------------------------------------------------------------------

class CDC {
public:
    CDC() = default;
    CDC(const CDC&) = delete;
    CDC& operator=(const CDC&) = delete;
    BOOL DrawIcon(int x, int y, HICON hIcon);
    HDC m_hDC = nullptr;
};

// The device context of a window's paint: valid while the window is being painted.
class CPaintDC : public CDC {
public:
    explicit CPaintDC(CWnd* pWnd);
    ~CPaintDC();

protected:
    HWND m_hWnd;
};

#ifndef _WIN32
int GetSystemMetrics(int nIndex);  // on Windows, the system's own
#endif

// ---- The application ------------------------------------------------------------------------------

class CWinApp : public CCmdTarget {
public:
    // Registers the object as the program's application; there is one.
    explicit CWinApp(LPCTSTR lpszAppName = nullptr);
    ~CWinApp() override;

    virtual BOOL InitInstance();
    virtual int ExitInstance();

    HICON LoadIcon(UINT nIDResource) const;

    // F1: the help command. The program carries no help content.
    afx_msg void OnHelp();

    CWnd* m_pMainWnd = nullptr;
    LPCTSTR m_pszAppName = nullptr;      // from the constructor, else the executable's name
    LPCTSTR m_pszExeName = nullptr;      // the executable's file name without extension
    LPCTSTR m_pszRegistryKey = nullptr;  // set by SetRegistryKey

protected:
    // Settings would be kept under this key; the layer stores nothing there.
    void SetRegistryKey(LPCTSTR lpszRegistryKey);

private:
    std::string m_strAppName;
    std::string m_strExeName;
    std::string m_strRegistryKey;

    friend struct AfxAppStartup;
};

CWinApp* AfxGetApp();

// Start-up shared by the platforms' entry points: fixes the application's names from the
// executable path, runs InitInstance and returns the program's exit code.
struct AfxAppStartup {
    static int Run(const char* pszExePath);
};
