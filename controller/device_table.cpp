/*
 * Records of devices are kept by MAC, and every change of reachability is tracked through one
 * version counter. A caller asks for admission first; the upserts then create or refresh a record
 * and stamp when it was heard, and the stale pass later turns silent records offline. Admission
 * combines a token bucket per source address with a size limit, and makes room by dropping the
 * offline record heard longest ago. That search remembers the versions at which it found nothing,
 * so each change that could free a record has to move one of the two counters.
 */
#include "controller/device_table.hpp"

#include "base/hash.hpp"

#include <algorithm>
#include <utility>

namespace controller {

namespace {

// How long ago `last_seen` was at `now`; zero when it lies after `now`.
base::MonoTimeline::duration age_at(base::MonoInstant last_seen, base::MonoInstant now) {
  // An instant taken before the lock may be older than the stored one; without the clamp the age
  // would be negative, and the cast to an unsigned count of milliseconds would make it huge.
  if (last_seen >= now) return base::MonoTimeline::duration::zero();
  return now - last_seen;
}

std::uint64_t age_ms_at(base::MonoInstant last_seen, base::MonoInstant now) {
  return static_cast<std::uint64_t>(age_at(last_seen, now).count() / 1'000'000);
}

// Only for records that existed before; the flag must be read before the upsert sets the record
// online.
UpsertOutcome outcome_for(bool was_online) {
  return was_online ? UpsertOutcome::Refreshed : UpsertOutcome::BackOnline;
}

}  // namespace

std::uint32_t mac_sender_id(const proto::MacAddress& mac) {
  return base::fnv1a32(mac);
}

std::size_t DeviceTable::MacHash::operator()(const proto::MacAddress& mac) const {
  std::uint64_t x = 0;
  for (std::uint8_t byte : mac) x = (x << 8) | byte;
  // Vendor prefixes repeat, so the low bits alone would cluster.
  return static_cast<std::size_t>(base::mix64(x));
}

Upserted DeviceTable::upsert_device_from_discovery(const HelloBody& hello, const net::SocketAddress& from,
                                                   std::uint32_t sender_id, base::MonoInstant now) {
  // The source port stands in for a port the HELLO leaves at zero: a HELLO with port 0 sent from
  // port 5000 is recorded as 5000.
  const std::uint16_t udp_port = hello.udp_port != 0 ? hello.udp_port : from.port;
  const std::uint16_t http_port = hello.http_port != 0 ? hello.http_port : kDefaultDeviceHttpPort;

  auto [it, created] = entries_.try_emplace(hello.mac);
  Entry& entry = it->second;
  DeviceRecord& r = entry.record;
  const bool was_online = r.online;
  if (created) {
    r.mac = hello.mac;
    r.mac_text = proto::format_mac(hello.mac);
  }
  // Compared before the fields below are overwritten, or a move would go unnoticed. A change of
  // HTTP port alone does not count, since the version follows the UDP endpoint.
  if (created || !was_online || r.ip != from.ip || r.udp_port != udp_port) ++endpoints_version_;
  r.ip = from.ip;
  r.udp_port = udp_port;
  r.http_port = http_port;
  r.hello = hello;
  r.online = true;
  r.source = DeviceSource::hello;
  r.sender_id = sender_id;
  ++r.hello_count;
  r.age_ms = 0;
  entry.last_seen = now;
  return {created ? UpsertOutcome::New : outcome_for(was_online), r};
}

// For an existing record this leaves the source, sender id and HELLO body alone, so an advert that
// arrives after a HELLO does not undo what the HELLO established.
Upserted DeviceTable::update_device_addr(const proto::MacAddress& mac, const net::IpAddress& ip,
                                         std::uint16_t udp_port, std::uint16_t http_port, DeviceSource source,
                                         const AdvertTexts& texts, base::MonoInstant now) {
  auto [it, created] = entries_.try_emplace(mac);
  Entry& entry = it->second;
  DeviceRecord& r = entry.record;
  const bool was_online = r.online;
  if (created) {
    r.mac = mac;
    r.mac_text = proto::format_mac(mac);
    r.sender_id = mac_sender_id(mac);
    r.source = source;
  }
  if (created || !was_online || r.ip != ip || r.udp_port != udp_port) ++endpoints_version_;
  r.ip = ip;
  r.udp_port = udp_port;
  r.http_port = http_port;
  if (texts.name) r.txt_name = texts.name;
  if (texts.profile) r.txt_profile = texts.profile;
  if (texts.fw) r.txt_fw = texts.fw;
  if (texts.pixels) r.txt_pixels = texts.pixels;
  r.online = true;
  r.age_ms = 0;
  entry.last_seen = now;
  return {created ? UpsertOutcome::New : outcome_for(was_online), r};
}

std::vector<DeviceRecord> DeviceTable::mark_stale_devices_offline(std::chrono::nanoseconds timeout,
                                                                  base::MonoInstant now) {
  std::vector<DeviceRecord> gone;
  for (auto& [mac, entry] : entries_) {
    DeviceRecord& r = entry.record;
    const auto age = age_at(entry.last_seen, now);
    r.age_ms = static_cast<std::uint64_t>(age.count() / 1'000'000);
    // The comparison is strict: with a timeout of 6 s, a record aged exactly 6 s stays online. The
    // online test reports each departure once, not on every later pass.
    if (r.online && age > timeout) {
      r.online = false;
      gone.push_back(r);
    }
  }
  // One step covers the whole pass, however many records went offline.
  if (!gone.empty()) ++endpoints_version_;
  return gone;
}

std::vector<DeviceRecord> DeviceTable::sorted_map_entries(base::MonoInstant now) const {
  // Sort pointers, then copy each record once: records are large (texts, a whole HELLO body).
  std::vector<const Entry*> order;
  order.reserve(entries_.size());
  for (const auto& [mac, entry] : entries_) order.push_back(&entry);
  std::sort(order.begin(), order.end(),
            [](const Entry* a, const Entry* b) { return a->record.mac < b->record.mac; });
  std::vector<DeviceRecord> out;
  out.reserve(order.size());
  for (const Entry* entry : order) {
    out.push_back(entry->record);
    // The stored age dates from the last refresh, so the copy gets one computed for this instant.
    out.back().age_ms = age_ms_at(entry->last_seen, now);
  }
  return out;
}

std::optional<proto::MacAddress> DeviceTable::find_device_by_addr(const net::IpAddress& ip,
                                                                  std::uint16_t port) const {
  // A linear scan that also matches offline records.
  for (const auto& [mac, entry] : entries_) {
    if (entry.record.udp_port == port && entry.record.ip.same_host(ip)) return mac;
  }
  return std::nullopt;
}

std::optional<DeviceRecord> DeviceTable::find(const proto::MacAddress& mac) const {
  const auto it = entries_.find(mac);
  if (it == entries_.end()) return std::nullopt;
  return it->second.record;
}

namespace {

// A source's key: the IPv4 address, or the /64 of an IPv6 one (one host may hold all of it).
std::uint64_t source_key(const net::IpAddress& ip) {
  // Bit 32 is set above the address, so IPv4 keys fill a range of their own and leave bit 63
  // clear.
  if (const auto* v4 = std::get_if<net::Ipv4Address>(&ip)) return std::uint64_t{1} << 32 | v4->to_u32();
  const auto& bytes = std::get<net::Ipv6Address>(ip).bytes;
  std::uint64_t prefix = 0;
  for (std::size_t i = 0; i < 8; ++i) prefix = prefix << 8 | bytes[i];
  // Bit 63 marks IPv6 keys, so they cannot equal an IPv4 key.
  return base::mix64(prefix) | std::uint64_t{1} << 63;
}

// Sources the rate limit remembers; beyond them a new source waits until old ones have refilled.
constexpr std::size_t kMaxSources = 4096;

}  // namespace

// Takes one token for a new MAC. With a burst of 32 and 2 tokens per second, a source may bring 32
// at once and then one more every half second.
bool DeviceTable::take_source_token(const net::IpAddress& source, base::MonoInstant now) {
  // At least 1, because a bucket capped below one token could never let anything through.
  const double burst = std::max<double>(limits_.new_per_source_burst, 1.0);
  const auto refill = [&](SourceBucket& b) {
    const double seconds = std::chrono::duration<double>(age_at(b.at, now)).count();
    b.tokens = std::min(burst, b.tokens + seconds * limits_.new_per_source_per_s);
    b.at = now;
  };
  const std::uint64_t key = source_key(source);
  auto it = sources_.find(key);
  if (it == sources_.end()) {
    if (sources_.size() >= kMaxSources) {
      // Forget the sources whose allowance is whole again, at most once a second.
      if (sources_swept_at_ && age_at(*sources_swept_at_, now) < std::chrono::seconds(1)) return false;
      sources_swept_at_ = now;
      for (auto at = sources_.begin(); at != sources_.end();) {
        refill(at->second);
        // Forgetting a full bucket loses nothing: if the source returns, it starts with a full one
        // again.
        at = at->second.tokens >= burst ? sources_.erase(at) : std::next(at);
      }
      if (sources_.size() >= kMaxSources) return false;
    }
    it = sources_.emplace(key, SourceBucket{burst, now}).first;
  }
  refill(it->second);
  if (it->second.tokens < 1.0) return false;
  it->second.tokens -= 1.0;
  return true;
}

bool DeviceTable::drop_one_for_room() {
  const std::pair<std::uint64_t, std::uint64_t> versions{endpoints_version_, kept_version_};
  // Spares a full table the scan for each new MAC while no record has gone offline and the kept
  // set is the same.
  if (nothing_to_drop_at_ == versions) return false;
  auto victim = entries_.end();
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->second.record.online || kept_.contains(it->first)) continue;
    if (victim == entries_.end() || it->second.last_seen < victim->second.last_seen) victim = it;
  }
  if (victim == entries_.end()) {
    nothing_to_drop_at_ = versions;
    return false;
  }
  entries_.erase(victim);
  ++endpoints_version_;
  return true;
}

// The order matters. Known and kept MACs spend no token, and kept ones may take the table past its
// maximum. The rate is tested before room is made, so a source over its rate cannot cause a record
// to be dropped.
Admission DeviceTable::admit(const proto::MacAddress& mac, const std::optional<net::IpAddress>& source,
                             base::MonoInstant now) {
  if (entries_.contains(mac)) return Admission::known;
  if (kept_.contains(mac)) return Admission::admitted;
  if (source && !take_source_token(*source, now)) return Admission::rate_limited;
  if (entries_.size() >= limits_.max_records && !drop_one_for_room()) return Admission::full;
  return Admission::admitted;
}

void DeviceTable::set_kept(std::span<const proto::MacAddress> macs) {
  std::unordered_set<proto::MacAddress, MacHash> next(macs.begin(), macs.end());
  // Sets are compared, so the same MACs in another order or with duplicates leave the version
  // unchanged.
  if (next == kept_) return;
  kept_ = std::move(next);
  ++kept_version_;
}

// The pointer leads into the entry itself and stays good until that record is removed or dropped;
// adding other records does not move it.
FreshState* DeviceTable::fresh_state(const proto::MacAddress& mac) {
  const auto it = entries_.find(mac);
  return it == entries_.end() ? nullptr : &it->second.fresh;
}

bool DeviceTable::remove(const proto::MacAddress& mac) {
  if (entries_.erase(mac) == 0) return false;
  ++endpoints_version_;
  return true;
}

}  // namespace controller
