/*
 * Sends hold the mutex shared and closing holds it exclusively, so the open check and the send
 * after it see the same socket.
 */
#include "controller/udp_sink.hpp"

#include <mutex>

namespace controller {

std::error_code UdpSocketSink::send_to(std::span<const std::uint8_t> datagram, const net::SocketAddress& to) {
  std::shared_lock lock(mutex_);
  if (!socket_->is_open()) return std::make_error_code(std::errc::bad_file_descriptor);
  auto sent = socket_->send_to(datagram, to);
  if (!sent) return sent.error();
  return {};
}

void UdpSocketSink::close() {
  std::unique_lock lock(mutex_);
  *socket_ = net::UdpSocket{};
}

}  // namespace controller
