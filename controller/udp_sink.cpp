#include "controller/udp_sink.hpp"

#include <algorithm>

namespace controller {

std::error_code UdpSocketSink::send_to(std::span<const std::uint8_t> datagram, const net::SocketAddress& to) {
  auto sent = socket_->send_to(datagram, to);
  if (!sent) return sent.error();
  return {};
}

}  // namespace controller
