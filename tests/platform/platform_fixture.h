// What the platform tests share: a registered list of interfaces, handles closed at the end of
// scope, and the check that every case gives back all of its handles.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "platform/linux/io_manager.h"
#include "tests/platform/test_driver.h"

namespace fx2::platform::test {

inline constexpr GUID kTestClass = {
    0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
inline constexpr GUID kOtherClass = {
    0x0FEDCBA9, 0x8765, 0x4321, {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE}};

// Closes a kernel handle at the end of its scope.
class ScopedHandle {
public:
    explicit ScopedHandle(HANDLE handle = nullptr) : m_handle(handle) {}
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;
    ~ScopedHandle() {
        if (m_handle != nullptr && m_handle != INVALID_HANDLE_VALUE) {
            CloseHandle(m_handle);
        }
    }
    HANDLE get() const { return m_handle; }
    HANDLE release() { return std::exchange(m_handle, nullptr); }

private:
    HANDLE m_handle;
};

class PlatformTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetLastError(ERROR_SUCCESS);
        m_registration = RegisterProvider(m_interfaces);
    }
    void TearDown() override {
        m_registration = ProviderRegistration();
        EXPECT_EQ(LiveHandleCount(), 0u) << "a case left handles open";
    }

    void AddInterface(std::string path, std::shared_ptr<DeviceDriver> driver, GUID cls = kTestClass) {
        DeviceInterface entry;
        entry.interfaceClass = cls;
        entry.path = std::move(path);
        entry.driver = std::move(driver);
        m_interfaces->Add(std::move(entry));
    }
    void AddInterface(DeviceInterface entry) { m_interfaces->Add(std::move(entry)); }

    // Registers a driver under a path and opens it.
    HANDLE OpenDriver(const std::shared_ptr<TestDriver>& driver,
                      const std::string& path = "\\\\?\\test#dev#0#{x}") {
        AddInterface(path, driver);
        return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED, nullptr);
    }

    std::shared_ptr<StaticInterfaces> m_interfaces = std::make_shared<StaticInterfaces>();
    ProviderRegistration m_registration;
};

}  // namespace fx2::platform::test
