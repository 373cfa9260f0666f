// Where the DMX senders' datagrams go: a small sink the protocol code sends through, so that the
// wire forms and the schedules can be checked against a capture, and the program sends them over
// one UDP socket.
//
// Thread safety: send() may be called from any thread or task at once.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "net/address.hpp"
#include "net/udp_socket.hpp"

namespace live {

class DatagramSink {
 public:
  virtual ~DatagramSink() = default;
  // Sends one datagram; a failure is dropped (a lost DMX frame is repaired by the next one).
  virtual void send(std::span<const std::uint8_t> datagram, const net::SocketAddress& to) = 0;
};

// A sink over one UDP socket, which it owns: plain sendto, not waiting for buffer space.
class UdpDatagramSink final : public DatagramSink {
 public:
  explicit UdpDatagramSink(net::UdpSocket socket) : socket_(std::move(socket)) {}
  void send(std::span<const std::uint8_t> datagram, const net::SocketAddress& to) override;
  int native_handle() const { return socket_.native_handle(); }

 private:
  net::UdpSocket socket_;
};

}  // namespace live
