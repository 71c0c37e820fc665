#include "commands/Fx2Commands.h"

namespace {

// Clears the line and shows it cleared before the transfer starts.
void ClearStatus(fx2::StatusLine& status) {
    status.SetText(FX2_MSG_BLANK);
    status.RepaintNow();
}

}  // namespace

CFx2Commands::CFx2Commands(fx2::StatusLine& status, fx2::ImageAllocator pfnAllocate)
    : m_status(status), m_pfnAllocate(pfnAllocate != nullptr ? pfnAllocate : fx2::AllocateImage) {}

// Each handler runs its test on the first board and shows the test's status text.
void CFx2Commands::OnReceiveImage() {
    fx2::TestHooks hooks;
    hooks.beforeTransfer = [this] { ClearStatus(m_status); };
    m_lastResult = fx2::RunImageTest(0, hooks, m_pfnAllocate);
    m_status.SetText(m_lastResult.status.c_str());
}

void CFx2Commands::OnTransmitSerial() {
    fx2::TestHooks hooks;
    hooks.beforeTransfer = [this] { ClearStatus(m_status); };
    m_lastResult = fx2::RunTransmitTest(0, hooks);
    m_status.SetText(m_lastResult.status.c_str());
}

void CFx2Commands::OnReceiveSerial() {
    fx2::TestHooks hooks;
    hooks.beforeTransfer = [this] { ClearStatus(m_status); };
    m_lastResult = fx2::RunReceiveTest(0, hooks);
    m_status.SetText(m_lastResult.status.c_str());
}

void CFx2Commands::OnGetSerialNumber() {
    ClearStatus(m_status);
    m_lastResult = fx2::RunSerialNumberTest(0);
    // With no board the line stays blank.
    if (m_lastResult.bShown) {
        m_status.SetText(m_lastResult.status.c_str());
    }
}
