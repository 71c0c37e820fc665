// Support for driver_test.cpp: a small test runner, handles, overlapped requests with bounded
// waits, and access to the simulated board's private control codes.
#pragma once

#include "platform/win32.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "fx2testdrv_api.h"

namespace fx2testdrv_test {

// ---- Runner ---------------------------------------------------------------------------------

struct TestContext {
    std::string name;
    int failures = 0;
};
TestContext &Current();

void ReportFailure(const char *file, int line, const std::string &what);

#define EXPECT_TRUE(cond)                                                                          \
    do {                                                                                           \
        if (!(cond))                                                                               \
            ::fx2testdrv_test::ReportFailure(__FILE__, __LINE__, "expected: " #cond);                  \
    } while (0)

#define EXPECT_EQ(actual, expected)                                                                \
    do {                                                                                           \
        const auto a_ = (actual);                                                                  \
        const auto e_ = (expected);                                                                \
        if (!(a_ == e_))                                                                           \
            ::fx2testdrv_test::ReportFailure(__FILE__, __LINE__,                                       \
                                         std::string(#actual " == " #expected ": got ") +          \
                                             std::to_string(static_cast<long long>(a_)) +          \
                                             ", expected " +                                       \
                                             std::to_string(static_cast<long long>(e_)));          \
    } while (0)

// Stops a test whose precondition failed (the failure is already reported).
#define REQUIRE_TRUE(cond)                                                                         \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            ::fx2testdrv_test::ReportFailure(__FILE__, __LINE__, "required: " #cond);                  \
            return;                                                                                \
        }                                                                                          \
    } while (0)

struct TestCase {
    const char *name;
    std::function<void()> body;
};
std::vector<TestCase> &Registry();

struct Registrar {
    Registrar(const char *name, std::function<void()> body) { Registry().push_back({name, std::move(body)}); }
};
#define FX2TESTDRV_TEST(ident, title)                                                                  \
    static void ident();                                                                           \
    static ::fx2testdrv_test::Registrar ident##_registrar(title, ident);                               \
    static void ident()

// ---- Handles and requests -------------------------------------------------------------------

inline constexpr DWORD kCompletionWaitMs = 2000; // a request the driver should finish at once
inline constexpr DWORD kStillPendingWaitMs = 100; // how long a waiting request must stay waiting

struct HandleCloser {
    void operator()(HANDLE h) const {
        if (h != nullptr && h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
};
using UniqueHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

// The interface path of the simulated board, found through SetupAPI; empty if none is present.
struct InterfaceInfo {
    std::string path;
    std::string friendlyName;
    std::string description;
    int count = 0; // interfaces of the class present
};
InterfaceInfo FindInterface();

// Opens the board the way the program does: read/write, shared, existing, overlapped.
UniqueHandle OpenBoard();

// One overlapped DeviceIoControl. The request's buffers, event and OVERLAPPED live on the heap and
// are released only once the driver has finished with them: the destructor cancels a request
// still outstanding and, if even that does not end it within the wait, leaves them allocated
// rather than let the driver write into freed memory.
class Request {
public:
    Request(HANDLE device, DWORD code, std::vector<BYTE> in, std::vector<BYTE> out);
    ~Request();
    Request(const Request &) = delete;
    Request &operator=(const Request &) = delete;

    // True once the request has completed (at submission or within ms).
    bool WaitDone(DWORD ms);
    bool Done() const { return done_; }
    // DeviceIoControl's own verdict: 0 when it returned TRUE, else its last error
    // (ERROR_IO_PENDING for a request the driver holds).
    DWORD SubmitError() const { return submitError_; }
    // After completion: 0 or the Win32 error, and the byte count.
    DWORD Error() const { return error_; }
    DWORD Bytes() const { return bytes_; }
    // For a request whose handle is already closed: waits for its event and takes the outcome
    // from the completion record alone; Status() then gives the NTSTATUS.
    bool WaitRecord(DWORD ms);
    DWORD Status() const { return static_cast<DWORD>(state_->ov.Internal); }
    std::span<BYTE> Out() { return state_->out; }
    OVERLAPPED *Overlapped() { return &state_->ov; }

private:
    struct State {
        OVERLAPPED ov{};
        std::vector<BYTE> in;
        std::vector<BYTE> out;
    };
    void Collect();
    HANDLE device_;
    std::unique_ptr<State> state_;
    bool done_ = false;
    DWORD submitError_ = 0;
    DWORD error_ = 0;
    DWORD bytes_ = 0;
};

struct Outcome {
    bool done = false;
    DWORD submitError = 0;
    DWORD error = 0;
    DWORD bytes = 0;
    std::vector<BYTE> out;
};
// Submits a request and waits for it up to kCompletionWaitMs.
Outcome Call(HANDLE device, DWORD code, std::vector<BYTE> in, std::vector<BYTE> out);

// ---- Records --------------------------------------------------------------------------------

std::vector<BYTE> VendorBlock(BYTE bmRequestType, BYTE bRequest, WORD wValue, WORD wIndex);
std::vector<BYTE> DataBlock(BYTE endpoint);
std::vector<BYTE> Bytes(const void *p, size_t n);
std::vector<BYTE> Counting(size_t n, BYTE first = 0); // first, first+1, ... (mod 256)

// ---- Private control codes ------------------------------------------------------------------

FX2TESTDRV_STATE GetState(HANDLE device);
bool ResetBoard(HANDLE device);
// Arms one of the board model's faults (FX2_MODEL_FAULT_*) on `endpoint` for its next request;
// `bytes` is a short fault's limit.
bool SetFault(HANDLE device, BYTE endpoint, BYTE kind, DWORD bytes = 0);
bool FeedSerialIn(HANDLE device, const std::vector<BYTE> &bytes);
std::vector<BYTE> SerialLog(HANDLE device, DWORD maxBytes);

// Submits one read of n bytes from an IN endpoint and leaves it outstanding.
std::unique_ptr<Request> StartRead(HANDLE device, BYTE endpoint, DWORD n);
// Moves data through CTL_DATA_TRANSFER and waits for it.
Outcome Transfer(HANDLE device, BYTE endpoint, std::vector<BYTE> data);
Outcome AbortPipe(HANDLE device, BYTE endpoint);

// The fixture of most tests: a fresh handle on a reset board.
struct Board {
    UniqueHandle handle = OpenBoard();
    bool ready = handle.get() != INVALID_HANDLE_VALUE && ResetBoard(handle.get());
    HANDLE h() const { return handle.get(); }
};

} // namespace fx2testdrv_test
