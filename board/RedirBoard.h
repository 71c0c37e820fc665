// The simulated board served as a USB device over one usbredir connection: this side plays the
// "usb-host" role of the protocol (the side that has the device), the peer (QEMU's usb-redir
// device, or a test) plays the guest's host controller.
//
// The board answers the standard requests of the device itself (device and configuration
// descriptors, configuration, interface) and hands the rest to the simulated firmware (sim/, on
// the board model): the string descriptors, the endpoint halt and status, the vendor requests and
// the bulk traffic of 0x01, 0x81 and 0x82. A bulk transfer that ends in a stall leaves its
// endpoint halted until the host clears the halt with CLEAR_FEATURE(ENDPOINT_HALT), as a real
// device's endpoint is. The firmware's state lasts the whole connection: the host's resets and
// re-reads of the descriptors do not restart the image counter.
//
// One thread runs Serve(); the firmware completes transfers on any thread and hands them over
// through a queue, so the protocol parser is only ever touched by the serving thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "board/Descriptors.h"
#include "board/UniqueFd.h"
#include "sim/SimBoard.h"

struct usbredirparser;
struct usb_redir_control_packet_header;
struct usb_redir_bulk_packet_header;

namespace fx2::board {

struct BoardOptions {
    BoardIdentity identity;
    bool paced = true;  // the board sits on a USB 2.0 bus in real time
    // Injected when the board powers up; each hits once its `after` transfers have gone to its
    // endpoint (0: the first), so that it can hit, say, the middle of an image.
    std::vector<sim::Fault> faults;
};

class RedirBoard {
public:
    enum class End {
        PeerClosed,  // the peer closed the connection
        Unplugged,   // the board was pulled (an injected fault, or Unplug)
        Stopped,     // the stop descriptor became readable; the board was unplugged first
        Failed,      // the connection failed
    };

    // `connection` is a connected stream socket; the board owns it from here.
    RedirBoard(UniqueFd connection, BoardOptions options);
    ~RedirBoard();
    RedirBoard(const RedirBoard&) = delete;
    RedirBoard& operator=(const RedirBoard&) = delete;

    // Serves the connection until it ends. When `stopFd` (if not -1) becomes readable, the board
    // tells the peer it was unplugged, waits briefly for the acknowledgement and returns Stopped.
    End Serve(int stopFd);

    // The firmware, for tests that look at its state or stall an endpoint.
    std::shared_ptr<sim::SimFirmware> Firmware() const { return m_board->Firmware(); }

private:
    struct Packet;
    struct Completion {
        std::uint64_t id = 0;
        driver::UsbStatus status = driver::UsbStatus::Completed;
        std::size_t actual = 0;
    };

    // Parser callbacks (static trampolines in the .cpp call these).
    friend struct ParserCallbacks;
    int Read(std::uint8_t* data, int count);
    int Write(std::uint8_t* data, int count);
    void OnHello();
    void OnReset();
    void OnSetConfiguration(std::uint64_t id, std::uint8_t configuration);
    void OnGetConfiguration(std::uint64_t id);
    void OnSetAltSetting(std::uint64_t id, std::uint8_t interface, std::uint8_t alt);
    void OnGetAltSetting(std::uint64_t id, std::uint8_t interface);
    void OnCancel(std::uint64_t id);
    void OnControl(std::uint64_t id, const usb_redir_control_packet_header& header, std::uint8_t* data,
                   int length);
    void OnBulk(std::uint64_t id, const usb_redir_bulk_packet_header& header, std::uint8_t* data,
                int length);
    void OnDisconnectAck() { m_disconnectAcked = true; }

    void SendDeviceInfo();
    void AnswerControl(std::uint64_t id, usb_redir_control_packet_header header, std::uint8_t status,
                       const std::uint8_t* data, std::size_t length);
    void AnswerBulk(std::uint64_t id, usb_redir_bulk_packet_header header, std::uint8_t status,
                    const std::uint8_t* data, std::size_t length);
    bool AnswerStandardRequest(std::uint64_t id, const usb_redir_control_packet_header& header);
    void Post(Completion completion);
    void DeliverCompletions();
    void Finish(Packet& packet, const Completion& completion);
    void SendDisconnect();
    bool Flush();

    const BoardOptions m_options;
    UniqueFd m_connection;
    UniqueFd m_wake;  // eventfd: the firmware completed a transfer
    std::shared_ptr<sim::SimBoard> m_board;
    std::unique_ptr<driver::UsbTransport> m_transport;
    usbredirparser* m_parser = nullptr;

    std::mutex m_mutex;                     // guards m_completed
    std::vector<Completion> m_completed;
    std::map<std::uint64_t, std::unique_ptr<Packet>> m_packets;  // submitted to the firmware
    std::uint8_t m_configuration = 0;
    bool m_connected = false;  // device_connect sent, no disconnect yet
    bool m_peerClosed = false;
    bool m_disconnectAcked = false;
};

}  // namespace fx2::board
