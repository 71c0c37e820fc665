// A bounded wait for a condition that another thread or process brings about: the condition is
// polled until it holds or the limit passes.
#pragma once

#include <chrono>
#include <thread>

namespace fx2::testing {

// Waits (bounded) until `condition` holds, looking again every `poll`; returns whether it did.
template <typename Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(5),
               std::chrono::milliseconds poll = std::chrono::milliseconds(1)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(poll);
    }
    return true;
}

}  // namespace fx2::testing
