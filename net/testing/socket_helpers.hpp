// Small helpers the socket and address tests share: an address from a literal the test knows
// to be valid, and an integer socket option as the kernel reports it.
#pragma once

#include <sys/socket.h>

#include "net/address.hpp"

namespace net::testing {

inline Ipv4Address ip(const char* text) {
  return *Ipv4Address::parse(text);
}

// The option's value, or -1 when the kernel refuses to report it.
inline int int_option(int fd, int level, int name) {
  int value = -1;
  socklen_t length = sizeof value;
  if (::getsockopt(fd, level, name, &value, &length) != 0) return -1;
  return value;
}

}  // namespace net::testing
