// What the last failed device operation met: which request failed, how it ended, how much moved.
// It travels beside the result codes and status texts, which stay as they are; it says why.
#pragma once

#include "platform/win32.h"

// How the failed request ended.
enum class Fx2FailureKind {
    None,       // nothing failed
    TimedOut,   // our wait ran out, or the driver's own timeout ended it (ERROR_SEM_TIMEOUT)
    Stalled,    // the pipe stalled, or the board refused the request (ERROR_GEN_FAILURE)
    Short,      // completed without error, with fewer bytes than asked
    Empty,      // a serial read that got only zero-length answers until its no-progress limit
    Overflow,   // the board sent more than the request could take (babble)
    BoardGone,  // the board was unplugged (ERROR_DEVICE_NOT_CONNECTED and kin)
    Cancelled,  // the request was cancelled (ERROR_OPERATION_ABORTED)
    Refused,    // refused at submission: DeviceIoControl (or CreateFileA) failed at once
    Failed,     // any other failure; dwError says which
};

// Completion status a driver gives a transfer that received more than its buffer holds
// (STATUS_DATA_OVERRUN). Its Win32 error is shared with other device errors, so the completion
// record's status tells it apart.
inline constexpr DWORD FX2_STATUS_DATA_OVERRUN = 0xC000003CUL;

struct Fx2Failure {
    Fx2FailureKind kind = Fx2FailureKind::None;
    // The request: a control code (CTL_...), or 0 for the open (CreateFileA).
    DWORD dwControlCode = 0;
    BYTE bRequest = 0;    // CTL_EP0_TRANSFER: the vendor request (VR_...)
    BYTE ucEndpoint = 0;  // CTL_DATA_TRANSFER, CTL_SET_TRANSFER_SIZE: the endpoint address
    DWORD dwMoved = 0;    // bytes the operation moved before it ended
    DWORD dwAsked = 0;    // bytes it asked for
    DWORD dwWaitedMs = 0; // milliseconds spent waiting for the request (or for progress)
    DWORD dwError = 0;    // the Win32 error the request ended with (ERROR_SUCCESS for a short count)
    DWORD dwStatus = 0;   // the completion record's status, where the request completed

    bool Failed() const { return kind != Fx2FailureKind::None; }
};

// How a request that ended with this Win32 error (and completion status) failed.
Fx2FailureKind Fx2FailureKindOf(DWORD dwError, DWORD dwStatus);
