// Conversion between net::SocketAddress and the system's socket addresses, for the .cpp files of
// the network layer that make system calls. Pure functions; any thread.
#pragma once

#include <sys/socket.h>

#include <optional>

#include "net/address.hpp"

namespace net {

// A socket address as the system takes it: the storage and its length.
struct RawAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

// `address` as a sockaddr_in or sockaddr_in6 (with its zone).
RawAddress to_raw(const SocketAddress& address);
// An AF_INET or AF_INET6 address; none for another family.
std::optional<SocketAddress> from_raw(const sockaddr_storage& storage);
// The IPv4 address of `sa`, none when it is null or of another family.
std::optional<Ipv4Address> ipv4_of(const sockaddr* sa);

}  // namespace net
