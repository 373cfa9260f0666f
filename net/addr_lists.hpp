// List helpers for addresses that the controller and the jam fan-out use on every beacon round:
// usable local IPv4 interfaces from the system's list, socket addresses for broadcast targets,
// removal of neighbouring duplicates (after the caller's sort) and the every-n-th selection that
// paces unicast beacons. Pure functions with no I/O and no state; any thread.
#pragma once

#include <array>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "net/interfaces.hpp"

namespace net {

// One entry of the operating system's interface list, as the system gives it.
struct OsInterfaceEntry {
  std::string name;
  std::string description;  // the second text some systems give; not used
  std::variant<Ipv4Address, Ipv6Address> address;
  Ipv4Address netmask;                   // IPv4 entries only
  std::optional<Ipv4Address> broadcast;  // none: the system gives none
};

// A usable local IPv4 interface.
using LocalIpv4Interface = InterfaceAddr;

// The IPv4 entries whose address is neither 0.0.0.0 nor in 169.254.0.0/16, in list order; the
// broadcast address is the one given, else the address with every bit outside the netmask set;
// loopback when the first octet is 127.
std::vector<LocalIpv4Interface> keep_usable_ipv4(std::span<const OsInterfaceEntry> entries);

// Removes every record whose address equals that of the record kept just before it.
void dedup_by_addr(std::vector<LocalIpv4Interface>& list);

// Appends one socket address per address, in order, all with `port`.
void ipv4s_to_socket_addrs(std::span<const Ipv4Address> addresses, std::uint16_t port,
                           std::vector<SocketAddress>& out);

// Keeps the element at position i when counter + offset + i is a multiple of n (every element
// for n of 0 or 1), in order; the counter then grows by the list's former length (an empty list
// leaves it).
template <class T>
void retain_every_nth(std::vector<T>& list, std::uint64_t& counter, std::uint64_t offset, std::uint64_t n) {
  if (list.empty()) return;
  const std::uint64_t start = counter;
  counter += list.size();
  if (n <= 1) return;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if ((start + offset + i) % n != 0) continue;
    if (kept != i) list[kept] = std::move(list[i]);
    ++kept;
  }
  list.resize(kept);
}

// The order the caller sorts by before dedup_socket_addrs: every IPv4 address before every IPv6
// one; IPv4 by address (as a number) then port; IPv6 by address (eight 16-bit groups) then port,
// then scope id.
bool socket_addr_less(const SocketAddress& a, const SocketAddress& b);
// socket_addr_less as a function object (for ordered containers).
struct SocketAddrLess {
  bool operator()(const SocketAddress& a, const SocketAddress& b) const { return socket_addr_less(a, b); }
};
// Integers that compare as socket_addr_less orders (family, address bytes as big-endian words,
// port << 32 | scope id): the order's one definition, and a key for sorting many addresses
// without byte-wise comparisons.
std::array<std::uint64_t, 4> socket_addr_sort_key(const SocketAddress& a);

// Removes every address equal (family, address, port, scope) to the one kept just before it.
void dedup_socket_addrs(std::vector<SocketAddress>& list);

}  // namespace net
