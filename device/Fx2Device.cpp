// CFx2Device transfers: each operation becomes a fixed sequence of driver requests, each request
// waits a bounded time on its own event, and a request that is still in the driver after its
// wait is aborted and waited for before anything it refers to is released or reused.
#include "device/Fx2Device.h"

#include <cstring>
#include <memory>

namespace {

// How long a request that was aborted or cancelled may take to come back from the driver.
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
// timed-out request keeps its event in m_ov until Drain has seen it end.
CFx2Device::RequestEnd CFx2Device::RunRequest(DWORD dwCode, LPVOID pIn, DWORD dwInLength,
                                              LPVOID pOut, DWORD dwOutLength, DWORD* pdwCount,
                                              DWORD dwWait, bool bFetchCount) {
    m_ov.hEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (m_ov.hEvent == nullptr) {
        return RequestEnd::Refused;
    }
    const BOOL bDone = DeviceIoControl(m_hDevice, dwCode, pIn, dwInLength, pOut, dwOutLength,
                                       pdwCount, &m_ov);
    if (!bDone && GetLastError() != ERROR_IO_PENDING) {
        // Refused at once: the driver never saw it, its event is never signalled and the record
        // holds nothing of it. Waiting could only run out, so the request counts as timed out
        // without the wait, and no count is fetched from a record it never filled.
        CloseHandle(m_ov.hEvent);
        m_ov.hEvent = nullptr;
        return RequestEnd::Refused;
    }
    const bool bCompleted = WaitForSingleObject(m_ov.hEvent, dwWait) == WAIT_OBJECT_0;
    if (bFetchCount) {
        GetOverlappedResult(m_hDevice, &m_ov, pdwCount, FALSE);
    }
    if (!bCompleted) {
        return RequestEnd::TimedOut;
    }
    CloseHandle(m_ov.hEvent);
    m_ov.hEvent = nullptr;
    return RequestEnd::Completed;
}

// Waits until the request of `ov` has ended, then closes its event. It waits dwWait first;
// a request still in the driver then is cancelled, and as a last resort the device handle is
// closed, which makes the driver end every request of the handle. Only after that may the
// request's record, block and buffer be released or reused.
bool CFx2Device::Drain(OVERLAPPED& ov, DWORD dwWait) {
    bool bEnded = WaitForSingleObject(ov.hEvent, dwWait) == WAIT_OBJECT_0;
    if (!bEnded && m_hDevice != INVALID_HANDLE_VALUE) {
        CancelIoEx(m_hDevice, &ov);
        bEnded = WaitForSingleObject(ov.hEvent, FX2_CANCEL_WAIT) == WAIT_OBJECT_0;
    }
    if (!bEnded) {
        Close();
        bEnded = WaitForSingleObject(ov.hEvent, FX2_CANCEL_WAIT) == WAIT_OBJECT_0;
    }
    CloseHandle(ov.hEvent);
    ov.hEvent = nullptr;
    return bEnded;
}

// Ends the outstanding transfers of an endpoint with CTL_ABORT_PIPE. The abort has its own
// completion record: m_ov still belongs to the request being aborted.
void CFx2Device::AbortPipe(BYTE eptAddress, DWORD dwWait) {
    DWORD dwEmptyBuffer = 0;
    OVERLAPPED ovAbort{};
    ovAbort.hEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (ovAbort.hEvent == nullptr) {
        return;
    }
    const BOOL bDone = DeviceIoControl(m_hDevice, CTL_ABORT_PIPE, &eptAddress, sizeof(eptAddress),
                                       nullptr, 0, &dwEmptyBuffer, &ovAbort);
    if (!bDone && GetLastError() != ERROR_IO_PENDING) {
        CloseHandle(ovAbort.hEvent);
        return;
    }
    Drain(ovAbort, dwWait);
}

// A data transfer that did not complete: abort its endpoint, then wait for it to end.
void CFx2Device::AbortTransfer(RequestEnd end, BYTE eptAddress, DWORD dwAbortWait) {
    AbortPipe(eptAddress, dwAbortWait);
    if (end == RequestEnd::TimedOut) {
        Drain(m_ov, FX2_CANCEL_WAIT);
    }
}

void CFx2Device::SetTransferSize(TransferSizeInfo* pInfo) {
    DWORD dwEmptyBuffer = 0;
    const RequestEnd end = RunRequest(CTL_SET_TRANSFER_SIZE, pInfo, sizeof(TransferSizeInfo), pInfo,
                                      sizeof(TransferSizeInfo), &dwEmptyBuffer, FX2_CONTROL_WAIT,
                                      false);
    if (end == RequestEnd::TimedOut) {
        Drain(m_ov, 0);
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
        Drain(m_ov, 0);
    }
    return end == RequestEnd::Completed;
}

int CFx2Device::Transmit(const BYTE* pData, DWORD dwLength, DWORD* pdwBytesWritten) {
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
        return FX2_TX_FAILED;
    }
    return FX2_OK;
}

int CFx2Device::Receive(BYTE* pBuffer, DWORD dwLength, DWORD* pdwBytesReturned) {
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
        const bool bStalled = end == RequestEnd::Completed && dwCurrReturned == 0 &&
                              dwTotal < dwLength &&
                              GetTickCount() - dwLastProgress >= m_dwTimeout;
        if (end != RequestEnd::Completed || bStalled) {
            AbortTransfer(end, EP_SERIAL_IN, FX2_CONTROL_WAIT);
            *pdwBytesReturned = dwTotal;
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
        return FX2_RX_FAILED;
    }
    return FX2_OK;
}

int CFx2Device::SetBaudRate(DWORD dwBaudRate) {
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
