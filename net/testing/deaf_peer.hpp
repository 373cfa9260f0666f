// A listening TCP socket on loopback whose connections the kernel completes and buffers, while
// nothing reads them unless the test takes one (accept_one). With a backlog of 0 and one
// connection waiting, a further connect is never completed: its SYN is dropped and it hangs.
#pragma once

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "net/address.hpp"

namespace net::testing {

class DeafPeer {
 public:
  explicit DeafPeer(int backlog = 64) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof at;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<const sockaddr*>(&at), len), 0);
    EXPECT_EQ(::listen(fd_, backlog), 0);
    EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &len), 0);
    port_ = ntohs(at.sin_port);
  }
  ~DeafPeer() {
    if (taken_ >= 0) ::close(taken_);
    ::close(fd_);
  }
  DeafPeer(const DeafPeer&) = delete;
  DeafPeer& operator=(const DeafPeer&) = delete;

  SocketAddress address() const { return SocketAddress::v4(Ipv4Address::loopback(), port_); }

  // Takes the next connection (blocking) and reads from it until `what` has arrived (or the
  // peer closes); the connection then stays open, unanswered, until this peer goes.
  std::string accept_and_read_until(const std::string& what) {
    taken_ = ::accept(fd_, nullptr, nullptr);
    std::string seen;
    char chunk[4096];
    while (taken_ >= 0 && seen.find(what) == std::string::npos) {
      const ssize_t n = ::recv(taken_, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      seen.append(chunk, static_cast<std::size_t>(n));
    }
    return seen;
  }

 private:
  int fd_ = -1;
  int taken_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace net::testing
