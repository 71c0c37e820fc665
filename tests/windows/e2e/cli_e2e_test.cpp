// fx2test-cli.exe end to end: the program runs as a console child process against the simulated
// board's driver, by serial number, while this process arms faults on the board and reads its
// output and exit status.
//
//   fx2_e2e_cli_test.exe <fx2test-cli.exe> [--no-board] [case filter]
//
// Without --no-board the board must be installed; with it, it must not be.
#include <windows.h>

#include <cstdio>
#include <string>

#include "tests/windows/e2e/board_control.h"
#include "tests/windows/e2e/child_process.h"
#include "tests/windows/wintest.h"

using fx2e2e::BoardControl;
using fx2e2e::Fault;
using wintest::Contains;

namespace {

std::string g_exePath;

struct Run {
    DWORD dwExit = 0xFFFFFFFF;
    std::string out;  // stdout and stderr together
};

// Starts the program with `args`, its output going to a pipe read here, and waits (bounded).
Run RunCli(const std::string& args) {
    Run run;
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    HANDLE hRead = nullptr;
    HANDLE hWrite = nullptr;
    if (!CreatePipe(&hRead, &hWrite, &sa, 0)) {
        return run;
    }
    SetHandleInformation(hRead, HANDLE_FLAG_INHERIT, 0);
    PROCESS_INFORMATION pi{};
    const bool bStarted = fx2e2e::StartWithOutput(g_exePath, args, hWrite, pi);
    CloseHandle(hWrite);
    if (!bStarted) {
        CloseHandle(hRead);
        return run;
    }
    char buffer[4096];
    DWORD dwRead = 0;
    while (ReadFile(hRead, buffer, sizeof(buffer), &dwRead, nullptr) && dwRead > 0) {
        run.out.append(buffer, dwRead);
    }
    CloseHandle(hRead);
    run.dwExit = fx2e2e::WaitOrKill(pi, 60000);
    return run;
}

// The serial number in the board's interface path: between the second and the last '#'.
std::string SerialOf(const std::string& path) {
    const std::size_t second = path.find('#', path.find('#') + 1);
    const std::size_t last = path.rfind('#');
    return second < last ? path.substr(second + 1, last - second - 1) : std::string();
}

}  // namespace

WT_CASE(ListShowsTheBoard) {
    BoardControl board;
    WT_REQUIRE(board.Ok() && board.Reset());
    const Run run = RunCli("list");
    WT_CHECK_EQ(run.dwExit, 0UL);
    WT_CHECK(Contains(run.out, "0  " + SerialOf(board.Path())));
    WT_CHECK(Contains(run.out, board.Path()));
}

WT_CASE(AllBySerialPasses) {
    BoardControl board;
    WT_REQUIRE(board.Ok() && board.Reset());
    const std::string serial = SerialOf(board.Path());
    WT_REQUIRE(!serial.empty());
    const Run run = RunCli("--serial " + serial + " all");
    WT_CHECK_EQ(run.dwExit, 0UL);
    WT_CHECK(Contains(run.out, "transmit PASS  Successful transmite!"));
    WT_CHECK(Contains(run.out, "receive  PASS  Successful receive!"));
    WT_CHECK(Contains(run.out, "image    PASS  Receive 33554432 bytes in "));
    WT_CHECK(Contains(run.out, "MiB/s (2^20 B/s); slowest 1 MiB read #"));
    WT_CHECK(Contains(run.out, "serial   PASS  " + serial));
    if (run.dwExit != 0) {
        std::printf("%s\n", run.out.c_str());
    }
}

WT_CASE(InjectedFaultFailsThatTest) {
    BoardControl board;
    WT_REQUIRE(board.Ok() && board.Reset());
    WT_REQUIRE(board.Arm({FX2TESTDRV_EP_IMAGE_IN, FX2_MODEL_FAULT_STALL, 0, 5}));
    const Run run = RunCli("--serial " + SerialOf(board.Path()) + " --json all");
    WT_CHECK_EQ(run.dwExit, 1UL);
    WT_CHECK(Contains(run.out, R"("status":"Unsuccessful receive!","test":"image")"));
    WT_CHECK(Contains(run.out, R"("ok":false,"result_code":2,)"));
    WT_CHECK(Contains(run.out, R"("status":"Successful transmite!")"));
    WT_CHECK(Contains(run.out, R"("exit_code":1,"failed":1,"passed":3)"));
}

// Each failed test says why: the request that failed, how it ended, the bytes moved.
WT_CASE(FailedTestsNameTheRequestAndWhatHappened) {
    BoardControl board;
    WT_REQUIRE(board.Ok() && board.Reset());
    WT_REQUIRE(board.Arm({FX2TESTDRV_EP_SERIAL_OUT, FX2_MODEL_FAULT_SHORT, 100}));
    WT_REQUIRE(board.Arm({FX2TESTDRV_EP_SERIAL_IN, FX2_MODEL_FAULT_HANG}));
    WT_REQUIRE(board.Arm({FX2TESTDRV_EP_IMAGE_IN, FX2_MODEL_FAULT_STALL}));
    const Run run = RunCli("--serial " + SerialOf(board.Path()) + " all");
    WT_CHECK_EQ(run.dwExit, 1UL);
    WT_CHECK(Contains(run.out, "transmit FAIL  Unsuccessful transmite!  (short: write to 0x01 came "
                               "back short, 100 of 256 bytes moved)"));
    WT_CHECK(Contains(run.out, "receive  FAIL  Unsuccessful receive!  (timed_out: read from 0x81 "
                               "timed out after "));
    WT_CHECK(Contains(run.out, " ms, 0 of 256 bytes moved)"));
    WT_CHECK(Contains(run.out, "image    FAIL  Unsuccessful receive!  (stalled: read from 0x82, "
                               "image chunk 0 of 32, stalled; the halt was cleared)"));
    WT_CHECK(Contains(run.out, "serial   PASS  "));
    std::printf("%s\n", run.out.c_str());
}

// The JUnit report is written to a file beside the named one and moved over it.
WT_CASE(JUnitReportReplacesTheOldOne) {
    BoardControl board;
    WT_REQUIRE(board.Ok() && board.Reset());
    char szDir[MAX_PATH];
    WT_REQUIRE(GetTempPathA(MAX_PATH, szDir) > 0);
    const std::string path = std::string(szDir) + "fx2-e2e-report.xml";
    FILE* old = std::fopen(path.c_str(), "wb");
    WT_REQUIRE(old != nullptr);
    std::fputs("old report\n", old);
    std::fclose(old);
    const Run run = RunCli("--serial " + SerialOf(board.Path()) + " --junit \"" + path +
                           "\" --repeat 2 transmit");
    WT_CHECK_EQ(run.dwExit, 0UL);
    const std::string xml = wintest::ReadFileText(path);
    DeleteFileA(path.c_str());
    WT_CHECK(Contains(xml, "<testcase name=\"transmit #2\""));
    WT_CHECK(Contains(xml, " tests=\"2\" failures=\"0\" "));
}

WT_CASE(AbsentSerialExits2) {
    BoardControl board;
    WT_REQUIRE(board.Ok());
    const Run run = RunCli("--serial NO-SUCH-BOARD all");
    WT_CHECK_EQ(run.dwExit, 2UL);
    WT_CHECK(Contains(run.out, "no board with serial number 'NO-SUCH-BOARD'"));
}

WT_CASE(NoBoard_AllExits2) {
    const Run run = RunCli("all");
    WT_CHECK_EQ(run.dwExit, 2UL);
    WT_CHECK(Contains(run.out, "no board found"));
    WT_CHECK_EQ(RunCli("list").dwExit, 2UL);
}

WT_CASE(NoBoard_SimIsBadUsage) {
    WT_CHECK_EQ(RunCli("--sim list").dwExit, 64UL);
}

WT_CASE(NoBoard_UsageErrorsNameTheOption) {
    const Run octal = RunCli("--repeat 0x10 all");
    WT_CHECK_EQ(octal.dwExit, 64UL);
    WT_CHECK(Contains(octal.out, "--repeat: '0x10' is not a whole number from 1 to 1000000"));
    // Bus locations are a Linux fact: asked for here, a usage error in JSON.
    const Run bus = RunCli("--json --bus 1-4.2 all");
    WT_CHECK_EQ(bus.dwExit, 64UL);
    WT_CHECK(Contains(bus.out, R"("reason":"usage","type":"error")"));
    WT_CHECK(Contains(bus.out, "--bus: this platform gives no bus locations"));
}

WT_CASE(NoBoard_JsonListIsOneErrorObject) {
    const Run run = RunCli("--json list");
    WT_CHECK_EQ(run.dwExit, 2UL);
    WT_CHECK_EQ(run.out, std::string(R"({"boards":[],"exit_code":2,"message":"no board found",)"
                                     R"("reason":"no board","type":"error"})") +
                                     "\r\n");  // a text-mode stream on Windows
}

int main(int argc, char** argv) {
    if (argc < 2) {
        std::printf("usage: %s <fx2test-cli.exe> [--no-board] [case filter]\n", argv[0]);
        return 2;
    }
    g_exePath = argv[1];
    return fx2e2e::RunCases(argc, argv, 2);
}
