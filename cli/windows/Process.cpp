// Windows: the console's control events stand for the stop signals; files are flushed to the
// disk and moved over the old one.
#include "cli/Process.h"

#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstring>

#include "cli/ExitCodes.h"

namespace fx2::cli {
namespace {

// Set for the lifetime of a SignalWatch and null otherwise. There is room for one watch at a time,
// as a second would replace the first one's target.
Interruption* g_pInterruption = nullptr;

// Windows calls this on a separate thread while the tests go on, so it only records the stop
// request. FALSE hands the event to the next handler, TRUE ends its handling here.
BOOL WINAPI OnConsoleControl(DWORD dwEvent) {
    Interruption* pInterruption = g_pInterruption;
    if (pInterruption == nullptr) {
        return FALSE;
    }
    // Ctrl+C and Ctrl+Break give kExitInterrupted; the other events, such as closing the console
    // or logging off, give kExitTerminated.
    const bool bBreak = dwEvent == CTRL_C_EVENT || dwEvent == CTRL_BREAK_EVENT;
    pInterruption->Signal(bBreak ? kExitInterrupted : kExitTerminated);
    return TRUE;
}

}  // namespace

bool PrepareProcess(std::string& error) {
    const HANDLE hOut = GetStdHandle(STD_OUTPUT_HANDLE);
    if (hOut == nullptr || hOut == INVALID_HANDLE_VALUE || _fileno(stdout) < 0) {
        error = "standard output is closed: the results would be lost";
        return false;
    }
    return true;
}

// Nothing to keep per watch here, but the type must be complete for the unique_ptr to create and
// delete it.
struct SignalWatch::State {};

SignalWatch::SignalWatch(Interruption& interruption) : m_state(std::make_unique<State>()) {
    // Set before the handler is registered, so an event that arrives at once finds its target; the
    // destructor undoes the two in reverse order.
    g_pInterruption = &interruption;
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

SignalWatch::~SignalWatch() {
    SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    g_pInterruption = nullptr;
}

// The temporary file lies in the target's own directory, so that CommitFile can move it into place
// within one volume. CREATE_NEW refuses an existing name, so no file is overwritten; process 1234
// first tries "out.xml.1234-0.tmp".
std::FILE* CreateFileBeside(const std::string& path, std::string& tempPath, std::string& error) {
    DWORD dwError = ERROR_FILE_EXISTS;
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const std::string name = path + "." + std::to_string(GetCurrentProcessId()) + "-" +
                                 std::to_string(attempt) + ".tmp";
        const HANDLE hFile = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                         FILE_ATTRIBUTE_NORMAL, nullptr);
        if (hFile == INVALID_HANDLE_VALUE) {
            dwError = GetLastError();
            // Only a name already taken is worth another attempt; an error such as a missing
            // directory would come back for each name.
            if (dwError == ERROR_FILE_EXISTS) {
                continue;
            }
            break;
        }
        // The handle was opened without sharing, so fopen could not open the file while it is
        // held.
        CloseHandle(hFile);
        std::FILE* file = std::fopen(name.c_str(), "wb");
        if (file != nullptr) {
            tempPath = name;
            return file;
        }
        dwError = GetLastError();
        DeleteFileA(name.c_str());
        break;
    }
    error = "cannot create a file beside '" + path + "': Win32 error " + std::to_string(dwError);
    return nullptr;
}

bool CommitFile(std::FILE* file, const std::string& tempPath, const std::string& path,
                std::string& error) {
    errno = 0;
    // The order matters: the C library's buffer goes to the system first, then _commit sends the
    // system's data to the disk.
    const bool bWritten =
        std::fflush(file) == 0 && std::ferror(file) == 0 && _commit(_fileno(file)) == 0;
    // Saved before fclose, which may change errno. The file is closed even after a failed write,
    // since it must be closed before it can be deleted or moved.
    const int failure = errno;
    const bool bClosed = std::fclose(file) == 0;
    if (!bWritten || !bClosed) {
        error = "cannot write '" + path + "': " + std::strerror(failure != 0 ? failure : errno);
        DeleteFileA(tempPath.c_str());
        return false;
    }
    // Until this move the old report stays untouched, so a failure before it costs only the
    // temporary file.
    if (!MoveFileExA(tempPath.c_str(), path.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = "cannot put the report in place as '" + path + "': Win32 error " +
                std::to_string(GetLastError());
        DeleteFileA(tempPath.c_str());
        return false;
    }
    return true;
}

DurableLog::~DurableLog() {
    if (m_handle != -1) {
        CloseHandle(reinterpret_cast<HANDLE>(m_handle));
    }
}

bool DurableLog::Open(const std::string& path, std::string& error) {
    // With append access alone, writes go to the end of the file. OPEN_ALWAYS keeps existing
    // content, and the sharing mode lets others read but not write meanwhile.
    const HANDLE hFile = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                                     OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile == INVALID_HANDLE_VALUE) {
        error = "cannot open '" + path + "' for appending: Win32 error " +
                std::to_string(GetLastError());
        return false;
    }
    m_path = path;
    m_handle = reinterpret_cast<std::intptr_t>(hFile);
    return true;
}

// Returns true only after the whole text was taken and flushed to the disk; a short write counts
// as a failure.
bool DurableLog::Append(const std::string& text, std::string& error) {
    const HANDLE hFile = reinterpret_cast<HANDLE>(m_handle);
    DWORD dwWritten = 0;
    if (!WriteFile(hFile, text.data(), static_cast<DWORD>(text.size()), &dwWritten, nullptr) ||
        dwWritten != text.size()) {
        error = "cannot write '" + m_path + "': Win32 error " + std::to_string(GetLastError());
        return false;
    }
    if (!FlushFileBuffers(hFile)) {
        error = "cannot write '" + m_path + "' to the disk: Win32 error " +
                std::to_string(GetLastError());
        return false;
    }
    return true;
}

std::string HostName() {
    char szName[MAX_COMPUTERNAME_LENGTH + 1] = {};
    // Goes in as the buffer's size and comes back as the name's length without the terminator: 6
    // for "BENCH7".
    DWORD dwSize = sizeof(szName);
    if (!GetComputerNameA(szName, &dwSize) || dwSize == 0) {
        return "station";
    }
    return std::string(szName, dwSize);
}

}  // namespace fx2::cli
