// CFx2Device transfers: each operation becomes a fixed sequence of driver requests, each request
// waits a bounded time on its own event, and a request that is still in the driver after its
// wait is aborted and waited for before anything it refers to is released or reused.
#include "device/Fx2Device.h"

#include "platform/debug_log.h"

#include <chrono>
#include <cstring>
#include <memory>

namespace {

// How long ending a control request that timed out may take, all steps together.
constexpr DWORD FX2_CANCEL_WAIT = 1000;

// Baud-rate range and the reload formula's constants.
constexpr DWORD FX2_MIN_BAUD = 1200;
constexpr DWORD FX2_MAX_BAUD = 460800;
constexpr DWORD FX2_BAUD_CLOCK = 384000000;

// A transfer block from the heap, zero-filled, for the duration of one operation.
std::unique_ptr<TransferBlock> TakeBlock() { return std::make_unique<TransferBlock>(); }

void FillVendorRequest(TransferBlock& block, BYTE bRequest, WORD wValue, WORD wIndex) {
    std::memset(&block, 0, sizeof(block));
    block.bmRequestType = VENDOR_REQUEST_TYPE;
    block.bRequest = bRequest;
    block.wValue = wValue;
    block.wIndex = wIndex;
    block.wLength = 0;
    block.dwTimeOut = VENDOR_REQUEST_TIMEOUT;
    block.ucEndpointAddress = 0;
    block.dwReserved = 0;
    block.dwDataOffset = sizeof(TransferBlock);
    block.dwDataLength = 0;
}

void FillDataTransfer(TransferBlock& block, BYTE eptAddress) {
    std::memset(&block, 0, sizeof(block));
    block.ucEndpointAddress = eptAddress;
    block.dwReserved = 0;
    block.dwDataOffset = 0;
}

}  // namespace

CFx2Device::CFx2Device()
    : m_guid(FX2_INTERFACE_GUID),
      m_hDevice(INVALID_HANDLE_VALUE),
      m_szPath{},
      m_dwTimeout(FX2_DEFAULT_TIMEOUT),
      m_ov{} {}

CFx2Device::~CFx2Device() { Close(); }

void CFx2Device::Close() {
    if (m_hDevice != nullptr && m_hDevice != INVALID_HANDLE_VALUE) {
        CloseHandle(m_hDevice);
        m_hDevice = INVALID_HANDLE_VALUE;
    }
}

void CFx2Device::SetTimeout(DWORD dwTimeout) { m_dwTimeout = dwTimeout; }

// Runs one request: a new event in m_ov, the submission, the bounded wait and, for data
// transfers, the count fetched without waiting. A completed request's event is closed here; a
// timed-out request keeps its event in m_ov until EndOutstanding has seen it end.
CFx2Device::RequestEnd CFx2Device::RunRequest(DWORD dwCode, LPVOID pIn, DWORD dwInLength,
                                              LPVOID pOut, DWORD dwOutLength, DWORD* pdwCount,
                                              DWORD dwWait, bool bFetchCount) {
    m_last = Completion{};
    // Timed by the steady clock, not the tick counter: the tests' timing reads the tick counter
    // around the transfers and nothing else.
    const auto start = std::chrono::steady_clock::now();
    m_ov.hEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (m_ov.hEvent == nullptr) {
        m_last.dwError = GetLastError();
        return RequestEnd::Refused;
    }
    const BOOL bDone = DeviceIoControl(m_hDevice, dwCode, pIn, dwInLength, pOut, dwOutLength,
                                       pdwCount, &m_ov);
    const DWORD dwError = bDone ? ERROR_SUCCESS : GetLastError();
    if (!bDone && dwError != ERROR_IO_PENDING) {
        fx2::platform::DebugDeviceRequest(dwCode, dwInLength, dwOutLength, "refused", dwError, 0);
        // Refused at once: the driver never saw it, its event is never signalled and the record
        // holds nothing of it. Waiting could only run out, so the request counts as timed out
        // without the wait, and no count is fetched from a record it never filled.
        CloseHandle(m_ov.hEvent);
        m_ov.hEvent = nullptr;
        m_last.dwError = dwError;
        return RequestEnd::Refused;
    }
    const bool bCompleted = WaitForSingleObject(m_ov.hEvent, dwWait) == WAIT_OBJECT_0;
    m_last.dwWaitedMs = static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - start)
                                               .count());
    // The completion's own error comes from the record, as the count does; a control request's
    // count is not wanted, only how it ended.
    BOOL bResult = FALSE;
    if (bFetchCount) {
        bResult = GetOverlappedResult(m_hDevice, &m_ov, pdwCount, FALSE);
    } else if (bCompleted) {
        DWORD dwIgnored = 0;
        bResult = GetOverlappedResult(m_hDevice, &m_ov, &dwIgnored, FALSE);
    }
    if (bCompleted) {
        m_last.dwError = bResult ? ERROR_SUCCESS : GetLastError();
        m_last.dwStatus = static_cast<DWORD>(m_ov.Internal);
    }
    fx2::platform::DebugDeviceRequest(dwCode, dwInLength, dwOutLength,
                                      bCompleted ? "completed" : "timed out",
                                      static_cast<DWORD>(m_ov.Internal),
                                      bFetchCount && pdwCount != nullptr ? *pdwCount : 0);
    if (!bCompleted) {
        return RequestEnd::TimedOut;
    }
    CloseHandle(m_ov.hEvent);
    m_ov.hEvent = nullptr;
    return RequestEnd::Completed;
}

bool CFx2Device::LastCompletedWithError() const { return m_last.dwError != ERROR_SUCCESS; }

// Notes how a request of the current operation failed, unless an earlier one of it already
// did: the first failure is the cause, what follows from it is not.
void CFx2Device::RecordFailure(RequestEnd end, DWORD dwControlCode, BYTE bRequest,
                               BYTE ucEndpoint, DWORD dwMoved, DWORD dwAsked) {
    if (m_failure.Failed()) {
        return;
    }
    Fx2Failure failure;
    failure.dwControlCode = dwControlCode;
    failure.bRequest = bRequest;
    failure.ucEndpoint = ucEndpoint;
    failure.dwMoved = dwMoved;
    failure.dwAsked = dwAsked;
    failure.dwWaitedMs = m_last.dwWaitedMs;
    failure.dwError = m_last.dwError;
    failure.dwStatus = m_last.dwStatus;
    switch (end) {
        case RequestEnd::Refused: {
            // A driver may end a request at once with what it met (a stalled pipe, a board that
            // is gone): that error says what happened. Any other error is a refusal.
            const Fx2FailureKind kind = Fx2FailureKindOf(m_last.dwError, 0);
            failure.kind = kind == Fx2FailureKind::Failed || kind == Fx2FailureKind::None
                               ? Fx2FailureKind::Refused
                               : kind;
            break;
        }
        case RequestEnd::TimedOut:
            failure.kind = Fx2FailureKind::TimedOut;
            break;
        case RequestEnd::Completed:
            failure.kind = m_last.dwError != ERROR_SUCCESS
                               ? Fx2FailureKindOf(m_last.dwError, m_last.dwStatus)
                               : dwMoved < dwAsked ? Fx2FailureKind::Short
                                                   : Fx2FailureKind::Failed;
            break;
    }
    m_failure = failure;
}

namespace {

// Milliseconds left until `dwShare` ms after dwStart, 0 once they are spent. Unsigned
// arithmetic: right across a wrap of the tick counter.
DWORD Remaining(DWORD dwStart, DWORD dwShare) {
    const DWORD dwElapsed = GetTickCount() - dwStart;
    return dwElapsed < dwShare ? dwShare - dwElapsed : 0;
}

// A request that may still be in the driver, and whether it has been seen to end.
struct Outstanding {
    OVERLAPPED* pov = nullptr;
    bool bEnded = false;
};

// Waits for every request not yet seen to end, until `dwShare` ms after dwStart at most.
// True once all have ended. Each event is auto-reset: a request seen to end is not waited on
// again.
bool WaitEnded(Outstanding* pRequests, int nRequests, DWORD dwStart, DWORD dwShare) {
    bool bAll = true;
    for (int i = 0; i < nRequests; ++i) {
        Outstanding& r = pRequests[i];
        if (!r.bEnded) {
            r.bEnded =
                WaitForSingleObject(r.pov->hEvent, Remaining(dwStart, dwShare)) == WAIT_OBJECT_0;
        }
        bAll = bAll && r.bEnded;
    }
    return bAll;
}

}  // namespace

// Ends what may still be in the driver after a request's wait, then closes the events. The
// steps go from gentle to certain: CTL_ABORT_PIPE on `eptAddress` (data transfers; 0 for none),
// CancelIoEx, and as a last resort closing the device handle, which makes the driver end every
// request of the handle. All of them share one budget of dwBudget ms: each step may wait only
// until the end of its share of the budget (a third each with the abort, half each without);
// the next step begins when that share is spent, so a driver that ignores the gentler steps
// costs dwBudget in all, not a full wait for each step. Only after this may the
// request's record, block and buffer be released or reused.
void CFx2Device::EndOutstanding(bool bRequestPending, BYTE eptAddress, DWORD dwBudget) {
    const DWORD dwStart = GetTickCount();
    Outstanding requests[2];
    int nRequests = 0;
    if (bRequestPending) {
        requests[nRequests++].pov = &m_ov;
    }

    int nSteps = 2;  // cancel, close
    int nStep = 0;
    DWORD dwEmptyBuffer = 0;
    OVERLAPPED ovAbort{};  // its own record: m_ov still belongs to the request being aborted
    if (eptAddress != 0 && m_hDevice != INVALID_HANDLE_VALUE) {
        nSteps = 3;
        ovAbort.hEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        if (ovAbort.hEvent != nullptr) {
            const BOOL bDone = DeviceIoControl(m_hDevice, CTL_ABORT_PIPE, &eptAddress,
                                               sizeof(eptAddress), nullptr, 0, &dwEmptyBuffer,
                                               &ovAbort);
            if (bDone || GetLastError() == ERROR_IO_PENDING) {
                requests[nRequests++].pov = &ovAbort;
            } else {
                CloseHandle(ovAbort.hEvent);  // refused at once: never signalled
                ovAbort.hEvent = nullptr;
            }
        }
    }
    // The end of step k's share of the budget.
    const auto share = [&](int k) {
        return static_cast<DWORD>(static_cast<unsigned long long>(dwBudget) * (k + 1) / nSteps);
    };

    bool bEnded = true;
    if (nSteps == 3) {
        bEnded = WaitEnded(requests, nRequests, dwStart, share(nStep++));
    }
    if (!bEnded || nSteps == 2) {
        if (m_hDevice != INVALID_HANDLE_VALUE) {
            for (int i = 0; i < nRequests; ++i) {
                if (!requests[i].bEnded) {
                    CancelIoEx(m_hDevice, requests[i].pov);
                }
            }
        }
        bEnded = WaitEnded(requests, nRequests, dwStart, share(nStep++));
    }
    if (!bEnded) {
        Close();
        WaitEnded(requests, nRequests, dwStart, share(nStep));
    }
    for (int i = 0; i < nRequests; ++i) {
        CloseHandle(requests[i].pov->hEvent);
        requests[i].pov->hEvent = nullptr;
    }
}

// A data transfer that did not complete: abort its endpoint and, if it is still in the driver,
// see it end.
void CFx2Device::AbortTransfer(RequestEnd end, BYTE eptAddress, DWORD dwAbortWait) {
    EndOutstanding(end == RequestEnd::TimedOut, eptAddress, dwAbortWait);
}

void CFx2Device::SetTransferSize(TransferSizeInfo* pInfo) {
    DWORD dwEmptyBuffer = 0;
    const RequestEnd end = RunRequest(CTL_SET_TRANSFER_SIZE, pInfo, sizeof(TransferSizeInfo), pInfo,
                                      sizeof(TransferSizeInfo), &dwEmptyBuffer, FX2_CONTROL_WAIT,
                                      false);
    if (end == RequestEnd::TimedOut) {
        EndOutstanding(true, 0, FX2_CANCEL_WAIT);
    }
    if (end != RequestEnd::Completed || LastCompletedWithError()) {
        RecordFailure(end, CTL_SET_TRANSFER_SIZE, 0, pInfo->ucEndpointAddress, 0, 0);
    }
}

// Sends a vendor request on endpoint 0; true if it completed within its wait.
bool CFx2Device::SendVendorRequest(BYTE bRequest, WORD wValue, WORD wIndex) {
    auto block = TakeBlock();
    FillVendorRequest(*block, bRequest, wValue, wIndex);
    DWORD dwEmptyBuffer = 0;
    const RequestEnd end = RunRequest(CTL_EP0_TRANSFER, block.get(), sizeof(TransferBlock),
                                      block.get(), sizeof(TransferBlock), &dwEmptyBuffer,
                                      FX2_CONTROL_WAIT, false);
    if (end == RequestEnd::TimedOut) {
        // The driver may still write the block back: it stays alive until the request ended.
        EndOutstanding(true, 0, FX2_CANCEL_WAIT);
    }
    // A request the board stalled still counts as sent (the result codes say only whether it
    // ended in time); the failure record keeps what it met.
    if (end != RequestEnd::Completed || LastCompletedWithError()) {
        RecordFailure(end, CTL_EP0_TRANSFER, bRequest, 0, 0, 0);
    }
    return end == RequestEnd::Completed;
}

int CFx2Device::Transmit(const BYTE* pData, DWORD dwLength, DWORD* pdwBytesWritten) {
    m_failure = Fx2Failure{};
    if (m_hDevice == INVALID_HANDLE_VALUE) {
        return FX2_NOT_OPEN;
    }
    auto block = TakeBlock();
    FillDataTransfer(*block, EP_SERIAL_OUT);
    // The driver only reads the data of an OUT transfer.
    const RequestEnd end = RunRequest(CTL_DATA_TRANSFER, block.get(), sizeof(TransferBlock),
                                      const_cast<BYTE*>(pData), dwLength, pdwBytesWritten,
                                      m_dwTimeout, true);
    if (end == RequestEnd::TimedOut) {
        // The caller's data must not be read by the driver once this returns.
        AbortTransfer(end, EP_SERIAL_OUT, FX2_CONTROL_WAIT);
    }
    block.reset();
    if (end != RequestEnd::Completed || *pdwBytesWritten != dwLength) {
        RecordFailure(end, CTL_DATA_TRANSFER, 0, EP_SERIAL_OUT,
                      end == RequestEnd::Completed ? *pdwBytesWritten : 0, dwLength);
        return FX2_TX_FAILED;
    }
    return FX2_OK;
}

int CFx2Device::Receive(BYTE* pBuffer, DWORD dwLength, DWORD* pdwBytesReturned) {
    m_failure = Fx2Failure{};
    if (m_hDevice == INVALID_HANDLE_VALUE) {
        return FX2_NOT_OPEN;
    }
    auto block = TakeBlock();
    DWORD dwTotal = 0;
    // Requests that complete with no bytes are bounded too: no progress for m_dwTimeout counts
    // as a timeout, so a board that keeps answering with nothing cannot hold the caller forever.
    DWORD dwLastProgress = GetTickCount();
    do {
        FillDataTransfer(*block, EP_SERIAL_IN);
        DWORD dwCurrReturned = 0;
        const RequestEnd end = RunRequest(CTL_DATA_TRANSFER, block.get(), sizeof(TransferBlock),
                                          pBuffer + dwTotal, dwLength - dwTotal, &dwCurrReturned,
                                          m_dwTimeout, true);
        const bool bEmpty =
            end == RequestEnd::Completed && dwCurrReturned == 0 && dwTotal < dwLength;
        const DWORD dwQuiet = bEmpty ? GetTickCount() - dwLastProgress : 0;
        const bool bStalled = bEmpty && dwQuiet >= m_dwTimeout;
        if (end != RequestEnd::Completed || bStalled) {
            AbortTransfer(end, EP_SERIAL_IN, FX2_CONTROL_WAIT);
            *pdwBytesReturned = dwTotal;
            RecordFailure(end, CTL_DATA_TRANSFER, 0, EP_SERIAL_IN, dwTotal, dwLength);
            if (bStalled) {
                // Ended by the no-progress limit: the wait is the time without progress, and
                // answers that carried no error were empty ones.
                m_failure.dwWaitedMs = dwQuiet;
                if (!LastCompletedWithError()) {
                    m_failure.kind = Fx2FailureKind::Empty;
                }
            }
            return FX2_RX_FAILED;
        }
        if (dwCurrReturned > dwLength - dwTotal) {
            dwCurrReturned = dwLength - dwTotal;  // a driver never reports more than it was given
        }
        if (dwCurrReturned > 0) {
            dwLastProgress = GetTickCount();
        }
        dwTotal += dwCurrReturned;
    } while (dwTotal < dwLength);
    *pdwBytesReturned = dwTotal;
    return FX2_OK;
}

int CFx2Device::ReceiveImage(BYTE* pBuffer, DWORD dwLength, DWORD* pdwBytesReturned) {
    m_failure = Fx2Failure{};
    if (m_hDevice == INVALID_HANDLE_VALUE) {
        return FX2_NOT_OPEN;
    }
    const DWORD dwWords = dwLength / 2;
    if (!SendVendorRequest(VR_IMAGE_REQUEST, static_cast<WORD>(dwWords & 0xFFFF),
                           static_cast<WORD>(dwWords >> 16))) {
        *pdwBytesReturned = 0;
        return FX2_CONTROL_TIMEOUT;
    }
    auto block = TakeBlock();
    FillDataTransfer(*block, EP_IMAGE_IN);
    const RequestEnd end = RunRequest(CTL_DATA_TRANSFER, block.get(), sizeof(TransferBlock),
                                      pBuffer, dwLength, pdwBytesReturned, m_dwTimeout, true);
    if (end != RequestEnd::Completed) {
#ifndef FX2_BROKEN_NO_IMAGE_ABORT  // defined only for a deliberately broken build of the tests
        AbortTransfer(end, EP_IMAGE_IN, m_dwTimeout);
#endif
    }
    block.reset();
    if (end != RequestEnd::Completed || *pdwBytesReturned != dwLength) {
        RecordFailure(end, CTL_DATA_TRANSFER, 0, EP_IMAGE_IN,
                      end == RequestEnd::Completed ? *pdwBytesReturned : 0, dwLength);
        return FX2_RX_FAILED;
    }
    return FX2_OK;
}

int CFx2Device::SetBaudRate(DWORD dwBaudRate) {
    m_failure = Fx2Failure{};
    if (dwBaudRate < FX2_MIN_BAUD || dwBaudRate > FX2_MAX_BAUD) {
        return FX2_BAD_BAUD;
    }
    const DWORD dwReload = 65536 - ((FX2_BAUD_CLOCK / dwBaudRate + 128) >> 8);
    if (m_hDevice == INVALID_HANDLE_VALUE) {
        return FX2_NOT_OPEN;
    }
    if (!SendVendorRequest(VR_SET_BAUD, static_cast<WORD>(dwReload & 0xFFFF), 0)) {
        return FX2_CONTROL_TIMEOUT;
    }
    return FX2_OK;
}
