// Kernel calls: events and waits, closing handles, the thread's last error, the millisecond tick
// counter and Sleep. Device files and their requests are in io.cpp.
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
#include "platform/linux/last_error.h"
#include "platform/linux/win32_api.h"

// The platform layer's own internals (handles, objects, requests, the failure helper).
using namespace fx2::platform::detail;

namespace {

thread_local DWORD t_lastError = ERROR_SUCCESS;

struct TickSource {
    std::mutex mutex;
    std::shared_ptr<const std::function<DWORD()>> source;
};

TickSource& TheTickSource() {
    static TickSource tickSource;
    return tickSource;
}

struct WaitHookSlot {
    std::mutex mutex;
    std::shared_ptr<const fx2::platform::testing::WaitHook> hook;
};

WaitHookSlot& TheWaitHook() {
    static WaitHookSlot slot;
    return slot;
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
    std::shared_ptr<const fx2::platform::testing::WaitHook> hook;
    {
        WaitHookSlot& slot = TheWaitHook();
        std::lock_guard lock(slot.mutex);
        hook = slot.hook;
    }
    if (hook) {
        return (*hook)(dwMilliseconds, wait);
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
    std::shared_ptr<const std::function<DWORD()>> source;
    {
        TickSource& tickSource = TheTickSource();
        std::lock_guard lock(tickSource.mutex);
        source = tickSource.source;
    }
    return source ? (*source)() : MonotonicTicks();
}

void Sleep(DWORD dwMilliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
}

namespace fx2::platform::testing {

void SetTickSource(std::function<DWORD()> source) {
    std::shared_ptr<const std::function<DWORD()>> replacement;
    if (source) {
        replacement = std::make_shared<const std::function<DWORD()>>(std::move(source));
    }
    TickSource& tickSource = TheTickSource();
    std::lock_guard lock(tickSource.mutex);
    tickSource.source.swap(replacement);  // the old source goes after the lock
}

void SetWaitHook(WaitHook hook) {
    std::shared_ptr<const WaitHook> replacement;
    if (hook) {
        replacement = std::make_shared<const WaitHook>(std::move(hook));
    }
    WaitHookSlot& slot = TheWaitHook();
    std::lock_guard lock(slot.mutex);
    slot.hook.swap(replacement);  // the old hook goes after the lock
}

}  // namespace fx2::platform::testing
