// The controller's sends: where its datagrams leave (DatagramSink), which key tags each copy (the
// key table's operations on the controller), and the sends of SUBSCRIBE, CMD and encoded copies.
//
// Every operation may be called from any thread at once; each takes the device-table, key-table
// and address-key locks only to copy or update, in that order. Only send_subscribe and
// send_cmd_datagrams fail, with a NetError of the Protocol kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "controller/keys.hpp"
#include "net/address.hpp"
#include "net/net_error.hpp"
#include "proto/mac.hpp"
#include "proto/msg.hpp"

namespace controller {

class Controller;

// Where the controller's datagrams leave. Implementations must allow calls from several threads
// at once (beacon rounds, command sends and the receive thread's answers interleave).
class DatagramSink {
 public:
  virtual ~DatagramSink() = default;
  // Sends one datagram; an error code when it could not be sent.
  virtual std::error_code send_to(std::span<const std::uint8_t> datagram, const net::SocketAddress& to) = 0;
};

// A tagged copy may be at most this long before its tag.
inline constexpr std::size_t kMaxUntaggedForTag = proto::MAX_DATAGRAM - proto::kTagSize;

std::optional<proto::NetKey> key_for_device(const Controller& c, const proto::MacAddress& mac);
// Writes the network key into the key table (the core's direct write); call
// controller_reload_keys afterwards.
void controller_set_network_key(Controller& c, std::optional<proto::NetKey> key);
void controller_set_device_key(Controller& c, const proto::MacAddress& mac, std::optional<proto::NetKey> key);
void controller_clear_device_key(Controller& c, const proto::MacAddress& mac);
std::vector<std::pair<proto::MacAddress, std::optional<proto::NetKey>>> list_device_key_entries(
    const Controller& c);
// Rebuilds the AddressKeyMap from the key table and the device table.
void controller_reload_keys(Controller& c);
// Enters one new or returning prop's endpoint into the AddressKeyMap, as a rebuild would, without
// rebuilding the whole map (which it does only once entries of props gone elsewhere pile up).
void controller_note_device_endpoint(Controller& c, const proto::MacAddress& mac);
// Each address with the key of the prop found there, or the network key.
std::vector<SendTarget> resolve_send_targets(const Controller& c,
                                             std::span<const net::SocketAddress> addresses);
std::expected<void, net::NetError> send_subscribe(Controller& c, const net::SocketAddress& to);
std::expected<void, net::NetError> send_cmd_datagrams(Controller& c, const proto::Cmd& command,
                                                      std::uint16_t header_flags,
                                                      std::span<const SendTarget> targets);
// What send_copies does with a copy that would be too long with its tag.
enum class OnOversize : std::uint8_t { skip, stop };
// Sends one copy of an encoded, untagged datagram to each target in order, tagging it with the
// target's key. With `stamp_beacon_time` the controller time now goes into each copy's BEACON
// time field first. A copy too long for its tag is skipped, or ends the sends (with `stop`,
// answering the untagged length); send errors are counted, logged at debug level and passed over.
std::expected<void, std::size_t> send_copies(Controller& c, std::span<const std::uint8_t> datagram,
                                             std::span<const SendTarget> targets, bool stamp_beacon_time,
                                             OnOversize on_oversize);

// The debug form of an encoder error ("StringTooLong { field: \"name\", len: 300 }").
std::string debug_encode_error(const proto::EncodeError& error);

}  // namespace controller
