#include "controller/udp_sink.hpp"

#include <algorithm>

namespace controller {

namespace {

net::SocketAddress socket_address_of(const records::SocketAddress& a) {
  if (!a.v6) {
    net::Ipv4Address v4;
    std::copy_n(a.address.begin(), 4, v4.octets.begin());
    return net::SocketAddress::v4(v4, a.port);
  }
  net::Ipv6Address v6;
  v6.bytes = a.address;
  v6.scope_id = a.scope_id;
  return net::SocketAddress::v6(v6, a.port);
}

}  // namespace

std::error_code UdpSocketSink::send_to(std::span<const std::uint8_t> datagram,
                                       const records::SocketAddress& to) {
  auto sent = socket_->send_to(datagram, socket_address_of(to));
  if (!sent) return sent.error();
  return {};
}

}  // namespace controller
