/*
 * Makes a root-enumerated device with one device interface through SetupAPI and takes both away
 * again when the object dies. The constructor is a chain in which each step uses what the one
 * before it made: list, device, registration, texts, interface, path, and finally the registry
 * mark that makes the interface count as present. The first failing step records its error and
 * ends the chain, so the object exists but is not ok. Two flags note how far the chain got, and
 * the destructor undoes just those steps.
 */
#include "tests/windows/fake_interfaces.h"

#include <cfgmgr32.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace fx2test {

// The fourth group is the first two bytes of Data4 and the last group the other six. The text is
// 38 characters with its braces, so 40 bytes hold it and its terminator.
std::string GuidText(const GUID& guid) {
    char text[40];
    std::snprintf(text, sizeof(text), "{%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
                  static_cast<unsigned long>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0],
                  guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                  guid.Data4[6], guid.Data4[7]);
    return text;
}

std::string DeviceClassesKey(const GUID& interfaceClass, const std::string& path) {
    // \\?\root#x#0000#{guid} is kept as ##?#root#x#0000#{guid}.
    std::string symbolic = path;
    // A backslash separates registry keys, so the path's prefix cannot stand in a key name as it
    // is. A path without the prefix is used unchanged.
    if (symbolic.rfind("\\\\?\\", 0) == 0) {
        symbolic.replace(0, 4, "##?#");
    }
    return "System\\CurrentControlSet\\Control\\DeviceClasses\\" + GuidText(interfaceClass) + "\\" +
           symbolic;
}

FakeInterface::FakeInterface(const GUID& interfaceClass, const char* bareName,
                             std::optional<std::string> friendlyName,
                             std::optional<std::string> description)
    : m_class(interfaceClass) {
    m_hList = SetupDiCreateDeviceInfoList(nullptr, nullptr);
    if (m_hList == INVALID_HANDLE_VALUE) {
        Fail("SetupDiCreateDeviceInfoList");
        return;
    }
    // SetupAPI rejects a structure whose cbSize is not set, so this must come before the device is
    // created.
    m_did.cbSize = sizeof(m_did);
    // DICD_GENERATE_ID lets the system build the instance id from the bare name. The interface
    // class GUID serves as the device's setup class too.
    if (!SetupDiCreateDeviceInfoA(m_hList, bareName, &m_class, nullptr, nullptr,
                                  DICD_GENERATE_ID, &m_did)) {
        Fail("SetupDiCreateDeviceInfoA");
        return;
    }
    if (!SetupDiRegisterDeviceInfo(m_hList, &m_did, 0, nullptr, nullptr, nullptr)) {
        Fail("SetupDiRegisterDeviceInfo");
        return;
    }
    // Set as soon as registration succeeds, so that a failure in a later step still has the device
    // removed.
    m_bRegistered = true;
    char szInstanceId[MAX_DEVICE_ID_LEN] = "";
    if (!SetupDiGetDeviceInstanceIdA(m_hList, &m_did, szInstanceId, sizeof(szInstanceId),
                                     nullptr)) {
        Fail("SetupDiGetDeviceInstanceIdA");
        return;
    }
    m_instanceId = szInstanceId;
    const auto setText = [this](DWORD property, const std::string& text) {
        return SetupDiSetDeviceRegistryPropertyA(
            m_hList, &m_did, property, reinterpret_cast<const BYTE*>(text.c_str()),
            static_cast<DWORD>(text.size() + 1));
    };
    if (friendlyName && !setText(SPDRP_FRIENDLYNAME, *friendlyName)) {
        Fail("SPDRP_FRIENDLYNAME");
        return;
    }
    if (description && !setText(SPDRP_DEVICEDESC, *description)) {
        Fail("SPDRP_DEVICEDESC");
        return;
    }
    m_interface.cbSize = sizeof(m_interface);
    if (!SetupDiCreateDeviceInterfaceA(m_hList, &m_did, &m_class, nullptr, 0, &m_interface)) {
        Fail("SetupDiCreateDeviceInterfaceA");
        return;
    }
    m_bInterface = true;

    // Called without a buffer just to learn the length, so its failure is expected and its result
    // is not looked at.
    DWORD requiredLength = 0;
    SetupDiGetDeviceInterfaceDetailA(m_hList, &m_interface, nullptr, 0, &requiredLength, nullptr);
    if (requiredLength < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) {
        Fail("SetupDiGetDeviceInterfaceDetailA (size)");
        return;
    }
    std::vector<BYTE> detail(requiredLength);
    auto* pDetail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(detail.data());
    // cbSize is the size of the fixed structure, not of the longer buffer that also holds the
    // path.
    pDetail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    if (!SetupDiGetDeviceInterfaceDetailA(m_hList, &m_interface, pDetail, requiredLength, nullptr,
                                          nullptr)) {
        Fail("SetupDiGetDeviceInterfaceDetailA");
        return;
    }
    m_path = pDetail->DevicePath;
    m_bOk = MarkLinked();
}

// DIGCF_PRESENT lists an interface only while its Control key says Linked = 1, which the
// system's plug-and-play manager writes when a driver enables the interface.
bool FakeInterface::MarkLinked() {
    // The "#" subkey stands for an interface without a reference string, which is how the
    // constructor creates it.
    const std::string key = DeviceClassesKey(m_class, m_path) + "\\#\\Control";
    HKEY hKey = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                        &hKey, nullptr) != ERROR_SUCCESS) {
        return Fail("RegCreateKeyExA Control");
    }
    const DWORD dwLinked = 1;
    const LONG status = RegSetValueExA(hKey, "Linked", 0, REG_DWORD,
                                       reinterpret_cast<const BYTE*>(&dwLinked), sizeof(dwLinked));
    RegCloseKey(hKey);
    if (status != ERROR_SUCCESS) {
        // Registry functions return their error code, while Fail reads the last error, so the code
        // is passed on through it.
        SetLastError(static_cast<DWORD>(status));
        return Fail("RegSetValueExA Linked");
    }
    return true;
}

// Must be called before anything else can change the last error. It returns false so that a bool
// method can end with it.
bool FakeInterface::Fail(const char* step) {
    m_error = std::string(step) + " failed with error " + std::to_string(GetLastError());
    return false;
}

// Undoes the steps in reverse: the interface before its device, and the list last because both
// removals need it.
FakeInterface::~FakeInterface() {
    if (m_hList == INVALID_HANDLE_VALUE) {
        return;
    }
    if (m_bInterface) {
        SetupDiRemoveDeviceInterface(m_hList, &m_interface);
    }
    if (m_bRegistered) {
        SetupDiRemoveDevice(m_hList, &m_did);
    }
    SetupDiDestroyDeviceInfoList(m_hList);
}

}  // namespace fx2test
