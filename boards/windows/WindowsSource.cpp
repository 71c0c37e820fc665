// Windows: the boards are whatever the board's kernel driver presents to SetupAPI; an open that
// fails is explained by the system's own words for its error. The station is woken by the
// configuration manager's device-interface notifications for the board's interface class where
// the system has them (CM_Register_Notification, Windows 8 and later); elsewhere it polls.
#include <windows.h>
// cfgmgr32.h needs the types of windows.h before it.
#include <cfgmgr32.h>

#include <string>

#include "boards/BoardSource.h"
#include "device/Fx2Ioctl.h"

namespace fx2::boards {
namespace {

std::string SystemMessage(DWORD dwError) {
    char* text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, dwError, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    std::string message = length > 0 && text != nullptr ? std::string(text, length) : std::string();
    if (text != nullptr) {
        LocalFree(text);
    }
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.')) {
        message.pop_back();
    }
    return message.empty() ? "error " + std::to_string(dwError) : message;
}

// Arrivals and removals of the board's device interface, as a signalled event. cfgmgr32 is
// asked for CM_Register_Notification at run time: a system without it (Windows 7, or Wine 8,
// whose cfgmgr32 does not export it) must still start the program, which then polls.
class InterfaceArrivalWatch {
public:
    InterfaceArrivalWatch() {
        m_hModule = LoadLibraryA("cfgmgr32.dll");
        if (m_hModule == nullptr) {
            m_whyNot = "cfgmgr32.dll cannot be loaded";
            return;
        }
        m_register = reinterpret_cast<RegisterFn>(
            reinterpret_cast<void*>(GetProcAddress(m_hModule, "CM_Register_Notification")));
        m_unregister = reinterpret_cast<UnregisterFn>(
            reinterpret_cast<void*>(GetProcAddress(m_hModule, "CM_Unregister_Notification")));
        if (m_register == nullptr || m_unregister == nullptr) {
            m_whyNot = "this system has no CM_Register_Notification";
            return;
        }
        m_hChanged = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        if (m_hChanged == nullptr) {
            m_whyNot = "no event: " + Win32ErrorName(GetLastError());
            return;
        }
        CM_NOTIFY_FILTER filter{};
        filter.cbSize = sizeof(filter);
        filter.FilterType = CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE;
        filter.u.DeviceInterface.ClassGuid = FX2_INTERFACE_GUID;
        const CONFIGRET result =
            m_register(&filter, this, &InterfaceArrivalWatch::OnEvent, &m_hNotify);
        if (result != CR_SUCCESS) {
            m_hNotify = nullptr;
            m_whyNot = "CM_Register_Notification failed (CONFIGRET " + std::to_string(result) + ")";
        }
    }
    ~InterfaceArrivalWatch() {
        if (m_hNotify != nullptr) {
            m_unregister(m_hNotify);  // waits for a callback under way
        }
        if (m_hChanged != nullptr) {
            CloseHandle(m_hChanged);
        }
        if (m_hModule != nullptr) {
            FreeLibrary(m_hModule);
        }
    }
    InterfaceArrivalWatch(const InterfaceArrivalWatch&) = delete;
    InterfaceArrivalWatch& operator=(const InterfaceArrivalWatch&) = delete;

    bool Active() const { return m_hNotify != nullptr; }
    // Why there are no notifications (empty while Active()).
    const std::string& WhyNot() const { return m_whyNot; }

    // Returns when the interface class changed since the last return, or after `timeout`.
    void Wait(std::chrono::milliseconds timeout) {
        WaitForSingleObject(m_hChanged, static_cast<DWORD>(timeout.count()));
    }

private:
    using RegisterFn = CONFIGRET(WINAPI*)(PCM_NOTIFY_FILTER, PVOID, PCM_NOTIFY_CALLBACK,
                                          PHCMNOTIFICATION);
    using UnregisterFn = CONFIGRET(WINAPI*)(HCMNOTIFICATION);

    static DWORD CALLBACK OnEvent(HCMNOTIFICATION, PVOID context, CM_NOTIFY_ACTION action,
                                  PCM_NOTIFY_EVENT_DATA, DWORD) {
        if (action == CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL ||
            action == CM_NOTIFY_ACTION_DEVICEINTERFACEREMOVAL) {
            SetEvent(static_cast<InterfaceArrivalWatch*>(context)->m_hChanged);
        }
        return ERROR_SUCCESS;
    }

    HMODULE m_hModule = nullptr;
    RegisterFn m_register = nullptr;
    UnregisterFn m_unregister = nullptr;
    HANDLE m_hChanged = nullptr;
    HCMNOTIFICATION m_hNotify = nullptr;
    std::string m_whyNot;
};

class WindowsSource final : public BoardSource {
public:
    BoardFacts Facts(const std::string&) override { return {}; }

    void WaitForChange(std::chrono::milliseconds timeout) override {
        if (m_watch.Active()) {
            m_watch.Wait(timeout);
        } else {
            BoardSource::WaitForChange(timeout);
        }
    }

    // The station lists the boards through SetupAPI after every wake either way.
    std::string ChangeWatch() const override {
        return m_watch.Active() ? "device-interface notifications"
                                : "SetupAPI polling every 250 ms (" + m_watch.WhyNot() + ")";
    }

    OpenProblem ExplainOpenFailure(const std::string&, DWORD dwError) override {
        OpenProblem problem;
        problem.reason = Win32ErrorName(dwError);
        problem.words = SystemMessage(dwError);
        return problem;
    }

private:
    InterfaceArrivalWatch m_watch;
};

}  // namespace

std::string RuntimeVersionText() {
    return {};
}

bool BusLocationsKnown() {
    return false;
}

std::unique_ptr<BoardSource> MakeBoardSource(const SimOptions& sim, std::string& error) {
    if (sim.enabled) {
        error = "--sim is not available on Windows: the simulated board there is a kernel driver";
        return nullptr;
    }
    return std::make_unique<WindowsSource>();
}

}  // namespace fx2::boards
