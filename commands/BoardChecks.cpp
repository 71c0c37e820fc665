#include "commands/BoardChecks.h"

#include <cstring>
#include <new>

#include "commands/NumberText.h"
#include "device/Fx2Device.h"

namespace fx2 {
namespace {

using Clock = std::chrono::steady_clock;

// The frame the three transfer tests share: a device object on the heap, a board present, the
// board at `dwIndex` opened. On failure `result` says why and no object is returned.
std::unique_ptr<CFx2Device> OpenBoard(DWORD dwIndex, TestResult& result, const TestHooks& hooks) {
    auto dev = std::make_unique<CFx2Device>();
    if (dev->GetDeviceCount() == 0) {
        result.end = TestEnd::NoDevice;
        result.status = FX2_MSG_NOT_FOUND;
        return nullptr;
    }
    result.nResult = dev->Open(dwIndex);
    if (result.nResult != FX2_OK) {
        // Open returns as soon as CreateFileA fails: the thread's last error is still its own.
        result.dwError = GetLastError();
        result.failure = dev->LastFailure();
        result.end = TestEnd::CantOpen;
        result.status = FX2_MSG_CANT_OPEN;
        return nullptr;
    }
    if (hooks.onOpened) {
        hooks.onOpened(dev->Handle());
    }
    return dev;
}

// Tells the hooks that the device is about to close; declared after the device object, so that
// it runs before the object goes.
class CloseNotice {
public:
    explicit CloseNotice(const TestHooks& hooks) : m_hooks(hooks) {}
    ~CloseNotice() {
        if (m_hooks.beforeClose) {
            m_hooks.beforeClose();
        }
    }
    CloseNotice(const CloseNotice&) = delete;
    CloseNotice& operator=(const CloseNotice&) = delete;

private:
    const TestHooks& m_hooks;
};

// A device operation failed: the object's record of it goes into the result, since the object
// does not outlive the test.
void NoteDeviceFailure(const CFx2Device& dev, TestResult& result) {
    result.fault = TestFault::Device;
    if (dev.LastFailure().Failed()) {
        result.failure = dev.LastFailure();
    }
}

void Notify(const std::function<void()>& hook) {
    if (hook) {
        hook();
    }
}

}  // namespace

std::unique_ptr<BYTE[]> AllocateImage(std::size_t nBytes) {
    return std::unique_ptr<BYTE[]>(new (std::nothrow) BYTE[nBytes]);
}

std::string ImageDoneText(DWORD dwBytes, double seconds) {
    // The dialog's "Receive %d bytes in %.4f seconds", with '.' whatever the user's locale.
    return "Receive " + IntegerText(static_cast<int>(dwBytes)) + " bytes in " + FixedText(seconds, 4) + " seconds";
}

TestResult RunImageTest(DWORD dwIndex, const TestHooks& hooks, ImageAllocator pfnAllocate) {
    TestResult result;
    DWORD dwTotal = 0;
    std::unique_ptr<CFx2Device> dev = OpenBoard(dwIndex, result, hooks);
    if (!dev) {
        return result;
    }
    const CloseNotice closing(hooks);

    std::unique_ptr<BYTE[]> buf = pfnAllocate(FX2_IMAGE_TOTAL);
    if (!buf) {
        // Without the buffer there is nothing to time: the test failed.
        result.end = TestEnd::Failed;
        result.fault = TestFault::NoMemory;
        result.status = FX2_MSG_RX_FAILED;
        return result;
    }
    std::memset(buf.get(), 0xFF, FX2_IMAGE_TOTAL);
    dev->SetTimeout(FX2_IMAGE_WAIT);
    bool bSuccess = true;
    Notify(hooks.beforeTransfer);

    // Only the reads are timed: by the tick counter the dialog shows, and by the steady clock.
    ImageFigures figures;
    figures.chunks.reserve(FX2_IMAGE_TOTAL / FX2_IMAGE_CHUNK);
    const DWORD t0 = GetTickCount();
    const Clock::time_point start = Clock::now();
    for (DWORD k = 0; k < FX2_IMAGE_TOTAL / FX2_IMAGE_CHUNK; ++k) {
        DWORD dwBytesReturned = 0;
        const Clock::time_point chunkStart = Clock::now();
        result.nResult = dev->ReceiveImage(buf.get() + dwTotal, FX2_IMAGE_CHUNK, &dwBytesReturned);
        figures.chunks.push_back(Clock::now() - chunkStart);
        bSuccess = bSuccess && result.nResult == FX2_OK;
        if (!bSuccess) {
            NoteDeviceFailure(*dev, result);
            result.imageChunk = k;
            break;
        }
        dwTotal += dwBytesReturned;
        if (hooks.afterChunk) {
            hooks.afterChunk(dwTotal);
        }
    }
    const Clock::time_point stop = Clock::now();
    const DWORD t1 = GetTickCount();
    figures.dwTicks = t1 - t0;  // unsigned: right across a wrap of the counter
    figures.elapsed = stop - start;
    figures.dwBytes = dwTotal;
    const double seconds = static_cast<double>(figures.dwTicks) / 1000.0;

    if (bSuccess) {
        result.end = TestEnd::Passed;
        result.status = ImageDoneText(dwTotal, seconds);
    } else {
        result.end = TestEnd::Failed;
        result.status = FX2_MSG_RX_FAILED;
    }
    result.image = std::move(figures);
    return result;
}

namespace {

// The serial tests' frame: opens the board, runs `transfer` on it between the hooks and keeps its
// result code and moved count; a transfer that moved less than the block is noted as the device's
// failure. False when the board could not be opened (`result` then says why).
template <typename Transfer>
bool MoveSerialBlock(DWORD dwIndex, const TestHooks& hooks, TestResult& result, Transfer transfer) {
    std::unique_ptr<CFx2Device> dev = OpenBoard(dwIndex, result, hooks);
    if (!dev) {
        return false;
    }
    const CloseNotice closing(hooks);
    Notify(hooks.beforeTransfer);
    DWORD dwMoved = 0;
    result.nResult = transfer(*dev, &dwMoved);
    result.dwMoved = dwMoved;
    if (dwMoved != FX2_SERIAL_BLOCK) {
        NoteDeviceFailure(*dev, result);
    }
    return true;
}

}  // namespace

TestResult RunTransmitTest(DWORD dwIndex, const TestHooks& hooks) {
    TestResult result;
    BYTE buf[FX2_SERIAL_BLOCK];
    for (DWORD i = 0; i < FX2_SERIAL_BLOCK; ++i) {
        buf[i] = static_cast<BYTE>(i);
    }
    const auto transmit = [&buf](CFx2Device& dev, DWORD* pdwMoved) {
        return dev.Transmit(buf, FX2_SERIAL_BLOCK, pdwMoved);
    };
    if (!MoveSerialBlock(dwIndex, hooks, result, transmit)) {
        return result;
    }
    // The moved count alone decides; the result code is kept for the record.
    const bool bDone = result.dwMoved == FX2_SERIAL_BLOCK;
    result.end = bDone ? TestEnd::Passed : TestEnd::Failed;
    result.status = bDone ? FX2_MSG_TX_DONE : FX2_MSG_TX_FAILED;
    return result;
}

TestResult RunReceiveTest(DWORD dwIndex, const TestHooks& hooks) {
    TestResult result;
    BYTE buf[FX2_SERIAL_BLOCK];
    std::memset(buf, 0, sizeof(buf));
    const auto receive = [&buf](CFx2Device& dev, DWORD* pdwMoved) {
        return dev.Receive(buf, FX2_SERIAL_BLOCK, pdwMoved);
    };
    if (!MoveSerialBlock(dwIndex, hooks, result, receive)) {
        return result;
    }
    // The received count and the bytes decide; the result code is kept for the record.
    result.end = TestEnd::Failed;
    if (result.dwMoved != FX2_SERIAL_BLOCK) {
        result.status = FX2_MSG_RX_FAILED;
        return result;
    }
    for (DWORD i = 0; i < FX2_SERIAL_BLOCK; ++i) {
        if (buf[i] != static_cast<BYTE>(i)) {
            result.status = FX2_MSG_RX_NOT_EQUAL;
            result.fault = TestFault::DataMismatch;
            result.mismatch = DataMismatch{i, static_cast<BYTE>(i), buf[i]};
            return result;
        }
    }
    result.end = TestEnd::Passed;
    result.status = FX2_MSG_RX_DONE;
    return result;
}

TestResult RunSerialNumberTest(DWORD dwIndex) {
    TestResult result;
    char chArr[FX2_TEXT_BUFFER] = {};
    auto dev = std::make_unique<CFx2Device>();
    if (dev->GetDeviceCount() == 0) {
        result.end = TestEnd::NoDevice;
        result.bShown = false;
        return result;
    }
    dev->GetSerialNumber(dwIndex, chArr);
    result.serial = chArr;
    result.status = chArr;
    // Opens the board that has this number (and closes it again with the object).
    result.nResult = dev->OpenBySerial(chArr);
    if (result.nResult != FX2_OK) {
        result.dwError = chArr[0] != '\0' ? GetLastError() : 0;
        result.end = chArr[0] != '\0' ? TestEnd::CantOpen : TestEnd::Failed;
        if (chArr[0] == '\0') {
            result.fault = TestFault::NoSerial;
        } else if (dev->LastFailure().Failed()) {
            result.failure = dev->LastFailure();
        }
        return result;
    }
    result.end = TestEnd::Passed;
    return result;
}

}  // namespace fx2
