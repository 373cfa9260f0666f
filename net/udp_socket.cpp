/*
 * Wraps the system's UDP socket calls so that failures come back as error codes and the descriptor
 * always has one owner. open_udp_socket runs the steps in order: create, allow reuse if wanted,
 * set the shared options, bind. Addresses pass through to_raw on the way into the kernel and
 * from_raw on the way out. After binding, local_address tells which port was given, and send_to
 * and receive_from carry the datagrams.
 */
#include "net/udp_socket.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

#include "net/sockaddr.hpp"

namespace net {

namespace {

// Reads errno, so it has to be called straight after the failed call, before another one can
// overwrite it.
std::error_code last_error() {
  return {errno, std::system_category()};
}

int set_int_option(int fd, int level, int name, int value) {
  return ::setsockopt(fd, level, name, &value, sizeof value);
}

}  // namespace

std::expected<UdpSocket, std::error_code> new_udp_socket(const SocketAddress& address) {
  // Close-on-exec is set as the socket is created, leaving no moment in which another thread could
  // start a program that inherits the descriptor.
  const int fd = ::socket(address.is_v6() ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd < 0) return std::unexpected(last_error());
  return UdpSocket(fd);
}

// Only the broadcast option can fail this step; the results of both buffer requests are dropped on
// purpose.
std::expected<void, std::error_code> allow_broadcast_and_size_buffers(const UdpSocket& socket) {
  if (set_int_option(socket.native_handle(), SOL_SOCKET, SO_BROADCAST, 1) != 0) {
    return std::unexpected(last_error());
  }
  // Refused sizes leave the defaults.
  (void)set_int_option(socket.native_handle(), SOL_SOCKET, SO_RCVBUF, kSocketBufferBytes);
  (void)set_int_option(socket.native_handle(), SOL_SOCKET, SO_SNDBUF, kSocketBufferBytes);
  return {};
}

std::expected<void, std::error_code> bind_to(const UdpSocket& socket, const SocketAddress& address) {
  const RawAddress raw = to_raw(address);
  if (::bind(socket.native_handle(), raw.get(), raw.length) != 0) return std::unexpected(last_error());
  return {};
}

// A moved-from or released socket holds -1 and closes nothing.
UdpSocket::~UdpSocket() {
  if (fd_ >= 0) ::close(fd_);
}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
  // Without this check, assigning a socket to itself would close its descriptor and then keep the
  // stale number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

std::expected<SocketAddress, std::error_code> UdpSocket::local_address() const {
  // Large enough for an IPv4 or an IPv6 address; from_raw works out which one the kernel wrote.
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
    return std::unexpected(last_error());
  }
  auto address = from_raw(storage);
  if (!address) return std::unexpected(std::make_error_code(std::errc::address_family_not_supported));
  return *address;
}

std::expected<std::size_t, std::error_code> UdpSocket::send_to(std::span<const std::uint8_t> datagram,
                                                               const SocketAddress& to) const {
  const RawAddress raw = to_raw(to);
  const ssize_t sent = ::sendto(fd_, datagram.data(), datagram.size(), MSG_NOSIGNAL, raw.get(), raw.length);
  if (sent < 0) return std::unexpected(last_error());
  return static_cast<std::size_t>(sent);
}

std::expected<UdpSocket::Received, std::error_code> UdpSocket::receive_from(
    std::span<std::uint8_t> buffer) const {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  ssize_t got;
  // A signal arriving during the wait isn't an error for the caller, so the call is repeated.
  // Other failures, the time-out among them, end the loop.
  do {
    got = ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&storage), &length);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return std::unexpected(last_error());
  auto from = from_raw(storage);
  if (!from) return std::unexpected(std::make_error_code(std::errc::address_family_not_supported));
  return Received{static_cast<std::size_t>(got), *from};
}

std::expected<void, std::error_code> UdpSocket::set_receive_timeout(std::chrono::milliseconds timeout) const {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  // The remainder below a second, in microseconds: 1500 ms gives 1 s and 500 * 1000 = 500000 us.
  tv.tv_usec = static_cast<suseconds_t>(timeout.count() % 1000 * 1000);
  if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return std::unexpected(last_error());
  return {};
}

// Reuse must be set before the bind to have effect on it. On each early return the error code is
// already copied from errno when the local socket is destroyed and closes its descriptor.
std::expected<UdpSocket, std::error_code> open_udp_socket(const SocketAddress& address, bool reuse) {
  auto socket = new_udp_socket(address);
  if (!socket) return socket;
  // Reuse shares a port the caller names. On any free port (port 0) the kernel would hand out a
  // port another reusing socket holds, in this process or another, and the datagrams sent to that
  // socket would reach this one instead.
  if (reuse && address.port != 0 &&
      set_int_option(socket->native_handle(), SOL_SOCKET, SO_REUSEADDR, 1) != 0) {
    return std::unexpected(last_error());
  }
  if (auto ok = allow_broadcast_and_size_buffers(*socket); !ok) return std::unexpected(ok.error());
  if (auto ok = bind_to(*socket, address); !ok) return std::unexpected(ok.error());
  return socket;
}

}  // namespace net
