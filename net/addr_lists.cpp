/*
 * Filters the system's interface entries down to usable IPv4 rows and orders, builds and thins
 * lists of socket addresses. Both dedup functions compare neighbours only, so equal entries that
 * stand apart survive unless the caller sorts first. The sort key is the single source of the
 * order, and socket_addr_less merely compares two keys.
 */
#include "net/addr_lists.hpp"

#include <cstring>

#include <algorithm>
#include <tuple>

namespace net {

std::vector<LocalIpv4Interface> keep_usable_ipv4(std::span<const OsInterfaceEntry> entries) {
  std::vector<LocalIpv4Interface> usable;
  for (const OsInterfaceEntry& entry : entries) {
    const auto* address = std::get_if<Ipv4Address>(&entry.address);
    // The pointer is null for an IPv6 entry.
    if (address == nullptr || *address == Ipv4Address::any()) continue;
    if (address->octets[0] == 169 && address->octets[1] == 254) continue;
    LocalIpv4Interface row;
    row.name = entry.name;
    row.address = *address;
    row.netmask = entry.netmask;
    row.broadcast =
        entry.broadcast.value_or(Ipv4Address::from_u32(address->to_u32() | ~entry.netmask.to_u32()));
    row.loopback = address->octets[0] == 127;
    usable.push_back(std::move(row));
  }
  return usable;
}

void dedup_by_addr(std::vector<LocalIpv4Interface>& list) {
  const auto last = std::unique(
      list.begin(), list.end(),
      [](const LocalIpv4Interface& a, const LocalIpv4Interface& b) { return a.address == b.address; });
  list.erase(last, list.end());
}

void ipv4s_to_socket_addrs(std::span<const Ipv4Address> addresses, std::uint16_t port,
                           std::vector<SocketAddress>& out) {
  for (const Ipv4Address& a : addresses) out.push_back(SocketAddress::v4(a, port));
}

std::array<std::uint64_t, 4> socket_addr_sort_key(const SocketAddress& a) {
  std::array<std::uint8_t, 16> bytes{};
  std::uint32_t zone = 0;
  if (const auto* v4 = std::get_if<Ipv4Address>(&a.ip)) {
    // The other twelve bytes stay zero, so the key's third number is 0 for IPv4.
    std::copy(v4->octets.begin(), v4->octets.end(), bytes.begin());
  } else {
    const auto& v6 = std::get<Ipv6Address>(a.ip);
    bytes = v6.bytes;
    zone = v6.scope_id;
  }
  std::uint64_t hi = 0;
  std::uint64_t lo = 0;
  // Loaded as stored and then byte-swapped, which on a little-endian machine makes the first byte
  // the most significant, so comparing integers equals comparing bytes in order.
  std::memcpy(&hi, bytes.data(), 8);
  std::memcpy(&lo, bytes.data() + 8, 8);
  return {a.is_v6() ? 1u : 0u, __builtin_bswap64(hi), __builtin_bswap64(lo),
          std::uint64_t{a.port} << 32 | zone};
}

bool socket_addr_less(const SocketAddress& a, const SocketAddress& b) {
  return socket_addr_sort_key(a) < socket_addr_sort_key(b);
}

void dedup_socket_addrs(std::vector<SocketAddress>& list) {
  list.erase(std::unique(list.begin(), list.end()), list.end());
}

}  // namespace net
