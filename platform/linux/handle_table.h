// The process's table of kernel-style handles: events, open device files and device-information
// lists. A handle is an opaque, non-null value that is never INVALID_HANDLE_VALUE and is not
// handed out again for the life of the process, so a stale handle is always recognised as
// unknown instead of reaching a newer object.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>

#include "platform/linux/win32_api.h"

namespace fx2::platform::detail {

enum class ObjectKind { Event, File, DeviceInfoList };

// Base of everything a handle can refer to. Objects are shared: a call that looked a handle up
// keeps the object alive even if another thread closes the handle meanwhile.
class KernelObject {
public:
    explicit KernelObject(ObjectKind kind) : m_kind(kind) {}
    virtual ~KernelObject() = default;
    KernelObject(const KernelObject&) = delete;
    KernelObject& operator=(const KernelObject&) = delete;

    ObjectKind Kind() const { return m_kind; }

private:
    const ObjectKind m_kind;
};

// Enters an object and returns its new handle.
HANDLE InsertHandle(std::shared_ptr<KernelObject> object);

// The object behind a handle, or null for an unknown or closed handle.
std::shared_ptr<KernelObject> FindHandle(HANDLE handle);

// Removes a handle if it refers to an object of one of the given kinds, and returns the object
// (null if the handle is unknown or of another kind). The caller drops the last reference
// outside the table's lock.
std::shared_ptr<KernelObject> RemoveHandle(HANDLE handle, std::initializer_list<ObjectKind> kinds);

std::size_t HandleCount();

// The object behind a handle if it is of type T (which names its kind as T::kKind).
template <class T>
std::shared_ptr<T> FindHandleAs(HANDLE handle) {
    std::shared_ptr<KernelObject> object = FindHandle(handle);
    if (!object || object->Kind() != T::kKind) {
        return nullptr;
    }
    return std::static_pointer_cast<T>(std::move(object));
}

}  // namespace fx2::platform::detail
