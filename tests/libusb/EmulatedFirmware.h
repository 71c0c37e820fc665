// The board firmware that the usbfs emulation serves: 512-byte bulk packets, the image request
// that arms 2*N bytes of a running 16-bit counter on 0x82, the rate request, and a loopback from
// 0x01 to 0x81 through a bounded FIFO that pushes back on the host when it is full.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <span>

#include "userdriver/UsbTransport.h"
#include "protocol/fx2_board_protocol.h"

namespace fx2::testing {

// A control transfer's setup packet, as the host's transport builds it.
using Setup = driver::SetupPacket;

// One bulk URB as the device side sees it: the host's buffer, how much has moved, and whether
// the URB is finished (full, or ended by a short packet).
struct BulkUrb {
    std::span<std::uint8_t> buffer;
    std::size_t actual = 0;
    bool done = false;
};

// The URBs in flight per endpoint, oldest first; the front is the one the host is serving.
struct BulkQueues {
    std::deque<BulkUrb*> serialOut;  // 0x01
    std::deque<BulkUrb*> serialIn;   // 0x81
    std::deque<BulkUrb*> imageIn;    // 0x82
};

class EmulatedFirmware {
public:
    static constexpr std::size_t kPacketSize = FX2_BULK_PACKET_SIZE;
    static constexpr std::size_t kFifoCapacity = 2048;

    // A vendor request (anything but a standard GET_DESCRIPTOR). Returns the URB status: 0, or
    // -EPIPE for a stall; nullopt when the firmware never answers. `actual` gets the data-stage
    // bytes moved.
    std::optional<int> Control(const Setup& setup, std::span<std::uint8_t> data,
                               std::size_t& actual);

    // Moves every byte that can move now; marks the URBs that finished.
    void Pump(BulkQueues& queues);

    // The word the counter stream carries at `index` (it wraps at 16 bits).
    static std::uint16_t CounterWord(std::uint64_t index) {
        return static_cast<std::uint16_t>(index & 0xFFFF);
    }

    // Behaviour a test can script.
    bool stallImageRequest = false;  // 0xB2 stalls
    // Image requests past this many are accepted, but no data follows them.
    int answeredImageRequests = std::numeric_limits<int>::max();
    bool answerControl = true;       // false: control transfers are never answered

    // What the firmware saw.
    std::size_t ArmedBytes() const { return m_armed; }
    std::size_t FifoBytes() const { return m_fifo.size(); }
    std::optional<std::uint16_t> Reload() const { return m_reload; }
    int ImageRequests() const { return m_imageRequests; }

private:
    void ServeImage(std::deque<BulkUrb*>& urbs);
    bool AcceptSerial(std::deque<BulkUrb*>& urbs);
    bool ReturnSerial(std::deque<BulkUrb*>& urbs);

    std::uint64_t m_streamByte = 0;  // position in the counter stream, in bytes
    std::size_t m_armed = 0;
    std::deque<std::uint8_t> m_fifo;
    std::optional<std::uint16_t> m_reload;
    int m_imageRequests = 0;
};

}  // namespace fx2::testing
