/*
 * Translates addresses between the project's form and the kernel's, swapping ports and IPv4
 * numbers between host and network byte order, and copying structures bytewise so that no storage
 * is read through an unrelated type.
 */
#include "net/sockaddr.hpp"

#include <netinet/in.h>

#include <cstring>

namespace net {

RawAddress to_raw(const SocketAddress& address) {
  RawAddress raw;
  if (const auto* v4 = std::get_if<Ipv4Address>(&address.ip)) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(address.port);
    in.sin_addr.s_addr = htonl(v4->to_u32());
    std::memcpy(&raw.storage, &in, sizeof in);
    raw.length = sizeof in;
  } else {
    const auto& v6 = std::get<Ipv6Address>(address.ip);
    sockaddr_in6 in6{};
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(address.port);
    // The 16 bytes are already in network order, so they are copied unswapped, as in from_raw().
    std::memcpy(in6.sin6_addr.s6_addr, v6.bytes.data(), 16);
    in6.sin6_scope_id = v6.scope_id;
    std::memcpy(&raw.storage, &in6, sizeof in6);
    raw.length = sizeof in6;
  }
  return raw;
}

std::optional<SocketAddress> from_raw(const sockaddr_storage& storage) {
  if (storage.ss_family == AF_INET) {
    sockaddr_in in;
    std::memcpy(&in, &storage, sizeof in);
    return SocketAddress::v4(Ipv4Address::from_u32(ntohl(in.sin_addr.s_addr)), ntohs(in.sin_port));
  }
  if (storage.ss_family == AF_INET6) {
    sockaddr_in6 in6;
    std::memcpy(&in6, &storage, sizeof in6);
    Ipv6Address v6;
    std::memcpy(v6.bytes.data(), in6.sin6_addr.s6_addr, 16);
    v6.scope_id = in6.sin6_scope_id;
    return SocketAddress::v6(v6, ntohs(in6.sin6_port));
  }
  return std::nullopt;
}

std::optional<Ipv4Address> ipv4_of(const sockaddr* sa) {
  // The family is checked before the copy, which reads a whole sockaddr_in from `sa`.
  if (sa == nullptr || sa->sa_family != AF_INET) return std::nullopt;
  sockaddr_in in;
  std::memcpy(&in, sa, sizeof in);
  return Ipv4Address::from_u32(ntohl(in.sin_addr.s_addr));
}

}  // namespace net
