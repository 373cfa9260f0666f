// The local IPv4 interfaces: their addresses, netmasks and broadcast addresses, as the listeners
// and the broadcast sends need them.
//
// Thread safety: stateless; any thread or task; blocks briefly (getifaddrs).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "net/address.hpp"

namespace net {

struct InterfaceAddr {
  std::string name;  // the interface's name as the system reports it
  Ipv4Address address;
  Ipv4Address netmask;
  Ipv4Address broadcast;  // the one the system reports, else address | ~netmask
  bool loopback = false;  // the address's first octet is 127
  friend bool operator==(const InterfaceAddr&, const InterfaceAddr&) = default;
};

// The local IPv4 addresses without 0.0.0.0 and link-local 169.254.0.0/16: non-loopback first,
// then by address; one entry per address (the first in that order). Empty when the interfaces
// cannot be listed.
std::vector<InterfaceAddr> local_ipv4_addresses();

// The broadcast address of every local address that is not loopback and not a single host
// (netmask 255.255.255.255), plus 255.255.255.255; ascending, without repeats. Never empty.
std::vector<Ipv4Address> local_broadcast_addresses();

// The two pure steps behind the functions above, for any list of addresses.
std::vector<InterfaceAddr> select_ipv4_addresses(std::vector<InterfaceAddr> addresses);
std::vector<Ipv4Address> broadcast_addresses_of(std::span<const InterfaceAddr> addresses);

// The name of the interface that carries the local `address` (without an alias label), when one
// does.
std::optional<std::string> interface_carrying(Ipv4Address address);

}  // namespace net
