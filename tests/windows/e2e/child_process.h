// Starts a console program for the end-to-end tests with its stdout and stderr on one handle
// of the caller's (a pipe or a file), its stdin the caller's; ends it within a bound.
#pragma once

#include <windows.h>

#include <string>

namespace fx2e2e {

// `hOutput` must be inheritable. The command line is the quoted program followed by `args`.
inline bool StartWithOutput(const std::string& program, const std::string& args, HANDLE hOutput,
                            PROCESS_INFORMATION& pi) {
    STARTUPINFOA si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = hOutput;
    si.hStdError = hOutput;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    std::string command = "\"" + program + "\" " + args;
    return CreateProcessA(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                          nullptr, &si, &pi) != FALSE;
}

// Waits up to `ms` for the process to end, else terminates it (and waits, bounded, for that);
// then closes its handles. Gives its exit code, or 0xFFFFFFFF when it had to be terminated.
inline DWORD WaitOrKill(PROCESS_INFORMATION& pi, DWORD ms) {
    DWORD dwExit = 0xFFFFFFFF;
    if (WaitForSingleObject(pi.hProcess, ms) == WAIT_OBJECT_0) {
        GetExitCodeProcess(pi.hProcess, &dwExit);
    } else {
        TerminateProcess(pi.hProcess, 99);
        WaitForSingleObject(pi.hProcess, 10000);
    }
    for (HANDLE* handle : {&pi.hThread, &pi.hProcess}) {
        if (*handle != nullptr) {
            CloseHandle(*handle);
            *handle = nullptr;
        }
    }
    return dwExit;
}

}  // namespace fx2e2e
