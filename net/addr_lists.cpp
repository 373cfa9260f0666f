#include "net/addr_lists.hpp"

#include <algorithm>
#include <tuple>

namespace net {

std::vector<LocalIpv4Interface> keep_usable_ipv4(std::span<const OsInterfaceEntry> entries) {
  std::vector<LocalIpv4Interface> usable;
  for (const OsInterfaceEntry& entry : entries) {
    const auto* address = std::get_if<Ipv4Address>(&entry.address);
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

bool socket_addr_less(const SocketAddress& a, const SocketAddress& b) {
  if (a.is_v6() != b.is_v6()) return !a.is_v6();
  if (!a.is_v6()) {
    return std::tuple(std::get<Ipv4Address>(a.ip).to_u32(), a.port) <
           std::tuple(std::get<Ipv4Address>(b.ip).to_u32(), b.port);
  }
  const auto& x = std::get<Ipv6Address>(a.ip);
  const auto& y = std::get<Ipv6Address>(b.ip);
  return std::tie(x.bytes, a.port, x.scope_id) < std::tie(y.bytes, b.port, y.scope_id);
}

void dedup_socket_addrs(std::vector<SocketAddress>& list) {
  list.erase(std::unique(list.begin(), list.end()), list.end());
}

}  // namespace net
