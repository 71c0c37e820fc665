// The guest's side of a usbredir connection, in-process: a usbredirparser in the "usb-guest"
// role on one end of a socket pair, RedirBoard serving the other end on its own thread. Tests
// send requests as a host controller would and wait for the board's answers.
#pragma once

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <usbredirparser.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "board/RedirBoard.h"

namespace fx2::testing {

// Plays the guest against a real RedirBoard in one process and turns usbredir's callbacks into
// values a test can compare. Requests are queued on the parser under a fresh id, and nothing
// travels until PumpUntil flushes and reads. The callbacks then run on the test's thread and store
// replies in `answers` under that id, where AnswerTo finds them. The board runs on its own thread,
// is told to stop through an eventfd, and hands its result back through m_end. A test calls
// WaitConnected first; Stop or WaitEnd joins the thread before m_end is returned.
struct Answer {
    std::uint8_t status = 0;
    std::uint8_t endpoint = 0;
    // The count from the reply's header, so an OUT transfer has it although `data` is empty. A
    // configuration reply keeps the configuration value here, an alternate-setting reply the
    // setting.
    std::size_t length = 0;
    std::vector<std::uint8_t> data;
};

class GuestPeer {
public:
    explicit GuestPeer(board::BoardOptions options) {
        int pair[2];
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
        m_socket.Reset(pair[0]);
        m_stop.Reset(::eventfd(0, EFD_CLOEXEC));
        m_board = std::make_unique<board::RedirBoard>(board::UniqueFd(pair[1]), std::move(options));
        // The board may speak before the parser below exists; its bytes wait in the socket until
        // the first PumpUntil reads them.
        m_thread = std::thread([this] { m_end = m_board->Serve(m_stop.Get()); });

        m_parser = usbredirparser_create();
        m_parser->priv = this;
        m_parser->log_func = [](void*, int, const char*) {};
        m_parser->hello_func = [](void*, usb_redir_hello_header*) {};
        // The parser takes 0 as "nothing to read yet" and a negative value as an error. End of
        // stream therefore becomes -1, which makes usbredirparser_do_read fail and ends PumpUntil
        // early.
        m_parser->read_func = [](void* priv, std::uint8_t* data, int count) -> int {
            const ssize_t got = ::recv(Self(priv).m_socket.Get(), data, static_cast<std::size_t>(count), MSG_DONTWAIT);
            return got > 0 ? static_cast<int>(got) : (got == 0 ? -1 : 0);
        };
        m_parser->write_func = [](void* priv, std::uint8_t* data, int count) -> int {
            // MSG_NOSIGNAL turns a write to a closed board end into an error return; without it
            // SIGPIPE would kill the test process.
            return static_cast<int>(::send(Self(priv).m_socket.Get(), data, static_cast<std::size_t>(count), MSG_NOSIGNAL));
        };
        m_parser->device_connect_func = [](void* priv, usb_redir_device_connect_header* header) {
            Self(priv).connect = *header;
        };
        m_parser->device_disconnect_func = [](void* priv) {
            Self(priv).disconnected = true;  // the parser acknowledges it by itself
        };
        m_parser->interface_info_func = [](void* priv, usb_redir_interface_info_header* header) {
            Self(priv).interfaces = *header;
        };
        m_parser->ep_info_func = [](void* priv, usb_redir_ep_info_header* header) { Self(priv).endpoints = *header; };
        m_parser->configuration_status_func = [](void* priv, std::uint64_t id,
                                                 usb_redir_configuration_status_header* header) {
            Self(priv).answers[id] = {header->status, 0, header->configuration, {}};
        };
        m_parser->alt_setting_status_func = [](void* priv, std::uint64_t id, usb_redir_alt_setting_status_header* header) {
            Self(priv).answers[id] = {header->status, header->interface, header->alt, {}};
        };
        m_parser->control_packet_func = [](void* priv, std::uint64_t id, usb_redir_control_packet_header* header,
                                           std::uint8_t* data, int length) {
            // Copied before the packet's buffer is released, since the callback owns that buffer
            // and must give it back to the parser. With no data the range is empty and so is the
            // vector.
            Self(priv).answers[id] = {header->status, header->endpoint, header->length,
                                      std::vector<std::uint8_t>(data, data + length)};
            usbredirparser_free_packet_data(Self(priv).m_parser, data);
        };
        m_parser->bulk_packet_func = [](void* priv, std::uint64_t id, usb_redir_bulk_packet_header* header,
                                        std::uint8_t* data, int length) {
            // For 1 MiB the header holds length 0 and length_high 16, and 16 << 16 gives 1048576.
            const std::size_t total = header->length | (static_cast<std::size_t>(header->length_high) << 16);
            Self(priv).answers[id] = {header->status, header->endpoint, total,
                                      std::vector<std::uint8_t>(data, data + length)};
            usbredirparser_free_packet_data(Self(priv).m_parser, data);
        };
        std::uint32_t caps[USB_REDIR_CAPS_SIZE] = {};
        // An extension is in force when both ends announce it. The 32-bit bulk length carries
        // length_high, and the disconnect acknowledgement is what Stop and WaitEnd flush at the
        // end.
        for (int cap : {usb_redir_cap_connect_device_version, usb_redir_cap_filter,
                        usb_redir_cap_device_disconnect_ack, usb_redir_cap_ep_info_max_packet_size,
                        usb_redir_cap_64bits_ids, usb_redir_cap_32bits_bulk_length}) {
            usbredirparser_caps_set_cap(caps, cap);
        }
        // Flags of 0 leave out the usb-host flag, which makes this end the guest. The call also
        // queues the hello, sent by the first Flush.
        usbredirparser_init(m_parser, "fx2test guest", caps, USB_REDIR_CAPS_SIZE, 0);
    }

    ~GuestPeer() {
        // Stop still pumps the parser, so it has to come before the parser is destroyed, and the
        // thread has to be joined before the board and descriptors it uses go away.
        Stop();
        usbredirparser_destroy(m_parser);
    }
    // The thread's lambda and the parser's priv both hold `this`, so the object has to stay at its
    // address.
    GuestPeer(const GuestPeer&) = delete;
    GuestPeer& operator=(const GuestPeer&) = delete;

    // Pumps the connection until `done` holds or 10 s pass; returns whether it held.
    bool PumpUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            // Queued requests go out before the wait; otherwise both ends could sit waiting for
            // each other.
            Flush();
            pollfd fd{m_socket.Get(), POLLIN, 0};
            // The 20 ms limit brings the loop back to the deadline check when the board is silent.
            if (::poll(&fd, 1, 20) > 0 && usbredirparser_do_read(m_parser) != 0) {
                // Packets handled before the connection failed may already have met the condition,
                // so it is checked once more.
                return done();
            }
        }
        return true;
    }
    void Flush() {
        while (usbredirparser_has_data_to_write(m_parser) > 0 && usbredirparser_do_write(m_parser) == 0) {
        }
    }
    bool WaitConnected() { return PumpUntil([this] { return connect.has_value(); }); }

    // Sends a request and waits for its answer.
    std::optional<Answer> Control(std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                                  std::uint16_t index, std::uint16_t length, std::vector<std::uint8_t> out = {}) {
        usb_redir_control_packet_header header{};
        // Keeps the direction bit alone: request type 0x82 gives endpoint 0x80, and 0x40 gives
        // 0x00.
        header.endpoint = requestType & 0x80;
        header.requesttype = requestType;
        header.request = request;
        header.value = value;
        header.index = index;
        header.length = length;
        const std::uint64_t id = NextId();
        usbredirparser_send_control_packet(m_parser, id, &header, out.empty() ? nullptr : out.data(),
                                           static_cast<int>(out.size()));
        return AnswerTo(id);
    }
    // A bulk transfer sent without waiting; its id for AnswerTo or Cancel.
    std::uint64_t SendBulk(std::uint8_t endpoint, std::size_t length, std::vector<std::uint8_t> out = {}) {
        usb_redir_bulk_packet_header header{};
        header.endpoint = endpoint;
        header.length = static_cast<std::uint16_t>(length & 0xFFFF);
        header.length_high = static_cast<std::uint16_t>(length >> 16);
        const std::uint64_t id = NextId();
        usbredirparser_send_bulk_packet(m_parser, id, &header, out.empty() ? nullptr : out.data(),
                                        static_cast<int>(out.size()));
        return id;
    }
    std::optional<Answer> Bulk(std::uint8_t endpoint, std::size_t length, std::vector<std::uint8_t> out = {}) {
        return AnswerTo(SendBulk(endpoint, length, std::move(out)));
    }
    // Queues the cancel and gets no reply of its own; the outcome arrives as the answer to the
    // transfer's id.
    void Cancel(std::uint64_t id) { usbredirparser_send_cancel_data_packet(m_parser, id); }
    void Reset() { usbredirparser_send_reset(m_parser); }
    std::optional<Answer> SetConfiguration(std::uint8_t value) {
        usb_redir_set_configuration_header header{value};
        const std::uint64_t id = NextId();
        usbredirparser_send_set_configuration(m_parser, id, &header);
        return AnswerTo(id);
    }
    std::optional<Answer> SetAltSetting(std::uint8_t interface, std::uint8_t alt) {
        usb_redir_set_alt_setting_header header{interface, alt};
        const std::uint64_t id = NextId();
        usbredirparser_send_set_alt_setting(m_parser, id, &header);
        return AnswerTo(id);
    }
    // Returns at once if the answer came in while another id was being awaited. Gives nullopt
    // after the time limit or a lost connection.
    std::optional<Answer> AnswerTo(std::uint64_t id) {
        if (!PumpUntil([&] { return answers.contains(id); })) {
            return std::nullopt;
        }
        return answers[id];
    }

    // Asks the board to stop (as a signal does) and waits for its serving thread.
    board::RedirBoard::End Stop() {
        // Once the thread is joined, a further call just returns the stored result, so the
        // destructor can follow an explicit Stop or WaitEnd.
        if (m_thread.joinable()) {
            const std::uint64_t one = 1;
            // An eventfd takes writes of eight bytes, and a nonzero count makes it readable for
            // the serving thread.
            [[maybe_unused]] const ssize_t written = ::write(m_stop.Get(), &one, sizeof one);
            PumpUntil([this] { return disconnected; });
            Flush();  // the acknowledgement the parser queued
            m_thread.join();
        }
        return m_end;
    }
    // Waits for the board to end on its own (an unplug), answering its disconnect.
    std::optional<board::RedirBoard::End> WaitEnd() {
        if (!PumpUntil([this] { return disconnected; })) {
            // The thread is left running here; the destructor's Stop then ends it.
            return std::nullopt;
        }
        Flush();
        m_thread.join();
        return m_end;
    }
    board::RedirBoard& Board() { return *m_board; }

    // Filled by the callbacks while pumping. The plug-in test expects the interface and endpoint
    // tables to be present by the time this one is.
    std::optional<usb_redir_device_connect_header> connect;
    std::optional<usb_redir_interface_info_header> interfaces;
    std::optional<usb_redir_ep_info_header> endpoints;
    std::map<std::uint64_t, Answer> answers;
    bool disconnected = false;

private:
    static GuestPeer& Self(void* priv) { return *static_cast<GuestPeer*>(priv); }
    std::uint64_t NextId() { return m_nextId++; }

    board::UniqueFd m_socket;
    board::UniqueFd m_stop;
    std::unique_ptr<board::RedirBoard> m_board;
    std::thread m_thread;
    // Written by the serving thread when Serve returns, and read after the join.
    board::RedirBoard::End m_end = board::RedirBoard::End::Failed;
    usbredirparser* m_parser = nullptr;
    std::uint64_t m_nextId = 1;
};

}  // namespace fx2::testing
