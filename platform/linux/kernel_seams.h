// The two points where the kernel calls can be redirected: the millisecond tick counter's source
// and the policy of a wait. Both are empty in the programs (GetTickCount reads the monotonic
// clock, a wait waits); only the platform's testing library (platform/linux/testing) fills them,
// and only tests link it. Internal to platform/linux.
#pragma once

#include <functional>
#include <memory>

#include "platform/linux/win32_api.h"

namespace fx2::platform::detail {

using TickSource = std::function<DWORD()>;
// Gets the caller's limit and a function that waits up to a limit of its choosing, and returns
// the result the caller sees.
using WaitPolicy = std::function<DWORD(DWORD dwMilliseconds, const std::function<DWORD(DWORD)>& wait)>;

// Replace the current one (nullptr empties the point); the old one goes after the swap.
void ReplaceTickSource(std::shared_ptr<const TickSource> source);
void ReplaceWaitPolicy(std::shared_ptr<const WaitPolicy> policy);

}  // namespace fx2::platform::detail
