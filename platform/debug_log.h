// The debug log, off unless the environment has FX2TEST_DEBUG=1: one line per driver request
// (control code, input and output lengths, outcome), for a user to send with a fault report. On
// Linux the platform layer and the libusb transport write it to stderr; on Windows the device
// layer reports each request here and it goes out through OutputDebugString. It never reaches
// the status line.
#pragma once

#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/win32.h"

namespace fx2::platform {

// Read at every call, so that a test can switch it on and off.
inline bool DebugLogEnabled() {
    const char* value = std::getenv("FX2TEST_DEBUG");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

// Writes one line (printf-style, without the newline) when the log is on. A line longer than
// the buffer is cut, never overrun.
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
inline void
DebugLine(const char* format, ...) {
    if (!DebugLogEnabled()) {
        return;
    }
    char line[256];
    std::va_list args;
    va_start(args, format);
    const int written = std::vsnprintf(line, sizeof line - 1, format, args);
    va_end(args);
    const std::size_t end =
        written < 0 ? 0 : std::min(static_cast<std::size_t>(written), sizeof line - 2);
    line[end] = '\n';
    line[end + 1] = '\0';
#ifdef _WIN32
    OutputDebugStringA(line);
#else
    std::fputs(line, stderr);
#endif
}

// The device layer's report of one request: its control code and lengths, how it ended
// ("completed", "timed out", "refused"), its result (the completion record's status, or the
// error of a refused submission) and the byte count. Written on Windows
// only, where the system's I/O manager logs nothing; on Linux the platform layer writes its own
// line for each request as it completes.
inline void DebugDeviceRequest(DWORD dwCode, DWORD dwInLength, DWORD dwOutLength,
                               const char* pszEnd, DWORD dwResult, DWORD dwCount) {
#ifdef _WIN32
    DebugLine("fx2test: request code=0x%08lX in=%lu out=%lu -> %s result=0x%08lX count=%lu",
              static_cast<unsigned long>(dwCode), static_cast<unsigned long>(dwInLength),
              static_cast<unsigned long>(dwOutLength), pszEnd, static_cast<unsigned long>(dwResult),
              static_cast<unsigned long>(dwCount));
#else
    (void)dwCode;
    (void)dwInLength;
    (void)dwOutLength;
    (void)pszEnd;
    (void)dwResult;
    (void)dwCount;
#endif
}

}  // namespace fx2::platform
