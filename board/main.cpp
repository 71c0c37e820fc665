// fx2test-board: the simulated board served as a USB device over the usbredir protocol, so that
// a virtual machine's real USB stack (QEMU's usb-redir device) sees it as a plugged-in board.
#include <signal.h>
#include <sys/signalfd.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/RedirBoard.h"
#include "board/Sockets.h"
#include "platform/debug_log.h"
#include "sim/FaultText.h"

namespace {

using fx2::board::UniqueFd;
using fx2::platform::DebugLine;

// The vid, pid and fault texts stay raw here, because CLI11 only fills them in; main turns them
// into the fields of board after parsing, and board is what each RedirBoard is built from.
struct Options {
    std::string listenPath;
    std::string connectPath;
    std::optional<std::uint16_t> port;
    std::string vid;
    std::string pid;
    std::vector<std::string> faults;
    bool unpaced = false;
    fx2::board::BoardOptions board;
};

// Reads the text as base 16 straight into 16 bits, so "f2f2" gives 0xf2f2 while "12345" overflows
// and is refused. Comparing the end pointer refuses trailing characters: "0x1209" stops at the 'x'
// and yields nothing.
std::optional<std::uint16_t> ParseId(const std::string& text) {
    std::uint16_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

// KIND@ENDPOINT[:COUNT][+AFTER]: the simulated board's fault, armed after AFTER transfers there.
std::optional<fx2::sim::Fault> ParseDelayedFault(std::string_view text) {
    fx2::sim::Fault fault;
    // The +AFTER part is cut off first, since the text handed to ParseFault ends at COUNT. For
    // "stall@81:2+10", fault.after becomes 10 and "stall@81:2" is left to parse. Without a '+',
    // after keeps the default of Fault.
    const std::size_t plus = text.find('+');
    if (plus != std::string_view::npos) {
        const std::string_view after = text.substr(plus + 1);
        const auto [end, ec] = std::from_chars(after.data(), after.data() + after.size(), fault.after, 10);
        // The whole suffix has to be a decimal number: a bare '+' or "+5x" refuses the fault
        // instead of arming it at some other moment.
        if (ec != std::errc() || end != after.data() + after.size() || after.empty()) {
            return std::nullopt;
        }
        text = text.substr(0, plus);
    }
    if (!fx2::sim::ParseFault(text, fault)) {
        return std::nullopt;
    }
    return fault;
}

// Waits for a peer on `listener`; an invalid descriptor when the stop signal came first.
UniqueFd Accept(int listener, int stopFd) {
    for (;;) {
        pollfd fds[2] = {{listener, POLLIN, 0}, {stopFd, POLLIN, 0}};
        // The wait has no time limit; a poll that fails, for instance when interrupted, is simply
        // started again.
        if (::poll(fds, 2, -1) < 0) {
            continue;
        }
        // The stop descriptor is looked at before the listener, so when both are ready the program
        // stops and the waiting peer is not accepted. The signal is not read here, only seen.
        if ((fds[1].revents & POLLIN) != 0) {
            return UniqueFd();
        }
        if ((fds[0].revents & POLLIN) != 0) {
            UniqueFd peer(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
            // A peer can give up between poll and accept4; a failed accept therefore goes back to
            // waiting rather than returning an invalid descriptor, which the caller would take for
            // a stop.
            if (peer) {
                return peer;
            }
        }
    }
}

}  // namespace

// Checks the whole command line before opening any socket, then serves one peer at a time until a
// stop signal, a failure or, with --connect, the end of the single connection. The exit status is
// 2 for a bad command line, 1 when a socket or connection fails, and 0 otherwise, including for
// --help and --version.
int main(int argc, char** argv) {
    CLI::App app{"Serves the simulated FX2 test board as a USB device over the usbredir protocol "
                 "(for QEMU's usb-redir device).",
                 "fx2test-board"};
    app.set_version_flag("--version", FX2_VERSION);
    Options options;
    auto* listen = app.add_option("--socket", options.listenPath, "Listen on this unix socket");
    auto* connect = app.add_option("--connect", options.connectPath,
                                   "Connect to this unix socket (a QEMU chardev in server mode)");
    auto* port = app.add_option("--port", options.port, "Listen on this TCP port of 127.0.0.1");
    // These two calls cover all three pairs of --socket, --connect and --port, so the code below
    // may assume that at most one was given.
    listen->excludes(connect, port);
    connect->excludes(port);
    app.add_option("--serial", options.board.identity.serial, "The board's serial-number string (empty: none)")
        ->capture_default_str();
    app.add_option("--vid", options.vid, "Vendor id, 4 hex digits (default 1209, a test id)");
    app.add_option("--pid", options.pid, "Product id, 4 hex digits (default f2f2, a test id)");
    app.add_option("--fault", options.faults,
                   "Inject a fault into the firmware: KIND@ENDPOINT[:COUNT][+AFTER], KIND one of hang, "
                   "short, zero, stall, timeout, unplug, babble, nocancel (a cancel never honoured; goes "
                   "with any other fault on the same transfer); ENDPOINT in hex (00: control requests); the "
                   "next COUNT transfers there are hit, once AFTER have passed; repeatable");
    app.add_flag("--unpaced", options.unpaced, "Move data at memory speed instead of USB 2.0 bus pace");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        const int code = app.exit(error);  // prints help, the version or the error
        // CLI11 reports help and version as parse errors with exit code 0; its other codes are
        // folded into 2.
        return code == 0 ? 0 : 2;
    }

    // The exclusions only rule out giving two of them; giving none is caught here. An empty path
    // counts as not given.
    if (options.listenPath.empty() && options.connectPath.empty() && !options.port) {
        std::fprintf(stderr, "fx2test-board: give one of --socket, --connect or --port\n");
        return 2;
    }
    // Pairs each option text with the identity field it sets, so both ids go through the same
    // check. An empty text leaves the field's default in place.
    for (const auto& [text, id] : {std::pair{&options.vid, &options.board.identity.vendorId},
                                   std::pair{&options.pid, &options.board.identity.productId}}) {
        if (text->empty()) {
            continue;
        }
        const auto value = ParseId(*text);
        if (!value) {
            std::fprintf(stderr, "fx2test-board: bad id '%s': expected 4 hex digits\n", text->c_str());
            return 2;
        }
        *id = *value;
    }
    for (const std::string& text : options.faults) {
        const auto fault = ParseDelayedFault(text);
        if (!fault) {
            std::fprintf(stderr, "fx2test-board: bad --fault '%s': expected KIND@ENDPOINT[:COUNT][+AFTER]\n",
                         text.c_str());
            return 2;
        }
        // Faults are added in the order given on the command line.
        options.board.faults.push_back(*fault);
    }
    options.board.paced = !options.unpaced;

    // SIGINT and SIGTERM arrive as a readable descriptor; blocked before any thread starts, so
    // every thread leaves them to it.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Passing -1 asks for a new descriptor. The same one is polled in Accept and handed to Serve,
    // so a stop signal ends the program both between peers and during a connection.
    UniqueFd stop(::signalfd(-1, &stopSignals, SFD_CLOEXEC));
    ::signal(SIGPIPE, SIG_IGN);

    std::string error;
    UniqueFd listener;
    // With --connect neither branch runs and listener stays invalid; the loop below uses that to
    // tell connecting from listening.
    if (!options.listenPath.empty()) {
        listener = fx2::board::ListenUnix(options.listenPath, error);
    } else if (options.port) {
        listener = fx2::board::ListenLoopbackTcp(*options.port, error);
    }
    // An invalid listener is an error only when listening was asked for; with --connect it is the
    // expected state.
    if (!options.connectPath.empty() ? false : !listener) {
        std::fprintf(stderr, "fx2test-board: %s\n", error.c_str());
        return 1;
    }

    int status = 0;
    // When listening, each round serves one peer; when connecting, there is a single round,
    // because only a valid listener leads to continue.
    for (;;) {
        UniqueFd peer;
        if (listener) {
            peer = Accept(listener.Get(), stop.Get());
            if (!peer) {
                break;  // stopped while waiting
            }
        } else {
            peer = fx2::board::ConnectUnix(options.connectPath, error);
            if (!peer) {
                std::fprintf(stderr, "fx2test-board: %s\n", error.c_str());
                return 1;
            }
        }
        DebugLine("board: peer connected");
        // The board takes over the peer's descriptor and lives for one round, so the next peer
        // meets a newly built one made from the same options.
        fx2::board::RedirBoard board(std::move(peer), options.board);
        const auto end = board.Serve(stop.Get());
        // A peer that leaves a --connect session does not match here; it falls through to the
        // break with status still 0.
        if (end == fx2::board::RedirBoard::End::PeerClosed && listener) {
            DebugLine("board: peer left; waiting for the next one (the board powers up afresh)");
            continue;
        }
        if (end == fx2::board::RedirBoard::End::Failed) {
            std::fprintf(stderr, "fx2test-board: the connection failed\n");
            status = 1;
        }
        break;
    }
    // Both breaks of the loop lead here, so the socket file is removed after a stop and after a
    // failed connection alike.
    if (!options.listenPath.empty()) {
        ::unlink(options.listenPath.c_str());
    }
    return status;
}
