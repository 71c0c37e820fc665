#include "userdriver/PipeAbort.h"

namespace fx2::driver {

using platform::IoRequest;
using platform::NtStatus;

NtStatus PipeAbort::Run(const std::vector<std::shared_ptr<PendingTransfer>>& victims) {
    if (victims.empty()) {
        return NtStatus::Success;
    }
    if (!m_request->SetCancelRoutine([](IoRequest& request) { request.Complete(NtStatus::Cancelled, 0); })) {
        m_request->Complete(NtStatus::Cancelled, 0);
        return NtStatus::Pending;
    }
    {
        std::lock_guard lock(m_mutex);
        m_left = victims.size();
    }
    auto self = shared_from_this();
    for (const auto& victim : victims) {
        victim->WhenEnded([self] { self->OneEnded(); });
    }
    for (const auto& victim : victims) {
        victim->Cancel();
    }
    bool allEnded = false;
    {
        std::lock_guard lock(m_mutex);
        m_dispatching = false;
        allEnded = m_left == 0;
    }
    // Ended already (a transport that cancels at once): the abort succeeds on the spot, as
    // long as nobody cancelled it meanwhile (then its cancel routine has completed it).
    if (allEnded && m_request->SetCancelRoutine(nullptr)) {
        return NtStatus::Success;
    }
    return NtStatus::Pending;
}

void PipeAbort::OneEnded() {
    {
        std::lock_guard lock(m_mutex);
        if (--m_left > 0 || m_dispatching) {
            return;
        }
    }
    m_request->SetCancelRoutine(nullptr);
    m_request->Complete(NtStatus::Success, 0);
}

}  // namespace fx2::driver
