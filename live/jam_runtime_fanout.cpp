// Per-prop beacon rounds: while lanes play their own scenes, every prop gets a copy built for it.
#include <algorithm>
#include <array>
#include <mutex>
#include <vector>

#include "live/jam_runtime.hpp"

namespace live {

namespace {

struct FanoutTarget {
  std::array<std::uint64_t, 4> key;
  net::SocketAddress address;
  proto::MacAddress mac{};
};

// Every prop with a known address, online or not (no broadcast copy carries a per-prop round):
// by address (IPv4 first), then MAC; one per address, the smallest MAC.
std::vector<FanoutTarget> fanout_targets(controller::Controller& c) {
  std::vector<FanoutTarget> targets;
  {
    std::lock_guard lock(c.device_table_mutex);
    targets.reserve(c.device_table.size());
    c.device_table.for_each([&](const controller::DeviceRecord& r) {
      const net::SocketAddress a = r.udp_endpoint();
      targets.push_back(FanoutTarget{net::socket_addr_sort_key(a), a, r.mac});
    });
  }
  std::sort(targets.begin(), targets.end(), [](const FanoutTarget& x, const FanoutTarget& y) {
    return x.key != y.key ? x.key < y.key : x.mac < y.mac;
  });
  targets.erase(std::unique(targets.begin(), targets.end(),
                            [](const FanoutTarget& x, const FanoutTarget& y) { return x.key == y.key; }),
                targets.end());
  return targets;
}

proto::BeaconSched fanout_sched_of(const proto::BeaconSched& base, const controller::JamValues& v) {
  proto::BeaconSched s = base;
  s.next_anchor_us = v.anchor_us;
  s.next_loop_start_ms = v.loop_start_ms;
  s.next_loop_end_ms = v.loop_end_ms;
  s.next_master = v.master;
  s.next_flags = static_cast<std::uint8_t>(
      (base.next_flags & ~(proto::kBeaconLoop | proto::kBeaconBlackout)) |
      (v.loop_start_ms < v.loop_end_ms ? proto::kBeaconLoop : 0) | (v.blackout ? proto::kBeaconBlackout : 0));
  return s;
}

// One prop's BEACON of the round: its own values and next values where it has them, else the
// base's.
proto::Beacon fanout_beacon_of(const proto::Beacon& base,
                               const std::optional<controller::TransitionPlan>& plan,
                               const controller::DeviceValueMap& values, const proto::MacAddress& mac) {
  proto::Beacon b = base;
  b.state = proto::TransportState::play;
  if (const auto entry = values.find(mac); entry != values.end()) {
    const controller::JamValues& v = entry->second;
    b.anchor_us = v.anchor_us;
    b.loop_start_ms = v.loop_start_ms;
    b.loop_end_ms = v.loop_end_ms;
    b.master_brightness = v.master;
    b.flags = static_cast<std::uint8_t>((base.flags & ~(proto::kBeaconLoop | proto::kBeaconBlackout)) |
                                        (v.loop_start_ms < v.loop_end_ms ? proto::kBeaconLoop : 0) |
                                        (v.blackout ? proto::kBeaconBlackout : 0));
  }
  if (plan) {
    const auto next = plan->next_values.find(mac);
    b.schedule = next != plan->next_values.end() ? fanout_sched_of(plan->sched, next->second) : plan->sched;
  }
  return b;
}

bool fanout_applies(const proto::Beacon& base, const std::optional<controller::TransitionPlan>& plan,
                    const controller::DeviceValueMap& values) {
  const bool per_device = !values.empty() || (plan && !plan->next_values.empty());
  return per_device && base.state == proto::TransportState::play;
}

}  // namespace

bool jam_device_fanout(controller::Controller& c, const proto::Beacon& base,
                       const std::optional<controller::TransitionPlan>& plan,
                       const controller::DeviceValueMap& values) {
  if (!fanout_applies(base, plan, values)) return false;

  const std::vector<FanoutTarget> targets = fanout_targets(c);
  const auto seq = c.take_seq();
  if (!seq) return false;  // nothing may be sent; the plain round ends the same way
  const controller::BeaconPacing pacing = controller::beacon_pacing_divisor(c, base, targets.size());

  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (!controller::paced_in(pacing, i)) continue;
    const FanoutTarget& target = targets[i];
    auto datagram = proto::encode_datagram(
        proto::Packet{fanout_beacon_of(base, plan, values, target.mac), *seq, c.controller_id(), 0});
    if (!datagram) continue;
    const controller::SendTarget send{target.address, controller::key_for_device(c, target.mac)};
    (void)controller::send_copies(c, *datagram, std::span(&send, 1), true, controller::OnOversize::skip);
  }
  return true;
}

void jam_device_fanout_rehearse(controller::Controller& c, const proto::Beacon& base,
                                const std::optional<controller::TransitionPlan>& plan,
                                const controller::DeviceValueMap& values) {
  if (!fanout_applies(base, plan, values) || values.empty()) return;
  // One copy's build, encoding and key, for a prop with values of its own; no sequence number
  // taken and nothing sent.
  const proto::MacAddress& mac = values.begin()->first;
  auto datagram = proto::encode_datagram(
      proto::Packet{fanout_beacon_of(base, plan, values, mac), 0, c.controller_id(), 0});
  (void)datagram;
  (void)controller::key_for_device(c, mac);
}

}  // namespace live
