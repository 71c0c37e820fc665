// Starts a console program for the end-to-end tests with its stdout and stderr on one handle
// of the caller's (a pipe or a file), its stdin the caller's.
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

}  // namespace fx2e2e
