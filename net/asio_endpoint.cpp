/*
 * Translates addresses to and from Asio's TCP endpoints, carrying the IPv6 zone both ways.
 */
#include "net/asio_endpoint.hpp"

#include <variant>

namespace net {

namespace ip = boost::asio::ip;

ip::tcp::endpoint to_tcp_endpoint(const SocketAddress& address) {
  if (const auto* v4 = std::get_if<Ipv4Address>(&address.ip)) {
    return {ip::address_v4(v4->octets), address.port};
  }
  const auto& v6 = std::get<Ipv6Address>(address.ip);
  return {ip::address_v6(v6.bytes, v6.scope_id), address.port};
}

SocketAddress from_tcp_endpoint(const ip::tcp::endpoint& endpoint) {
  const ip::address a = endpoint.address();
  if (a.is_v4()) return SocketAddress::v4(Ipv4Address{a.to_v4().to_bytes()}, endpoint.port());
  const ip::address_v6 v6 = a.to_v6();
  if (v6.is_v4_mapped()) {
    return SocketAddress::v4(Ipv4Address{ip::make_address_v4(ip::v4_mapped, v6).to_bytes()}, endpoint.port());
  }
  return SocketAddress::v6(Ipv6Address{v6.to_bytes(), static_cast<std::uint32_t>(v6.scope_id())},
                           endpoint.port());
}

}  // namespace net
