/*
 * Sorts a request's Win32 error and completion status into one failure kind; Short, Empty and
 * Refused never come from here, so a caller has to set those itself.
 */
#include "device/Fx2Failure.h"

Fx2FailureKind Fx2FailureKindOf(DWORD dwError, DWORD dwStatus) {
    // The overrun shares its Win32 error with other device errors: only the status tells it.
    if (dwStatus == FX2_STATUS_DATA_OVERRUN) {
        return Fx2FailureKind::Overflow;
    }
    switch (dwError) {
        case ERROR_SUCCESS:
            return Fx2FailureKind::None;
        case ERROR_SEM_TIMEOUT:
            return Fx2FailureKind::TimedOut;
        case ERROR_GEN_FAILURE:
            return Fx2FailureKind::Stalled;
        case ERROR_DEVICE_NOT_CONNECTED:
        case ERROR_DEV_NOT_EXIST:
        case ERROR_DEVICE_REMOVED:
        // CreateFileA in Open can end with this once the interface path no longer exists.
        case ERROR_FILE_NOT_FOUND:
            return Fx2FailureKind::BoardGone;
        case ERROR_OPERATION_ABORTED:
            return Fx2FailureKind::Cancelled;
        default:
            // Open reports this result as Refused, for example after ERROR_ACCESS_DENIED.
            return Fx2FailureKind::Failed;
    }
}
