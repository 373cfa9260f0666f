/*
 * Wraps one non-waiting recvmsg call, which yields data, sender and truncation flag together.
 */
#include "live/datagram_in.hpp"

#include <sys/socket.h>

#include <cerrno>

#include "net/sockaddr.hpp"

namespace live {

std::expected<DatagramIn, int> receive_datagram_now(int fd, std::span<std::uint8_t> buffer) {
  sockaddr_storage storage{};
  iovec iov{buffer.data(), buffer.size()};
  msghdr msg{};
  msg.msg_name = &storage;
  msg.msg_namelen = sizeof storage;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  const ssize_t n = ::recvmsg(fd, &msg, MSG_DONTWAIT);
  if (n < 0) return std::unexpected(errno);
  // For a datagram that was cut, n counts only the bytes stored; the kernel reports the cut
  // through msg_flags.
  return DatagramIn{static_cast<std::size_t>(n), net::from_raw(storage), (msg.msg_flags & MSG_TRUNC) != 0};
}

}  // namespace live
