// The driver side of the Linux platform layer: what a user-space driver implements to serve
// device-control requests, and how its device interfaces are made visible to SetupAPI and
// CreateFileA. This plays the part of the Windows I/O manager for the program's requests.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/linux/win32_api.h"

namespace fx2::platform {

// Completion status of a request, with the kernel's values. GetOverlappedResult and
// DeviceIoControl turn them into the Win32 errors a program sees.
enum class NtStatus : std::uint32_t {
    Success = 0x00000000,
    Pending = 0x00000103,
    Unsuccessful = 0xC0000001,          // ERROR_GEN_FAILURE (a stalled pipe, a failed transfer)
    InvalidParameter = 0xC000000D,      // ERROR_INVALID_PARAMETER (malformed request)
    InvalidDeviceRequest = 0xC0000010,  // ERROR_INVALID_FUNCTION (unknown control code)
    BufferTooSmall = 0xC0000023,        // ERROR_INSUFFICIENT_BUFFER
    DeviceNotConnected = 0xC000009D,    // ERROR_DEVICE_NOT_CONNECTED (board unplugged)
    IoTimeout = 0xC00000B5,             // ERROR_SEM_TIMEOUT
    Cancelled = 0xC0000120,             // ERROR_OPERATION_ABORTED
    InsufficientResources = 0xC000009A, // ERROR_NO_SYSTEM_RESOURCES (reported as not enough memory)
    DataOverrun = 0xC000003C,           // ERROR_IO_DEVICE (babble: more data than the buffer holds)
    IoDeviceError = 0xC0000185,         // ERROR_IO_DEVICE (any other failed transfer)
};

DWORD Win32ErrorFromStatus(NtStatus status);

// One device-control request, from submission until it is completed. The driver holds it (as a
// shared pointer) while it is pending and completes it exactly once, from any thread.
class IoRequest {
public:
    virtual ~IoRequest() = default;

    virtual DWORD ControlCode() const = 0;
    // The input bytes, copied at submission (as the I/O manager does for buffered requests, and
    // as a driver does for a METHOD_NEITHER block it reads while dispatching).
    virtual std::span<const std::byte> Input() const = 0;
    // Where output goes. For METHOD_NEITHER codes this is the caller's own memory, untouched by
    // the platform; for buffered codes it is a system buffer whose first `information` bytes are
    // copied to the caller's output buffer when the request completes.
    virtual std::span<std::byte> Output() const = 0;

    // Completes the request: fills the caller's completion record, copies buffered output back
    // and signals the record's event. Only the first call counts.
    virtual void Complete(NtStatus status, DWORD information) = 0;

    // Installs the routine that cancellation (CancelIoEx, closing the handle) runs for this
    // request while it is pending; nullptr removes it. Returns false if the request was already
    // cancelled: the driver must then complete it itself with NtStatus::Cancelled. The routine is
    // called without platform locks held, at most once, and must complete the request.
    virtual bool SetCancelRoutine(std::function<void(IoRequest&)> routine) = 0;
    virtual bool IsCancelled() const = 0;
};

// A driver serving the device-control requests of one device interface.
class DeviceDriver {
public:
    virtual ~DeviceDriver() = default;

    // CreateFileA on the interface path. Returns ERROR_SUCCESS or the Win32 error that
    // CreateFileA reports (ERROR_ACCESS_DENIED, ERROR_BUSY, ERROR_FILE_NOT_FOUND, ...).
    virtual DWORD Open() { return ERROR_SUCCESS; }
    // The handle that Open succeeded for is closed; its pending requests were cancelled first.
    virtual void Close() {}

    // Dispatches one request on the submitting thread. Return NtStatus::Pending after keeping the
    // request to complete it later, from any thread (it may complete before this returns). Any
    // other value completes the request at once with
    // `information` bytes: success makes DeviceIoControl return TRUE, a failure makes it return
    // FALSE with that error and leaves the event unsignalled, as a request refused at once.
    virtual NtStatus DeviceControl(const std::shared_ptr<IoRequest>& request, DWORD& information) = 0;
};

// A device interface as SetupAPI lists it.
struct DeviceInterface {
    GUID interfaceClass{};
    std::string path;                         // the interface path CreateFileA opens
    std::optional<std::string> friendlyName;  // SPDRP_FRIENDLYNAME
    std::optional<std::string> description;   // SPDRP_DEVICEDESC
    bool unreadable = false;  // listed, but SetupDiEnumDeviceInterfaces fails on it (not 259)
    std::shared_ptr<DeviceDriver> driver;  // null: CreateFileA fails with ERROR_FILE_NOT_FOUND
};

// Something that presents device interfaces, asked afresh at every enumeration and every
// CreateFileA (a bus scan for real boards; a fixed list for simulated ones and tests).
class InterfaceProvider {
public:
    virtual ~InterfaceProvider() = default;
    virtual std::vector<DeviceInterface> Interfaces() = 0;
};

// Keeps a provider registered for its lifetime.
class ProviderRegistration {
public:
    ProviderRegistration() = default;
    explicit ProviderRegistration(std::shared_ptr<InterfaceProvider> provider);
    ProviderRegistration(ProviderRegistration&& other) noexcept;
    ProviderRegistration& operator=(ProviderRegistration&& other) noexcept;
    ProviderRegistration(const ProviderRegistration&) = delete;
    ProviderRegistration& operator=(const ProviderRegistration&) = delete;
    ~ProviderRegistration();

private:
    void Reset();
    std::shared_ptr<InterfaceProvider> m_provider;
};

// A provider with a fixed, editable list: for the simulated board and for tests.
class StaticInterfaces final : public InterfaceProvider {
public:
    void Add(DeviceInterface entry);
    void Clear();
    std::vector<DeviceInterface> Interfaces() override;

private:
    std::mutex m_mutex;
    std::vector<DeviceInterface> m_entries;
};

// Registers one provider and returns its registration.
[[nodiscard]] ProviderRegistration RegisterProvider(std::shared_ptr<InterfaceProvider> provider);

// All interfaces of the registered providers, in registration order.
std::vector<DeviceInterface> EnumerateInterfaces();

// Number of live handles (events, files, device-information lists): tests check it returns to
// zero after each case.
std::size_t LiveHandleCount();

}  // namespace fx2::platform
