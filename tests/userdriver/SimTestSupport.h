// What the sim and driver tests share: a recorder for transfer completions, request blocks and
// one overlapped request with its own event.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <vector>

#include "device/Fx2Ioctl.h"
#include "userdriver/UsbTransport.h"
#include "platform/win32.h"

namespace fx2::testing {

// Records how one transfer completed.
struct Outcome {
    int calls = 0;
    driver::UsbStatus status = driver::UsbStatus::Error;
    std::size_t actual = 0;

    driver::UsbCompletion Callback() {
        return [this](driver::UsbStatus s, std::size_t n) {
            ++calls;
            status = s;
            actual = n;
        };
    }
};

inline std::vector<std::byte> Bytes(std::initializer_list<int> values) {
    std::vector<std::byte> bytes;
    for (int v : values) {
        bytes.push_back(static_cast<std::byte>(v));
    }
    return bytes;
}

inline driver::SetupPacket ImageRequest(std::uint32_t words) {
    return {0x40, 0xB2, static_cast<std::uint16_t>(words & 0xFFFF), static_cast<std::uint16_t>(words >> 16), 0};
}

inline TransferBlock DataBlock(BYTE endpoint) {
    TransferBlock block;
    std::memset(&block, 0, sizeof block);
    block.ucEndpointAddress = endpoint;
    return block;
}

inline TransferBlock VendorBlock(BYTE request, WORD value, WORD index) {
    TransferBlock block;
    std::memset(&block, 0, sizeof block);
    block.bmRequestType = 0x40;
    block.bRequest = request;
    block.wValue = value;
    block.wIndex = index;
    block.dwTimeOut = 1000;
    block.dwDataOffset = sizeof(TransferBlock);
    return block;
}

// One overlapped request on a device handle with its own auto-reset event. If the request is
// still pending when this goes, it is cancelled and waited for, so the record is never written
// after it is gone.
class OverlappedCall {
public:
    explicit OverlappedCall(HANDLE device) : m_device(device) {
        m_ov.hEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    }
    ~OverlappedCall() {
        if (m_submitError == ERROR_IO_PENDING && !Done()) {
            CancelIoEx(m_device, &m_ov);
            WaitForSingleObject(m_ov.hEvent, 1000);
        }
        CloseHandle(m_ov.hEvent);
    }
    OverlappedCall(const OverlappedCall&) = delete;
    OverlappedCall& operator=(const OverlappedCall&) = delete;

    // DeviceIoControl's result; SubmitError() holds its last error when it returned FALSE.
    BOOL Submit(DWORD code, void* in, DWORD inLength, void* out, DWORD outLength) {
        m_returned = 0xDEADBEEF;
        const BOOL ok = DeviceIoControl(m_device, code, in, inLength, out, outLength, &m_returned, &m_ov);
        m_submitError = ok ? ERROR_SUCCESS : GetLastError();
        return ok;
    }
    DWORD SubmitError() const { return m_submitError; }
    DWORD Returned() const { return m_returned; }
    bool Done() { return std::atomic_ref<ULONG_PTR>(m_ov.Internal).load(std::memory_order_acquire) != 0x103; }

    DWORD Wait(DWORD ms) { return WaitForSingleObject(m_ov.hEvent, ms); }

    struct Result {
        BOOL ok = FALSE;
        DWORD error = ERROR_SUCCESS;
        DWORD count = 0;
    };
    // GetOverlappedResult without waiting.
    Result Fetch() {
        Result r;
        r.ok = GetOverlappedResult(m_device, &m_ov, &r.count, FALSE);
        r.error = r.ok ? ERROR_SUCCESS : GetLastError();
        return r;
    }
    OVERLAPPED* Overlapped() { return &m_ov; }

private:
    HANDLE m_device;
    OVERLAPPED m_ov{};
    DWORD m_returned = 0;
    DWORD m_submitError = ERROR_SUCCESS;
};

}  // namespace fx2::testing
