// The controller's datagram sink on its real UDP socket. The socket is shared: the receive thread
// reads from it while beacon rounds, commands and the receive thread's own answers write to it
// (a datagram socket allows concurrent sends). Safe from any thread.
#pragma once

#include <memory>

#include "controller/controller.hpp"
#include "net/netutil.hpp"

namespace controller {

class UdpSocketSink final : public DatagramSink {
 public:
  explicit UdpSocketSink(std::shared_ptr<const net::UdpSocket> socket) : socket_(std::move(socket)) {}
  std::error_code send_to(std::span<const std::uint8_t> datagram, const net::SocketAddress& to) override;
  const net::UdpSocket& socket() const { return *socket_; }

 private:
  std::shared_ptr<const net::UdpSocket> socket_;
};

}  // namespace controller
