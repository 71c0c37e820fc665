// Device files and their requests: CreateFileA, DeviceIoControl, GetOverlappedResult,
// CancelIoEx, and the status-to-error mapping they share.
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "platform/ascii_text.h"
#include "platform/linux/io_manager.h"
#include "platform/linux/event_object.h"
#include "platform/linux/file_object.h"
#include "platform/linux/handle_table.h"
#include "platform/linux/io_request.h"
#include "platform/linux/last_error.h"
#include "platform/linux/win32_api.h"

using fx2::platform::DeviceInterface;
using fx2::platform::NtStatus;
using fx2::platform::Win32ErrorFromStatus;
// The platform layer's own internals (handles, objects, requests, the failure helper).
using namespace fx2::platform::detail;

namespace {

constexpr ULONG_PTR kStatusPending = static_cast<ULONG_PTR>(NtStatus::Pending);

// Interface paths compare as Windows compares them: the ASCII letters' case ignored.
bool SamePath(std::string_view a, std::string_view b) { return fx2::EqualIgnoringAsciiCase(a, b); }

// The event handle of a completion record. The low bit is a flag for completion ports, not part
// of the handle.
HANDLE EventHandleOf(const OVERLAPPED& overlapped) {
    return reinterpret_cast<HANDLE>(reinterpret_cast<std::uintptr_t>(overlapped.hEvent) &
                                    ~std::uintptr_t{1});
}

ULONG_PTR LoadStatus(const OVERLAPPED& overlapped) {
    return std::atomic_ref<const ULONG_PTR>(overlapped.Internal).load(std::memory_order_acquire);
}

}  // namespace

namespace fx2::platform {

DWORD Win32ErrorFromStatus(NtStatus status) {
    switch (status) {
        case NtStatus::Success:
            return ERROR_SUCCESS;
        case NtStatus::Pending:
            return ERROR_IO_PENDING;
        case NtStatus::Unsuccessful:
            return ERROR_GEN_FAILURE;
        case NtStatus::InvalidParameter:
            return ERROR_INVALID_PARAMETER;
        case NtStatus::InvalidDeviceRequest:
            return ERROR_INVALID_FUNCTION;
        case NtStatus::BufferTooSmall:
            return ERROR_INSUFFICIENT_BUFFER;
        case NtStatus::DeviceNotConnected:
            return ERROR_DEVICE_NOT_CONNECTED;
        case NtStatus::IoTimeout:
            return ERROR_SEM_TIMEOUT;
        case NtStatus::Cancelled:
            return ERROR_OPERATION_ABORTED;
        case NtStatus::InsufficientResources:
            return ERROR_NOT_ENOUGH_MEMORY;
        case NtStatus::DataOverrun:
        case NtStatus::IoDeviceError:
            return ERROR_IO_DEVICE;
    }
    return ERROR_GEN_FAILURE;  // a value outside the table
}

}  // namespace fx2::platform

HANDLE CreateFileA(LPCSTR lpFileName, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) {
    if (lpFileName == nullptr) {
        return FailWith(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
    }
    std::shared_ptr<fx2::platform::DeviceDriver> driver;
    for (DeviceInterface& entry : fx2::platform::EnumerateInterfaces()) {
        if (SamePath(entry.path, lpFileName)) {
            driver = std::move(entry.driver);
            break;
        }
    }
    if (!driver) {
        return FailWith(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
    }
    if (const DWORD error = driver->Open(); error != ERROR_SUCCESS) {
        return FailWith(error, INVALID_HANDLE_VALUE);
    }
    HANDLE handle = InsertHandle(std::make_shared<FileObject>(std::move(driver)));
    SetLastError(ERROR_SUCCESS);
    return handle;
}

BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                     LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned,
                     LPOVERLAPPED lpOverlapped) {
    const auto file = FindHandleAs<FileObject>(hDevice);
    if (!file) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    // Files are opened for overlapped I/O only; a request needs its completion record.
    if (lpOverlapped == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if ((lpInBuffer == nullptr && nInBufferSize != 0) ||
        (lpOutBuffer == nullptr && nOutBufferSize != 0)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    // A request's event is the record's event, or the file itself when the record has none.
    std::shared_ptr<EventObject> event = file->CompletionEvent();
    if (const HANDLE hEvent = EventHandleOf(*lpOverlapped); hEvent != nullptr) {
        event = FindHandleAs<EventObject>(hEvent);
        if (!event) {
            return Fail(ERROR_INVALID_HANDLE);
        }
    }

    Submission submission;
    submission.code = dwIoControlCode;
    if (nInBufferSize != 0) {
        submission.input = std::span(static_cast<const std::byte*>(lpInBuffer), nInBufferSize);
    }
    submission.callerOutput = static_cast<std::byte*>(lpOutBuffer);
    submission.outputLength = nOutBufferSize;
    submission.overlapped = lpOverlapped;
    submission.event = event;
    submission.pending = file->Pending();
    const auto request = std::make_shared<PlatformRequest>(std::move(submission));
    if (!file->Pending()->Add(request)) {
        return Fail(ERROR_INVALID_HANDLE);  // the handle was closed meanwhile
    }

    event->Reset();
    lpOverlapped->InternalHigh = 0;
    std::atomic_ref<ULONG_PTR>(lpOverlapped->Internal).store(kStatusPending, std::memory_order_release);

    DWORD information = 0;
    const NtStatus status = file->Driver().DeviceControl(request, information);
    if (status == NtStatus::Pending) {
        return Fail(ERROR_IO_PENDING);
    }
    if (status == NtStatus::Success) {
        request->Complete(NtStatus::Success, information);
        if (lpBytesReturned != nullptr) {
            *lpBytesReturned = request->ReportedCount(information);
        }
        return TRUE;
    }
    // Refused at once: the record stays pending and the event is never signalled.
    request->Refuse(status);
    return Fail(Win32ErrorFromStatus(status));
}

// Waiting (bWait TRUE) waits on the record's event without a limit, as Windows does: for a
// request that was refused at once, and so never completes, it does not return.
BOOL GetOverlappedResult(HANDLE hFile, LPOVERLAPPED lpOverlapped,
                         LPDWORD lpNumberOfBytesTransferred, BOOL bWait) {
    if (lpOverlapped == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if (LoadStatus(*lpOverlapped) == kStatusPending) {
        if (!bWait) {
            return Fail(ERROR_IO_INCOMPLETE);
        }
        HANDLE waitOn = EventHandleOf(*lpOverlapped);
        if (waitOn == nullptr) {
            waitOn = hFile;
        }
        if (WaitForSingleObject(waitOn, INFINITE) != WAIT_OBJECT_0) {
            return FALSE;  // the wait's own error
        }
        if (LoadStatus(*lpOverlapped) == kStatusPending) {
            return Fail(ERROR_IO_INCOMPLETE);  // the event was set by someone else
        }
    }
    if (lpNumberOfBytesTransferred != nullptr) {
        *lpNumberOfBytesTransferred = static_cast<DWORD>(lpOverlapped->InternalHigh);
    }
    const auto status = static_cast<NtStatus>(LoadStatus(*lpOverlapped));
    if (status != NtStatus::Success) {
        return Fail(Win32ErrorFromStatus(status));
    }
    return TRUE;
}

BOOL CancelIoEx(HANDLE hFile, LPOVERLAPPED lpOverlapped) {
    const auto file = FindHandleAs<FileObject>(hFile);
    if (!file) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    const auto requests = file->Pending()->Find(lpOverlapped);
    if (requests.empty()) {
        return Fail(ERROR_NOT_FOUND);
    }
    // Cancel routines run here, with no platform lock held.
    for (const auto& request : requests) {
        request->Cancel();
    }
    return TRUE;
}
