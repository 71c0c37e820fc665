// Kernel calls: events and waits, closing handles, the thread's last error, the millisecond tick
// counter and Sleep. Device files and their requests are in io.cpp.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform/linux/io_manager.h"
#include "platform/linux/event_object.h"
#include "platform/linux/file_object.h"
#include "platform/linux/handle_table.h"
#include "platform/linux/kernel_seams.h"
#include "platform/linux/last_error.h"
#include "platform/linux/win32_api.h"

// The platform layer's own internals (handles, objects, requests, the failure helper).
using namespace fx2::platform::detail;

namespace {

thread_local DWORD t_lastError = ERROR_SUCCESS;

// A redirection point (kernel_seams.h): `set` is read first, so that the programs, which never
// fill it, pass with one atomic load and no lock.
template <typename Function>
struct Seam {
    std::atomic<bool> set{false};
    std::mutex mutex;
    std::shared_ptr<const Function> function;

    std::shared_ptr<const Function> Current() {
        if (!set.load(std::memory_order_acquire)) {
            return nullptr;
        }
        std::lock_guard lock(mutex);
        return function;
    }
    void Replace(std::shared_ptr<const Function> replacement) {
        {
            std::lock_guard lock(mutex);
            function.swap(replacement);
            set.store(function != nullptr, std::memory_order_release);
        }
        // the old function goes here, after the lock
    }
};

Seam<TickSource>& TheTickSource() {
    static Seam<TickSource> seam;
    return seam;
}

Seam<WaitPolicy>& TheWaitPolicy() {
    static Seam<WaitPolicy> seam;
    return seam;
}

DWORD MonotonicTicks() {
    using namespace std::chrono;
    const auto sinceStart = duration_cast<milliseconds>(steady_clock::now().time_since_epoch());
    return static_cast<DWORD>(static_cast<std::uint64_t>(sinceStart.count()));
}

// The object a wait on this handle waits for: an event, or a file's completion event.
std::shared_ptr<EventObject> WaitableEvent(HANDLE handle) {
    const std::shared_ptr<KernelObject> object = FindHandle(handle);
    if (!object) {
        return nullptr;
    }
    switch (object->Kind()) {
        case ObjectKind::Event:
            return std::static_pointer_cast<EventObject>(object);
        case ObjectKind::File:
            return std::static_pointer_cast<FileObject>(object)->CompletionEvent();
        case ObjectKind::DeviceInfoList:
            break;
    }
    return nullptr;
}

}  // namespace

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCSTR lpName) {
    if (lpName != nullptr) {
        // Only unnamed events exist here: nothing is shared between processes.
        return FailWith<HANDLE>(ERROR_NOT_SUPPORTED, nullptr);
    }
    HANDLE handle = InsertHandle(
        std::make_shared<EventObject>(bManualReset != FALSE, bInitialState != FALSE));
    t_lastError = ERROR_SUCCESS;
    return handle;
}

BOOL SetEvent(HANDLE hEvent) {
    const auto event = FindHandleAs<EventObject>(hEvent);
    if (!event) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    event->Set();
    return TRUE;
}

BOOL ResetEvent(HANDLE hEvent) {
    const auto event = FindHandleAs<EventObject>(hEvent);
    if (!event) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    event->Reset();
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    const std::shared_ptr<EventObject> event = WaitableEvent(hHandle);
    if (!event) {
        return FailWith<DWORD>(ERROR_INVALID_HANDLE, WAIT_FAILED);
    }
    const auto wait = [&event](DWORD limit) {
        std::optional<std::chrono::milliseconds> timeout;
        if (limit != INFINITE) {
            timeout = std::chrono::milliseconds(limit);
        }
        return event->Wait(timeout) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
    };
    if (const auto policy = TheWaitPolicy().Current()) {
        return (*policy)(dwMilliseconds, wait);
    }
    return wait(dwMilliseconds);
}

BOOL CloseHandle(HANDLE hObject) {
    // Device-information lists are not kernel handles: SetupDiDestroyDeviceInfoList frees them.
    const std::shared_ptr<KernelObject> object =
        RemoveHandle(hObject, {ObjectKind::Event, ObjectKind::File});
    if (!object) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    if (object->Kind() == ObjectKind::File) {
        // Closing the last handle of a file cancels what is still pending on it. The driver's
        // Close follows when the file object's last reference goes (normally right here).
        const auto file = std::static_pointer_cast<FileObject>(object);
        for (const auto& request : file->Pending()->CloseAndTakeAll()) {
            request->Cancel();
        }
    }
    return TRUE;
}

DWORD GetLastError() { return t_lastError; }

void SetLastError(DWORD dwErrCode) { t_lastError = dwErrCode; }

DWORD GetTickCount() {
    const auto source = TheTickSource().Current();
    return source ? (*source)() : MonotonicTicks();
}

void Sleep(DWORD dwMilliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
}

namespace fx2::platform::detail {

void ReplaceTickSource(std::shared_ptr<const TickSource> source) { TheTickSource().Replace(std::move(source)); }

void ReplaceWaitPolicy(std::shared_ptr<const WaitPolicy> policy) { TheWaitPolicy().Replace(std::move(policy)); }

}  // namespace fx2::platform::detail
