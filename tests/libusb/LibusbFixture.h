// The per-case set-up of the libusb tests: a watchdog, a fresh umockdev testbed with the
// emulated board, and a fresh libusb bus over it. Torn down in reverse, so that libusb is gone
// before the testbed it talks to.
#pragma once

#include <gtest/gtest.h>
#include <umockdev.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "userdriver/libusb/LibusbBus.h"
#include "tests/support/WaitUntil.h"
#include "tests/libusb/Preload.h"
#include "tests/libusb/UsbTestbed.h"
#include "tests/libusb/Watchdog.h"

namespace fx2::testing {

// Threads of this process whose name is `name`.
inline int ThreadsNamed(const std::string& name) {
    int count = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) {
        return -1;
    }
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string line;
        if (std::getline(comm, line) && line == name) {
            ++count;
        }
    }
    closedir(tasks);
    return count;
}

inline constexpr const char* kEventThreadName = "fx2-usb-events";

class LibusbTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!UmockdevPreloaded()) {
            const char* ci = std::getenv("CI");
            if (ci != nullptr && std::strcmp(ci, "true") == 0) {
                FAIL() << "the umockdev preload library is not loaded (LD_PRELOAD)";
            }
            GTEST_SKIP() << "needs the umockdev preload library (LD_PRELOAD)";
        }
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_watchdog.emplace(std::string(info->test_suite_name()) + "." + info->name(), WatchdogLimit());
        m_testbed = std::make_unique<UsbTestbed>(Identity(), SecondBoard());
        m_bus = driver::LibusbBus::Create();
        ASSERT_NE(m_bus, nullptr) << "libusb did not start on the testbed";
    }

    void TearDown() override {
        m_bus.reset();
        m_testbed.reset();
        m_watchdog.reset();
    }

    virtual BoardIdentity Identity() const { return {}; }
    virtual std::optional<BoardIdentity> SecondBoard() const { return std::nullopt; }
    virtual std::chrono::seconds WatchdogLimit() const { return std::chrono::seconds(30); }

    // The one board the bus lists.
    std::shared_ptr<driver::UsbBoard> OnlyBoard() {
        auto boards = m_bus->Boards();
        return boards.size() == 1 ? boards.front() : nullptr;
    }

    UsbfsDevice& Board() { return m_testbed->Board(); }

    std::optional<Watchdog> m_watchdog;
    std::unique_ptr<UsbTestbed> m_testbed;
    std::shared_ptr<driver::LibusbBus> m_bus;
};

// A fixture with a second board beside the first: serial "Z9", on port 1 of the root hub, so it
// comes before the first one in bus order.
template <typename Fixture>
class WithSecondBoard : public Fixture {
protected:
    std::optional<BoardIdentity> SecondBoard() const override {
        BoardIdentity second;
        second.serial = "Z9";
        return second;
    }
};

}  // namespace fx2::testing
