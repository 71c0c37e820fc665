/*
 * Serves a simulated board to a usbredir peer over a socket, as the side that holds the device.
 * Serve is one poll loop over the connection, an eventfd and an optional stop descriptor; the
 * parser turns incoming bytes into calls of the On... handlers. Standard requests are answered on
 * the spot, while vendor requests and bulk transfers go to the transport and wait in m_packets
 * under their id. A completion just queues a record under m_mutex and wakes the loop, which then
 * sends the answer, so the parser and m_packets stay with the serving thread.
 */
#include "board/RedirBoard.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <usbredirparser.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <span>

#include "board/RedirCallbacks.h"
#include "platform/debug_log.h"
#include "protocol/fx2_board_protocol.h"
#include "sim/SteadyBusClock.h"

namespace fx2::board {

using platform::DebugLine;

namespace {

constexpr char kVersion[] = "fx2test-board";
constexpr std::uint16_t kDeviceRelease = 0x0100;
// How long an unplug waits for the peer to acknowledge it.
constexpr int kDisconnectAckMs = 2000;

// Standard requests (bRequest) and their features.
enum : std::uint8_t {
    kGetStatus = 0,
    kClearFeature = 1,
    kSetFeature = 3,
    kGetDescriptor = 6,
    kGetConfiguration = 8,
    kSetConfiguration = 9,
    kGetInterface = 10,
    kSetInterface = 11,
};
constexpr std::uint16_t kEndpointHalt = 0;
// These masks split bmRequestType: bit 7 is the direction, bits 5 and 6 the type, bits 0 to 4 the
// recipient. 0xC0 reads as in, vendor, device; 0x02 as out, standard, endpoint.
constexpr std::uint8_t kRecipientMask = 0x1F;
constexpr std::uint8_t kRecipientDevice = 0;
constexpr std::uint8_t kRecipientInterface = 1;
constexpr std::uint8_t kRecipientEndpoint = 2;
constexpr std::uint8_t kTypeMask = 0x60;
constexpr std::uint8_t kTypeStandard = 0x00;
constexpr std::uint8_t kTypeVendor = 0x40;
constexpr std::uint8_t kDirectionIn = 0x80;

// Compares the whole address, direction bit included, so a board endpoint's number with the other
// direction is refused.
bool IsBoardEndpoint(std::uint8_t endpoint) {
    return endpoint == FX2_EP_SERIAL_OUT || endpoint == FX2_EP_SERIAL_IN || endpoint == FX2_EP_IMAGE_IN;
}

// The slot of an endpoint in the protocol's per-endpoint arrays.
constexpr int EndpointSlot(std::uint8_t endpoint) { return ((endpoint & 0x80) >> 3) | (endpoint & 0x0F); }

// The return after the switch covers a value that matches no enumerator; it is reported as an I/O
// error like NoDevice.
std::uint8_t RedirStatus(driver::UsbStatus status) {
    switch (status) {
        case driver::UsbStatus::Completed: return usb_redir_success;
        case driver::UsbStatus::Stall: return usb_redir_stall;
        case driver::UsbStatus::Cancelled: return usb_redir_cancelled;
        case driver::UsbStatus::TimedOut: return usb_redir_timeout;
        case driver::UsbStatus::Overflow: return usb_redir_babble;
        case driver::UsbStatus::NoDevice:
        case driver::UsbStatus::Error: return usb_redir_ioerror;
    }
    return usb_redir_ioerror;
}

const char* StatusName(std::uint8_t status) {
    // The order follows the numbers of the usb_redir status codes, since the status is the index.
    static constexpr const char* kNames[] = {"success", "cancelled", "inval", "ioerror", "stall", "timeout", "babble"};
    return status < std::size(kNames) ? kNames[status] : "?";
}

sim::BusPacing Pacing(bool paced) {
    if (!paced) {
        return {};
    }
    return {std::make_shared<sim::SteadyBusClock>(), sim::BusTiming{}};
}

driver::UsbBoardInfo BoardInfo(const BoardIdentity& identity) {
    driver::UsbBoardInfo info;
    info.vendorId = identity.vendorId;
    info.productId = identity.productId;
    info.serial = identity.serial;
    info.product = identity.product;
    return info;
}

}  // namespace

// A request handed to the firmware, with the memory its data moves through.
struct RedirBoard::Packet {
    // Tells which of the two headers below is filled in and so which kind of answer Finish sends.
    bool control = false;
    usb_redir_control_packet_header controlHeader{};
    usb_redir_bulk_packet_header bulkHeader{};
    // The transport works on this memory from submission to completion, so it must not be resized
    // or freed in between.
    std::vector<std::byte> buffer;
    bool in = false;
    // Set once the submission has returned; OnCancel tests it before use.
    std::shared_ptr<driver::UsbTransfer> transfer;
};

// The initialiser of m_board reads m_options, so m_options has to be declared before it in the
// class. The connection is made non-blocking because Read and Write are called from the poll loop
// and must report "nothing now" instead of holding it up.
RedirBoard::RedirBoard(UniqueFd connection, BoardOptions options)
    : m_options(std::move(options)),
      m_connection(std::move(connection)),
      m_wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      m_board(std::make_shared<sim::SimBoard>(BoardInfo(m_options.identity), Pacing(m_options.paced),
                                              m_options.identity.manufacturer)) {
    ::fcntl(m_connection.Get(), F_SETFL, ::fcntl(m_connection.Get(), F_GETFL) | O_NONBLOCK);
    for (const sim::Fault& fault : m_options.faults) {
        m_board->InjectFault(fault);  // the model counts the `after` transfers that pass first
    }
    driver::UsbOpenFailure failure;
    // The guest's kernel clears the halts it meets, with CLEAR_FEATURE(ENDPOINT_HALT).
    m_transport = m_board->Open(failure, sim::SimBoard::Halts::LeftToHost);

    // The callbacks go in before usbredirparser_init, which already queues the hello packet; the
    // first Flush in Serve sends it.
    m_parser = usbredirparser_create();
    InstallParserCallbacks(m_parser, this);
    std::uint32_t caps[USB_REDIR_CAPS_SIZE] = {};
    for (int cap : {usb_redir_cap_connect_device_version, usb_redir_cap_filter, usb_redir_cap_device_disconnect_ack,
                    usb_redir_cap_ep_info_max_packet_size, usb_redir_cap_64bits_ids,
                    usb_redir_cap_32bits_bulk_length}) {
        // A capability takes effect when both sides declare it, which is why later code also asks
        // what the peer has.
        usbredirparser_caps_set_cap(caps, cap);
    }
    usbredirparser_init(m_parser, kVersion, caps, USB_REDIR_CAPS_SIZE, usbredirparser_fl_usb_host);
}

RedirBoard::~RedirBoard() {
    // Done in the body, while the packets' buffers, the completion queue and the eventfd still
    // exist, because ending transfers may still touch all three.
    m_transport.reset();  // cancels what the firmware still holds; the completions only queue
    usbredirparser_destroy(m_parser);
}

RedirBoard::End RedirBoard::Serve(int stopFd) {
    for (;;) {
        // Whatever the last round queued is sent before poll can sleep. Bytes the socket does not
        // take stay with the parser and are retried on POLLOUT.
        if (!Flush()) {
            return m_peerClosed ? End::PeerClosed : End::Failed;
        }
        // POLLOUT is asked for just while output is waiting; a socket is writable most of the
        // time, so asking for it constantly would make the loop spin.
        pollfd fds[3] = {
            {m_connection.Get(), static_cast<short>(POLLIN | (usbredirparser_has_data_to_write(m_parser) ? POLLOUT : 0)),
             0},
            {m_wake.Get(), POLLIN, 0},
            {stopFd, POLLIN, 0},
        };
        // With a negative stopFd the count is 2, so the third entry is neither polled nor looked
        // at afterwards. The wait has no time limit.
        if (::poll(fds, stopFd >= 0 ? 3 : 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return End::Failed;
        }
        // A stop wins over completions and input that became ready in the same round. The
        // descriptor is not read, so it stays readable for its owner.
        if (stopFd >= 0 && (fds[2].revents & POLLIN) != 0) {
            SendDisconnect();
            return End::Stopped;
        }
        // Completions go first: a packet that has finished is answered before a cancel for it can
        // be parsed, and OnCancel then finds no entry.
        if ((fds[1].revents & POLLIN) != 0) {
            DeliverCompletions();
        }
        // poll reports POLLHUP and POLLERR unasked. Reading on them lets recv turn the condition
        // into a result; ignoring them would leave poll returning at once, round after round.
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            // Only an I/O error ends the session here. A parse error has a different code and the
            // loop carries on.
            if (usbredirparser_do_read(m_parser) == usbredirparser_read_io_error) {
                return m_peerClosed ? End::PeerClosed : End::Failed;
            }
        }
        if (m_connected && !m_board->Plugged()) {
            // Answers what has already completed, so that those results reach the peer ahead of
            // the disconnect.
            DeliverCompletions();
            DebugLine("board: the firmware was unplugged");
            SendDisconnect();
            return End::Unplugged;
        }
    }
}

// The parser expects a byte count, 0 for "nothing now" and -1 for an error. A recv of 0 means the
// peer closed the stream, so it has to become -1; m_peerClosed lets Serve report PeerClosed rather
// than Failed.
int RedirBoard::Read(std::uint8_t* data, int count) {
    const ssize_t got = ::recv(m_connection.Get(), data, static_cast<std::size_t>(count), 0);
    if (got > 0) {
        return static_cast<int>(got);
    }
    if (got == 0) {
        m_peerClosed = true;
        return -1;
    }
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
}

int RedirBoard::Write(std::uint8_t* data, int count) {
    // Without MSG_NOSIGNAL, sending to a closed peer would raise SIGPIPE, which by default ends
    // the process. With it the call fails with EPIPE.
    const ssize_t sent = ::send(m_connection.Get(), data, static_cast<std::size_t>(count), MSG_NOSIGNAL);
    if (sent >= 0) {
        return static_cast<int>(sent);
    }
    if (errno == EPIPE || errno == ECONNRESET) {
        m_peerClosed = true;
    }
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
}

// True means no error, not that everything has been sent: when Write returns 0 the rest stays
// queued. A caller that needs the queue empty has to check for that, as SendDisconnect does.
bool RedirBoard::Flush() {
    if (usbredirparser_has_data_to_write(m_parser) > 0) {
        return usbredirparser_do_write(m_parser) == 0;
    }
    return true;
}

void RedirBoard::OnHello() {
    DebugLine("board: peer said hello; plugging in %04x:%04x serial '%s'", m_options.identity.vendorId,
              m_options.identity.productId, m_options.identity.serial.c_str());
    SendDeviceInfo();
}

// The interface and endpoint tables go out before the connect packet, because the peer sets the
// device up from them when that packet arrives. Setting m_connected last is what arms the unplug
// check in Serve and SendDisconnect.
void RedirBoard::SendDeviceInfo() {
    usb_redir_interface_info_header interfaces{};
    interfaces.interface_count = 1;
    interfaces.interface[0] = kInterfaceNumber;
    interfaces.interface_class[0] = 0xFF;
    usbredirparser_send_interface_info(m_parser, &interfaces);

    usb_redir_ep_info_header endpoints{};
    // The protocol's control type has the value 0, so slots left zeroed would announce control
    // endpoints that do not exist.
    std::fill(std::begin(endpoints.type), std::end(endpoints.type), std::uint8_t{usb_redir_type_invalid});
    for (std::uint8_t control : {std::uint8_t{0x00}, std::uint8_t{0x80}}) {
        // Out endpoints take slots 0 to 15 and in endpoints 16 to 31: 0x00 gives slot 0, and 0x80
        // gives 0x80 >> 3 = 16.
        endpoints.type[EndpointSlot(control)] = usb_redir_type_control;
        endpoints.max_packet_size[EndpointSlot(control)] = kControlPacketSize;
    }
    for (std::uint8_t bulk : {std::uint8_t{FX2_EP_SERIAL_OUT}, std::uint8_t{FX2_EP_SERIAL_IN},
                              std::uint8_t{FX2_EP_IMAGE_IN}}) {
        endpoints.type[EndpointSlot(bulk)] = usb_redir_type_bulk;
        endpoints.interface[EndpointSlot(bulk)] = kInterfaceNumber;
        endpoints.max_packet_size[EndpointSlot(bulk)] = FX2_BULK_PACKET_SIZE;
    }
    usbredirparser_send_ep_info(m_parser, &endpoints);

    usb_redir_device_connect_header device{};
    device.speed = usb_redir_speed_high;
    device.vendor_id = m_options.identity.vendorId;
    device.product_id = m_options.identity.productId;
    device.device_version_bcd = kDeviceRelease;
    usbredirparser_send_device_connect(m_parser, &device);
    m_connected = true;
}

void RedirBoard::OnReset() {
    DebugLine("board: reset");
    // A bus reset ends the transfers in flight; the firmware itself keeps running.
    for (std::uint8_t endpoint : {std::uint8_t{FX2_EP_SERIAL_OUT}, std::uint8_t{FX2_EP_SERIAL_IN},
                                  std::uint8_t{FX2_EP_IMAGE_IN}, std::uint8_t{FX2_EP_CONTROL}}) {
        // This asks for cancellation and leaves m_packets alone; the entries go when their
        // completions pass through DeliverCompletions.
        m_transport->CancelEndpoint(endpoint);
    }
    Firmware()->ClearHalts();
    // After a reset a USB device is unconfigured until the host chooses a configuration again.
    m_configuration = 0;
}

// The protocol has its own packet for this request, so the same state changes here and under
// kSetConfiguration in AnswerStandardRequest; keep the two in step. A refused value leaves the
// configuration as it was and the reply names the current one: with 1 active, a request for 5 gets
// a stall and configuration 1.
void RedirBoard::OnSetConfiguration(std::uint64_t id, std::uint8_t configuration) {
    usb_redir_configuration_status_header status{};
    status.status = configuration == 0 || configuration == kConfigurationValue ? usb_redir_success : usb_redir_stall;
    if (status.status == usb_redir_success) {
        m_configuration = configuration;
        // Selecting a configuration clears endpoint halts in USB, even when it is the one already
        // active.
        Firmware()->ClearHalts();
    }
    status.configuration = m_configuration;
    DebugLine("board: set configuration %u: %s", configuration, StatusName(status.status));
    usbredirparser_send_configuration_status(m_parser, id, &status);
}

void RedirBoard::OnGetConfiguration(std::uint64_t id) {
    usb_redir_configuration_status_header status{};
    status.status = usb_redir_success;
    status.configuration = m_configuration;
    usbredirparser_send_configuration_status(m_parser, id, &status);
}

// The interface has setting 0 and no other, so the reply says 0 even when another one was asked
// for and refused.
void RedirBoard::OnSetAltSetting(std::uint64_t id, std::uint8_t interface, std::uint8_t alt) {
    usb_redir_alt_setting_status_header status{};
    status.interface = interface;
    status.alt = 0;
    status.status = interface == kInterfaceNumber && alt == 0 ? usb_redir_success : usb_redir_stall;
    if (status.status == usb_redir_success) {
        Firmware()->ClearHalts();
    }
    DebugLine("board: set interface %u alt %u: %s", interface, alt, StatusName(status.status));
    usbredirparser_send_alt_setting_status(m_parser, id, &status);
}

void RedirBoard::OnGetAltSetting(std::uint64_t id, std::uint8_t interface) {
    usb_redir_alt_setting_status_header status{};
    status.interface = interface;
    status.alt = 0;
    status.status = interface == kInterfaceNumber ? usb_redir_success : usb_redir_stall;
    usbredirparser_send_alt_setting_status(m_parser, id, &status);
}

// An unknown id is an ordinary case: the answer may have been sent while the cancel was on its
// way. The entry is not erased here, because the transfer still uses its buffer until it
// completes.
void RedirBoard::OnCancel(std::uint64_t id) {
    const auto found = m_packets.find(id);
    DebugLine("board: cancel id %llu%s", static_cast<unsigned long long>(id),
              found == m_packets.end() ? " (not pending)" : "");
    if (found != m_packets.end() && found->second->transfer) {
        found->second->transfer->Cancel();  // the completion answers the packet as cancelled
    }
}

// The header is a copy of the request's with status and length replaced, so the peer gets its own
// fields back. The data direction comes from the endpoint byte, 0x80 for control in. An out answer
// carries no data, and its length tells how much was taken.
void RedirBoard::AnswerControl(std::uint64_t id, usb_redir_control_packet_header header, std::uint8_t status,
                               const std::uint8_t* data, std::size_t length) {
    const bool in = (header.endpoint & kDirectionIn) != 0;
    header.status = status;
    header.length = static_cast<std::uint16_t>(length);
    DebugLine("board: control %02x %02x value %04x index %04x id %llu: %s, %zu bytes", header.requesttype,
              header.request, header.value, header.index, static_cast<unsigned long long>(id), StatusName(status),
              length);
    // The parser takes a non-const pointer but copies the data into its output queue, so the
    // caller's buffer may go as soon as this returns.
    usbredirparser_send_control_packet(m_parser, id, &header, in ? const_cast<std::uint8_t*>(data) : nullptr,
                                       in ? static_cast<int>(length) : 0);
}

void RedirBoard::AnswerBulk(std::uint64_t id, usb_redir_bulk_packet_header header, std::uint8_t status,
                            const std::uint8_t* data, std::size_t length) {
    const bool in = (header.endpoint & kDirectionIn) != 0;
    header.status = status;
    // The length travels in two 16-bit halves: 0x100000 bytes become length 0 and length_high
    // 0x10.
    header.length = static_cast<std::uint16_t>(length & 0xFFFF);
    header.length_high = static_cast<std::uint16_t>(length >> 16);
    DebugLine("board: bulk 0x%02x id %llu: %s, %zu bytes", header.endpoint, static_cast<unsigned long long>(id),
              StatusName(status), length);
    usbredirparser_send_bulk_packet(m_parser, id, &header, in ? const_cast<std::uint8_t*>(data) : nullptr,
                                    in ? static_cast<int>(length) : 0);
}

// Returns false just for requests that are not standard ones, which the caller then handles. A
// standard request is answered here in every case, with a stall if nothing matches, so the caller
// must not answer it again.
bool RedirBoard::AnswerStandardRequest(std::uint64_t id, const usb_redir_control_packet_header& header) {
    if ((header.requesttype & kTypeMask) != kTypeStandard) {
        return false;
    }
    const std::uint8_t recipient = header.requesttype & kRecipientMask;
    const bool in = (header.requesttype & kDirectionIn) != 0;
    // Cuts the data to what the host asked for: a first read of 9 bytes from the 39-byte
    // configuration descriptor gets 9 bytes, and the total in them tells the host what to ask for
    // next.
    const auto answer = [&](std::uint8_t status, std::span<const std::uint8_t> data = {}) {
        AnswerControl(id, header, status, data.data(), std::min<std::size_t>(data.size(), header.length));
    };
    // What the board model answers: strings, and an endpoint's halt and status.
    const auto toModel = [&] {
        std::vector<std::byte> data(in ? header.length : 0);
        std::size_t actual = 0;
        const driver::SetupPacket setup{header.requesttype, header.request, header.value, header.index,
                                        header.length};
        const driver::UsbStatus status = Firmware()->StandardRequest(setup, data, actual);
        answer(RedirStatus(status), std::span(reinterpret_cast<const std::uint8_t*>(data.data()), actual));
        return true;
    };
    switch (header.request) {
        case kGetDescriptor:
            if (in && recipient == kRecipientDevice) {
                if (static_cast<DescriptorType>(header.value >> 8) == DescriptorType::String) {
                    return toModel();
                }
                // With no such descriptor the case falls through to the stall at the end.
                if (const auto descriptor = FindDescriptor(m_options.identity, header.value)) {
                    answer(usb_redir_success, *descriptor);
                    return true;
                }
            }
            break;
        case kGetStatus:
            if (in && recipient == kRecipientEndpoint) {
                return toModel();
            }
            if (in && (recipient == kRecipientDevice || recipient == kRecipientInterface)) {
                // Two zero bytes: for a device, not self-powered and remote wake-up off, in line
                // with the bus-powered configuration descriptor.
                const std::uint8_t none[2] = {0, 0};
                answer(usb_redir_success, none);
                return true;
            }
            break;
        case kClearFeature:
        case kSetFeature:
            if (!in && recipient == kRecipientEndpoint && header.value == kEndpointHalt) {
                return toModel();
            }
            if (!in && recipient == kRecipientDevice) {
                answer(usb_redir_success);  // remote wake-up and test modes: accepted, no effect
                return true;
            }
            break;
        case kGetConfiguration:
            if (in && recipient == kRecipientDevice) {
                const std::uint8_t value[1] = {m_configuration};
                answer(usb_redir_success, value);
                return true;
            }
            break;
        case kSetConfiguration:
            if (!in && recipient == kRecipientDevice && (header.value == 0 || header.value == kConfigurationValue)) {
                // The cast loses nothing, because the condition has already limited the value to 0
                // or kConfigurationValue.
                m_configuration = static_cast<std::uint8_t>(header.value);
                Firmware()->ClearHalts();
                answer(usb_redir_success);
                return true;
            }
            break;
        case kGetInterface:
            if (in && recipient == kRecipientInterface && header.index == kInterfaceNumber) {
                const std::uint8_t alt[1] = {0};
                answer(usb_redir_success, alt);
                return true;
            }
            break;
        case kSetInterface:
            if (!in && recipient == kRecipientInterface && header.index == kInterfaceNumber && header.value == 0) {
                Firmware()->ClearHalts();
                answer(usb_redir_success);
                return true;
            }
            break;
        default: break;
    }
    // Each case that broke out ends here; a stall is how a USB device refuses a request.
    answer(usb_redir_stall);
    return true;
}

void RedirBoard::OnControl(std::uint64_t id, const usb_redir_control_packet_header& header, std::uint8_t* data,
                           int length) {
    // The handler owns the packet data and has to give it back through the parser. It is copied
    // first, and data must not be used after the free.
    std::vector<std::byte> payload(reinterpret_cast<std::byte*>(data), reinterpret_cast<std::byte*>(data) + length);
    usbredirparser_free_packet_data(m_parser, data);
    if (AnswerStandardRequest(id, header)) {
        return;
    }
    // Class and reserved request types are refused; vendor requests alone go to the firmware.
    if ((header.requesttype & kTypeMask) != kTypeVendor) {
        AnswerControl(id, header, usb_redir_stall, nullptr, 0);
        return;
    }
    auto packet = std::make_unique<Packet>();
    packet->control = true;
    packet->controlHeader = header;
    packet->in = (header.requesttype & kDirectionIn) != 0;
    packet->buffer = packet->in ? std::vector<std::byte>(header.length) : std::move(payload);
    // Makes the buffer agree with wLength whatever the peer sent: with wLength 8, a 5-byte payload
    // gains three zero bytes and a longer one is cut.
    packet->buffer.resize(header.length);
    driver::SetupPacket setup;
    setup.bmRequestType = header.requesttype;
    setup.bRequest = header.request;
    setup.wValue = header.value;
    setup.wIndex = header.index;
    setup.wLength = header.length;
    // Stored before the submission, because the completion finds the packet by its id. The map
    // holds a pointer to the packet, so later insertions do not move it and the reference stays
    // good.
    Packet& placed = *m_packets.emplace(id, std::move(packet)).first->second;
    DebugLine("board: vendor request %02x %02x value %04x index %04x id %llu", header.requesttype, header.request,
              header.value, header.index, static_cast<unsigned long long>(id));
    // The callback captures the id rather than the packet and does nothing but queue. A completion
    // that comes before SubmitControl has returned is therefore still handled later, by the loop,
    // after the transfer is stored.
    placed.transfer = m_transport->SubmitControl(setup, placed.buffer, FX2_VENDOR_REQUEST_TIMEOUT_MS,
                                                 [this, id](driver::UsbStatus status, std::size_t actual) {
                                                     Post({id, status, actual});
                                                 });
}

void RedirBoard::OnBulk(std::uint64_t id, const usb_redir_bulk_packet_header& header, std::uint8_t* data,
                        int length) {
    std::vector<std::byte> payload(reinterpret_cast<std::byte*>(data), reinterpret_cast<std::byte*>(data) + length);
    usbredirparser_free_packet_data(m_parser, data);
    std::size_t requested = header.length;
    // The high half counts only if both sides declared 32-bit lengths. With length 0 and
    // length_high 0x10 the request is for 0x100000 bytes; without the capability the low 16 bits
    // are all there is.
    if (usbredirparser_peer_has_cap(m_parser, usb_redir_cap_32bits_bulk_length) &&
        usbredirparser_have_cap(m_parser, usb_redir_cap_32bits_bulk_length)) {
        requested |= static_cast<std::size_t>(header.length_high) << 16;
    }
    const bool in = (header.endpoint & kDirectionIn) != 0;
    DebugLine("board: bulk 0x%02x id %llu: %zu bytes %s", header.endpoint, static_cast<unsigned long long>(id),
              requested, in ? "asked" : "sent");
    // A packet for another endpoint is turned down as invalid before anything is stored, so it
    // leaves no entry behind.
    if (!IsBoardEndpoint(header.endpoint)) {
        AnswerBulk(id, header, usb_redir_inval, nullptr, 0);
        return;
    }
    auto packet = std::make_unique<Packet>();
    packet->bulkHeader = header;
    packet->in = in;
    // An in transfer gets room for all it asks for; an out transfer sends the payload as received,
    // whose own size counts rather than the header's length.
    packet->buffer = in ? std::vector<std::byte>(requested) : std::move(payload);
    Packet& placed = *m_packets.emplace(id, std::move(packet)).first->second;
    // Unlike the control submission, this one passes no time limit.
    placed.transfer = m_transport->SubmitBulk(header.endpoint, placed.buffer,
                                              [this, id](driver::UsbStatus status, std::size_t actual) {
                                                  Post({id, status, actual});
                                              });
}

// May run on another thread than Serve, so it keeps away from the parser and m_packets. The record
// is queued before the eventfd is written: the other way round, the loop could wake, find the
// queue empty and go back to sleep with the completion left behind.
void RedirBoard::Post(Completion completion) {
    {
        std::lock_guard lock(m_mutex);
        m_completed.push_back(completion);
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wake.Get(), &one, sizeof one);
}

void RedirBoard::DeliverCompletions() {
    std::uint64_t count = 0;
    // The counter is cleared before the queue is taken. A Post in between leaves the eventfd
    // raised and costs one empty round at most, while the reverse order could lose its wake-up.
    // The descriptor is non-blocking, so calling this with nothing posted, as Serve may on an
    // unplug, does not hang.
    [[maybe_unused]] const ssize_t got = ::read(m_wake.Get(), &count, sizeof count);
    std::vector<Completion> completed;
    {
        std::lock_guard lock(m_mutex);
        // The swap keeps the lock short; the answers are built without holding it.
        completed.swap(m_completed);
    }
    for (const Completion& completion : completed) {
        const auto found = m_packets.find(completion.id);
        if (found == m_packets.end()) {
            continue;
        }
        // The answer reads the packet's buffer, so the entry is erased after it.
        Finish(*found->second, completion);
        m_packets.erase(found);
    }
}

void RedirBoard::Finish(Packet& packet, const Completion& completion) {
    const std::uint8_t status = RedirStatus(completion.status);
    const auto* data = reinterpret_cast<const std::uint8_t*>(packet.buffer.data());
    // Keeps the answer within the buffer, whatever count the completion reports.
    const std::size_t actual = std::min(completion.actual, packet.buffer.size());
    if (packet.control) {
        AnswerControl(completion.id, packet.controlHeader, status, data, actual);
        return;
    }
    AnswerBulk(completion.id, packet.bulkHeader, status, data, actual);
}

// Tells the peer the device is gone and stays until that has been written and, where the peer can
// acknowledge it, acknowledged, for kDisconnectAckMs at most. Serve returns right after this, so a
// packet still queued would have no loop to send it. Clearing m_connected first makes a second
// call do nothing.
void RedirBoard::SendDisconnect() {
    if (!m_connected) {
        return;
    }
    m_connected = false;
    DebugLine("board: unplugged");
    usbredirparser_send_device_disconnect(m_parser);
    const bool waitForAck = usbredirparser_peer_has_cap(m_parser, usb_redir_cap_device_disconnect_ack) != 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDisconnectAckMs);
    while (!m_peerClosed && std::chrono::steady_clock::now() < deadline) {
        if (!Flush()) {
            return;
        }
        const bool pending = usbredirparser_has_data_to_write(m_parser) > 0;
        // A peer without the acknowledge capability will not reply, so for it an empty output
        // queue is enough.
        if (!pending && (!waitForAck || m_disconnectAcked)) {
            return;
        }
        pollfd fd{m_connection.Get(), static_cast<short>(POLLIN | (pending ? POLLOUT : 0)), 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The deadline can pass between the loop's test and this line, and a negative timeout
        // would make poll wait for ever, so the time left is held at 0 or more. Reading here is
        // what lets the acknowledgement reach the parser.
        if (::poll(&fd, 1, static_cast<int>(std::max<long long>(left.count(), 0))) > 0 && (fd.revents & POLLIN) != 0 &&
            usbredirparser_do_read(m_parser) == usbredirparser_read_io_error) {
            return;
        }
    }
}

}  // namespace fx2::board
