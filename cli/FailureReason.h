// Why a test failed, for people and for programs: a stable token, a sentence a bench engineer
// can act on, and the request that failed with its counts, all taken from the test's result.
#pragma once

#include <optional>
#include <string>

#include "cli/Report.h"
#include "device/Fx2StreamReader.h"
#include "platform/win32.h"

namespace fx2::cli {

struct FailureReason {
    // snake_case and stable: timed_out, stalled, short, empty, overflow, board_gone, cancelled,
    // refused, failed, no_board, cant_open (or the open problem's own token), data_mismatch,
    // no_memory, no_serial.
    std::string reason;
    std::string message;
    std::string request;  // e.g. "read from 0x81"; empty when no request is to blame
    std::optional<DWORD> bytesMoved;
    std::optional<DWORD> bytesAsked;
    std::optional<DWORD> waitedMs;
    std::optional<DWORD> win32Error;
};

// The reason of a failed run. `boardChosen`: a board was chosen when the run began, so a test
// that finds none present means the board went away.
FailureReason ReasonOf(const RunRecord& record, bool boardChosen);

// The reason of a stream read that ended early (the throughput measurement): the read's
// endpoint, the bytes it asked for and how long its wait was.
FailureReason ReasonOfStream(const StreamFailure& failure, BYTE ucEndpoint, DWORD dwAsked);

// The device layer's result code by name ("FX2_RX_FAILED").
const char* ResultCodeName(int nResult);

}  // namespace fx2::cli
