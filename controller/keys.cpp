// Keys per target, the tagged copies of one datagram, SUBSCRIBE and CMD sends.
#include "controller/keys.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <tuple>

#include "controller/controller.hpp"
#include "controller/sends.hpp"

namespace controller {

namespace {

using Lock = std::lock_guard<std::mutex>;

// Byte offset of the BEACON's controller time, right after the header.
constexpr std::size_t kBeaconTimeOffset = proto::kHeaderSize;

// Byte i takes bits 8*i to 8*i+7 of v, so the result is the same whatever the host's byte order:
// 0x0102 is stored as 02 01 and six zero bytes.
void store_u64_le(std::uint8_t* at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Takes the length before tagging, which is what send_copies returns as its error, and adds the
// tag itself.
std::string too_long_text(std::size_t untagged_len) {
  return fmt::format("packet would be {} bytes (max {})", untagged_len + proto::kTagSize,
                     proto::MAX_DATAGRAM);
}

}  // namespace

std::optional<proto::NetKey> KeyTable::key_for(const proto::MacAddress& mac) const {
  if (const auto it = device_keys.find(mac); it != device_keys.end()) return it->second;
  return network_key;
}

std::shared_ptr<const proto::TagKey> KeyTable::tag_state(const proto::NetKey& key) const {
  // The lookup inserts a null pointer for a new key, filled on the next line. So this const method
  // writes to the table, and its callers need the key table's lock held as for a change.
  auto& state = tag_states[key];
  if (!state) state = std::make_shared<const proto::TagKey>(proto::tag_key(key));
  return state;
}

void KeyTable::prune_tag_states() {
  // An empty network key or a device entry without a key equals no stored key, so neither keeps a
  // state alive. A key shared by several props stays until the last of them drops it. States
  // already handed out live on through their shared_ptr.
  std::erase_if(tag_states, [&](const auto& entry) {
    if (network_key == entry.first) return false;
    return std::none_of(device_keys.begin(), device_keys.end(),
                        [&](const auto& device) { return device.second == entry.first; });
  });
}

void AddressKeyMap::rebuild(const KeyTable& keys, const controller::DeviceTable& devices) {
  // Copied before the early return below, so that clearing the last key also clears the copy kept
  // for unknown endpoints.
  network_key_ = keys.network_key;
  entries_.clear();
  if (!keys.network_key && keys.device_keys.empty()) return;
  std::vector<std::pair<proto::MacAddress, net::SocketAddress>> endpoints;
  endpoints.reserve(devices.size());
  devices.for_each(
      [&](const controller::DeviceRecord& r) { endpoints.emplace_back(r.mac, r.udp_endpoint()); });
  // The order of for_each is not relied on: sorting by MAC makes the winner at a shared endpoint
  // the same on each rebuild, as the assignments below overwrite.
  std::sort(endpoints.begin(), endpoints.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [mac, endpoint] : endpoints) entries_[endpoint] = keys.key_for(mac);
}

void AddressKeyMap::note(const KeyTable& keys, const proto::MacAddress& mac,
                         const net::SocketAddress& endpoint) {
  if (!keys.network_key && keys.device_keys.empty()) return;
  entries_[endpoint] = keys.key_for(mac);
}

std::optional<proto::NetKey> AddressKeyMap::key_for(const net::SocketAddress& from) const {
  if (const auto it = entries_.find(from); it != entries_.end()) return it->second;
  return network_key_;
}

// ---- Controller operations ----------------------------------------------------------------------

std::optional<proto::NetKey> key_for_device(const Controller& c, const proto::MacAddress& mac) {
  Lock lock(c.key_table_mutex);
  return c.key_table.key_for(mac);
}

// Changes the table alone. The address map goes on answering with its old copy of the network key
// until controller_reload_keys runs, which the two device key functions below call themselves.
void controller_set_network_key(Controller& c, std::optional<proto::NetKey> key) {
  Lock lock(c.key_table_mutex);
  c.key_table.network_key = key;
}

void controller_set_device_key(Controller& c, const proto::MacAddress& mac,
                               std::optional<proto::NetKey> key) {
  {
    // The inner scope releases the lock before the reload, which takes this same non-recursive
    // mutex again, after the device table's.
    Lock lock(c.key_table_mutex);
    // An empty key is stored as an entry too: it says the prop has no key, which is not the same
    // as having no entry.
    c.key_table.device_keys[mac] = key;
  }
  controller_reload_keys(c);
}

void controller_clear_device_key(Controller& c, const proto::MacAddress& mac) {
  {
    Lock lock(c.key_table_mutex);
    // Without an entry the prop falls back to the network key.
    c.key_table.device_keys.erase(mac);
  }
  controller_reload_keys(c);
}

std::vector<std::pair<proto::MacAddress, std::optional<proto::NetKey>>> list_device_key_entries(
    const Controller& c) {
  Lock lock(c.key_table_mutex);
  return {c.key_table.device_keys.begin(), c.key_table.device_keys.end()};
}

void controller_reload_keys(Controller& c) {
  // Declared outside the locked scope: after the swap it holds the old entries, which are then
  // freed with no lock held.
  AddressKeyMap rebuilt;
  {
    // Lock order is device table, key table, address map, as in controller_note_device_endpoint;
    // another order in either place could deadlock the two.
    Lock devices(c.device_table_mutex);
    Lock keys(c.key_table_mutex);
    rebuilt.rebuild(c.key_table, c.device_table);
    c.key_table.prune_tag_states();
    // Built aside, swapped in: the receive thread waits only for the swap.
    auto shared = c.address_keys();
    Lock map(shared->mutex);
    std::swap(shared->map, rebuilt);
  }
}

void controller_note_device_endpoint(Controller& c, const proto::MacAddress& mac) {
  Lock devices(c.device_table_mutex);
  const auto record = c.device_table.find(mac);
  Lock keys(c.key_table_mutex);
  auto shared = c.address_keys();
  Lock map(shared->mutex);
  // Entries of props that left or moved stay until the next rebuild; rebuild before they pile up.
  if (!record || shared->map.size() >= 2 * c.device_table.size() + 16) {
    // With 10 props the rebuild comes at 36 entries (2 * 10 + 16); the 16 keeps a small table from
    // rebuilding at nearly each call. A prop that has no record also ends here, since there is no
    // endpoint to note for it.
    AddressKeyMap rebuilt;
    rebuilt.rebuild(c.key_table, c.device_table);
    std::swap(shared->map, rebuilt);
    return;
  }
  shared->map.note(c.key_table, mac, record->udp_endpoint());
}

// Gives one target per address, in the order of the input. Both tables are read under one hold of
// their locks, so that all the targets reflect the same keys. The records are sorted by endpoint
// once and then searched per address, instead of scanning the table for each.
std::vector<SendTarget> resolve_send_targets(const Controller& c,
                                             std::span<const net::SocketAddress> addresses) {
  std::vector<SendTarget> targets;
  targets.reserve(addresses.size());
  Lock devices(c.device_table_mutex);
  // Endpoint -> MAC of every record; of two props at one endpoint, either.
  std::vector<std::pair<net::SocketAddress, proto::MacAddress>> at;
  at.reserve(c.device_table.size());
  c.device_table.for_each(
      [&](const controller::DeviceRecord& r) { at.emplace_back(r.udp_endpoint(), r.mac); });
  const EndpointLess less;
  std::sort(at.begin(), at.end(), [&](const auto& a, const auto& b) { return less(a.first, b.first); });
  Lock keys(c.key_table_mutex);
  for (const net::SocketAddress& address : addresses) {
    const auto it = std::lower_bound(
        at.begin(), at.end(), address,
        [&](const auto& entry, const net::SocketAddress& a) { return less(entry.first, a); });
    // lower_bound gives the first entry not less than the address, so equality must still be
    // checked. An address of no known prop gets the network key; a known prop whose entry says no
    // key gets none.
    const std::optional<proto::NetKey> key =
        it != at.end() && it->first == address ? c.key_table.key_for(it->second) : c.key_table.network_key;
    // The tag state is fetched here because tag_state needs the key table's lock, which
    // send_copies does not take.
    targets.push_back(SendTarget{address, key, key ? c.key_table.tag_state(*key) : nullptr});
  }
  return targets;
}

// The error is the untagged length of a datagram too long to take a tag. A failed send_to is
// counted and logged but does not change the result, and the remaining targets are still served.
std::expected<void, std::size_t> send_copies(Controller& c, std::span<const std::uint8_t> datagram,
                                             std::span<const SendTarget> targets, bool stamp_beacon_time,
                                             OnOversize on_oversize) {
  std::vector<std::uint8_t> copy(datagram.size() + proto::kTagSize);
  const std::size_t n = datagram.size();
  NetCounters& counters = c.counters();
  std::expected<void, std::size_t> result;
  for (const SendTarget& target : targets) {
    // Copied afresh for each target: the one before may have set the tagged flag in the shared
    // buffer, and an untagged copy must not carry it.
    std::memcpy(copy.data(), datagram.data(), n);
    std::size_t length = n;
    if (stamp_beacon_time && n >= kBeaconTimeOffset + 8) {
      // Read per copy, so each carries the time of its own send. A negative time becomes 0, since
      // the cast would turn -1 into the largest 64-bit value. This must come before the tag, which
      // is computed over these bytes.
      store_u64_le(copy.data() + kBeaconTimeOffset,
                   static_cast<std::uint64_t>(std::max<std::int64_t>(c.now_us(), 0)));
    }
    if (target.key) {
      if (n > kMaxUntaggedForTag) {
        counters.oversize_skipped.fetch_add(1, std::memory_order_relaxed);
        // Targets earlier in the list have already been sent their copies; with the other policy
        // the loop goes on, and untagged targets still get theirs.
        if (on_oversize == OnOversize::stop) return std::unexpected(n);
        result = std::unexpected(n);
        continue;
      }
      // Set before the tag is computed, so that the tag covers the flag as it is sent.
      copy[proto::kFlagsOffset] |= static_cast<std::uint8_t>(proto::kFlagTagged);
      // Holds a state made on the spot for a target that brought none; it has to outlive the
      // reference bound on the next line.
      std::optional<proto::TagKey> made;
      const proto::TagKey& state = target.tag ? *target.tag : made.emplace(proto::tag_key(*target.key));
      const auto tag = proto::datagram_tag(state, std::span<const std::uint8_t>(copy.data(), n));
      std::memcpy(copy.data() + n, tag.data(), tag.size());
      length += tag.size();
    }
    if (const std::error_code error =
            c.sink().send_to(std::span<const std::uint8_t>(copy.data(), length), target.address)) {
      counters.send_errors.fetch_add(1, std::memory_order_relaxed);
      spdlog::debug("send_to {}: {}", target.address.to_string(), error.message());
    } else {
      counters.copies_sent.fetch_add(1, std::memory_order_relaxed);
    }
  }
  return result;
}

namespace {

// Encodes once and sends the same sequence number to all targets. The number is taken before
// encoding, so a message that fails to encode still uses one up. The tagged flag is masked out of
// the header because send_copies decides it per target.
std::expected<void, net::NetError> encode_and_send(Controller& c, proto::Message message, std::uint16_t flags,
                                                   std::span<const SendTarget> targets) {
  const auto seq = c.take_seq();
  if (!seq) return std::unexpected(net::NetError::Protocol{seq.error()});
  proto::Packet packet{std::move(message), *seq, c.controller_id(),
                       static_cast<std::uint16_t>(flags & ~proto::kFlagTagged)};
  auto datagram = proto::encode_datagram(packet);
  if (!datagram) return std::unexpected(net::NetError::Protocol{proto::fmt_encode_error(datagram.error())});
  if (auto sent = send_copies(c, *datagram, targets, false, OnOversize::stop); !sent) {
    return std::unexpected(net::NetError::Protocol{too_long_text(sent.error())});
  }
  return {};
}

}  // namespace

std::expected<void, net::NetError> send_subscribe(Controller& c, const net::SocketAddress& to) {
  const std::vector<SendTarget> targets = resolve_send_targets(c, std::span(&to, 1));
  return encode_and_send(c, proto::Subscribe{c.local_port()}, 0, targets);
}

std::expected<void, net::NetError> send_cmd_datagrams(Controller& c, const proto::Cmd& command,
                                                      std::uint16_t header_flags,
                                                      std::span<const SendTarget> targets) {
  // Held from taking the sequence number to the last copy, so that the copies of one CMD are
  // handed over before the next CMD takes its number.
  Lock lock(c.cmd_send_mutex);
  return encode_and_send(c, command, header_flags, targets);
}

std::string debug_encode_error(const proto::EncodeError& error) {
  if (const auto* e = error.get_if<proto::EncodeError::StringTooLong>()) {
    return fmt::format("StringTooLong {{ field: \"{}\", len: {} }}", e->field, e->len);
  }
  if (const auto* e = error.get_if<proto::EncodeError::TooLarge>())
    return fmt::format("TooLarge({})", e->size);
  if (const auto* e = error.get_if<proto::EncodeError::ArgsTooLong>())
    return fmt::format("ArgsTooLong({})", e->len);
  // Reached when the three kinds above did not match, and dereferenced without a check: a new kind
  // of EncodeError needs its own branch before this line.
  const auto& e = *error.get_if<proto::EncodeError::BadFrameData>();
  return fmt::format("BadFrameData {{ px_count: {}, data_len: {} }}", e.px_count, e.data_len);
}

}  // namespace controller
