/*
 * Turns the system's getifaddrs list into a sorted list of IPv4 addresses without repeats, and
 * derives from it the targets for broadcast sends. The listing step only gathers entries;
 * selecting and deriving broadcasts are pure steps that work on any list handed to them. Nothing
 * is kept between calls, and a list that cannot be read gives an empty or absent result, not an
 * error.
 */
#include "net/interfaces.hpp"

#include <ifaddrs.h>
#include <net/if.h>

#include <algorithm>

#include "net/sockaddr.hpp"

namespace net {

std::vector<InterfaceAddr> select_ipv4_addresses(std::vector<InterfaceAddr> addresses) {
  std::erase_if(addresses, [](const InterfaceAddr& a) {
    return a.address == Ipv4Address::any() || (a.address.octets[0] == 169 && a.address.octets[1] == 254);
  });
  // Sorting puts equal addresses side by side, which std::unique below needs; because the sort is
  // stable, the entry listed first wins when two interfaces hold the same address.
  std::stable_sort(addresses.begin(), addresses.end(), [](const InterfaceAddr& a, const InterfaceAddr& b) {
    if (a.loopback != b.loopback) return !a.loopback;
    return a.address < b.address;
  });
  auto last =
      std::unique(addresses.begin(), addresses.end(),
                  [](const InterfaceAddr& a, const InterfaceAddr& b) { return a.address == b.address; });
  addresses.erase(last, addresses.end());
  return addresses;
}

std::vector<Ipv4Address> broadcast_addresses_of(std::span<const InterfaceAddr> addresses) {
  std::vector<Ipv4Address> targets;
  for (const auto& a : addresses) {
    if (!a.loopback && a.netmask != Ipv4Address::broadcast()) targets.push_back(a.broadcast);
  }
  targets.push_back(Ipv4Address::broadcast());
  std::sort(targets.begin(), targets.end());
  targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
  return targets;
}

std::vector<InterfaceAddr> local_ipv4_addresses() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return {};
  std::vector<InterfaceAddr> found;
  for (const ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
    auto address = ipv4_of(ifa->ifa_addr);
    if (!address) continue;
    InterfaceAddr entry;
    entry.name = ifa->ifa_name != nullptr ? ifa->ifa_name : "";
    entry.address = *address;
    entry.netmask = ipv4_of(ifa->ifa_netmask).value_or(Ipv4Address::broadcast());
    // An address added without a broadcast address comes back with the address itself (or
    // 0.0.0.0) in its place: that is none reported.
    std::optional<Ipv4Address> reported;
    // The system keeps the broadcast address and a point-to-point peer's address in the same
    // place; the flag tells which one it is.
    if ((ifa->ifa_flags & IFF_BROADCAST) != 0) reported = ipv4_of(ifa->ifa_broadaddr);
    entry.broadcast = reported && *reported != Ipv4Address::any() && *reported != *address
                          ? *reported
                          : Ipv4Address::from_u32(address->to_u32() | ~entry.netmask.to_u32());
    entry.loopback = address->octets[0] == 127;
    found.push_back(std::move(entry));
  }
  ::freeifaddrs(list);
  return select_ipv4_addresses(std::move(found));
}

std::vector<Ipv4Address> local_broadcast_addresses() {
  return broadcast_addresses_of(local_ipv4_addresses());
}

std::optional<std::string> interface_carrying(Ipv4Address address) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  std::optional<std::string> device;
  for (const ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
    if (ifa->ifa_name != nullptr && ipv4_of(ifa->ifa_addr) == address) {
      std::string name = ifa->ifa_name;
      // An alias such as eth0:1 becomes eth0, the device itself.
      if (auto colon = name.find(':'); colon != std::string::npos) name.resize(colon);
      device = std::move(name);
      break;
    }
  }
  ::freeifaddrs(list);
  return device;
}

}  // namespace net
