// The runner and the Win32 plumbing behind driver_test.cpp.
#include "driver_test_support.h"


namespace fx2testdrv_test {

namespace {
const GUID kInterfaceGuid = FX2TESTDRV_INTERFACE_GUID_INIT;
} // namespace

TestContext &Current()
{
    static TestContext context;
    return context;
}

// Registrars run during static initialisation, perhaps before the globals of this file are set up.
// A function-local static is built on first use, so the list exists whichever source file
// registers first.
std::vector<TestCase> &Registry()
{
    static std::vector<TestCase> tests;
    return tests;
}

// Only counts and prints; the test goes on unless the calling macro returns. The path is cut after
// its last slash, so a/b.cpp prints as b.cpp, and a name without a slash prints whole.
void ReportFailure(const char *file, int line, const std::string &what)
{
    ++Current().failures;
    const char *base = std::strrchr(file, '/');
    std::printf("  %s:%d: %s\n", base != nullptr ? base + 1 : file, line, what.c_str());
}

// ---- Discovery ------------------------------------------------------------------------------

static std::string ReadProperty(HDEVINFO set, SP_DEVINFO_DATA *data, DWORD property)
{
    char value[256] = {};
    if (!SetupDiGetDeviceRegistryPropertyA(set, data, property, nullptr, reinterpret_cast<BYTE *>(value),
                                           sizeof(value), nullptr))
        return {};
    return value;
}

// Counts the interfaces present but takes the path and names from the first alone. If its details
// cannot be read, the path stays empty even though count is above zero, so callers test the path.
InterfaceInfo FindInterface()
{
    InterfaceInfo info;
    HDEVINFO set = SetupDiGetClassDevsA(&kInterfaceGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE)
        return info;
    for (DWORD i = 0; i < 127; ++i) {
        SP_DEVICE_INTERFACE_DATA itf{};
        itf.cbSize = sizeof(itf);
        if (!SetupDiEnumDeviceInterfaces(set, nullptr, &kInterfaceGuid, i, &itf))
            break;
        ++info.count;
        if (i != 0)
            continue;
        DWORD required = 0;
        // This first call passes no buffer and is made only to learn the size needed. Its return
        // value is ignored because it fails by design; the size check below decides.
        SetupDiGetDeviceInterfaceDetailA(set, &itf, nullptr, 0, &required, nullptr);
        if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A))
            continue;
        std::vector<BYTE> buffer(required);
        auto *detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A *>(buffer.data());
        // SetupAPI wants the size of the fixed structure here, not that of the larger buffer,
        // which also holds the path.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        SP_DEVINFO_DATA did{};
        did.cbSize = sizeof(did);
        if (!SetupDiGetDeviceInterfaceDetailA(set, &itf, detail, required, nullptr, &did))
            continue;
        info.path = detail->DevicePath;
        info.friendlyName = ReadProperty(set, &did, SPDRP_FRIENDLYNAME);
        info.description = ReadProperty(set, &did, SPDRP_DEVICEDESC);
    }
    SetupDiDestroyDeviceInfoList(set);
    return info;
}

// Failure gives INVALID_HANDLE_VALUE, which is not null, so testing the pointer for truth would
// take it for an open board. Compare with that value, as Board does.
UniqueHandle OpenBoard()
{
    const InterfaceInfo info = FindInterface();
    if (info.path.empty())
        return UniqueHandle(INVALID_HANDLE_VALUE);
    return UniqueHandle(CreateFileA(info.path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OVERLAPPED, nullptr));
}

// ---- Requests -------------------------------------------------------------------------------

Request::Request(HANDLE device, DWORD code, std::vector<BYTE> in, std::vector<BYTE> out)
    : device_(device), state_(std::make_unique<State>())
{
    // The buffers move to their final place on the heap before their addresses go to the driver,
    // and they must not be resized while the request is pending.
    state_->in = std::move(in);
    state_->out = std::move(out);
    // A manual-reset event stays signalled after a wait, so a completion that has been seen once
    // is not lost.
    state_->ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD bytes = 0;
    BOOL ok = DeviceIoControl(device_, code, state_->in.empty() ? nullptr : state_->in.data(),
                              static_cast<DWORD>(state_->in.size()),
                              state_->out.empty() ? nullptr : state_->out.data(),
                              static_cast<DWORD>(state_->out.size()), &bytes, &state_->ov);
    submitError_ = ok ? 0 : GetLastError();
    if (ok) {
        Collect();
    } else if (submitError_ != ERROR_IO_PENDING) {
        // Failed at once: the event is never signalled for it.
        done_ = true;
        error_ = submitError_;
    }
}

// Called only when the request has completed, so GetOverlappedResult is told not to wait. A
// request that ended with an error is done as well.
void Request::Collect()
{
    DWORD bytes = 0;
    done_ = true;
    error_ = GetOverlappedResult(device_, &state_->ov, &bytes, FALSE) ? 0 : GetLastError();
    bytes_ = bytes;
}

// Running out of time changes nothing: the request stays outstanding and can be waited for again
// with another limit.
bool Request::WaitDone(DWORD ms)
{
    if (!done_ && WaitForSingleObject(state_->ov.hEvent, ms) == WAIT_OBJECT_0)
        Collect();
    return done_;
}

// Reads the count from the OVERLAPPED and never uses the device handle. Error() is not set on this
// path, so the result has to be taken from Status().
bool Request::WaitRecord(DWORD ms)
{
    if (!done_ && WaitForSingleObject(state_->ov.hEvent, ms) == WAIT_OBJECT_0) {
        done_ = true;
        bytes_ = static_cast<DWORD>(state_->ov.InternalHigh);
    }
    return done_;
}

Request::~Request()
{
    if (!done_) {
        CancelIoEx(device_, &state_->ov);
        if (!WaitDone(kCompletionWaitMs)) {
            // The driver still holds the buffers: they must outlive it (closing the handle ends
            // the request), so they are deliberately not freed.
            std::printf("  (a request outlived its test; its buffers are left allocated)\n");
            (void)state_.release();
            // Returning here also skips closing the event, which the driver may still signal.
            return;
        }
    }
    CloseHandle(state_->ov.hEvent);
}

// On a timeout done is false while error and bytes are still 0, so done tells a slow request from
// a successful one. The destructor then cancels and waits again, which can take the call to about
// four seconds.
Outcome Call(HANDLE device, DWORD code, std::vector<BYTE> in, std::vector<BYTE> out)
{
    Request request(device, code, std::move(in), std::move(out));
    Outcome outcome;
    outcome.submitError = request.SubmitError();
    outcome.done = request.WaitDone(kCompletionWaitMs);
    outcome.error = request.Error();
    outcome.bytes = request.Bytes();
    // The bytes are copied because Out() is only a view into buffers that go away with the
    // request.
    outcome.out.assign(request.Out().begin(), request.Out().end());
    return outcome;
}

// ---- Records --------------------------------------------------------------------------------

std::vector<BYTE> VendorBlock(BYTE bmRequestType, BYTE bRequest, WORD wValue, WORD wIndex)
{
    FX2TESTDRV_TRANSFER_BLOCK block{};
    block.bmRequestType = bmRequestType;
    block.bRequest = bRequest;
    block.wValue = wValue;
    block.wIndex = wIndex;
    block.dwTimeOut = 1000;
    block.dwDataOffset = FX2TESTDRV_TRANSFER_BLOCK_SIZE;
    return Bytes(&block, sizeof(block));
}

// Only the endpoint is set, as the payload travels in the separate output buffer.
std::vector<BYTE> DataBlock(BYTE endpoint)
{
    FX2TESTDRV_TRANSFER_BLOCK block{};
    block.ucEndpointAddress = endpoint;
    return Bytes(&block, sizeof(block));
}

std::vector<BYTE> Bytes(const void *p, size_t n)
{
    const auto *b = static_cast<const BYTE *>(p);
    return std::vector<BYTE>(b, b + n);
}

std::vector<BYTE> Counting(size_t n, BYTE first)
{
    std::vector<BYTE> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<BYTE>(first + i);
    return v;
}

// ---- Private control codes ------------------------------------------------------------------

FX2TESTDRV_STATE GetState(HANDLE device)
{
    // Starts from zeros and stays so if the call fails or returns another size, so a zero state
    // can also mean that there was no answer.
    FX2TESTDRV_STATE state{};
    Outcome o = Call(device, FX2TESTDRV_CTL_GET_STATE, {}, std::vector<BYTE>(sizeof(FX2TESTDRV_STATE)));
    if (o.done && o.error == 0 && o.bytes == sizeof(state))
        std::memcpy(&state, o.out.data(), sizeof(state));
    return state;
}

bool ResetBoard(HANDLE device)
{
    Outcome o = Call(device, FX2TESTDRV_CTL_RESET, {}, {});
    return o.done && o.error == 0;
}

// Endpoint comes before kind here but after it in the record. Both are BYTE, so swapped arguments
// would compile without a word. A count of 1 limits the fault to one request.
bool SetFault(HANDLE device, BYTE endpoint, BYTE kind, DWORD bytes)
{
    Fx2ModelFault record{};
    record.kind = kind;
    record.endpoint = endpoint;
    record.count = 1;
    record.bytes = bytes;
    Outcome o = Call(device, FX2TESTDRV_CTL_SET_FAULT, Bytes(&record, sizeof(record)), {});
    return o.done && o.error == 0;
}

bool FeedSerialIn(HANDLE device, const std::vector<BYTE> &bytes)
{
    Outcome o = Call(device, FX2TESTDRV_CTL_FEED_SERIAL_IN, bytes, {});
    return o.done && o.error == 0;
}

std::vector<BYTE> SerialLog(HANDLE device, DWORD maxBytes)
{
    Outcome o = Call(device, FX2TESTDRV_CTL_GET_SERIAL_LOG, {}, std::vector<BYTE>(maxBytes));
    if (!o.done || o.error != 0)
        return {};
    o.out.resize(o.bytes);
    return o.out;
}

// The caller has to keep the result: dropping it runs the destructor, which cancels the read.
std::unique_ptr<Request> StartRead(HANDLE device, BYTE endpoint, DWORD n)
{
    return std::make_unique<Request>(device, FX2TESTDRV_CTL_DATA_TRANSFER, DataBlock(endpoint), std::vector<BYTE>(n));
}

// The same buffer serves both directions: for an OUT endpoint it holds the bytes to send, for an
// IN endpoint its size is the number of bytes asked for.
Outcome Transfer(HANDLE device, BYTE endpoint, std::vector<BYTE> data)
{
    return Call(device, FX2TESTDRV_CTL_DATA_TRANSFER, DataBlock(endpoint), std::move(data));
}

Outcome AbortPipe(HANDLE device, BYTE endpoint)
{
    return Call(device, FX2TESTDRV_CTL_ABORT_PIPE, {endpoint}, {});
}

} // namespace fx2testdrv_test

// ---- main -----------------------------------------------------------------------------------

int main(int argc, char **argv)
{
    using namespace fx2testdrv_test;
    // The driver enables its interface from a work item once the device has started: allow it a
    // moment after a fresh Wine start (up to 30 s: a loaded machine starts Wine slowly).
    for (int i = 0; i < 300 && FindInterface().path.empty(); ++i)
        Sleep(100);

    int passed = 0;
    int failed = 0;
    for (const TestCase &test : Registry()) {
        // The optional argument is matched as a substring of the test's title, not of its
        // identifier.
        if (argc > 1 && std::strstr(test.name, argv[1]) == nullptr)
            continue;
        Current() = TestContext{test.name, 0};
        std::printf("[ RUN  ] %s\n", test.name);
        std::fflush(stdout);
        test.body();
        std::printf("[ %s ] %s\n", Current().failures == 0 ? " OK " : "FAIL", test.name);
        std::fflush(stdout);
        (Current().failures == 0 ? passed : failed)++;
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    // A run in which nothing passed counts as a failure, so a filter that matches no title returns
    // 1.
    return failed == 0 && passed > 0 ? 0 : 1;
}
