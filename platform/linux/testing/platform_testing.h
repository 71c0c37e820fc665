// Test hooks of the Linux platform layer: a tick counter and waits under a test's control. Only
// tests link this (fx2_platform_testing); the programs have no way to redirect either.
#pragma once

#include <functional>

#include "platform/linux/win32_api.h"

namespace fx2::platform::testing {

// Replaces the millisecond tick counter (nullptr restores the monotonic clock).
void SetTickSource(std::function<DWORD()> source);
// Stands between WaitForSingleObject and its wait, for tests on a simulated clock: the hook gets
// the caller's limit and a function that waits up to a limit of its choosing, and returns the
// result the caller sees (nullptr restores plain waits).
using WaitHook =
    std::function<DWORD(DWORD dwMilliseconds, const std::function<DWORD(DWORD)>& wait)>;
void SetWaitHook(WaitHook hook);

}  // namespace fx2::platform::testing
