// The platform's test hooks over its two redirection points (kernel_seams.h).
#include "platform/linux/testing/platform_testing.h"

#include <memory>
#include <utility>

#include "platform/linux/kernel_seams.h"

namespace fx2::platform::testing {

void SetTickSource(std::function<DWORD()> source) {
    detail::ReplaceTickSource(source ? std::make_shared<const detail::TickSource>(std::move(source)) : nullptr);
}

void SetWaitHook(WaitHook hook) {
    detail::ReplaceWaitPolicy(hook ? std::make_shared<const detail::WaitPolicy>(std::move(hook)) : nullptr);
}

}  // namespace fx2::platform::testing
