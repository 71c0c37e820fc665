// A small driver for the platform tests: it records what it is asked and answers each request
// in one of a few ways, chosen per test.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/io_manager.h"

namespace fx2::platform::test {

enum class Answer {
    CompleteAtOnce,      // returns the completion status from DeviceControl
    Hold,                // keeps the request pending; the test completes it later
    HoldUntilCancelled,  // keeps it with a cancel routine that completes it as cancelled
    HoldIgnoringCancel,  // keeps it without a cancel routine
    Refuse,              // returns the refusal status from DeviceControl
};

struct SeenRequest {
    DWORD code = 0;
    std::vector<std::byte> input;
    std::byte* output = nullptr;  // where Output() pointed
    std::size_t outputSize = 0;
};

class TestDriver final : public DeviceDriver {
public:
    Answer answer = Answer::CompleteAtOnce;
    NtStatus refusal = NtStatus::InvalidDeviceRequest;
    std::vector<std::byte> reply;  // written at the start of Output() while dispatching
    DWORD information = 0;         // the byte count reported
    DWORD openError = ERROR_SUCCESS;

    ~TestDriver() override { JoinCompleters(); }

    DWORD Open() override {
        std::lock_guard lock(m_mutex);
        ++m_opens;
        return openError;
    }
    void Close() override {
        std::lock_guard lock(m_mutex);
        ++m_closes;
        m_log.push_back("close");
    }

    NtStatus DeviceControl(const std::shared_ptr<IoRequest>& request, DWORD& info) override {
        const std::span<std::byte> output = request->Output();
        if (const std::size_t n = std::min(output.size(), reply.size()); n > 0) {
            std::memcpy(output.data(), reply.data(), n);
        }
        {
            std::lock_guard lock(m_mutex);
            const auto input = request->Input();
            m_seen.push_back({request->ControlCode(), {input.begin(), input.end()}, output.data(),
                              output.size()});
        }
        switch (answer) {
            case Answer::CompleteAtOnce:
                info = information;
                return NtStatus::Success;
            case Answer::Refuse:
                return refusal;
            case Answer::HoldUntilCancelled:
                if (!request->SetCancelRoutine([this](IoRequest& r) {
                        Note("cancel");
                        r.Complete(NtStatus::Cancelled, 0);
                    })) {
                    request->Complete(NtStatus::Cancelled, 0);
                }
                break;
            case Answer::Hold:
            case Answer::HoldIgnoringCancel:
                break;
        }
        std::lock_guard lock(m_mutex);
        m_held.push_back(request);
        return NtStatus::Pending;
    }

    // Completes the held requests, in order, from a thread of their own.
    void CompleteHeldFromThread(NtStatus status, DWORD count) {
        std::vector<std::shared_ptr<IoRequest>> held;
        {
            std::lock_guard lock(m_mutex);
            held.swap(m_held);
        }
        m_completers.emplace_back([held = std::move(held), status, count] {
            for (const auto& request : held) {
                request->Complete(status, count);
            }
        });
    }
    void JoinCompleters() {
        for (std::thread& t : m_completers) {
            t.join();
        }
        m_completers.clear();
    }

    std::shared_ptr<IoRequest> Held(std::size_t i) {
        std::lock_guard lock(m_mutex);
        return m_held.at(i);
    }
    std::vector<SeenRequest> Seen() {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }
    int Opens() {
        std::lock_guard lock(m_mutex);
        return m_opens;
    }
    int Closes() {
        std::lock_guard lock(m_mutex);
        return m_closes;
    }
    // "cancel" for each cancel routine run, "close" for Close, in order.
    std::vector<std::string> Log() {
        std::lock_guard lock(m_mutex);
        return m_log;
    }

private:
    void Note(const char* what) {
        std::lock_guard lock(m_mutex);
        m_log.push_back(what);
    }

    std::mutex m_mutex;
    std::vector<SeenRequest> m_seen;
    std::vector<std::shared_ptr<IoRequest>> m_held;
    std::vector<std::thread> m_completers;
    int m_opens = 0;
    int m_closes = 0;
    std::vector<std::string> m_log;
};

}  // namespace fx2::platform::test
