// How a call of this Win32 layer fails: the thread's last error is set and the call's failure
// value returned, in one step.
#pragma once

#include "platform/linux/win32_api.h"

namespace fx2::platform::detail {

// Sets the last error to `error` and returns `failure` (FALSE, INVALID_HANDLE_VALUE, ...).
template <typename Result>
Result FailWith(DWORD error, Result failure) {
    SetLastError(error);
    return failure;
}

// The common case: a call that returns BOOL.
inline BOOL Fail(DWORD error) {
    return FailWith<BOOL>(error, FALSE);
}

}  // namespace fx2::platform::detail
