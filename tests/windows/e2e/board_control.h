// The simulated board's private side, for end-to-end tests: a handle of the test's own on the
// board's interface, through which a test resets the board, arms faults, feeds the serial port and
// reads back what the board was sent, while the program under test uses its own handle.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "tests/windows/kernel_driver/fx2testdrv_api.h"

namespace fx2e2e {

// The board's interface path as the system lists it, waiting up to dwWait ms for the driver to
// enable it; empty when no board is present.
std::string FindBoardPath(DWORD dwWait);

// Runs the registered cases from argv[arg] on: with "--no-board" only the NoBoard_ cases, which
// expect the board removed; otherwise the others, once the board is present. The next argument,
// if any, filters cases by name.
int RunCases(int argc, char** argv, int arg);

// The bytes of a record, for comparing records byte for byte.
template <typename T>
std::vector<BYTE> BytesOf(const T& record) {
    const auto* p = reinterpret_cast<const BYTE*>(&record);
    return std::vector<BYTE>(p, p + sizeof(T));
}
std::string Hex(const std::vector<BYTE>& bytes);

// One of the board model's faults (Fx2ModelFault), as the board's test driver takes it.
struct Fault {
    BYTE endpoint;       // FX2TESTDRV_KIND_CONTROL (the vendor requests) or a data endpoint
    BYTE kind;           // FX2_MODEL_FAULT_* (FX2_MODEL_FAULT_NONE disarms the endpoint's)
    DWORD bytes = 0;     // FX2_MODEL_FAULT_SHORT: the most the request moves
    DWORD after = 0;     // requests there that pass before it applies
    DWORD count = 1;     // requests it applies to (FX2_MODEL_FAULT_ALWAYS: every one)
};

class BoardControl {
public:
    BoardControl();
    ~BoardControl();
    BoardControl(const BoardControl&) = delete;
    BoardControl& operator=(const BoardControl&) = delete;

    bool Ok() const { return m_hBoard != INVALID_HANDLE_VALUE; }
    const std::string& Path() const { return m_path; }

    bool Reset();
    bool Arm(const Fault& fault);
    bool FeedSerialIn(const std::vector<BYTE>& bytes);
    // Asks the board for 2 * nWords more image bytes, as the image vendor request does.
    bool ArmImage(DWORD nWords);
    FX2TESTDRV_STATE State();
    std::vector<BYTE> SerialLog();

private:
    // One private request that completes at once; false when it failed or did not complete.
    bool Call(DWORD dwCode, const std::vector<BYTE>& in, std::vector<BYTE>& out, DWORD* pdwBytes);

    std::string m_path;
    HANDLE m_hBoard = INVALID_HANDLE_VALUE;
};

}  // namespace fx2e2e
