// What the controller does with a datagram a prop sent: HELLOs update the device table, ACKs are
// reported; tags are checked against the key that applies to the sending prop.
//
// Called by the receive task, one datagram at a time; takes the controller's locks one at a
// time (pending acknowledgements and the command waiters are not here yet).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "controller/controller.hpp"

namespace controller {

// One datagram as the receive thread hands it on: decoded without a key (a tag stripped, not
// checked), with a copy of the raw bytes when it was tagged.
struct ReceivedDatagram {
  proto::Packet packet;
  net::SocketAddress from;
  std::optional<std::vector<std::uint8_t>> raw;  // tagged datagrams only
};

enum class TagState : std::uint8_t { not_checked, valid, drop };

// The key for the MAC (or the network key without one) decides: no key, not checked; a valid
// tag, valid; untagged, a wrong tag or a bad length: authFailures + 1 and drop.
TagState check_device_tag(Controller& c, std::span<const std::uint8_t> raw,
                          const std::optional<proto::MacAddress>& mac);

// HELLO: tag check when tagged, upsert, keys reloaded for a new or returning prop, the device
// event. An untagged HELLO from a prop that a key applies to refreshes its status but does not
// move its endpoint (a forged one could otherwise redirect its traffic). ACK: tag check; an
// untagged ACK while a key applies is dropped and counted in authFailures; otherwise
// AckReceived. Every other kind is dropped.
void controller_handle_datagram(Controller& c, const ReceivedDatagram& item);

}  // namespace controller
