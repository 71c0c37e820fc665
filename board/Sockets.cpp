/*
 * Opens the stream sockets a connection can run over: listening or connecting on a Unix path, or
 * listening on TCP at the loopback address. Each function holds its descriptor in a UniqueFd from
 * the start, so an early return closes it. On failure the result is an empty UniqueFd and `error`
 * holds the reason.
 */
#include "board/Sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>

namespace fx2::board {
namespace {

bool FillUnixAddress(const std::string& path, sockaddr_un& address, std::string& error) {
    address = {};
    address.sun_family = AF_UNIX;
    // The terminating null must fit too: with Linux's 108-byte sun_path, 107 characters pass and
    // 108 are refused.
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        error = "socket path '" + path + "' is empty or too long";
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Reads errno, so call it straight after the failed system call. The caller's descriptor is closed
// only after the message is built.
UniqueFd Fail(std::string& error, const std::string& what) {
    error = what + ": " + std::strerror(errno);
    return UniqueFd();
}

}  // namespace

UniqueFd ListenUnix(const std::string& path, std::string& error) {
    sockaddr_un address;
    if (!FillUnixAddress(path, address, error)) {
        return UniqueFd();
    }
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) {
        return Fail(error, "socket");
    }
    struct stat existing {};
    // A socket file left by an earlier run would make bind fail. lstat does not follow symbolic
    // links, so a link or an ordinary file stays and bind reports the error.
    if (::lstat(path.c_str(), &existing) == 0 && S_ISSOCK(existing.st_mode)) {
        ::unlink(path.c_str());
    }
    if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return Fail(error, "bind " + path);
    }
    if (::listen(fd.Get(), 1) != 0) {
        return Fail(error, "listen " + path);
    }
    return fd;
}

UniqueFd ConnectUnix(const std::string& path, std::string& error) {
    sockaddr_un address;
    if (!FillUnixAddress(path, address, error)) {
        return UniqueFd();
    }
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) {
        return Fail(error, "socket");
    }
    if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return Fail(error, "connect " + path);
    }
    return fd;
}

UniqueFd ListenLoopbackTcp(std::uint16_t port, std::string& error) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) {
        return Fail(error, "socket");
    }
    // Lets bind succeed while old connections on this port are still in TIME_WAIT.
    const int on = 1;
    ::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // With port 0 the kernel picks a free port, which getsockname can report.
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return Fail(error, "bind 127.0.0.1:" + std::to_string(port));
    }
    if (::listen(fd.Get(), 1) != 0) {
        return Fail(error, "listen");
    }
    return fd;
}

}  // namespace fx2::board
