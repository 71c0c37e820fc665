// Starts a dialog program in its own process and drives its dialog from outside, as a user or
// the system would: messages across processes, keys through SendInput, the focus as the
// program's GUI thread reports it. Every wait is bounded.
#pragma once

#include <string>

#include "platform/win32.h"

namespace fx2test {

class RunningProgram {
public:
    // Starts exePath and waits up to dwWait ms for its dialog with this caption.
    RunningProgram(const std::string& exePath, const std::string& caption, DWORD dwWait = 15000);
    // Ends the program if it still runs.
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    HWND Dialog() const { return m_hDialog; }
    HWND Item(int nID) const { return GetDlgItem(m_hDialog, nID); }
    const std::string& Error() const { return m_error; }

    // True once the process has ended, within dwWait ms; its exit code in *pdwExitCode.
    bool WaitForExit(DWORD dwWait, DWORD* pdwExitCode = nullptr);
    bool Running() const;

    // The window the program's GUI thread has the focus on.
    HWND Focus() const;
    // Moves the focus inside the dialog as the dialog manager does it for Tab (WM_NEXTDLGCTL).
    bool FocusItem(int nID);
    // Presses and releases a key with the pointer over the dialog, and waits until the
    // program has handled it.
    void PressKey(WORD wVirtualKey);

    // Text of a window of the program (WM_GETTEXT across processes).
    std::string Text(HWND hWnd) const;
    bool SetText(HWND hWnd, const std::string& text) const;
    // Sends BM_CLICK to a button and returns once the program has handled it.
    bool Click(int nID) const;

    // Waits until the program's GUI thread has handled everything sent so far.
    bool Settle() const;

private:
    PROCESS_INFORMATION m_process{};
    HWND m_hDialog = nullptr;
    std::string m_error;
};

// Polls pred every 20 ms until it holds or dwWait ms have passed.
template <typename Pred>
bool WaitUntil(Pred pred, DWORD dwWait) {
    const DWORD t0 = GetTickCount();
    for (;;) {
        if (pred()) {
            return true;
        }
        if (GetTickCount() - t0 >= dwWait) {
            return false;
        }
        Sleep(20);
    }
}

}  // namespace fx2test
