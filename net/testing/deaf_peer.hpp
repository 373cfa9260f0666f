// A listening TCP socket on loopback whose connections the kernel completes and buffers, while
// nothing reads them unless the test takes one (accept_and_read_until). With a backlog of 0 and
// one connection waiting (waiting() == 1), a further connect is never completed: its SYN is
// dropped and it hangs.
#pragma once

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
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

  // How many completed connections wait in the listening socket's queue (for a listening socket
  // the kernel reports that count as tcpi_unacked). A connect made while the queue is still short
  // of full is completed like any other: a test that needs one to hang waits for a full queue.
  std::uint32_t waiting() const {
    tcp_info info{};
    socklen_t len = sizeof info;
    if (::getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return 0;
    return info.tcpi_unacked;
  }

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
