/*
 * Starts a program, finds its dialog by process and caption, and drives it from outside. The
 * constructor launches and searches, leaving a text in m_error if either fails; the other methods
 * work on the dialog and process it stored. Text, clicks and focus changes go as window messages
 * with a time limit, so a hung program cannot block the caller for good, whereas PressKey uses the
 * real input queue. The destructor ends the program if it is still running.
 */
#include "tests/windows/running_program.h"

#include <vector>

namespace fx2test {

namespace {

constexpr DWORD kMessageWait = 10000;  // ms a message to the program may take

struct FindDialog {
    DWORD dwProcessId;
    const std::string* pCaption;
    HWND hFound;
};

// Called for each top-level window; returning FALSE ends the enumeration at the first match.
// #32770 is the system's window class for dialogs, so another window of the program with the same
// caption is passed over.
BOOL CALLBACK FindDialogProc(HWND hWnd, LPARAM lParam) {
    auto* pFind = reinterpret_cast<FindDialog*>(lParam);
    DWORD dwProcessId = 0;
    GetWindowThreadProcessId(hWnd, &dwProcessId);
    char szClass[64] = "";
    char szCaption[256] = "";
    GetClassNameA(hWnd, szClass, sizeof(szClass));
    GetWindowTextA(hWnd, szCaption, sizeof(szCaption));
    if (dwProcessId == pFind->dwProcessId && std::string(szClass) == "#32770" &&
        *pFind->pCaption == szCaption && IsWindowVisible(hWnd)) {
        pFind->hFound = hWnd;
        return FALSE;
    }
    return TRUE;
}

}  // namespace

RunningProgram::RunningProgram(const std::string& exePath, const std::string& caption,
                               DWORD dwWait) {
    STARTUPINFOA si{};
    si.cb = sizeof(si);
    // Quoted so that a path with spaces stays one argument, and built in a vector because
    // CreateProcessA takes a writable buffer.
    std::vector<char> commandLine(exePath.begin(), exePath.end());
    commandLine.insert(commandLine.begin(), '"');
    commandLine.push_back('"');
    commandLine.push_back('\0');
    if (!CreateProcessA(exePath.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &si, &m_process)) {
        m_error = "CreateProcessA failed with error " + std::to_string(GetLastError());
        return;
    }
    // Idle input does not prove that the dialog is up, so the search below polls for it with a
    // wait of its own.
    WaitForInputIdle(m_process.hProcess, dwWait);
    FindDialog find{m_process.dwProcessId, &caption, nullptr};
    WaitUntil(
        [&] {
            EnumWindows(FindDialogProc, reinterpret_cast<LPARAM>(&find));
            // Also stops when the program has exited, so an early crash does not use up the whole
            // wait.
            return find.hFound != nullptr || !Running();
        },
        dwWait);
    m_hDialog = find.hFound;
    if (m_hDialog == nullptr) {
        m_error = "no dialog \"" + caption + "\" appeared";
    }
}

RunningProgram::~RunningProgram() {
    if (m_process.hProcess == nullptr) {
        return;
    }
    if (Running()) {
        TerminateProcess(m_process.hProcess, 1);
        // TerminateProcess returns before the process is gone; waiting ensures that it has really
        // ended when the destructor returns.
        WaitForSingleObject(m_process.hProcess, kMessageWait);
    }
    CloseHandle(m_process.hThread);
    CloseHandle(m_process.hProcess);
}

bool RunningProgram::Running() const {
    // A zero timeout only polls: the process handle is signalled once the program has exited.
    return m_process.hProcess != nullptr &&
           WaitForSingleObject(m_process.hProcess, 0) == WAIT_TIMEOUT;
}

// On a timeout the program keeps running and *pdwExitCode is left untouched.
bool RunningProgram::WaitForExit(DWORD dwWait, DWORD* pdwExitCode) {
    if (WaitForSingleObject(m_process.hProcess, dwWait) != WAIT_OBJECT_0) {
        return false;
    }
    if (pdwExitCode != nullptr) {
        GetExitCodeProcess(m_process.hProcess, pdwExitCode);
    }
    return true;
}

HWND RunningProgram::Focus() const {
    GUITHREADINFO info{};
    info.cbSize = sizeof(info);
    // GetFocus would see the caller's own thread only. This asks the program's primary thread, so
    // it works for a dialog that runs there.
    if (!GetGUIThreadInfo(m_process.dwThreadId, &info)) {
        return nullptr;
    }
    return info.hwndFocus;
}

bool RunningProgram::Settle() const {
    // A message sent to the dialog returns only after everything before it was handled.
    DWORD_PTR dwResult = 0;
    return SendMessageTimeoutA(m_hDialog, WM_NULL, 0, 0, SMTO_NORMAL, kMessageWait, &dwResult) != 0;
}

bool RunningProgram::FocusItem(int nID) {
    const HWND hItem = Item(nID);
    DWORD_PTR dwResult = 0;
    // TRUE says that wParam is a window handle. Asking the dialog lets it move the focus in its
    // own thread and keep its default button in step.
    SendMessageTimeoutA(m_hDialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(hItem), TRUE,
                        SMTO_NORMAL, kMessageWait, &dwResult);
    return WaitUntil([&] { return Focus() == hItem; }, 2000);
}

void RunningProgram::PressKey(WORD wVirtualKey) {
    // Without a window manager the keyboard follows the pointer: put it over the dialog, on a
    // spot with no control (the bottom-right corner of the client area).
    RECT rect{};
    GetClientRect(m_hDialog, &rect);
    // Four pixels in from the corner: a client area of 300 by 200 gives (296, 196), then converted
    // to screen coordinates.
    POINT spot{rect.right - 4, rect.bottom - 4};
    ClientToScreen(m_hDialog, &spot);
    SetCursorPos(spot.x, spot.y);
    SetForegroundWindow(m_hDialog);
    Settle();

    INPUT inputs[2]{};
    inputs[0].type = INPUT_KEYBOARD;
    inputs[0].ki.wVk = wVirtualKey;
    // The release repeats the key code of the press, and sending both in one SendInput call keeps
    // other input from slipping in between.
    inputs[1] = inputs[0];
    inputs[1].ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(2, inputs, sizeof(INPUT));
    // Input reaches the program's queue asynchronously; give it a moment, then let it finish.
    Sleep(100);
    Settle();
}

// Holds at most 1023 characters; longer text is cut. The placeholder tells a program that did not
// answer from a control that is empty.
std::string RunningProgram::Text(HWND hWnd) const {
    char szText[1024] = "";
    DWORD_PTR dwResult = 0;
    if (!SendMessageTimeoutA(hWnd, WM_GETTEXT, sizeof(szText), reinterpret_cast<LPARAM>(szText),
                             SMTO_NORMAL, kMessageWait, &dwResult)) {
        return "<no answer>";
    }
    return std::string(szText, dwResult);
}

bool RunningProgram::SetText(HWND hWnd, const std::string& text) const {
    DWORD_PTR dwResult = 0;
    // True means that the message was answered in time; the control's own result in dwResult is
    // not looked at.
    return SendMessageTimeoutA(hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()),
                               SMTO_NORMAL, kMessageWait, &dwResult) != 0;
}

// Returns after the button's handler has run. A handler that opens a modal dialog holds the
// message up, so the result is false after 10 seconds unless that dialog closes sooner.
bool RunningProgram::Click(int nID) const {
    DWORD_PTR dwResult = 0;
    return SendMessageTimeoutA(Item(nID), BM_CLICK, 0, 0, SMTO_NORMAL, kMessageWait, &dwResult) !=
           0;
}

}  // namespace fx2test
