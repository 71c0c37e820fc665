// The handle table. Handle values are multiples of four counted up from a base well above the
// null page, as Windows hands them out; the counter is 64 bits wide, so no value comes back.
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "platform/linux/io_manager.h"
#include "platform/linux/handle_table.h"

namespace fx2::platform {
namespace detail {
namespace {

constexpr std::uintptr_t kFirstHandle = 0x10000;
constexpr std::uintptr_t kHandleStep = 4;

struct Table {
    std::mutex mutex;
    std::uintptr_t next = kFirstHandle;
    std::unordered_map<std::uintptr_t, std::shared_ptr<KernelObject>> objects;
};

// Constructed on first use, so registrations made during static initialisation find it, and it
// outlives every static object that used it.
Table& TheTable() {
    static Table table;
    return table;
}

std::uintptr_t Key(HANDLE handle) { return reinterpret_cast<std::uintptr_t>(handle); }

}  // namespace

HANDLE InsertHandle(std::shared_ptr<KernelObject> object) {
    Table& table = TheTable();
    std::lock_guard lock(table.mutex);
    const std::uintptr_t key = table.next;
    table.next += kHandleStep;
    table.objects.emplace(key, std::move(object));
    return reinterpret_cast<HANDLE>(key);
}

std::shared_ptr<KernelObject> FindHandle(HANDLE handle) {
    Table& table = TheTable();
    std::lock_guard lock(table.mutex);
    const auto it = table.objects.find(Key(handle));
    return it == table.objects.end() ? nullptr : it->second;
}

std::shared_ptr<KernelObject> RemoveHandle(HANDLE handle, std::initializer_list<ObjectKind> kinds) {
    Table& table = TheTable();
    std::lock_guard lock(table.mutex);
    const auto it = table.objects.find(Key(handle));
    if (it == table.objects.end()) {
        return nullptr;
    }
    for (ObjectKind kind : kinds) {
        if (it->second->Kind() == kind) {
            std::shared_ptr<KernelObject> object = std::move(it->second);
            table.objects.erase(it);
            return object;
        }
    }
    return nullptr;
}

std::size_t HandleCount() {
    Table& table = TheTable();
    std::lock_guard lock(table.mutex);
    return table.objects.size();
}

}  // namespace detail

std::size_t LiveHandleCount() { return detail::HandleCount(); }

}  // namespace fx2::platform
