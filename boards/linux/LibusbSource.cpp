// Real boards through libusb-1.0 as a board source. It registers its own bus with discovery, so
// that it can match a discovered interface path with the board behind it, keeps what each
// board's last open found, so that a failed open is explained from its own record, and wakes the
// station on libusb's hot-plug events where libusb has them.
#include <libusb.h>
#include <unistd.h>

#include <string>

#include "boards/linux/LinuxSources.h"
#include "userdriver/Fx2BoardDriver.h"
#include "userdriver/Fx2UsbInterfaces.h"
#include "userdriver/InterfaceNaming.h"
#include "userdriver/OpenFailureLog.h"
#include "userdriver/libusb/LibusbBus.h"
#include "userdriver/libusb/LibusbHotplugWatch.h"
#include "userdriver/libusb/NodeHolders.h"

namespace fx2::boards {
namespace {

// What to do about an interface held elsewhere. A program that claimed it through its own
// handle shows as the kernel driver "usbfs": unbinding that would tear the interface from the
// program, so only closing the program is advised, naming it where it can be found.
std::string BusyHint(const driver::UsbOpenFailure& failure) {
    const std::string holders = driver::DescribeHolders(failure.holders);
    const std::string heldBy = holders.empty() ? std::string() : " (held by " + holders + ")";
    if (failure.kernelDriver == "usbfs") {
        return "Another program has claimed the board's interface" + heldBy +
               "; close that program and try again.";
    }
    if (!failure.kernelDriver.empty()) {
        return "The kernel driver '" + failure.kernelDriver +
               "' holds the board's interface; close the program using the board or unbind "
               "that driver.";
    }
    if (!holders.empty()) {
        return "The board is open in another program" + heldBy + "; close it and try again.";
    }
    return {};
}

class LibusbSource final : public BoardSource {
public:
    explicit LibusbSource(std::shared_ptr<driver::LibusbBus> bus)
        : m_bus(std::move(bus)),
          m_openLog(std::make_shared<driver::OpenFailureLog>()),
          m_registration(platform::RegisterProvider(
              std::make_shared<driver::Fx2UsbInterfaces>(m_bus, m_openLog))),
          m_hotplug(driver::LibusbHotplugWatch::Create(m_bus->Context())) {}

    // The station lists the boards after every return, so a wake for a device that is no
    // board costs only a listing; without hot-plug support this is plain polling.
    void WaitForChange(std::chrono::milliseconds timeout) override {
        if (m_hotplug) {
            m_hotplug->Wait(timeout);
        } else {
            BoardSource::WaitForChange(timeout);
        }
    }

    std::string ChangeWatch() const override {
        return m_hotplug ? "libusb hot-plug events"
                         : "polling every 250 ms (this libusb has no hot-plug support)";
    }

    BoardFacts Facts(const std::string& path) override {
        BoardFacts facts;
        for (const auto& board : m_bus->Boards()) {
            const driver::UsbBoardInfo info = board->Info();
            if (driver::InterfacePathFor(info) != path) {
                continue;
            }
            facts.vendorId = info.vendorId;
            facts.productId = info.productId;
            facts.busLocation = info.busLocation;
            if (const std::string node = board->NodePath(); !node.empty()) {
                facts.mayOpen = access(node.c_str(), R_OK | W_OK) == 0;
            }
            facts.speed = board->Speed();
            break;
        }
        return facts;
    }

    OpenProblem ExplainOpenFailure(const std::string& path, DWORD dwError) override {
        driver::UsbOpenFailure failure = m_openLog->Last(path);
        // The record is of the board's last open that reached its driver. An open can fail
        // before that (the path gone with the board unplugged): a record of another error is
        // not this failure's explanation.
        if (driver::Win32ErrorFromOpenError(failure.error) != dwError) {
            failure = {};
        }
        OpenProblem problem = DescribeWin32Error(dwError);
        if (failure.libraryError != LIBUSB_SUCCESS) {
            problem.reason = libusb_error_name(failure.libraryError);
            problem.words = libusb_strerror(static_cast<libusb_error>(failure.libraryError));
        }
        problem.kernelDriver = failure.kernelDriver;
        if (const std::string busy = BusyHint(failure); !busy.empty()) {
            problem.hint.push_back(busy);
        }
        const bool bDenied =
            failure.libraryError == LIBUSB_ERROR_ACCESS ||
            (failure.libraryError == LIBUSB_SUCCESS && dwError == ERROR_ACCESS_DENIED);
        AddAccessHint(problem, bDenied, Facts(path));
        return problem;
    }

private:
    std::shared_ptr<driver::LibusbBus> m_bus;
    std::shared_ptr<driver::OpenFailureLog> m_openLog;  // what each path's last open found
    platform::ProviderRegistration m_registration;
    std::unique_ptr<driver::LibusbHotplugWatch> m_hotplug;  // null: no hot-plug, polling
};

}  // namespace

std::unique_ptr<BoardSource> MakeLibusbSource(std::string& error) {
    std::shared_ptr<driver::LibusbBus> bus = driver::LibusbBus::Create();
    if (!bus) {
        error = "libusb-1.0 cannot start: no USB boards can be reached";
        return nullptr;
    }
    return std::make_unique<LibusbSource>(std::move(bus));
}

}  // namespace fx2::boards
