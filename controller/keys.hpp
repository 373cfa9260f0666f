// Which key protects the traffic to and from a prop, and the two tables that answer it.
//
// The key table holds the network key and the per-device entries (MAC -> key, or an entry that
// says the prop has no key: it gets untagged datagrams and may send untagged ones). The rule, in
// key_for: the per-device entry wins, even when it says no key; else the network key; else none.
//
// The AddressKeyMap answers the same question by UDP endpoint, for the receive thread, which
// never looks at the device table: it is rebuilt from the key table and the device table after
// every key change and every new or returning prop, and keeps a copy of the network key for
// endpoints it does not know.
//
// Plain values without locks: the controller keeps each behind its own mutex (key table first,
// then AddressKeyMap, when both are held).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "controller/device_table.hpp"
#include "net/addr_lists.hpp"
#include "net/address.hpp"
#include "proto/auth.hpp"
#include "proto/mac.hpp"

namespace controller {

// Socket addresses in the order the beacon round sends to them: IPv4 before IPv6, then by
// address bytes, then by port, then by IPv6 zone.
using EndpointLess = net::SocketAddrLess;

using DeviceKeyMap = std::map<proto::MacAddress, std::optional<proto::NetKey>>;

struct KeyTable {
  std::optional<proto::NetKey> network_key;
  DeviceKeyMap device_keys;

  // The key that protects traffic to the prop with this MAC (see above).
  std::optional<proto::NetKey> key_for(const proto::MacAddress& mac) const;

  // The keyed tag state of `key`, made once per key (tags are computed per copy of every beacon,
  // so the key's pad blocks are hashed once, not per copy).
  std::shared_ptr<const proto::TagKey> tag_state(const proto::NetKey& key) const;
  // Drops the states of keys that are no longer in the table.
  void prune_tag_states();

  mutable std::map<proto::NetKey, std::shared_ptr<const proto::TagKey>> tag_states;
};

class AddressKeyMap {
 public:
  // Rebuilt from the key table and the records of the device table (in MAC order: of two props at
  // one endpoint the later one's key stays). With neither a network key nor per-device entries the
  // map stays empty.
  void rebuild(const KeyTable& keys, const controller::DeviceTable& devices);
  // The entry for the endpoint when there is one (its key, or none when it says no key); else
  // the network key copy.
  std::optional<proto::NetKey> key_for(const net::SocketAddress& from) const;
  // One prop's endpoint entered as a rebuild would enter it (nothing when no key exists at all).
  void note(const KeyTable& keys, const proto::MacAddress& mac, const net::SocketAddress& endpoint);

  const std::optional<proto::NetKey>& network_key() const { return network_key_; }
  std::size_t size() const { return entries_.size(); }

 private:
  std::optional<proto::NetKey> network_key_;
  std::map<net::SocketAddress, std::optional<proto::NetKey>, EndpointLess> entries_;
};

// Where one copy of a datagram goes, and the key it is tagged with (none: untagged).
struct SendTarget {
  net::SocketAddress address;
  std::optional<proto::NetKey> key;
  // The key's tag state when the sender has it at hand; otherwise one is made from `key`.
  std::shared_ptr<const proto::TagKey> tag = nullptr;
  friend bool operator==(const SendTarget& a, const SendTarget& b) {
    return a.address == b.address && a.key == b.key;
  }
};

}  // namespace controller
