// The cost of one device-control request through the Linux platform layer, against a driver
// that completes each request from its own worker thread, next to the floor for any such round
// trip: two threads handing control back and forth through two events. The goal is a request
// round trip of at most three times the ping-pong.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/linux/io_manager.h"
#include "platform/win32.h"

namespace {

using fx2::platform::DeviceDriver;
using fx2::platform::IoRequest;
using fx2::platform::NtStatus;

constexpr GUID kBenchClass = {
    0x5EEDF00D, 0x0001, 0x0002, {0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A}};
constexpr DWORD kNeither = CTL_CODE(FILE_DEVICE_UNKNOWN, 18, METHOD_NEITHER, FILE_ANY_ACCESS);
constexpr DWORD kWaitLimitMs = 5000;

// Queues every request and wakes a worker thread that completes it with its full length.
class WorkerDriver final : public DeviceDriver {
public:
    WorkerDriver() : m_worker([this] { Run(); }) {}
    ~WorkerDriver() override {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_one();
        m_worker.join();
    }

    NtStatus DeviceControl(const std::shared_ptr<IoRequest>& request, DWORD&) override {
        {
            std::lock_guard lock(m_mutex);
            m_queue.push_back(request);
        }
        m_wake.notify_one();
        return NtStatus::Pending;
    }

private:
    void Run() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            if (m_queue.empty()) {
                return;
            }
            std::shared_ptr<IoRequest> request = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            request->Complete(NtStatus::Success, static_cast<DWORD>(request->Output().size()));
            request.reset();
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::shared_ptr<IoRequest>> m_queue;
    bool m_stopping = false;
    std::thread m_worker;  // last: starts once the members it uses exist
};

// One request: submit, wait for its event, fetch the count without waiting.
void BM_RequestRoundTrip(benchmark::State& state) {
    auto interfaces = std::make_shared<fx2::platform::StaticInterfaces>();
    const auto registration = fx2::platform::RegisterProvider(interfaces);
    fx2::platform::DeviceInterface entry;
    entry.interfaceClass = kBenchClass;
    entry.path = "\\\\?\\bench#worker#0";
    entry.driver = std::make_shared<WorkerDriver>();
    interfaces->Add(entry);
    entry.driver.reset();

    HANDLE file = CreateFileA("\\\\?\\bench#worker#0", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    BYTE block[38] = {};
    BYTE data[256] = {};
    OVERLAPPED ov{};
    ov.hEvent = event;
    for (auto _ : state) {
        DWORD count = 0;
        DeviceIoControl(file, kNeither, block, sizeof(block), data, sizeof(data), &count, &ov);
        if (WaitForSingleObject(event, kWaitLimitMs) != WAIT_OBJECT_0 ||
            !GetOverlappedResult(file, &ov, &count, FALSE) || count != sizeof(data)) {
            state.SkipWithError("request did not complete");
            break;
        }
    }
    CloseHandle(event);
    CloseHandle(file);
    interfaces->Clear();
}
BENCHMARK(BM_RequestRoundTrip)->UseRealTime();

// Two threads bounce two auto-reset events: one round is one wake-up each way.
void BM_EventPingPong(benchmark::State& state) {
    HANDLE ping = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE pong = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::thread partner([&] {
        while (WaitForSingleObject(ping, kWaitLimitMs) == WAIT_OBJECT_0 &&
               WaitForSingleObject(stop, 0) == WAIT_TIMEOUT) {
            SetEvent(pong);
        }
    });
    for (auto _ : state) {
        SetEvent(ping);
        if (WaitForSingleObject(pong, kWaitLimitMs) != WAIT_OBJECT_0) {
            state.SkipWithError("partner did not answer");
            break;
        }
    }
    SetEvent(stop);
    SetEvent(ping);
    partner.join();
    CloseHandle(stop);
    CloseHandle(pong);
    CloseHandle(ping);
}
BENCHMARK(BM_EventPingPong)->UseRealTime();

}  // namespace
