/*
 * Translates failure records into a FailureReason. ReasonOf takes a test run and looks at the open
 * problem first, then at how the test ended, then at its fault; a device fault goes on to
 * FromDevice, which joins the request's name from RequestOf to the outcome from WhatHappened.
 * ReasonOfStream recasts a stream failure as an Fx2Failure first, so both routes share the same
 * tokens and wording. Optional fields stay unset where a number would mean nothing, which lets a
 * consumer tell "absent" from zero.
 */
#include "cli/FailureReason.h"

#include <cstdio>

#include "commands/BoardChecks.h"
#include "device/Fx2Device.h"

namespace fx2::cli {
namespace {

std::string Hex2(unsigned value) {
    char text[8];
    // The mask limits the output to two digits, so "0x82" with its terminator takes 5 of the 8
    // bytes.
    std::snprintf(text, sizeof text, "0x%02X", value & 0xFFU);
    return text;
}

std::string RequestOf(const Fx2Failure& failure) {
    switch (failure.dwControlCode) {
        // Control code 0 stands for the open itself, which is no device request; FromDevice
        // reports no wait for it.
        case 0:
            return "open";
        case CTL_EP0_TRANSFER:
            return "vendor request " + Hex2(failure.bRequest);
        case CTL_DATA_TRANSFER:
            // Bit 7 of a USB endpoint address is the direction: 0x82 is an IN endpoint, read by
            // the host, and 0x02 an OUT endpoint, written by it.
            return ((failure.ucEndpoint & 0x80) != 0 ? "read from " : "write to ") +
                   Hex2(failure.ucEndpoint);
        case CTL_SET_TRANSFER_SIZE:
            return "transfer size of " + Hex2(failure.ucEndpoint);
        default:
            return "control code " + std::to_string(failure.dwControlCode);
    }
}

std::string Counts(const Fx2Failure& failure) {
    return std::to_string(failure.dwMoved) + " of " + std::to_string(failure.dwAsked) +
           " bytes moved";
}

// ", M of L bytes moved" for a transfer that asked for bytes.
std::string CountsAfter(const Fx2Failure& failure) {
    return failure.dwAsked > 0 ? ", " + Counts(failure) : std::string();
}

// What happened to the request, after its name.
std::string WhatHappened(const Fx2Failure& failure) {
    const std::string error = Win32ErrorName(failure.dwError);
    const std::string waited = std::to_string(failure.dwWaitedMs) + " ms";
    switch (failure.kind) {
        case Fx2FailureKind::TimedOut:
            // For 1000 ms waited and 512 of 1024 bytes moved this gives "timed out after 1000 ms,
            // 512 of 1024 bytes moved"; ERROR_SEM_TIMEOUT adds that the driver's own limit ended
            // the request.
            return (failure.dwError == ERROR_SEM_TIMEOUT
                        ? "timed out in the driver (ERROR_SEM_TIMEOUT) after " + waited
                        : "timed out after " + waited) +
                   CountsAfter(failure);
        case Fx2FailureKind::Stalled:
            // A stalled data endpoint's halt is cleared by the driver: the next request there
            // meets a working endpoint. A stall on endpoint 0 ends with the next setup packet.
            return failure.dwControlCode == CTL_DATA_TRANSFER
                       ? "stalled; the halt was cleared"
                       : "stalled: the board refused the request";
        case Fx2FailureKind::Short:
            // Short and Empty call Counts directly because the numbers are the substance of these
            // outcomes; CountsAfter would drop them when nothing was asked.
            return "came back short, " + Counts(failure);
        case Fx2FailureKind::Empty:
            return "got only empty answers for " + waited + ", " + Counts(failure);
        case Fx2FailureKind::Overflow:
            return "overflowed: the board sent more than the " +
                   std::to_string(failure.dwAsked) + " bytes asked (babble)";
        case Fx2FailureKind::BoardGone:
            return "ended because the board is gone (" + error + ")" + CountsAfter(failure);
        case Fx2FailureKind::Cancelled:
            return "was cancelled (" + error + ")" + CountsAfter(failure);
        case Fx2FailureKind::Refused:
            return "was refused at once (" + error + ")";
        // Both leave the switch for the general wording below. Without a default label, a compiler
        // that checks enum switches can point out a kind added later.
        case Fx2FailureKind::Failed:
        case Fx2FailureKind::None:
            break;
    }
    return "failed (" + error + ")" + CountsAfter(failure);
}

// Kept apart from the wording in WhatHappened, so a sentence can be reworded without changing what
// programs match on. A new kind needs a case in both functions, or it is reported as "failed".
const char* TokenOf(Fx2FailureKind kind) {
    switch (kind) {
        case Fx2FailureKind::TimedOut:
            return "timed_out";
        case Fx2FailureKind::Stalled:
            return "stalled";
        case Fx2FailureKind::Short:
            return "short";
        case Fx2FailureKind::Empty:
            return "empty";
        case Fx2FailureKind::Overflow:
            return "overflow";
        case Fx2FailureKind::BoardGone:
            return "board_gone";
        case Fx2FailureKind::Cancelled:
            return "cancelled";
        case Fx2FailureKind::Refused:
            return "refused";
        case Fx2FailureKind::Failed:
        case Fx2FailureKind::None:
            break;
    }
    return "failed";
}

FailureReason FromDevice(const Fx2Failure& failure, std::optional<DWORD> imageChunk) {
    FailureReason reason;
    reason.reason = TokenOf(failure.kind);
    reason.request = RequestOf(failure);
    if (imageChunk) {
        reason.request += ", image chunk " + std::to_string(*imageChunk) + " of " +
                          std::to_string(FX2_IMAGE_TOTAL / FX2_IMAGE_CHUNK);
    }
    // "read from 0x81 timed out ...", but "read from 0x82, image chunk 3 of 32, stalled ...".
    reason.message = reason.request + (imageChunk ? ", " : " ") + WhatHappened(failure);
    // The two counts are set together or not at all: a transfer that asked for 512 bytes and moved
    // none reports 0 of 512, while a request without data reports neither.
    if (failure.dwAsked > 0) {
        reason.bytesMoved = failure.dwMoved;
        reason.bytesAsked = failure.dwAsked;
    }
    // Any request other than the open reports its wait, even one of 0 ms.
    if (failure.dwControlCode != 0) {
        reason.waitedMs = failure.dwWaitedMs;
    }
    // A failure that carries no system error leaves the field unset instead of reporting error 0.
    if (failure.dwError != ERROR_SUCCESS) {
        reason.win32Error = failure.dwError;
    }
    return reason;
}

}  // namespace

// Fills an Fx2Failure from the stream's record, has FromDevice word it, then overrides what does
// not fit a stream. No image chunk is passed, so the sentence names only the endpoint.
FailureReason ReasonOfStream(const StreamFailure& stream, BYTE ucEndpoint, DWORD dwAsked) {
    Fx2Failure failure;
    switch (stream.reason) {
        case StreamFailureReason::TimedOut:
            failure.kind = Fx2FailureKind::TimedOut;
            break;
        case StreamFailureReason::Stalled:
            failure.kind = Fx2FailureKind::Stalled;
            break;
        case StreamFailureReason::Short:
            failure.kind = Fx2FailureKind::Short;
            break;
        case StreamFailureReason::BoardGone:
            failure.kind = Fx2FailureKind::BoardGone;
            break;
        case StreamFailureReason::Cancelled:
            failure.kind = Fx2FailureKind::Cancelled;
            break;
        case StreamFailureReason::Refused:
            failure.kind = Fx2FailureKind::Refused;
            break;
        case StreamFailureReason::Failed:
            failure.kind = Fx2FailureKind::Failed;
            break;
    }
    // A read of the stream, or the vendor request that arms it.
    failure.dwControlCode = stream.read ? CTL_DATA_TRANSFER : CTL_EP0_TRANSFER;
    failure.ucEndpoint = ucEndpoint;
    failure.dwMoved = stream.dwReadBytes;
    // The arming request has no byte count to report: with 0 asked, FromDevice leaves bytesMoved
    // and bytesAsked unset.
    failure.dwAsked = stream.read ? dwAsked : 0;
    failure.dwError = stream.dwError;
    FailureReason reason = FromDevice(failure, std::nullopt);
    // The request code is not filled in above, so the name RequestOf builds from it says nothing
    // about the arming request. Both texts containing that name are replaced; the token and the
    // error stay as FromDevice set them.
    if (!stream.read) {
        reason.request = "image request";
        reason.message = "image request " + WhatHappened(failure);
    }
    reason.waitedMs.reset();  // the reader keeps no wait per read
    return reason;
}

// Returns a string literal for any value, so the caller can append the result without a null check
// and never has to free it.
const char* ResultCodeName(int nResult) {
    switch (nResult) {
        case FX2_OK:
            return "FX2_OK";
        case FX2_NOT_OPEN:
            return "FX2_NOT_OPEN";
        case FX2_RX_FAILED:
            return "FX2_RX_FAILED";
        case FX2_TX_FAILED:
            return "FX2_TX_FAILED";
        case FX2_CONTROL_TIMEOUT:
            return "FX2_CONTROL_TIMEOUT";
        case FX2_NO_SERIAL:
            return "FX2_NO_SERIAL";
        default:
            return "FX2_UNKNOWN";
    }
}

// Meant for runs that failed: a passed run with no problem and no fault would fall through to the
// general "failed" at the end. Each stage returns as soon as it can name a cause, so an earlier
// obstacle hides a later one.
FailureReason ReasonOf(const RunRecord& record, bool boardChosen) {
    const TestResult& r = record.result;
    FailureReason reason;
    if (record.problem) {
        // The open problem keeps the system's own token (ERROR_ACCESS_DENIED, LIBUSB_ERROR_ACCESS).
        reason.reason = record.problem->reason;
        reason.message = record.problem->words;
        reason.request = "open";
        reason.win32Error = r.dwError;
        return reason;
    }
    switch (r.end) {
        case TestEnd::NoDevice:
            if (boardChosen) {
                reason.reason = "board_gone";
                reason.message = "the board chosen at the start is no longer present";
            } else {
                reason.reason = "no_board";
                reason.message = "no board of the interface class is present";
            }
            return reason;
        case TestEnd::CantOpen:
            reason.reason = "cant_open";
            reason.message = "the board could not be opened (" + Win32ErrorName(r.dwError) + ")";
            reason.request = "open";
            reason.win32Error = r.dwError;
            return reason;
        // Neither of these ends names a cause, so the fault decides below.
        case TestEnd::Passed:
        case TestEnd::Failed:
            break;
    }
    switch (r.fault) {
        case TestFault::NoMemory:
            reason.reason = "no_memory";
            reason.message = "the 32 MiB buffer for the image could not be had";
            return reason;
        case TestFault::NoSerial:
            reason.reason = "no_serial";
            reason.message = "the board has no serial number";
            return reason;
        case TestFault::DataMismatch:
            reason.reason = "data_mismatch";
            reason.message = "all " + std::to_string(FX2_SERIAL_BLOCK) + " bytes came back";
            // With offset 17, 0x00 received and 0x11 expected, the message ends "but byte 17 is
            // 0x00 where 0x11 was sent". The offset counts from 0.
            if (r.mismatch) {
                reason.message += ", but byte " + std::to_string(r.mismatch->dwOffset) + " is " +
                                  Hex2(r.mismatch->bReceived) + " where " +
                                  Hex2(r.mismatch->bExpected) + " was sent";
            } else {
                reason.message += ", but they differ from the bytes sent";
            }
            return reason;
        case TestFault::Device:
            // The details are optional; without them the result code's name is all that is left to
            // report.
            if (r.failure) {
                return FromDevice(*r.failure, r.imageChunk);
            }
            break;
        case TestFault::None:
            break;
    }
    reason.reason = "failed";
    reason.message = std::string("the device operation failed (") + ResultCodeName(r.nResult) + ")";
    return reason;
}

}  // namespace fx2::cli
