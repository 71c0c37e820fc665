// A scripted stand-in for the board's driver: it records every request it is given and answers
// each as its script says: at once, late, never (until aborted or cancelled), or refused.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "device/Fx2Ioctl.h"
#include "platform/linux/io_manager.h"

namespace fx2::testing {

// How the driver answers one request.
struct Respond {
    enum class Kind { Complete, Inline, Late, Never, Refuse };
    Kind kind = Kind::Complete;
    DWORD count = 0;                                        // bytes reported moved
    platform::NtStatus status = platform::NtStatus::Success;
    std::chrono::milliseconds delay{0};                     // for Late
    std::vector<BYTE> data;  // written to the start of the output buffer before completing

    // Completes from the driver's thread right after submission with `count` bytes.
    static Respond With(DWORD count, std::vector<BYTE> data = {});
    // Completes inside the submission (DeviceIoControl returns TRUE).
    static Respond Inline(DWORD count);
    // Completes from the driver's thread after `delay`.
    static Respond Late(std::chrono::milliseconds delay, DWORD count);
    // Stays pending until CTL_ABORT_PIPE on its endpoint, CancelIoEx or the handle's close.
    static Respond Never();
    // Fails at once with `status`: refused, never pending, never signalled.
    static Respond Refuse(platform::NtStatus status = platform::NtStatus::InvalidParameter);
    // Completes from the driver's thread with a failure status.
    static Respond Fail(platform::NtStatus status, DWORD count = 0);
};

// One request as the driver saw it.
struct RecordedRequest {
    DWORD code = 0;
    std::vector<BYTE> input;
    const void* output = nullptr;  // the caller's memory for METHOD_NEITHER codes
    DWORD outputLength = 0;
    BYTE endpoint = 0;             // data transfers: byte 13 of the block; aborts: the input byte
    bool ended = false;            // completed (or refused)
    platform::NtStatus endStatus = platform::NtStatus::Pending;
};

class ScriptedDriver final : public platform::DeviceDriver,
                             public std::enable_shared_from_this<ScriptedDriver> {
public:
    ScriptedDriver();
    ~ScriptedDriver() override;
    ScriptedDriver(const ScriptedDriver&) = delete;
    ScriptedDriver& operator=(const ScriptedDriver&) = delete;

    // Queues answers for the next requests of a control code (and, for CTL_DATA_TRANSFER, of an
    // endpoint). Requests without a queued answer get the default: a data transfer completes with
    // its full output length, every other request with its output length.
    void Script(DWORD code, BYTE endpoint, std::vector<Respond> answers);
    void Script(DWORD code, std::vector<Respond> answers) { Script(code, 0, std::move(answers)); }
    // Replaces the default answer for a code (and endpoint) once its queue is empty.
    void Always(DWORD code, BYTE endpoint, Respond answer);
    // Makes CreateFileA on this driver fail with `win32Error` (ERROR_SUCCESS: open normally).
    void FailOpen(DWORD win32Error);
    // A driver that ignores cancellation: CTL_ABORT_PIPE completes at once but ends nothing,
    // CancelIoEx is not heeded, and what is pending ends only when its handle is closed.
    void IgnoreCancellation(bool ignore);
    // Cancellations the driver was asked for (CancelIoEx or a close), heeded or not.
    int CancelsAsked() const;

    std::vector<RecordedRequest> Requests() const;
    std::vector<RecordedRequest> RequestsWithCode(DWORD code) const;
    std::size_t PendingCount() const;
    int OpenCount() const;

    DWORD Open() override;
    void Close() override;
    platform::NtStatus DeviceControl(const std::shared_ptr<platform::IoRequest>& request,
                                     DWORD& information) override;

private:
    struct Pending {
        std::shared_ptr<platform::IoRequest> request;
        std::size_t record = 0;
        Respond answer;
        std::chrono::steady_clock::time_point due;
        bool timed = false;  // completes at `due`; otherwise only by abort or cancel
    };

    Respond NextAnswer(DWORD code, BYTE endpoint, DWORD outputLength);
    void Finish(std::size_t record, platform::IoRequest& request, const Respond& answer);
    void AbortEndpoint(BYTE endpoint);
    void CancelRecord(std::size_t record);
    void Worker();

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::map<std::pair<DWORD, BYTE>, std::deque<Respond>> m_scripts;
    std::map<std::pair<DWORD, BYTE>, Respond> m_defaults;
    std::vector<RecordedRequest> m_records;
    std::vector<Pending> m_pending;
    DWORD m_openError = ERROR_SUCCESS;
    bool m_ignoreCancellation = false;
    int m_cancelsAsked = 0;
    int m_openCount = 0;
    bool m_stop = false;
    std::thread m_worker;
};

// A scripted board visible to SetupAPI and CreateFileA for one test.
class ScriptedBoard {
public:
    static constexpr const char* kDefaultPath =
        "\\\\?\\usb#vid_1234&pid_5678#A1B2C3#{ae18aa60-7f6a-11d4-97dd-00010229b959}";

    explicit ScriptedBoard(std::string path = kDefaultPath,
                           std::optional<std::string> friendlyName = "Scripted FX2 board");
    ScriptedDriver& Driver() { return *m_driver; }
    std::shared_ptr<ScriptedDriver> SharedDriver() { return m_driver; }
    platform::StaticInterfaces& Interfaces() { return *m_interfaces; }

private:
    std::shared_ptr<ScriptedDriver> m_driver;
    std::shared_ptr<platform::StaticInterfaces> m_interfaces;
    platform::ProviderRegistration m_registration;
};

}  // namespace fx2::testing
