/*
 * Sends each DMX datagram with one sendto call that returns at once, so a full socket buffer loses
 * that datagram.
 */
#include "live/dmx_sink.hpp"

#include <sys/socket.h>

#include "net/sockaddr.hpp"

namespace live {

void UdpDatagramSink::send(std::span<const std::uint8_t> datagram, const net::SocketAddress& to) {
  const net::RawAddress raw = net::to_raw(to);
  (void)::sendto(socket_.native_handle(), datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                 raw.get(), raw.length);
}

}  // namespace live
