// Registers device interfaces of a class in the Wine prefix through the real SetupAPI, the way a
// driver's installation would leave them, so that discovery runs against the system's own
// enumeration. Each object removes what it made.
#pragma once

#include <optional>
#include <string>

#include "platform/win32.h"

namespace fx2test {

class FakeInterface {
public:
    // bareName: a device name without enumerator ("FX2TEST"); the system adds ROOT\ and a
    // generated instance number. Absent texts are not set at all.
    FakeInterface(const GUID& interfaceClass, const char* bareName,
                  std::optional<std::string> friendlyName, std::optional<std::string> description);
    ~FakeInterface();
    FakeInterface(const FakeInterface&) = delete;
    FakeInterface& operator=(const FakeInterface&) = delete;

    bool Ok() const { return m_bOk; }
    // The interface path as the system reports it.
    const std::string& Path() const { return m_path; }
    // The device instance id the system generated (ROOT\NAME\0000).
    const std::string& InstanceId() const { return m_instanceId; }
    // The system's last error of the step that failed, with the step's name.
    const std::string& Error() const { return m_error; }

private:
    bool Fail(const char* step);
    bool MarkLinked();

    GUID m_class;
    HDEVINFO m_hList = INVALID_HANDLE_VALUE;
    SP_DEVINFO_DATA m_did{};
    SP_DEVICE_INTERFACE_DATA m_interface{};
    bool m_bRegistered = false;
    bool m_bInterface = false;
    bool m_bOk = false;
    std::string m_path;
    std::string m_instanceId;
    std::string m_error;
};

// The registry key under DeviceClasses that holds an interface path's state.
std::string DeviceClassesKey(const GUID& interfaceClass, const std::string& path);
std::string GuidText(const GUID& guid);

}  // namespace fx2test
