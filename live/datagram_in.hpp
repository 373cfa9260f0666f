// One datagram read from a non-blocking UDP descriptor of the show-control listeners (OSC, the
// timecode follower), with its sender and whether it was longer than the buffer. Any thread; the
// descriptor is used by one task at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "net/address.hpp"

namespace live {

struct DatagramIn {
  std::size_t size = 0;                    // bytes in the buffer
  std::optional<net::SocketAddress> from;  // none: an address family we do not read
  bool truncated = false;                  // longer than the buffer: cut, to be dropped
};

// Reads the next datagram without waiting; the errno on failure (EAGAIN: nothing waiting).
std::expected<DatagramIn, int> receive_datagram_now(int fd, std::span<std::uint8_t> buffer);

}  // namespace live
