// SetupAPI over the registered interface providers. A device-information list is a snapshot of
// the interfaces present when it was made; every interface stands for one device of its own, so
// an interface's position in the snapshot is also its device's instance number.
#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/io_manager.h"
#include "platform/linux/handle_table.h"
#include "platform/linux/last_error.h"
#include "platform/linux/win32_api.h"

using fx2::platform::DeviceInterface;
// The platform layer's own internals (handles, objects, requests, the failure helper).
using namespace fx2::platform::detail;

namespace {

class DeviceInfoList final : public KernelObject {
public:
    static constexpr ObjectKind kKind = ObjectKind::DeviceInfoList;

    explicit DeviceInfoList(std::vector<DeviceInterface> interfaces)
        : KernelObject(kKind), m_interfaces(std::move(interfaces)) {}

    const std::vector<DeviceInterface>& Interfaces() const { return m_interfaces; }

    // The interface an enumeration record refers to, or null.
    const DeviceInterface* FromReserved(ULONG_PTR reserved) const {
        return reserved >= 1 && reserved <= m_interfaces.size() ? &m_interfaces[reserved - 1]
                                                                : nullptr;
    }
    const DeviceInterface* FromDevInst(DWORD devInst) const {
        return devInst < m_interfaces.size() ? &m_interfaces[devInst] : nullptr;
    }

private:
    const std::vector<DeviceInterface> m_interfaces;
};

constexpr DWORD kKnownFlags =
    DIGCF_DEFAULT | DIGCF_PRESENT | DIGCF_ALLCLASSES | DIGCF_PROFILE | DIGCF_DEVICEINTERFACE;

constexpr std::size_t kDetailPathOffset = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);

HDEVINFO FailList(DWORD error) { return FailWith<HDEVINFO>(error, INVALID_HANDLE_VALUE); }

// An enumeration record names its interface by position + 1 in Reserved, so that a record
// that was never filled (all zero) names none.
ULONG_PTR ReservedFor(std::size_t position) { return static_cast<ULONG_PTR>(position) + 1; }

}  // namespace

HDEVINFO SetupDiGetClassDevsA(const GUID* ClassGuid, PCSTR Enumerator, HWND, DWORD Flags) {
    // Only interface lists exist here: setup classes and default interfaces are not modelled.
    if ((Flags & ~kKnownFlags) != 0 || (Flags & DIGCF_DEVICEINTERFACE) == 0 ||
        (Flags & DIGCF_DEFAULT) != 0) {
        return FailList(ERROR_INVALID_FLAGS);
    }
    const bool allClasses = (Flags & DIGCF_ALLCLASSES) != 0;
    if ((!allClasses && ClassGuid == nullptr) || Enumerator != nullptr) {
        return FailList(ERROR_INVALID_PARAMETER);
    }
    // Every interface a provider lists is present and in the current profile, so DIGCF_PRESENT
    // and DIGCF_PROFILE remove nothing.
    std::vector<DeviceInterface> snapshot;
    for (DeviceInterface& entry : fx2::platform::EnumerateInterfaces()) {
        if (allClasses || entry.interfaceClass == *ClassGuid) {
            entry.driver.reset();  // a list does not keep drivers alive
            snapshot.push_back(std::move(entry));
        }
    }
    return InsertHandle(std::make_shared<DeviceInfoList>(std::move(snapshot)));
}

BOOL SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                 const GUID* InterfaceClassGuid, DWORD MemberIndex,
                                 PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData) {
    const auto list = FindHandleAs<DeviceInfoList>(DeviceInfoSet);
    if (!list) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    if (InterfaceClassGuid == nullptr || DeviceInterfaceData == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if (DeviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
        return Fail(ERROR_INVALID_USER_BUFFER);
    }
    // With a device given, only that device's interfaces are enumerated.
    std::optional<std::size_t> onlyDevice;
    if (DeviceInfoData != nullptr) {
        if (DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)) {
            return Fail(ERROR_INVALID_USER_BUFFER);
        }
        if (list->FromDevInst(DeviceInfoData->DevInst) == nullptr) {
            return Fail(ERROR_INVALID_PARAMETER);
        }
        onlyDevice = DeviceInfoData->DevInst;
    }
    const auto& interfaces = list->Interfaces();
    DWORD member = 0;
    for (std::size_t position = 0; position < interfaces.size(); ++position) {
        const DeviceInterface& entry = interfaces[position];
        if (entry.interfaceClass != *InterfaceClassGuid || (onlyDevice && *onlyDevice != position)) {
            continue;
        }
        if (member++ != MemberIndex) {
            continue;
        }
        if (entry.unreadable) {
            return Fail(ERROR_GEN_FAILURE);
        }
        DeviceInterfaceData->InterfaceClassGuid = entry.interfaceClass;
        DeviceInterfaceData->Flags = SPINT_ACTIVE;
        DeviceInterfaceData->Reserved = ReservedFor(position);
        return TRUE;
    }
    return Fail(ERROR_NO_MORE_ITEMS);
}

BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO DeviceInfoSet,
                                      PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_A DeviceInterfaceDetailData,
                                      DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize,
                                      PSP_DEVINFO_DATA DeviceInfoData) {
    const auto list = FindHandleAs<DeviceInfoList>(DeviceInfoSet);
    if (!list) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    if (DeviceInterfaceData == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if (DeviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
        return Fail(ERROR_INVALID_USER_BUFFER);
    }
    const DeviceInterface* entry = list->FromReserved(DeviceInterfaceData->Reserved);
    if (entry == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if (DeviceInterfaceDetailData == nullptr) {
        if (DeviceInterfaceDetailDataSize != 0) {
            return Fail(ERROR_INVALID_USER_BUFFER);
        }
    } else if (DeviceInterfaceDetailDataSize < sizeof(DWORD) ||
               DeviceInterfaceDetailData->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) {
        return Fail(ERROR_INVALID_USER_BUFFER);
    }
    if (DeviceInfoData != nullptr && DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)) {
        return Fail(ERROR_INVALID_USER_BUFFER);
    }

    const std::size_t needed = kDetailPathOffset + entry->path.size() + 1;
    if (RequiredSize != nullptr) {
        *RequiredSize = static_cast<DWORD>(needed);
    }
    // The device record is filled even when the path does not fit, as the size query's
    // companion call expects.
    if (DeviceInfoData != nullptr) {
        const auto position = static_cast<DWORD>(DeviceInterfaceData->Reserved - 1);
        DeviceInfoData->ClassGuid = GUID{};  // setup classes are not modelled
        DeviceInfoData->DevInst = position;
        DeviceInfoData->Reserved = ReservedFor(position);
    }
    if (DeviceInterfaceDetailData == nullptr || DeviceInterfaceDetailDataSize < needed) {
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    // The path runs on past the declared one-character array, into the caller's buffer.
    auto* path = reinterpret_cast<char*>(DeviceInterfaceDetailData) + kDetailPathOffset;
    std::memcpy(path, entry->path.c_str(), entry->path.size() + 1);
    return TRUE;
}

BOOL SetupDiGetDeviceRegistryPropertyA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                       DWORD Property, PDWORD PropertyRegDataType,
                                       PBYTE PropertyBuffer, DWORD PropertyBufferSize,
                                       PDWORD RequiredSize) {
    const auto list = FindHandleAs<DeviceInfoList>(DeviceInfoSet);
    if (!list) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    if (DeviceInfoData == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if (DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)) {
        return Fail(ERROR_INVALID_USER_BUFFER);
    }
    const DeviceInterface* entry = list->FromDevInst(DeviceInfoData->DevInst);
    if (entry == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if (PropertyBuffer == nullptr && PropertyBufferSize != 0) {
        return Fail(ERROR_INVALID_USER_BUFFER);
    }
    const std::optional<std::string>* value = nullptr;
    if (Property == SPDRP_FRIENDLYNAME) {
        value = &entry->friendlyName;
    } else if (Property == SPDRP_DEVICEDESC) {
        value = &entry->description;
    }
    if (value == nullptr || !value->has_value()) {
        return Fail(ERROR_INVALID_DATA);  // what Windows reports for a property a device lacks
    }
    const std::string& text = **value;
    const std::size_t needed = text.size() + 1;
    if (PropertyRegDataType != nullptr) {
        *PropertyRegDataType = REG_SZ;
    }
    if (RequiredSize != nullptr) {
        *RequiredSize = static_cast<DWORD>(needed);
    }
    if (PropertyBufferSize < needed) {
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(PropertyBuffer, text.c_str(), needed);
    return TRUE;
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet) {
    if (!RemoveHandle(DeviceInfoSet, {ObjectKind::DeviceInfoList})) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    return TRUE;
}
