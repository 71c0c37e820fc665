/*
 * Finds how long the paced board model needs for a whole image stream by running it on a clock
 * that this code moves itself. One control request arms the full word count, then bulk reads go in
 * up to the queue depth, and each completion submits the next. Nothing completes unless the loops
 * ring alarms, so they ring until the counters show the end. The clock starts at zero, so its
 * final reading is the answer.
 */
#include "sim/DeepQueueLimit.h"

#include <algorithm>
#include <functional>
#include <span>
#include <stdexcept>
#include <vector>

#include "sim/BoardProtocol.h"
#include "sim/DrivenBusClock.h"
#include "sim/SimBoard.h"

namespace fx2::sim {

BusTime DeepQueueLimit(const BusTiming& timing, std::uint64_t totalBytes, std::uint32_t transferBytes,
                       unsigned depth) {
    // The request counts 16-bit words and splits that count over two 16-bit setup fields, so the
    // total must be even and at most 0xFFFFFFFF words.
    if (transferBytes == 0 || depth == 0 || totalBytes % 2 != 0 || totalBytes / 2 > 0xFFFFFFFFull) {
        throw std::invalid_argument("deep queue limit: no such stream read");
    }
    auto clock = std::make_shared<DrivenBusClock>();
    SimBus bus({clock, timing});
    auto board = bus.Plug(driver::UsbBoardInfo{});
    driver::UsbOpenFailure failure;
    const auto transport = board->Open(failure);
    // The model never looks at the data it delivers: one transfer's worth of memory serves
    // every read.
    std::vector<std::byte> buffer(transferBytes);
    const std::uint64_t words = totalBytes / 2;
    // Rounds up, so a remainder gets a shorter read of its own: 1000 bytes in 512-byte transfers
    // make 2 reads, the second of 488 bytes.
    const std::uint64_t reads = (totalBytes + transferBytes - 1) / transferBytes;

    bool armed = false;
    bool failed = false;
    std::uint64_t submitted = 0;
    std::uint64_t completed = 0;
    // Completions run from the clock's alarm, on this thread: the next read goes in from there.
    std::function<void()> submitNext = [&] {
        const std::uint64_t offset = submitted * transferBytes;
        const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(transferBytes, totalBytes - offset));
        ++submitted;
        transport->SubmitBulk(board::kImageIn, std::span(buffer).first(length),
                              [&](driver::UsbStatus status, std::size_t) {
                                  failed = failed || status != driver::UsbStatus::Completed;
                                  ++completed;
                                  if (!failed && submitted < reads) {
                                      submitNext();
                                  }
                              });
    };
    transport->SubmitControl({board::kVendorOut, board::kImageRequest, static_cast<std::uint16_t>(words & 0xFFFF),
                              static_cast<std::uint16_t>(words >> 16), 0},
                             {}, 1000, [&](driver::UsbStatus status, std::size_t) {
                                 armed = status == driver::UsbStatus::Completed;
                                 failed = failed || !armed;
                             });
    while (!armed && !failed && clock->RingNext()) {
    }
    // Fills the queue once; a stream with fewer reads than the depth submits just those. From here
    // on the completions keep it full.
    while (submitted < std::min<std::uint64_t>(depth, reads)) {
        submitNext();
    }
    while (completed < reads && !failed && clock->RingNext()) {
    }
    if (failed || completed < reads) {
        throw std::logic_error("the paced board did not complete a deep-queued stream read");
    }
    return clock->Now();
}

}  // namespace fx2::sim
