// Where fx2test-board meets its peer: a unix-domain socket it listens on or connects to, or a
// TCP port on the loopback address only (the board is a test device: it is never offered to
// the network).
#pragma once

#include <cstdint>
#include <string>

#include "board/UniqueFd.h"

namespace fx2::board {

// Each returns an invalid descriptor and sets `error` on failure.
// Listens on a unix socket at `path` (a stale socket file there is replaced).
UniqueFd ListenUnix(const std::string& path, std::string& error);
// Connects to a unix socket at `path` (e.g. a QEMU character device in server mode).
UniqueFd ConnectUnix(const std::string& path, std::string& error);
// Listens on 127.0.0.1:`port`.
UniqueFd ListenLoopbackTcp(std::uint16_t port, std::string& error);

}  // namespace fx2::board
