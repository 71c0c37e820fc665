// The four test commands behind the dialog's buttons. Each runs to its end on the caller's
// thread, owns its device object for exactly its own duration and reports its outcome on the
// status line.
#pragma once

#include "commands/BoardChecks.h"
#include "commands/StatusLine.h"

class CFx2Commands {
public:
    explicit CFx2Commands(fx2::StatusLine& status, fx2::ImageAllocator pfnAllocate = fx2::AllocateImage);

    void OnReceiveImage();
    void OnTransmitSerial();
    void OnReceiveSerial();
    void OnGetSerialNumber();

    // What the last command found, beyond its status text: why it failed, which request.
    const fx2::TestResult& LastResult() const { return m_lastResult; }

private:
    fx2::StatusLine& m_status;
    fx2::ImageAllocator m_pfnAllocate;
    fx2::TestResult m_lastResult;
};
