/*
 * Times the image test on the board model with a self-driven clock. Each round sends the image
 * request and then reads the chunk, and RunToCompletion rings alarms until the one transfer in
 * flight is done before the next goes in. The clock starts at zero, so its reading after the last
 * round is the total.
 */
#include "sim/ImageTestLimit.h"

#include <stdexcept>
#include <vector>

#include "sim/BoardProtocol.h"
#include "sim/DrivenBusClock.h"
#include "sim/SimBoard.h"

namespace fx2::sim {

namespace {

// Submits one transfer and rings the clock's alarms until it has completed.
template <typename Submit>
void RunToCompletion(DrivenBusClock& clock, Submit submit) {
    bool done = false;
    driver::UsbStatus outcome = driver::UsbStatus::Error;
    submit([&](driver::UsbStatus status, std::size_t) {
        done = true;
        outcome = status;
    });
    // RingNext returns false once no alarm is set; a transfer still open then can never finish,
    // and the check below throws.
    while (!done && clock.RingNext()) {
    }
    if (!done || outcome != driver::UsbStatus::Completed) {
        throw std::logic_error("the paced board did not complete an image test request");
    }
}

}  // namespace

BusTime ImageTestLimit(const BusTiming& timing, std::uint32_t chunkBytes, unsigned chunks) {
    auto clock = std::make_shared<DrivenBusClock>();
    SimBus bus({clock, timing});
    auto board = bus.Plug(driver::UsbBoardInfo{});
    driver::UsbOpenFailure failure;
    const auto transport = board->Open(failure);
    std::vector<std::byte> buffer(chunkBytes);
    // The default chunk of 0x100000 bytes is 0x80000 words, sent as low half 0x0000 and high half
    // 0x0008.
    const std::uint32_t words = chunkBytes / 2;
    const driver::SetupPacket request{board::kVendorOut, board::kImageRequest,
                                      static_cast<std::uint16_t>(words & 0xFFFF),
                                      static_cast<std::uint16_t>(words >> 16), 0};
    for (unsigned k = 0; k < chunks; ++k) {
        RunToCompletion(*clock, [&](driver::UsbCompletion done) {
            transport->SubmitControl(request, {}, 1000, std::move(done));
        });
        RunToCompletion(*clock, [&](driver::UsbCompletion done) {
            transport->SubmitBulk(board::kImageIn, buffer, std::move(done));
        });
    }
    return clock->Now();
}

}  // namespace fx2::sim
