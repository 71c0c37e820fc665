// The board model carried packet by packet between the emulated board's URBs.
#include "tests/libusb/EmulatedFirmware.h"

#include <algorithm>
#include <cerrno>

#include "sim/ModelBridge.h"

namespace fx2::testing {
namespace {

// How the kernel ends a URB the model ended so.
int UrbStatus(Fx2ModelStatus status) {
    // No default here, so the compiler can warn when the enum gains a value; a status outside the
    // list falls through to -EPROTO. Success is 0 and the rest are negative errnos.
    switch (status) {
        case FX2_MODEL_OK: return 0;
        case FX2_MODEL_STALL: return -EPIPE;
        case FX2_MODEL_TIMED_OUT: return -ETIMEDOUT;
        case FX2_MODEL_BABBLE: return -EOVERFLOW;
        case FX2_MODEL_NO_DEVICE: return -ESHUTDOWN;
    }
    return -EPROTO;
}

// Stops at the first unfinished URB, so the oldest-first order holds. The queues hold plain
// pointers: popping one frees nothing.
void PopDone(std::deque<BulkUrb*>& urbs) {
    while (!urbs.empty() && urbs.front()->done) {
        urbs.pop_front();
    }
}

}  // namespace

// The model gets pointers into the members, not the moved-from parameters. A copied object's model
// would still point at the strings of the first, hence the deleted copy operations.
EmulatedFirmware::EmulatedFirmware(std::string product, std::string serial)
    : m_product(std::move(product)), m_serial(std::move(serial)) {
    Fx2ModelPowerUp(&m_model, nullptr, m_product.c_str(), m_serial.c_str());
}

UrbStart EmulatedFirmware::StartBulk(std::uint8_t endpoint, std::size_t length) {
    const Fx2ModelPlan plan = Fx2ModelStartTransfer(&m_model, endpoint, length);
    UrbStart start;
    // An engaged status of 0 means the URB succeeded at once, while an empty one means it goes on
    // to be held or pumped.
    if (plan.finishNow) {
        start.status = UrbStatus(plan.status);
    }
    start.hold = plan.hold != 0;
    start.ignoreCancel = plan.ignoreCancel != 0;
    start.unplugged = plan.unplugged != 0;
    start.limit = plan.limit;
    return start;
}

std::optional<int> EmulatedFirmware::Control(const Setup& setup, std::span<std::uint8_t> data, std::size_t& actual,
                                             bool& cancelIgnored) {
    // Cleared first, so the early returns below report no bytes moved.
    actual = 0;
    const Fx2ModelSetup request = sim::ModelSetup(setup);
    const Fx2ModelPlan plan = Fx2ModelStartControl(&m_model, &request);
    cancelIgnored = plan.ignoreCancel != 0;
    // Counted before the plan is acted on, so stalled and unanswered requests are included.
    if (setup.bmRequestType == FX2_VENDOR_REQUEST_TYPE && setup.bRequest == FX2_VR_IMAGE_REQUEST) {
        ++m_imageRequests;
    }
    // A hold wins over finishNow. cancelIgnored is already set by then, so the caller gets it
    // along with nullopt.
    if (plan.hold) {
        return std::nullopt;
    }
    if (plan.finishNow) {
        return UrbStatus(plan.status);
    }
    return UrbStatus(Fx2ModelControl(&m_model, &request, data.data(), data.size(), &actual));
}

// The serial loop joins its two calls with | rather than ||, so both run in a round even if the
// first moved bytes. With the FIFO full and one 512-byte URB waiting each way, round one reads 512
// out, round two accepts 512, and round three moves nothing and ends the loop.
void EmulatedFirmware::Pump(BulkQueues& queues) {
    ServeImage(queues.imageIn);
    // Bytes leaving the FIFO make room for more from the host, and the other way round.
    while (AcceptSerial(queues.serialOut) | ReturnSerial(queues.serialIn)) {
    }
}

void EmulatedFirmware::ServeImage(std::deque<BulkUrb*>& urbs) {
    PopDone(urbs);
    while (!urbs.empty() && Fx2ModelImageArmed(&m_model) > 0) {
        BulkUrb& urb = *urbs.front();
        std::uint64_t offset = 0;
        // The take yields both the byte count and the stream offset, which lets the counter
        // pattern run on from one packet or URB to the next.
        const std::size_t packet =
            Fx2ModelImageTake(&m_model, std::min(kPacketSize, urb.buffer.size() - urb.actual), &offset);
        Fx2ModelImageFill(urb.buffer.data() + urb.actual, packet, offset);
        urb.actual += packet;
        // With 700 bytes armed and a 1024-byte buffer, packets of 512 and 188 move and the short
        // one ends the URB. With 512 armed, the URB stays queued, half full, until more is armed.
        if (packet < kPacketSize || urb.actual == urb.buffer.size()) {
            urb.done = true;
            urbs.pop_front();
        }
    }
}

bool EmulatedFirmware::AcceptSerial(std::deque<BulkUrb*>& urbs) {
    bool moved = false;
    PopDone(urbs);
    while (!urbs.empty()) {
        BulkUrb& urb = *urbs.front();
        const std::size_t packet = std::min(kPacketSize, urb.buffer.size() - urb.actual);
        // A packet is never split. Progress stays in urb.actual, so a later Pump resumes at the
        // refused packet.
        if (packet > Fx2ModelSerialRoom(&m_model)) {
            break;  // no room for the whole packet: the firmware NAKs it
        }
        Fx2ModelSerialWrite(&m_model, urb.buffer.data() + urb.actual, packet);
        urb.actual += packet;
        // Counts bytes, not finished URBs: a zero-length URB completes here without asking Pump
        // for another round.
        moved = moved || packet > 0;
        if (urb.actual == urb.buffer.size()) {
            urb.done = true;
            urbs.pop_front();
        }
    }
    return moved;
}

bool EmulatedFirmware::ReturnSerial(std::deque<BulkUrb*>& urbs) {
    bool moved = false;
    PopDone(urbs);
    // An empty FIFO leaves the read pending instead of ending it with zero bytes.
    while (!urbs.empty() && Fx2ModelSerialQueued(&m_model) > 0) {
        BulkUrb& urb = *urbs.front();
        const std::size_t packet = Fx2ModelSerialRead(
            &m_model, urb.buffer.data() + urb.actual, std::min(kPacketSize, urb.buffer.size() - urb.actual));
        urb.actual += packet;
        moved = moved || packet > 0;
        if (packet < kPacketSize || urb.actual == urb.buffer.size()) {
            urb.done = true;
            urbs.pop_front();
        }
    }
    return moved;
}

bool EmulatedFirmware::ArmFault(Fx2ModelFaultKind kind, std::uint8_t endpoint, std::uint32_t count,
                                std::uint32_t after, std::uint32_t bytes) {
    // The initializer puts `after` ahead of `count`, the reverse of the parameter order.
    const Fx2ModelFault fault{static_cast<std::uint8_t>(kind), endpoint, after, count, bytes};
    return Fx2ModelArmFault(&m_model, &fault) == 0;
}

void EmulatedFirmware::StallVendorRequests() {
    ArmFault(FX2_MODEL_FAULT_STALL, FX2_EP_CONTROL, FX2_MODEL_FAULT_ALWAYS);
}

void EmulatedFirmware::LeaveImageRequestsEmptyAfter(std::uint32_t answered) {
    ArmFault(FX2_MODEL_FAULT_ZERO, FX2_EP_CONTROL, FX2_MODEL_FAULT_ALWAYS, answered);
}

void EmulatedFirmware::NeverAnswerControl() {
    ArmFault(FX2_MODEL_FAULT_HANG, FX2_EP_CONTROL, FX2_MODEL_FAULT_ALWAYS);
}

void EmulatedFirmware::NeverEndDiscarded() {
    // A fault names one endpoint, so control and the three bulk endpoints are armed separately.
    for (const std::uint8_t endpoint : {FX2_EP_CONTROL, FX2_EP_SERIAL_OUT, FX2_EP_SERIAL_IN, FX2_EP_IMAGE_IN}) {
        ArmFault(FX2_MODEL_FAULT_CANCEL_IGNORED, endpoint, FX2_MODEL_FAULT_ALWAYS);
    }
}

void EmulatedFirmware::Halt(std::uint8_t endpoint) { Fx2ModelHalt(&m_model, endpoint); }

void EmulatedFirmware::ClearHalt(std::uint8_t endpoint) { Fx2ModelClearHalt(&m_model, endpoint); }

bool EmulatedFirmware::Halted(std::uint8_t endpoint) const { return Fx2ModelHalted(&m_model, endpoint) != 0; }

void EmulatedFirmware::Unplug() { Fx2ModelUnplug(&m_model); }

std::optional<std::uint16_t> EmulatedFirmware::Reload() const {
    // Tested first, so that an unset rate can't be mistaken for a reload value.
    if (Fx2ModelBaudRate(&m_model) == 0) {
        return std::nullopt;  // no rate set yet
    }
    return Fx2ModelBaudReload(&m_model);
}

}  // namespace fx2::testing
