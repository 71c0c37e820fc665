// The board firmware that the usbfs emulation serves: the board model (model/fx2_board_model.h)
// carried in 512-byte bulk packets between the host's URBs. The model decides what each request
// and URB does (the vendor requests, the image stream on 0x82, the loopback from 0x01 to 0x81 and
// its capacity, the string descriptors, the endpoint halt, the faults); this class moves the
// bytes: a packet the loopback has no room for is NAKed until a read makes room, and a short
// packet ends an IN URB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>

#include "model/fx2_board_model.h"
#include "userdriver/UsbTransport.h"
#include "protocol/fx2_board_protocol.h"

namespace fx2::testing {

// A control transfer's setup packet, as the host's transport builds it.
using Setup = driver::SetupPacket;

// One bulk URB as the device side sees it: the host's buffer (cut to what the model lets the
// transfer move), how much has moved, and whether the URB is finished (full, or ended by a
// short packet).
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

// What the firmware does with a URB as it is submitted.
struct UrbStart {
    std::optional<int> status;  // set: the URB ends at once with it (0 or a negative errno)
    bool hold = false;          // it waits, served by nothing, until discarded
    bool ignoreCancel = false;  // a discard takes it off the bus but never ends it
    bool unplugged = false;     // this URB pulled the board
    std::size_t limit = 0;      // bytes it may move
};

class EmulatedFirmware {
public:
    static constexpr std::size_t kPacketSize = FX2_BULK_PACKET_SIZE;
    static constexpr std::size_t kFifoCapacity = FX2_MODEL_SERIAL_CAPACITY;

    // The board's product and serial-number strings (empty: none).
    EmulatedFirmware(std::string product, std::string serial);
    EmulatedFirmware(const EmulatedFirmware&) = delete;
    EmulatedFirmware& operator=(const EmulatedFirmware&) = delete;

    // A bulk URB of `length` bytes on `endpoint` is submitted.
    UrbStart StartBulk(std::uint8_t endpoint, std::size_t length);
    // A control URB: the URB status (0, or a negative errno); nullopt when the firmware never
    // answers. `actual` gets the data-stage bytes moved. `cancelIgnored` is set when a discard
    // of it will never be honoured.
    std::optional<int> Control(const Setup& setup, std::span<std::uint8_t> data, std::size_t& actual,
                               bool& cancelIgnored);

    // Moves every byte that can move now; marks the URBs that finished.
    void Pump(BulkQueues& queues);

    // The word the counter stream carries at `index` (it wraps at 16 bits).
    static std::uint16_t CounterWord(std::uint64_t index) {
        return static_cast<std::uint16_t>(index & 0xFFFF);
    }

    // Behaviour a test can script, as the model's faults.
    bool ArmFault(Fx2ModelFaultKind kind, std::uint8_t endpoint, std::uint32_t count = 1, std::uint32_t after = 0,
                  std::uint32_t bytes = 0);
    void StallVendorRequests();                        // every one stalls
    void LeaveImageRequestsEmptyAfter(std::uint32_t answered);  // later ones arm nothing
    void NeverAnswerControl();                         // vendor requests are never answered
    void NeverEndDiscarded();                          // no discard is ever honoured
    void Halt(std::uint8_t endpoint);
    void ClearHalt(std::uint8_t endpoint);
    bool Halted(std::uint8_t endpoint) const;
    void Unplug();

    // What the firmware saw.
    std::size_t ArmedBytes() const { return static_cast<std::size_t>(Fx2ModelImageArmed(&m_model)); }
    std::size_t FifoBytes() const { return Fx2ModelSerialQueued(&m_model); }
    std::optional<std::uint16_t> Reload() const;
    int ImageRequests() const { return m_imageRequests; }

private:
    void ServeImage(std::deque<BulkUrb*>& urbs);
    bool AcceptSerial(std::deque<BulkUrb*>& urbs);
    bool ReturnSerial(std::deque<BulkUrb*>& urbs);

    const std::string m_product;  // the model's strings point into these
    const std::string m_serial;
    Fx2BoardModel m_model{};
    int m_imageRequests = 0;
};

}  // namespace fx2::testing
