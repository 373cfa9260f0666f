// The device side of the show-network datagrams: the receive filter every datagram passes
// (decoding, the tag check with the network key, the kinds a keyed prop only takes tagged, the
// replay guard), the handler that acts on each accepted kind, the HELLO the prop announces itself
// with, and the send path with its simulated loss and jitter.
//
// Locks: each function takes the prop's locks itself, for short work only (`show` before `state`,
// never inside it); nothing is sent and no command runs while a lock is held. Callers hold none.
// Any thread; the receive task calls receive_sim_datagram and then handle_sim_datagram.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "net/address.hpp"
#include "proto/msg.hpp"
#include "sim/device.hpp"

namespace sim {

// A datagram the filter accepted: its message and header fields.
struct SimDatagram {
  proto::Message message;
  std::uint32_t seq = 0;
  std::uint32_t sender_id = 0;
  std::uint16_t flags = 0;
  bool tagged = false;
  std::int64_t rx_us = 0;  // local µs at which the kernel took the datagram off the wire
};

// The receive filter: counts the datagram, decodes it (with the tag check when the prop holds a
// network key), drops the prop's own echo without counting it, refuses untagged commands, beacons,
// sync answers, subscriptions and live frames on a keyed prop, and keeps tagged commands and live
// frames in sequence per sender (4 sender slots). None when the datagram is dropped.
std::optional<SimDatagram> receive_sim_datagram(SimDevice& device, std::span<const std::uint8_t> bytes);

// Acts on one accepted datagram; `receive_time_us` is the prop's local time when it arrived.
// A powered-off prop drops everything.
void handle_sim_datagram(SimDevice& device, const SimDatagram& datagram, const net::SocketAddress& source,
                         std::int64_t receive_time_us);

// The prop's HELLO now; none while it is powered off.
std::optional<proto::Hello> build_sim_hello(SimDevice& device);

// Sends one message from the prop (sequence number, sender id; an ACK tagged when keyed), through
// the simulated loss and jitter. A message that cannot be encoded or sent is dropped.
void send_sim_message(SimDevice& device, const proto::Message& message, const net::SocketAddress& dest);

}  // namespace sim
