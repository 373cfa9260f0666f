// The controller's datagram sink on its real UDP socket. The socket is shared: the receive thread
// reads from it while beacon rounds, commands and the receive thread's own answers write to it
// (a datagram socket allows concurrent sends). Safe from any thread.
//
// close() ends the socket for good (the controller's shutdown frees its port with it): it waits
// for sends in progress, and later sends answer bad_file_descriptor instead of reaching a
// descriptor the system may already have handed to someone else.
#pragma once

#include <memory>
#include <shared_mutex>

#include "controller/controller.hpp"
#include "net/address.hpp"
#include "net/interfaces.hpp"
#include "net/udp_socket.hpp"

namespace controller {

class UdpSocketSink final : public DatagramSink {
 public:
  explicit UdpSocketSink(std::shared_ptr<net::UdpSocket> socket) : socket_(std::move(socket)) {}
  std::error_code send_to(std::span<const std::uint8_t> datagram, const net::SocketAddress& to) override;
  const net::UdpSocket& socket() const { return *socket_; }
  // Closes the socket. Whoever else reads it (the receive thread) must have stopped before.
  void close();

 private:
  std::shared_mutex mutex_;  // leaf; exclusive only to close
  std::shared_ptr<net::UdpSocket> socket_;
};

}  // namespace controller
