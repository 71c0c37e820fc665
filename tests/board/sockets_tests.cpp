// Where fx2test-board meets its peer: the unix socket it listens on or connects to, and the TCP
// port it opens on the loopback address only.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "board/Sockets.h"

namespace fx2::testing {
namespace {

// Exercises the board's socket helpers against the real system: listening on and connecting to
// unix sockets, and opening a loopback TCP port. Failures have to come back as an empty descriptor
// with an error text naming the step. Paths lie in the temporary directory and carry the process
// id, so test processes running side by side do not share them.
std::string ScratchPath(const char* name) {
    return (std::filesystem::temp_directory_path() / (std::string("fx2-board-") + std::to_string(::getpid()) + name))
        .string();
}

TEST(BoardSockets, UnixListenerAcceptsAConnectionAndReplacesAStaleSocket) {
    const std::string path = ScratchPath(".sock");
    std::string error;
    {
        board::UniqueFd stale = board::ListenUnix(path, error);
        ASSERT_TRUE(stale) << error;
    }  // closed, the socket file stays behind as after a crash
    // Binding to a path that exists fails, so this succeeds only if the leftover socket file is
    // removed first.
    board::UniqueFd listener = board::ListenUnix(path, error);
    ASSERT_TRUE(listener) << error;
    board::UniqueFd client = board::ConnectUnix(path, error);
    ASSERT_TRUE(client) << error;
    board::UniqueFd peer(::accept(listener.Get(), nullptr, nullptr));
    ASSERT_TRUE(peer);
    ASSERT_EQ(::send(client.Get(), "x", 1, 0), 1);
    char byte = 0;
    EXPECT_EQ(::recv(peer.Get(), &byte, 1, 0), 1);
    EXPECT_EQ(byte, 'x');
    ::unlink(path.c_str());
}

TEST(BoardSockets, AnOrdinaryFileIsNotReplaced) {
    const std::string path = ScratchPath(".file");
    std::ofstream(path) << "keep";
    std::string error;
    EXPECT_FALSE(board::ListenUnix(path, error));
    // The refusal has to surface as the failed bind, with the file still in place afterwards.
    EXPECT_NE(error.find("bind"), std::string::npos) << error;
    EXPECT_TRUE(std::filesystem::is_regular_file(path));
    std::filesystem::remove(path);
}

TEST(BoardSockets, ConnectingToNothingFails) {
    std::string error;
    EXPECT_FALSE(board::ConnectUnix(ScratchPath(".absent"), error));
    EXPECT_NE(error.find("connect"), std::string::npos) << error;
}

TEST(BoardSockets, TcpListensOnTheLoopbackAddressOnly) {
    std::string error;
    // Port 0 lets the system pick a free port, which is read back below.
    board::UniqueFd listener = board::ListenLoopbackTcp(0, error);
    ASSERT_TRUE(listener) << error;
    sockaddr_in address{};
    socklen_t size = sizeof address;
    ASSERT_EQ(::getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&address), &size), 0);
    // INADDR_LOOPBACK is in host byte order, hence the conversion.
    EXPECT_EQ(ntohl(address.sin_addr.s_addr), INADDR_LOOPBACK);
    EXPECT_NE(ntohs(address.sin_port), 0);
}

}  // namespace
}  // namespace fx2::testing
