/*
 * Connects the C callbacks of the usbredir parser to a RedirBoard. InstallParserCallbacks fills
 * the parser's function pointers and stores the board in `priv`; the parser passes that pointer
 * back with each callback, and a static function turns it into a call on the board. Requests for
 * transfer types the board lacks never reach it: they are answered on the spot with a stall status
 * under the request's own id. The callbacks run inside the parser's read and write calls, on the
 * thread that drives it, and send on the same parser without taking a lock.
 */
#include "board/RedirCallbacks.h"

#include <usbredirparser.h>

#include <cstdlib>

#include "board/RedirBoard.h"
#include "platform/debug_log.h"

namespace fx2::board {

using platform::DebugLine;

// The parser's C callbacks, each handing its packet to the RedirBoard in `priv`. What the board
// does not have (isochronous and interrupt endpoints, bulk streams) is refused here.
struct ParserCallbacks {
    // The cast is unchecked: `priv` must be the RedirBoard that InstallParserCallbacks stored, and
    // that board must live as long as the parser can still call back.
    static RedirBoard& Board(void* priv) { return *static_cast<RedirBoard*>(priv); }
    static void Log(void* /*priv*/, int level, const char* message) {
        // usbredir's levels rise with detail (error 1, warning 2, info 3), so an info message
        // fails this test and is dropped.
        if (level <= usbredirparser_warning) {
            DebugLine("board: usbredir: %s", message);
        }
    }
    // The result goes back to the parser unchanged; it takes 0 as "would block, try again later"
    // and a negative value as a failure.
    static int Read(void* priv, std::uint8_t* data, int count) { return Board(priv).Read(data, count); }
    static int Write(void* priv, std::uint8_t* data, int count) { return Board(priv).Write(data, count); }
    static void Hello(void* priv, usb_redir_hello_header* /*hello*/) { Board(priv).OnHello(); }
    static void Reset(void* priv) { Board(priv).OnReset(); }
    static void SetConfiguration(void* priv, std::uint64_t id, usb_redir_set_configuration_header* header) {
        Board(priv).OnSetConfiguration(id, header->configuration);
    }
    static void GetConfiguration(void* priv, std::uint64_t id) { Board(priv).OnGetConfiguration(id); }
    static void SetAltSetting(void* priv, std::uint64_t id, usb_redir_set_alt_setting_header* header) {
        Board(priv).OnSetAltSetting(id, header->interface, header->alt);
    }
    static void GetAltSetting(void* priv, std::uint64_t id, usb_redir_get_alt_setting_header* header) {
        Board(priv).OnGetAltSetting(id, header->interface);
    }
    static void Cancel(void* priv, std::uint64_t id) { Board(priv).OnCancel(id); }
    // The parser leaves `data` to its callback to free, so that duty passes to the board with this
    // call, here and in Bulk. For an IN transfer the peer sends only the header: `length` is 0 and
    // the size wanted stands in the header.
    static void Control(void* priv, std::uint64_t id, usb_redir_control_packet_header* header, std::uint8_t* data,
                        int length) {
        Board(priv).OnControl(id, *header, data, length);
    }
    static void Bulk(void* priv, std::uint64_t id, usb_redir_bulk_packet_header* header, std::uint8_t* data,
                     int length) {
        Board(priv).OnBulk(id, *header, data, length);
    }
    static void DisconnectAck(void* priv) { Board(priv).OnDisconnectAck(); }
    // The board has no isochronous or interrupt endpoints and no bulk streams: refused.
    static void StartIso(void* priv, std::uint64_t id, usb_redir_start_iso_stream_header* header) {
        // Sending only queues the answer in the parser; the bytes leave through write_func when
        // the parser is next told to write.
        usb_redir_iso_stream_status_header status{usb_redir_stall, header->endpoint};
        usbredirparser_send_iso_stream_status(Board(priv).m_parser, id, &status);
    }
    static void StopIso(void* priv, std::uint64_t id, usb_redir_stop_iso_stream_header* header) {
        // StartIso refuses every stream, so there is never one to stop and this request gets the
        // same stall.
        usb_redir_iso_stream_status_header status{usb_redir_stall, header->endpoint};
        usbredirparser_send_iso_stream_status(Board(priv).m_parser, id, &status);
    }
    static void StartInterrupt(void* priv, std::uint64_t id, usb_redir_start_interrupt_receiving_header* header) {
        usb_redir_interrupt_receiving_status_header status{usb_redir_stall, header->endpoint};
        usbredirparser_send_interrupt_receiving_status(Board(priv).m_parser, id, &status);
    }
    static void StopInterrupt(void* priv, std::uint64_t id, usb_redir_stop_interrupt_receiving_header* header) {
        usb_redir_interrupt_receiving_status_header status{usb_redir_stall, header->endpoint};
        usbredirparser_send_interrupt_receiving_status(Board(priv).m_parser, id, &status);
    }
    static void AllocStreams(void* priv, std::uint64_t id, usb_redir_alloc_bulk_streams_header* header) {
        // `endpoints` is a bit mask and goes back as it came; the 0 is the number of streams, as
        // none were allocated.
        usb_redir_bulk_streams_status_header status{header->endpoints, 0, usb_redir_stall};
        usbredirparser_send_bulk_streams_status(Board(priv).m_parser, id, &status);
    }
    static void FreeStreams(void* priv, std::uint64_t id, usb_redir_free_bulk_streams_header* header) {
        usb_redir_bulk_streams_status_header status{header->endpoints, 0, usb_redir_stall};
        usbredirparser_send_bulk_streams_status(Board(priv).m_parser, id, &status);
    }
    static void StartBulkReceiving(void* priv, std::uint64_t id, usb_redir_start_bulk_receiving_header* header) {
        // The initialisers are positional and the order differs from the iso and interrupt status
        // headers: here the status comes last, after the endpoint. Both are single bytes, so
        // swapping them would still compile.
        usb_redir_bulk_receiving_status_header status{header->stream_id, header->endpoint, usb_redir_stall};
        usbredirparser_send_bulk_receiving_status(Board(priv).m_parser, id, &status);
    }
    static void StopBulkReceiving(void* priv, std::uint64_t id, usb_redir_stop_bulk_receiving_header* header) {
        usb_redir_bulk_receiving_status_header status{header->stream_id, header->endpoint, usb_redir_stall};
        usbredirparser_send_bulk_receiving_status(Board(priv).m_parser, id, &status);
    }
    static void Iso(void* priv, std::uint64_t id, usb_redir_iso_packet_header* header, std::uint8_t* data, int) {
        // The payload is unused but belongs to this callback, so without this call each refused
        // packet would leak its buffer.
        usbredirparser_free_packet_data(Board(priv).m_parser, data);
        // The header's length of 0 has to agree with the null data and zero length passed to the
        // send below.
        usb_redir_iso_packet_header answer{header->endpoint, usb_redir_stall, 0};
        usbredirparser_send_iso_packet(Board(priv).m_parser, id, &answer, nullptr, 0);
    }
    static void Interrupt(void* priv, std::uint64_t id, usb_redir_interrupt_packet_header* header, std::uint8_t* data,
                          int) {
        usbredirparser_free_packet_data(Board(priv).m_parser, data);
        usb_redir_interrupt_packet_header answer{header->endpoint, usb_redir_stall, 0};
        usbredirparser_send_interrupt_packet(Board(priv).m_parser, id, &answer, nullptr, 0);
    }
    static void FilterReject(void* /*priv*/) {}
    // The parser hands over the rules as a malloc'ed array that the callback owns, hence plain
    // free() and not usbredirparser_free_packet_data.
    static void FilterFilter(void* priv, usbredirfilter_rule* rules, int /*count*/) {
        std::free(rules);  // the board is what it is: a filter changes nothing here
        (void)priv;
    }
};

// Has to run before usbredirparser_init, which expects the callbacks to be in place. Neither
// pointer is owned here.
void InstallParserCallbacks(usbredirparser* parser, RedirBoard* board) {
    parser->priv = board;
    parser->log_func = &ParserCallbacks::Log;
    parser->read_func = &ParserCallbacks::Read;
    parser->write_func = &ParserCallbacks::Write;
    // Callbacks for messages that only the usb-host side sends, such as device_connect, are not
    // set, because this side is the one sending them.
    parser->hello_func = &ParserCallbacks::Hello;
    parser->reset_func = &ParserCallbacks::Reset;
    parser->set_configuration_func = &ParserCallbacks::SetConfiguration;
    parser->get_configuration_func = &ParserCallbacks::GetConfiguration;
    parser->set_alt_setting_func = &ParserCallbacks::SetAltSetting;
    parser->get_alt_setting_func = &ParserCallbacks::GetAltSetting;
    parser->cancel_data_packet_func = &ParserCallbacks::Cancel;
    parser->control_packet_func = &ParserCallbacks::Control;
    parser->bulk_packet_func = &ParserCallbacks::Bulk;
    parser->device_disconnect_ack_func = &ParserCallbacks::DisconnectAck;
    parser->filter_filter_func = &ParserCallbacks::FilterFilter;
    parser->filter_reject_func = &ParserCallbacks::FilterReject;
    parser->start_iso_stream_func = &ParserCallbacks::StartIso;
    parser->stop_iso_stream_func = &ParserCallbacks::StopIso;
    parser->start_interrupt_receiving_func = &ParserCallbacks::StartInterrupt;
    parser->stop_interrupt_receiving_func = &ParserCallbacks::StopInterrupt;
    parser->alloc_bulk_streams_func = &ParserCallbacks::AllocStreams;
    parser->free_bulk_streams_func = &ParserCallbacks::FreeStreams;
    parser->start_bulk_receiving_func = &ParserCallbacks::StartBulkReceiving;
    parser->stop_bulk_receiving_func = &ParserCallbacks::StopBulkReceiving;
    parser->iso_packet_func = &ParserCallbacks::Iso;
    parser->interrupt_packet_func = &ParserCallbacks::Interrupt;
}

}  // namespace fx2::board
