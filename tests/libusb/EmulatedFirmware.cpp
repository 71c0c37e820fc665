#include "tests/libusb/EmulatedFirmware.h"

#include <algorithm>
#include <cerrno>

#include "protocol/fx2_board_protocol.h"
#include "sim/CounterStream.h"

namespace fx2::testing {
namespace {

constexpr std::uint8_t kVendorOut = FX2_VENDOR_REQUEST_TYPE;
constexpr std::uint8_t kImageRequest = FX2_VR_IMAGE_REQUEST;
constexpr std::uint8_t kSetBaud = FX2_VR_SET_BAUD;

void PopDone(std::deque<BulkUrb*>& urbs) {
    while (!urbs.empty() && urbs.front()->done) {
        urbs.pop_front();
    }
}

}  // namespace

std::optional<int> EmulatedFirmware::Control(const Setup& setup, std::span<std::uint8_t> /*data*/,
                                             std::size_t& actual) {
    actual = 0;
    if (!answerControl) {
        return std::nullopt;
    }
    // Both requests are host-to-device vendor requests without a data stage; anything else
    // (another type, a data stage, an unknown code) is refused with a stall.
    if (setup.bmRequestType != kVendorOut || setup.wLength != 0) {
        return -EPIPE;
    }
    switch (setup.bRequest) {
        case kImageRequest:
            if (stallImageRequest) {
                return -EPIPE;
            }
            if (m_imageRequests++ < answeredImageRequests) {
                const std::uint32_t words = setup.wValue | (std::uint32_t{setup.wIndex} << 16);
                m_armed += std::size_t{words} * FX2_IMAGE_WORD_SIZE;
            }
            return 0;
        case kSetBaud:
            if (setup.wIndex != 0) {
                return -EPIPE;
            }
            m_reload = setup.wValue;
            return 0;
        default:
            return -EPIPE;
    }
}

void EmulatedFirmware::Pump(BulkQueues& queues) {
    ServeImage(queues.imageIn);
    // Bytes leaving the FIFO make room for more from the host, and the other way round.
    while (AcceptSerial(queues.serialOut) | ReturnSerial(queues.serialIn)) {
    }
}

void EmulatedFirmware::ServeImage(std::deque<BulkUrb*>& urbs) {
    PopDone(urbs);
    while (!urbs.empty() && m_armed > 0) {
        BulkUrb& urb = *urbs.front();
        const std::size_t packet = std::min({kPacketSize, m_armed, urb.buffer.size() - urb.actual});
        // The same stream as the simulated board's firmware sends.
        sim::FillCounterStream(std::as_writable_bytes(urb.buffer.subspan(urb.actual, packet)), m_streamByte);
        m_streamByte += packet;
        urb.actual += packet;
        m_armed -= packet;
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
        if (packet > kFifoCapacity - m_fifo.size()) {
            break;  // no room for the whole packet: the firmware NAKs it
        }
        m_fifo.insert(m_fifo.end(), urb.buffer.begin() + static_cast<std::ptrdiff_t>(urb.actual),
                      urb.buffer.begin() + static_cast<std::ptrdiff_t>(urb.actual + packet));
        urb.actual += packet;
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
    while (!urbs.empty() && !m_fifo.empty()) {
        BulkUrb& urb = *urbs.front();
        const std::size_t packet =
            std::min({kPacketSize, m_fifo.size(), urb.buffer.size() - urb.actual});
        std::copy_n(m_fifo.begin(), packet, urb.buffer.begin() + static_cast<std::ptrdiff_t>(urb.actual));
        m_fifo.erase(m_fifo.begin(), m_fifo.begin() + static_cast<std::ptrdiff_t>(packet));
        urb.actual += packet;
        moved = moved || packet > 0;
        if (packet < kPacketSize || urb.actual == urb.buffer.size()) {
            urb.done = true;
            urbs.pop_front();
        }
    }
    return moved;
}

}  // namespace fx2::testing
