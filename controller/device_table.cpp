#include "controller/device_table.hpp"

#include "base/hash.hpp"

#include <algorithm>
#include <utility>

namespace controller {

namespace {

// How long ago `last_seen` was at `now`; zero when it lies after `now`.
base::MonoTimeline::duration age_at(base::MonoInstant last_seen, base::MonoInstant now) {
  if (last_seen >= now) return base::MonoTimeline::duration::zero();
  return now - last_seen;
}

std::uint64_t age_ms_at(base::MonoInstant last_seen, base::MonoInstant now) {
  return static_cast<std::uint64_t>(age_at(last_seen, now).count() / 1'000'000);
}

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
    if (r.online && age > timeout) {
      r.online = false;
      gone.push_back(r);
    }
  }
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
    out.back().age_ms = age_ms_at(entry->last_seen, now);
  }
  return out;
}

std::optional<proto::MacAddress> DeviceTable::find_device_by_addr(const net::IpAddress& ip,
                                                                  std::uint16_t port) const {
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

bool DeviceTable::remove(const proto::MacAddress& mac) {
  if (entries_.erase(mac) == 0) return false;
  ++endpoints_version_;
  return true;
}

}  // namespace controller
