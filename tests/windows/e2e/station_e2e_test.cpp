// fx2test-cli.exe station end to end: while the station runs, this process installs the
// simulated board's kernel driver, removes it once the board has its record, and installs it
// again; the station must test the board twice and write a record for each.
//
//   fx2_e2e_station_test.exe <fx2test-cli.exe> <install.exe> <fx2testdrv.inf> [case filter]
//
// The board must not be installed when it starts; it is removed again at the end.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/windows/e2e/child_process.h"
#include "tests/windows/wintest.h"

namespace {

using wintest::Contains;

std::string g_cliPath;
std::string g_installPath;
std::string g_infPath;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

// Runs install.exe with `args` to its end (bounded); true when it succeeded.
bool Install(const std::string& args) {
    STARTUPINFOA si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    std::string command = "\"" + g_installPath + "\" " + args;
    if (!CreateProcessA(g_installPath.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &si, &pi)) {
        return false;
    }
    return fx2e2e::WaitOrKill(pi, 60000) == 0;
}

// Takes the board off the system when the case ends, however it ends, so that the tests after
// it find none.
struct BoardRemoval {
    BoardRemoval() = default;
    BoardRemoval(const BoardRemoval&) = delete;
    BoardRemoval& operator=(const BoardRemoval&) = delete;
    ~BoardRemoval() { Install("/u"); }
};

// The station as a child process, its stdout and stderr in a file; killed if still running
// when the case ends.
class Station {
public:
    Station(const std::string& args, const std::string& outPath) {
        SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
        m_hOut = CreateFileA(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             &sa, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (m_hOut == INVALID_HANDLE_VALUE) {
            return;
        }
        fx2e2e::StartWithOutput(g_cliPath, args, m_hOut, m_pi);
    }
    ~Station() {
        if (m_pi.hProcess != nullptr) {
            fx2e2e::WaitOrKill(m_pi, 0);
        }
        if (m_hOut != INVALID_HANDLE_VALUE) {
            CloseHandle(m_hOut);
        }
    }
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    bool Started() const { return m_pi.hProcess != nullptr; }
    // The exit code once it ended within `ms`, else none (0xFFFFFFFF).
    DWORD Wait(DWORD ms) const {
        DWORD dwExit = 0xFFFFFFFF;
        if (WaitForSingleObject(m_pi.hProcess, ms) == WAIT_OBJECT_0) {
            GetExitCodeProcess(m_pi.hProcess, &dwExit);
        }
        return dwExit;
    }

private:
    HANDLE m_hOut = INVALID_HANDLE_VALUE;
    PROCESS_INFORMATION m_pi{};
};

// Waits (bounded) until the file at `path` holds `count` lines.
bool WaitForLines(const std::string& path, std::size_t count) {
    for (int i = 0; i < 1200; ++i) {
        if (Lines(wintest::ReadFileText(path)).size() >= count) {
            return true;
        }
        Sleep(50);
    }
    return false;
}

}  // namespace

// The board is installed after the station started, removed once tested, installed again: the
// same serial number comes back as a new arrival and is tested again.
WT_CASE(BoardInstalledRemovedAndInstalledAgainIsTestedTwice) {
    char szDir[MAX_PATH];
    WT_REQUIRE(GetTempPathA(MAX_PATH, szDir) > 0);
    const std::string log = std::string(szDir) + "fx2-e2e-station.jsonl";
    const std::string out = std::string(szDir) + "fx2-e2e-station.out";
    DeleteFileA(log.c_str());
    const BoardRemoval removal;
    DWORD dwExit = 0xFFFFFFFF;
    {
        Station station("station --count 2 --station wine-1 --log \"" + log + "\"", out);
        WT_REQUIRE(station.Started());
        WT_REQUIRE(Install("\"" + g_infPath + "\""));
        const bool bFirst = WaitForLines(log, 1);
        WT_CHECK(bFirst);
        WT_CHECK(Install("/u"));
        // The station lists the boards at least every 250 ms: give it time to see the board
        // gone before it comes back, or it would take the return for the same plug-in.
        Sleep(1500);
        WT_CHECK(Install("\"" + g_infPath + "\""));
        dwExit = station.Wait(120000);
    }
    const std::string output = wintest::ReadFileText(out);
    const std::vector<std::string> records = Lines(wintest::ReadFileText(log));
    DeleteFileA(log.c_str());
    DeleteFileA(out.c_str());
    std::printf("%s", output.c_str());

    WT_CHECK_EQ(dwExit, 0UL);
    WT_CHECK(Contains(output, "boards found through device-interface notifications") ||
             Contains(output, "boards found through SetupAPI polling every 250 ms ("));
    WT_REQUIRE(records.size() == 2);
    std::string serial;
    for (const std::string& record : records) {
        WT_CHECK(Contains(record, R"("verdict":"PASS")"));
        WT_CHECK(Contains(record, R"("station":"wine-1")"));
        const std::size_t at = record.find(R"("serial":")");
        WT_REQUIRE(at != std::string::npos);
        const std::string value = record.substr(at + 10, record.find('"', at + 10) - at - 10);
        WT_CHECK(!value.empty());
        WT_CHECK(serial.empty() || serial == value);  // the same board, tested again
        serial = value;
    }
}

int main(int argc, char** argv) {
    if (argc < 4) {
        std::printf("usage: %s <fx2test-cli.exe> <install.exe> <fx2testdrv.inf> [case filter]\n",
                    argv[0]);
        return 2;
    }
    g_cliPath = argv[1];
    g_installPath = argv[2];
    g_infPath = argv[3];
    return wintest::RunAll(argc > 4 ? argv[4] : nullptr);
}
