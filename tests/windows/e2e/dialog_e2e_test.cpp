// fx2test.exe end to end: the unchanged program is started in its own process with the simulated
// board's driver installed, its buttons are clicked and its status line read from this process,
// while this process resets the board, arms faults and reads back what the board was sent.
//
//   fx2_e2e_dialog_test.exe <fx2test.exe> [--no-board] [case filter]
//
// Without --no-board the board must be installed; with it, it must not be. Needs a display.
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/windows/e2e/board_control.h"
#include "tests/windows/fake_interfaces.h"
#include "tests/windows/running_program.h"
#include "tests/windows/wintest.h"

using fx2e2e::BoardControl;
using fx2e2e::BytesOf;
using fx2e2e::Fault;
using fx2e2e::Hex;
using fx2test::FakeInterface;
using fx2test::RunningProgram;

namespace {

constexpr const char* kCaption = "Quarnel (IO Control Interface)";
constexpr int IDC_STATUS = 1000;
constexpr int IDC_RECEIVE_SERIAL = 1001;
constexpr int IDC_TRANSMIT_SERIAL = 1002;
constexpr int IDC_GET_SERIAL = 1003;
// Put into the status line before a click, so that only what the click shows can be read.
constexpr const char* kSentinel = "(before)";

std::string g_exePath;
std::unique_ptr<RunningProgram> g_pProgram;

RunningProgram& Program() {
    if (!g_pProgram) {
        g_pProgram = std::make_unique<RunningProgram>(g_exePath, kCaption);
    }
    return *g_pProgram;
}

// Clicks a button of the running program and returns what its status line then shows.
std::string ClickAndRead(int nButton) {
    RunningProgram& program = Program();
    if (program.Dialog() == nullptr) {
        return "<no dialog: " + program.Error() + ">";
    }
    const HWND hStatus = program.Item(IDC_STATUS);
    if (!program.SetText(hStatus, kSentinel) || !program.Click(nButton)) {
        return "<no answer>";
    }
    return program.Text(hStatus);
}

std::vector<BYTE> Pattern(std::size_t n) {
    std::vector<BYTE> bytes(n);
    for (std::size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<BYTE>(i);
    }
    return bytes;
}

}  // namespace

WT_CASE(ReceiveImageShowsTheBytesAndSeconds) {
    BoardControl board;
    WT_REQUIRE(board.Ok() && board.Reset());
    const std::string text = ClickAndRead(IDOK);
    int nBytes = 0;
    double seconds = -1;
    WT_CHECK_EQ(std::sscanf(text.c_str(), "Receive %d bytes in %lf seconds", &nBytes, &seconds), 2);
    WT_CHECK_EQ(nBytes, 33554432);
    char expected[96];
    std::snprintf(expected, sizeof(expected), "Receive 33554432 bytes in %.4f seconds", seconds);
    WT_CHECK_EQ(text, expected);
    WT_CHECK(seconds > 0.0 && seconds < 60.0);
    const FX2TESTDRV_STATE s = board.State();
    WT_CHECK_EQ(s.nEp0Requests, 32UL);
    WT_CHECK_EQ(s.nDataRequests[2], 32UL);
    WT_CHECK_EQ(s.nImageArmed, 0UL);
    WT_CHECK_EQ(s.nOpen, 1UL);  // the program closed its handle again
}

WT_CASE(TransmitThenReceiveSucceed) {
    BoardControl board;
    WT_REQUIRE(board.Ok() && board.Reset());
    WT_CHECK_EQ(ClickAndRead(IDC_TRANSMIT_SERIAL), "Successful transmite!");
    WT_CHECK(board.SerialLog() == Pattern(256));
    WT_CHECK_EQ(ClickAndRead(IDC_RECEIVE_SERIAL), "Successful receive!");
    const FX2TESTDRV_STATE s = board.State();
    WT_CHECK_EQ(s.nSerialFifo, 0UL);
    WT_CHECK_EQ(s.nPending, 0UL);
    WT_CHECK_EQ(s.nOpen, 1UL);
}

WT_CASE(GetSerialNumberShowsItAndReopensTheBoardByIt) {
    BoardControl board;
    WT_REQUIRE(board.Ok() && board.Reset());
    WT_CHECK_EQ(ClickAndRead(IDC_GET_SERIAL), "0000");
    const FX2TESTDRV_STATE s = board.State();
    WT_CHECK_EQ(s.nSetSizeRequests, 1UL);
    WT_CHECK_EQ(Hex(BytesOf(s.lastSize)), "82 00 80 00 00");
    WT_CHECK_EQ(s.nOpen, 1UL);
}

WT_CASE(FaultsShowTheFailureMessages) {
    const struct {
        const char* name;
        int button;
        std::function<bool(BoardControl&)> prepare;
        const char* text;
    } cases[] = {
        {"image, sixth chunk stalls", IDOK,
         [](BoardControl& b) { return b.Arm({FX2TESTDRV_EP_IMAGE_IN, FX2_MODEL_FAULT_STALL, 0, 5}); },
         "Unsuccessful receive!"},
        {"receive, 100 bytes then nothing", IDC_RECEIVE_SERIAL,
         [](BoardControl& b) {
             std::vector<BYTE> bytes = Pattern(100);
             return b.FeedSerialIn(bytes);
         },
         "Unsuccessful receive!"},
        {"transmit, one byte short", IDC_TRANSMIT_SERIAL,
         [](BoardControl& b) { return b.Arm({FX2TESTDRV_EP_SERIAL_OUT, FX2_MODEL_FAULT_SHORT, 255}); },
         "Unsuccessful transmite!"},
    };
    BoardControl board;
    WT_REQUIRE(board.Ok());
    for (const auto& c : cases) {
        std::printf("  case: %s\n", c.name);
        WT_REQUIRE(board.Reset() && c.prepare(board));
        WT_CHECK_EQ(ClickAndRead(c.button), c.text);
        const FX2TESTDRV_STATE s = board.State();
        WT_CHECK_EQ(s.nOpen, 1UL);
        WT_CHECK_EQ(s.nPending, 0UL);
    }
}

// An interface of the class that nothing serves, listed ahead of the board.
WT_CASE(FirstDeviceThatDoesNotOpenShowsCantOpen) {
    BoardControl board;
    WT_REQUIRE(board.Ok() && board.Reset());
    const GUID boardClass = FX2TESTDRV_INTERFACE_GUID_INIT;
    const FakeInterface absent(boardClass, "FX2ABSENT", std::string("Absent"), std::nullopt);
    WT_REQUIRE(absent.Ok());
    const int transfers[] = {IDOK, IDC_TRANSMIT_SERIAL, IDC_RECEIVE_SERIAL};
    for (int button : transfers) {
        WT_CHECK_EQ(ClickAndRead(button), "Can't open device!");
    }
    const FX2TESTDRV_STATE s = board.State();
    WT_CHECK_EQ(s.nSetSizeRequests, 0UL);
    WT_CHECK_EQ(s.nOpen, 1UL);
}

WT_CASE(NoBoard_ButtonsSayNotFound) {
    const int transfers[] = {IDOK, IDC_TRANSMIT_SERIAL, IDC_RECEIVE_SERIAL};
    for (int button : transfers) {
        WT_CHECK_EQ(ClickAndRead(button), "Not found any device!");
    }
    WT_CHECK_EQ(ClickAndRead(IDC_GET_SERIAL), " ");
}

int main(int argc, char** argv) {
    if (argc < 2) {
        std::printf("usage: %s <fx2test.exe> [--no-board] [case filter]\n", argv[0]);
        return 2;
    }
    g_exePath = argv[1];
    const int result = fx2e2e::RunCases(argc, argv, 2);
    g_pProgram.reset();
    return result;
}
