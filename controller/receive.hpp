// What the controller does with a datagram a prop sent: HELLOs update the device table, ACKs are
// reported; tags are checked against the key that applies to the sending prop.
//
// Called by the receive task, one datagram at a time; takes the controller's locks one at a
// time.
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
  std::optional<base::MonoInstant> received_at;  // when the thread took it; none: when handled
};

enum class TagState : std::uint8_t { not_checked, valid, drop };

// The key for the MAC (or the network key without one) decides: no key, not checked; a valid
// tag, valid; untagged, a wrong tag or a bad length: authFailures + 1 and drop.
TagState check_device_tag(Controller& c, std::span<const std::uint8_t> raw,
                          const std::optional<proto::MacAddress>& mac);

// HELLO: tag check when tagged; a tagged HELLO must then be fresh (FreshState: newer than what was
// accepted within the prop's boot), else it is dropped and counted in replay_drops, and one that
// claims another boot sends the key-status probe to where it came from, whose tagged answer
// confirms the boot. A new MAC must be admitted by the table (admission_refusals otherwise). Then
// the upsert, keys reloaded for a new or returning prop, the device event. A HELLO from a prop
// that a key applies to, tagged or not, refreshes its status but does not move its endpoint (a
// forged or replayed one could otherwise redirect its traffic): it sends an address check there
// instead. ACK: matched by token to its waiting command (or address check), tag check; a tagged
// ACK that no command waits for must be fresh as well; an untagged ACK while a key applies is
// dropped and counted in authFailures, except for the key-status probe, which receives it as
// unauthenticated; then AckReceived. Every other kind is dropped.
void controller_handle_datagram(Controller& c, const ReceivedDatagram& item);

// Sends the key-status probe to `candidate`, where a keyed prop seems to be now (an untagged HELLO
// with `hello`, or an mDNS advert without one). A tagged, valid ACK from that IP address within
// kAddressCheckLife moves the prop there; nothing else does. One check per prop and address at a
// time; takes and releases the pending-ACK lock, then sends.
void send_address_check(Controller& c, const proto::MacAddress& mac, const net::SocketAddress& candidate,
                        std::optional<proto::Hello> hello, std::uint32_t sender_id,
                        std::optional<BootClaim> boot = std::nullopt);

}  // namespace controller
