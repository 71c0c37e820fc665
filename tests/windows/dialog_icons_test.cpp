// The program's dialog in this process, over the Win32 dialog layer: what can only be seen from
// inside the process under Wine (icon handles do not cross processes there). A second thread
// drives the modal dialog the way the system would, while the main thread runs DoModal.
#include <atomic>
#include <string>
#include <thread>

#include "app/Fx2Dlg.h"
#include "tests/windows/running_program.h"
#include "tests/windows/wintest.h"

namespace {

constexpr int IDR_MAINFRAME_ICON = 128;

// Finds this process's dialog, visible, within dwWait ms.
HWND FindOwnDialog(DWORD dwWait) {
    HWND hFound = nullptr;
    fx2test::WaitUntil(
        [&] {
            hFound = FindWindowA("#32770", "Quarnel (IO Control Interface)");
            DWORD dwProcessId = 0;
            GetWindowThreadProcessId(hFound, &dwProcessId);
            return hFound != nullptr && dwProcessId == GetCurrentProcessId() &&
                   IsWindowVisible(hFound);
        },
        dwWait);
    return hFound;
}

LRESULT Send(HWND hWnd, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
    DWORD_PTR dwResult = 0;
    SendMessageTimeoutA(hWnd, message, wParam, lParam, SMTO_NORMAL, 5000, &dwResult);
    return static_cast<LRESULT>(dwResult);
}

// Runs the dialog modally while drive(hDialog) acts on it from a second thread; drive must end
// the dialog. Returns DoModal's result, or -2 when the dialog never showed (then it is ended).
template <typename Drive>
INT_PTR RunModal(CFx2Dlg& dlg, Drive drive) {
    std::atomic<bool> bFound{false};
    std::thread driver([&] {
        const HWND hDialog = FindOwnDialog(10000);
        bFound = hDialog != nullptr;
        if (hDialog != nullptr) {
            drive(hDialog);
        }
    });
    AfxGetApp()->m_pMainWnd = &dlg;
    const INT_PTR nResult = dlg.DoModal();
    AfxGetApp()->m_pMainWnd = nullptr;
    driver.join();
    return bFound ? nResult : -2;
}

void Cancel(HWND hDialog) {
    Send(hDialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
         reinterpret_cast<LPARAM>(GetDlgItem(hDialog, IDCANCEL)));
}

}  // namespace

WT_CASE(TheDialogUsesTheApplicationIconAndEndsWithCancel) {
    const auto hAppIcon = reinterpret_cast<LRESULT>(
        LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDR_MAINFRAME_ICON)));
    WT_REQUIRE(hAppIcon != 0);

    std::atomic<LRESULT> bigIcon{0};
    std::atomic<LRESULT> smallIcon{0};
    std::atomic<LRESULT> dragIcon{0};
    CFx2Dlg dlg;
    const INT_PTR nResult = RunModal(dlg, [&](HWND hDialog) {
        bigIcon = Send(hDialog, WM_GETICON, ICON_BIG);
        smallIcon = Send(hDialog, WM_GETICON, ICON_SMALL);
        // Returned by the handler as the dialog procedure's own result.
        dragIcon = Send(hDialog, WM_QUERYDRAGICON);
        // Minimised, the dialog paints its icon itself; it must survive that.
        ShowWindow(hDialog, SW_MINIMIZE);
        RedrawWindow(hDialog, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
        Cancel(hDialog);
    });
    WT_CHECK_EQ(nResult, static_cast<INT_PTR>(IDCANCEL));
    WT_CHECK_EQ(bigIcon.load(), hAppIcon);
    WT_CHECK_EQ(smallIcon.load(), hAppIcon);
    WT_CHECK_EQ(dragIcon.load(), hAppIcon);
    WT_CHECK(dlg.GetSafeHwnd() == nullptr);
}

// The status line is bound anew each time the same dialog object runs: a handle kept from the
// first run would send the second run's messages to a window that no longer exists.
WT_CASE(TheSameDialogObjectRunsTwice) {
    CFx2Dlg dlg;
    for (int run = 1; run <= 2; ++run) {
        std::string status = "<not read>";
        const INT_PTR nResult = RunModal(dlg, [&](HWND hDialog) {
            Send(GetDlgItem(hDialog, IDOK), BM_CLICK);
            char szText[64] = "";
            Send(GetDlgItem(hDialog, 1000), WM_GETTEXT, sizeof(szText),
                 reinterpret_cast<LPARAM>(szText));
            status = szText;
            Cancel(hDialog);
        });
        const std::string label = "run " + std::to_string(run) + ": ";
        WT_CHECK_EQ(label + std::to_string(nResult), label + std::to_string(IDCANCEL));
        WT_CHECK_EQ(label + status, label + "Not found any device!");
    }
}

int main(int argc, char** argv) { return wintest::RunAll(argc > 1 ? argv[1] : nullptr); }
