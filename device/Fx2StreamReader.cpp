#include "device/Fx2StreamReader.h"

#include <algorithm>
#include <cstring>

namespace fx2 {
namespace {

// Milliseconds left until `dwShare` ms after dwStart, 0 once they are spent (unsigned: right
// across a wrap of the tick counter).
DWORD Remaining(DWORD dwStart, DWORD dwShare) {
    const DWORD dwElapsed = GetTickCount() - dwStart;
    return dwElapsed < dwShare ? dwShare - dwElapsed : 0;
}

StreamFailureReason ReasonOf(DWORD dwError) {
    switch (dwError) {
        case ERROR_GEN_FAILURE:
            return StreamFailureReason::Stalled;
        case ERROR_DEVICE_NOT_CONNECTED:
        case ERROR_DEV_NOT_EXIST:
            return StreamFailureReason::BoardGone;
        case ERROR_OPERATION_ABORTED:
            return StreamFailureReason::Cancelled;
        case ERROR_SEM_TIMEOUT:
            return StreamFailureReason::TimedOut;
        default:
            return StreamFailureReason::Failed;
    }
}

}  // namespace

std::string_view StreamFailureName(StreamFailureReason reason) {
    switch (reason) {
        case StreamFailureReason::TimedOut:
            return "timed_out";
        case StreamFailureReason::Stalled:
            return "stalled";
        case StreamFailureReason::Short:
            return "short";
        case StreamFailureReason::BoardGone:
            return "board_gone";
        case StreamFailureReason::Cancelled:
            return "cancelled";
        case StreamFailureReason::Refused:
            return "refused";
        case StreamFailureReason::Failed:
            break;
    }
    return "failed";
}

// One request's memory: its transfer block, its completion record (with its event) and which
// read it serves. It lives in an array that is never moved, so the driver's view of it stays
// valid for as long as the request is in flight.
struct Fx2StreamReader::Slot {
    TransferBlock block{};
    OVERLAPPED ov{};
    std::size_t read = 0;
    DWORD length = 0;
    bool pending = false;  // submitted and not yet seen to end
    bool refused = false;  // DeviceIoControl refused it at once: it never ends, nothing to wait for
    DWORD dwRefusedError = 0;
};

Fx2StreamReader::Fx2StreamReader(CFx2Device& device, StreamReaderConfig config)
    : m_device(device), m_config(config) {
    m_config.queueDepth = std::max<std::size_t>(m_config.queueDepth, 1);
    m_config.transferBytes = std::max<DWORD>(m_config.transferBytes, 1);
    m_config.conservativeBytesPerSecond = std::max<std::uint64_t>(m_config.conservativeBytesPerSecond, 1);
    // The read slots, then one for the image request and one for the abort.
    m_slots = std::make_unique<Slot[]>(m_config.queueDepth + 2);
}

Fx2StreamReader::~Fx2StreamReader() {
    for (std::size_t i = 0; i < m_config.queueDepth + 2; ++i) {
        if (m_slots[i].ov.hEvent != nullptr) {
            CloseHandle(m_slots[i].ov.hEvent);
            m_slots[i].ov.hEvent = nullptr;
        }
    }
    if (m_abandoned) {
        // A driver still holds a request: its block and record must outlive this object. Their
        // events were closed above, which is harmless (the driver keeps its own reference).
        [[maybe_unused]] Slot* kept = m_slots.release();
    }
}

std::size_t Fx2StreamReader::Outstanding() const {
    std::size_t n = 0;
    for (std::size_t i = 0; i < m_config.queueDepth + 2; ++i) {
        n += m_slots[i].pending ? 1 : 0;
    }
    return n;
}

StreamReadResult Fx2StreamReader::ReadImageStream(std::span<BYTE> buffer, const Progress& afterRead) {
    return Run(buffer, true, afterRead);
}

StreamReadResult Fx2StreamReader::Read(std::span<BYTE> buffer, const Progress& afterRead) {
    return Run(buffer, false, afterRead);
}

// The image request for `bytes` / 2 words, on endpoint 0 with its own record.
std::optional<StreamFailure> Fx2StreamReader::Arm(std::uint64_t bytes, StreamReadResult& result) {
    const std::uint64_t words = bytes / 2;
    if (bytes % 2 != 0 || words > 0xFFFFFFFFull) {
        return StreamFailure{StreamFailureReason::Refused, std::nullopt, ERROR_INVALID_PARAMETER, 0, 0};
    }
    Slot& slot = m_slots[m_config.queueDepth];
    std::memset(&slot.block, 0, sizeof(slot.block));
    slot.block.bmRequestType = VENDOR_REQUEST_TYPE;
    slot.block.bRequest = VR_IMAGE_REQUEST;
    slot.block.wValue = static_cast<WORD>(words & 0xFFFF);
    slot.block.wIndex = static_cast<WORD>(words >> 16);
    slot.block.dwTimeOut = VENDOR_REQUEST_TIMEOUT;
    slot.block.dwDataOffset = sizeof(TransferBlock);
    DWORD dwEmpty = 0;
    const BOOL bDone = DeviceIoControl(m_device.Handle(), CTL_EP0_TRANSFER, &slot.block,
                                       sizeof(TransferBlock), &slot.block, sizeof(TransferBlock),
                                       &dwEmpty, &slot.ov);
    if (!bDone && GetLastError() != ERROR_IO_PENDING) {
        return StreamFailure{StreamFailureReason::Refused, std::nullopt, GetLastError(), 0, 0};
    }
    slot.pending = true;
    if (WaitForSingleObject(slot.ov.hEvent, m_config.controlWaitMs) != WAIT_OBJECT_0) {
        Slot* inFlight[] = {&slot};
        result.abandoned = !EndInFlight(inFlight);
        return StreamFailure{StreamFailureReason::TimedOut, std::nullopt, 0, 0, 0};
    }
    slot.pending = false;
    if (!GetOverlappedResult(m_device.Handle(), &slot.ov, &dwEmpty, FALSE)) {
        const DWORD dwError = GetLastError();
        return StreamFailure{ReasonOf(dwError), std::nullopt, dwError, 0, 0};
    }
    return std::nullopt;
}

// Puts read `read` (its part of the buffer) in flight on `slot`. False when it was refused.
bool Fx2StreamReader::Submit(Slot& slot, std::span<BYTE> buffer, std::size_t read) {
    const std::size_t offset = read * m_config.transferBytes;
    slot.read = read;
    slot.length = static_cast<DWORD>(std::min<std::size_t>(m_config.transferBytes, buffer.size() - offset));
    slot.refused = false;
    std::memset(&slot.block, 0, sizeof(slot.block));
    slot.block.ucEndpointAddress = m_config.endpoint;
    DWORD dwReturned = 0;
    const BOOL bDone = DeviceIoControl(m_device.Handle(), CTL_DATA_TRANSFER, &slot.block,
                                       sizeof(TransferBlock), buffer.data() + offset, slot.length,
                                       &dwReturned, &slot.ov);
    const DWORD dwError = bDone ? ERROR_SUCCESS : GetLastError();
    if (!bDone && dwError != ERROR_IO_PENDING) {
        slot.refused = true;
        slot.dwRefusedError = dwError;
        return false;
    }
    // Completed at once or pending: either way its event is signalled when it has ended.
    slot.pending = true;
    return true;
}

// The wait for the oldest read: everything in flight at the conservative rate, plus the margin.
DWORD Fx2StreamReader::HeadWait(std::size_t head, std::size_t submitted) const {
    std::uint64_t bytes = 0;
    for (std::size_t read = head; read < submitted; ++read) {
        bytes += m_slots[read % m_config.queueDepth].length;
    }
    const std::uint64_t ms = (bytes * 1000 + m_config.conservativeBytesPerSecond - 1) /
                             m_config.conservativeBytesPerSecond;
    return static_cast<DWORD>(std::min<std::uint64_t>(ms + m_config.marginMs, 0xFFFFFFF0u));
}

// The outcome of a read whose event was signalled.
std::optional<StreamFailure> Fx2StreamReader::Collect(Slot& slot, std::uint64_t bytesSoFar) {
    DWORD dwCount = 0;
    if (!GetOverlappedResult(m_device.Handle(), &slot.ov, &dwCount, FALSE)) {
        const DWORD dwError = GetLastError();
        if (dwError == ERROR_IO_INCOMPLETE) {
            return StreamFailure{StreamFailureReason::TimedOut, slot.read, dwError, 0, bytesSoFar};
        }
        slot.pending = false;
        return StreamFailure{ReasonOf(dwError), slot.read, dwError, dwCount, bytesSoFar};
    }
    slot.pending = false;
    if (dwCount != slot.length) {
        return StreamFailure{StreamFailureReason::Short, slot.read, 0, dwCount, bytesSoFar};
    }
    return std::nullopt;
}

StreamReadResult Fx2StreamReader::Run(std::span<BYTE> buffer, bool bArm, const Progress& afterRead) {
    StreamReadResult result;
    if (m_abandoned) {
        // Requests of an earlier run may still be in the driver: nothing more goes in.
        result.failure = StreamFailure{StreamFailureReason::Failed, std::nullopt, ERROR_BUSY, 0, 0};
        result.abandoned = true;
        return result;
    }
    const std::size_t depth = m_config.queueDepth;
    for (std::size_t i = 0; i < depth + 2; ++i) {
        if (m_slots[i].ov.hEvent == nullptr) {
            m_slots[i].ov.hEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
            if (m_slots[i].ov.hEvent == nullptr) {
                result.failure = StreamFailure{StreamFailureReason::Failed, std::nullopt, GetLastError(), 0, 0};
                return result;
            }
        }
    }
    result.reads = (buffer.size() + m_config.transferBytes - 1) / m_config.transferBytes;
    result.completions.reserve(result.reads);

    const Clock::time_point start = Clock::now();
    if (bArm) {
        if (auto failure = Arm(buffer.size(), result)) {
            result.failure = failure;
            result.elapsed = Clock::now() - start;
            m_abandoned = result.abandoned;
            return result;
        }
    }

    const Clock::time_point readsStart = Clock::now();
    Clock::time_point last = readsStart;
    std::size_t submitted = 0;
    std::size_t done = 0;
    bool bRefused = false;  // no read goes in after one that was refused
    const auto fill = [&] {
        while (!bRefused && submitted < result.reads && submitted - done < depth) {
            bRefused = !Submit(m_slots[submitted % depth], buffer, submitted);
            ++submitted;
        }
    };
    fill();
    while (done < result.reads) {
        Slot& slot = m_slots[done % depth];
        std::optional<StreamFailure> failure;
        if (slot.refused) {
            failure = StreamFailure{StreamFailureReason::Refused, done, slot.dwRefusedError, 0, result.bytes};
        } else if (WaitForSingleObject(slot.ov.hEvent, HeadWait(done, submitted)) != WAIT_OBJECT_0) {
            failure = StreamFailure{StreamFailureReason::TimedOut, done, 0, 0, result.bytes};
        } else {
            failure = Collect(slot, result.bytes);
        }
        if (failure) {
            result.failure = failure;
            break;
        }
        last = Clock::now();
        result.completions.push_back(last - readsStart);
        result.bytes += slot.length;
        ++done;
        if (afterRead) {
            afterRead(result.bytes);
        }
        fill();
    }
    result.elapsed = (result.failure ? Clock::now() : last) - start;

    // After a failure the reads behind it are ended, whatever they were doing.
    std::vector<Slot*> inFlight;
    for (std::size_t i = 0; i < depth; ++i) {
        if (m_slots[i].pending) {
            inFlight.push_back(&m_slots[i]);
        }
    }
    if (!inFlight.empty() && !EndInFlight(inFlight)) {
        result.abandoned = true;
        m_abandoned = true;
    }
    return result;
}

// Ends every request of `inFlight` that has not been seen to end. The steps go from gentle to
// certain: CTL_ABORT_PIPE on the endpoint (reads only), CancelIoEx on each request, and closing
// the device handle, which makes the driver end every request of the handle. They share one
// budget: each step waits until the end of its share, so a driver that ignores the gentler
// steps costs the budget once. True once every request has ended.
bool Fx2StreamReader::EndInFlight(std::span<Slot*> inFlight) {
    const DWORD dwStart = GetTickCount();
    std::vector<Slot*> waiting(inFlight.begin(), inFlight.end());
    const bool bReads = std::any_of(waiting.begin(), waiting.end(),
                                    [&](const Slot* s) { return s != &m_slots[m_config.queueDepth]; });
    const int nSteps = bReads ? 3 : 2;
    int nStep = 0;
    const auto share = [&](int k) {
        return static_cast<DWORD>(static_cast<std::uint64_t>(m_config.endBudgetMs) * (k + 1) / nSteps);
    };
    const auto waitEnded = [&](DWORD dwShare) {
        bool bAll = true;
        for (Slot* slot : waiting) {
            if (slot->pending &&
                WaitForSingleObject(slot->ov.hEvent, Remaining(dwStart, dwShare)) == WAIT_OBJECT_0) {
                slot->pending = false;
            }
            bAll = bAll && !slot->pending;
        }
        return bAll;
    };

    if (bReads) {
        Slot& abort = m_slots[m_config.queueDepth + 1];
        BYTE endpoint = m_config.endpoint;
        DWORD dwEmpty = 0;
        const BOOL bDone = DeviceIoControl(m_device.Handle(), CTL_ABORT_PIPE, &endpoint, sizeof(endpoint),
                                           nullptr, 0, &dwEmpty, &abort.ov);
        if (bDone || GetLastError() == ERROR_IO_PENDING) {
            abort.pending = true;
            waiting.push_back(&abort);
        }
        if (waitEnded(share(nStep++))) {
            return true;
        }
    }
    for (Slot* slot : waiting) {
        if (slot->pending) {
            CancelIoEx(m_device.Handle(), &slot->ov);
        }
    }
    if (waitEnded(share(nStep++))) {
        return true;
    }
    m_device.Close();
    return waitEnded(share(nStep));
}

}  // namespace fx2
