// The program's UDP sockets. Every UDP socket of the program is opened by open_udp_socket(): not
// inherited by child processes (close-on-exec), broadcast allowed, 1 MiB send and receive buffers
// requested (a burst of beacon copies or of HELLOs from many props must not be dropped by the
// kernel; a refused size leaves the system's default), bound. On Linux an unconnected UDP socket
// never reports ICMP port-unreachable messages as receive errors, so one prop that went away
// cannot turn the next receive on a shared socket into an error; nothing needs switching off.
//
// Thread safety: the functions are stateless and may run on any thread or task; they block
// briefly (system calls). A UdpSocket is used by one thread at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <system_error>
#include <utility>

#include "net/address.hpp"

namespace net {

// Owns one UDP socket descriptor (blocking); closes it when destroyed. Move-only. To hand it to
// Asio: `asio::ip::udp::socket s(executor); s.assign(protocol, socket.release());`.
class UdpSocket {
 public:
  UdpSocket() = default;
  explicit UdpSocket(int fd) : fd_(fd) {}
  ~UdpSocket();
  UdpSocket(UdpSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UdpSocket& operator=(UdpSocket&& other) noexcept;
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  bool is_open() const { return fd_ >= 0; }
  int native_handle() const { return fd_; }
  // Gives up ownership: the caller closes the descriptor.
  int release() { return std::exchange(fd_, -1); }

  std::expected<SocketAddress, std::error_code> local_address() const;
  // Sends one datagram; answers the bytes sent.
  std::expected<std::size_t, std::error_code> send_to(std::span<const std::uint8_t> datagram,
                                                      const SocketAddress& to) const;
  struct Received {
    std::size_t size;  // bytes written into the buffer (a longer datagram is cut)
    SocketAddress from;
  };
  // Waits for one datagram (up to the receive time-out, then the error is resource_unavailable_try_again).
  std::expected<Received, std::error_code> receive_from(std::span<std::uint8_t> buffer) const;
  // 0 waits for ever.
  std::expected<void, std::error_code> set_receive_timeout(std::chrono::milliseconds timeout) const;

 private:
  int fd_ = -1;
};

// Socket options requested on every socket opened here.
inline constexpr int kSocketBufferBytes = 1 << 20;

// Opens and binds a UDP socket of the address's family (see the contract above). With `reuse` and
// a given port, SO_REUSEADDR is set first, so that other sockets that also ask for reuse may bind
// that port; port 0 always gets a port no other socket holds.
// Any failure closes the socket and answers the operating system's error.
std::expected<UdpSocket, std::error_code> open_udp_socket(const SocketAddress& address, bool reuse);

// The steps of open_udp_socket, for other bind policies: a socket of the address's family, the
// shared options, the bind.
std::expected<UdpSocket, std::error_code> new_udp_socket(const SocketAddress& address);
std::expected<void, std::error_code> allow_broadcast_and_size_buffers(const UdpSocket& socket);
std::expected<void, std::error_code> bind_to(const UdpSocket& socket, const SocketAddress& address);

}  // namespace net
