// Beacon rounds: one BEACON content per round, encoded once, sent as a unicast copy to every
// online prop (paced over up to three rounds when the content has not changed for a while) and as
// a broadcast copy to every broadcast target, each copy stamped and tagged for its target.
#include <algorithm>
#include <cmath>
#include <mutex>

#include "controller/beacon_plan.hpp"
#include "controller/controller.hpp"

namespace controller {

namespace {

using Lock = std::lock_guard<std::mutex>;

proto::Beacon beacon_content(const net::Transport& t) {
  proto::Beacon b;
  b.show_id = t.show_id;
  b.state = t.state;
  b.flags = static_cast<std::uint8_t>((t.loop_region ? proto::kBeaconLoop : 0) |
                                      (t.blackout ? proto::kBeaconBlackout : 0) |
                                      (t.test_mode ? proto::kBeaconTestMode : 0));
  b.master_brightness = t.master;
  b.anchor_us = t.anchor_us;
  b.pause_pos_us = t.pause_pos_us;
  if (t.loop_region) {
    b.loop_start_ms = t.loop_region->start_ms;
    b.loop_end_ms = t.loop_region->end_ms;
  }
  b.epoch = t.epoch;
  b.ownership = t.ownership;
  return b;
}

records::SocketAddress v4_endpoint(const net::Ipv4Address& ip, std::uint16_t port) {
  records::SocketAddress a;
  std::copy(ip.octets.begin(), ip.octets.end(), a.address.begin());
  a.port = port;
  return a;
}

}  // namespace

BeaconPacing plan_beacon_repeats(BeaconPlan& plan, const proto::Beacon& content, proto::MonoInstant now,
                                 std::size_t targets, double beacon_hz, std::uint32_t packet_budget) {
  const std::uint64_t round = ++plan.round;
  if (!plan.last || *plan.last != content) {
    plan.last = content;
    plan.changed_until = now + kBeaconChangeWindow;
  }
  if (plan.changed_until && now < *plan.changed_until) return {round, 1};
  if (targets == 0 || packet_budget == 0) return {round, 1};
  const double d = std::ceil(static_cast<double>(targets) * beacon_hz / static_cast<double>(packet_budget));
  if (!(d >= 1)) return {round, 1};  // also NaN
  return {round, d > kMaxBeaconDivisor ? kMaxBeaconDivisor : static_cast<std::uint32_t>(d)};
}

std::vector<records::SocketAddress> paced_endpoints(const std::vector<records::SocketAddress>& sorted,
                                                    BeaconPacing pacing) {
  if (pacing.divisor <= 1) return sorted;
  std::vector<records::SocketAddress> kept;
  kept.reserve(sorted.size() / pacing.divisor + 1);
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    if ((pacing.round + i) % pacing.divisor == 0) kept.push_back(sorted[i]);
  }
  return kept;
}

std::vector<records::SocketAddress> collect_beacon_unicast_targets(const net::DeviceTable& table) {
  std::vector<records::SocketAddress> endpoints;
  endpoints.reserve(table.size());
  table.for_each([&](const net::DeviceRecord& r) {
    if (r.online) endpoints.push_back(r.udp_endpoint());
  });
  const EndpointLess less;
  std::sort(endpoints.begin(), endpoints.end(), less);
  endpoints.erase(std::unique(endpoints.begin(), endpoints.end()), endpoints.end());
  return endpoints;
}

BeaconPacing beacon_pacing_divisor(Controller& c, const proto::Beacon& content, std::size_t targets) {
  Lock lock(c.beacon_plan_mutex);
  return plan_beacon_repeats(c.beacon_plan, content, c.monotonic().now(), targets, c.config().beacon_hz,
                             c.config().packet_budget);
}

void refresh_broadcast_targets(Controller& c) {
  std::vector<records::SocketAddress> targets;
  if (c.config().broadcast) {
    std::vector<net::Ipv4Address> addresses = c.broadcast_addresses();
    if (addresses.size() > 1) std::erase(addresses, net::Ipv4Address::broadcast());
    for (const net::Ipv4Address& a : addresses) targets.push_back(v4_endpoint(a, c.config().device_port));
  }
  targets.insert(targets.end(), c.config().extra_targets.begin(), c.config().extra_targets.end());
  Lock lock(c.broadcast_targets_mutex);
  c.broadcast_targets = std::move(targets);
}

void finish_beacon_round(Controller& c) {
  c.counters().beacons_sent.fetch_add(1, std::memory_order_relaxed);
  bool drop_block = false;
  {
    Lock lock(c.session_mutex);
    drop_block = !c.session.active && c.session.release_rounds == 0;
  }
  if (!drop_block) return;
  Lock lock(c.transport_mutex);
  c.transport.ownership.reset();
}

void send_beacon_round(Controller& c) {
  {
    Lock lock(c.session_mutex);
    if (c.config().passive || c.stopped()) return;
    if (!c.session.active) {
      if (c.session.release_rounds == 0) return;
      --c.session.release_rounds;
    }
  }
  proto::Beacon content;
  {
    Lock lock(c.transport_mutex);
    content = beacon_content(c.transport);
  }
  // A scheduled switch is announced while it lies ahead, and dropped at the first round at or
  // after it (the transport carries the new values by then).
  std::optional<TransitionPlan> plan;
  if (content.ownership) {
    const std::int64_t now_us = c.now_us();
    Lock lock(c.transition_mutex);
    if (c.transition) {
      if (now_us < c.transition->sched.at_ctrl_us) {
        plan = c.transition;
        content.schedule = plan->sched;
      } else {
        c.transition.reset();
      }
    }
  }
  {
    std::unique_lock lock(c.device_values_mutex);
    const bool per_device = !c.device_values.empty() || (plan && !plan->next_values.empty());
    if (per_device && content.state == proto::TransportState::play && c.jam_fanout &&
        c.jam_fanout->fan_out(c, content, plan, c.device_values)) {
      lock.unlock();
      finish_beacon_round(c);
      return;
    }
  }
  auto datagram = proto::encode_datagram(proto::Packet{content, c.next_seq(), c.controller_id(), 0});
  if (!datagram) return;

  std::vector<records::SocketAddress> endpoints;
  {
    Lock lock(c.device_table_mutex);
    endpoints = collect_beacon_unicast_targets(c.device_table);
  }
  const BeaconPacing pacing = beacon_pacing_divisor(c, content, endpoints.size());
  const std::vector<records::SocketAddress> kept = paced_endpoints(endpoints, pacing);
  std::vector<SendTarget> targets = resolve_send_targets(c, kept);

  // A broadcast target that is one of this round's unicast endpoints already has its copy.
  std::optional<proto::NetKey> network_key;
  {
    Lock lock(c.key_table_mutex);
    network_key = c.key_table.network_key;
  }
  {
    Lock lock(c.broadcast_targets_mutex);
    const EndpointLess less;
    for (const records::SocketAddress& b : c.broadcast_targets) {
      if (!std::binary_search(kept.begin(), kept.end(), b, less))
        targets.push_back(SendTarget{b, network_key});
    }
  }
  (void)send_copies(c, *datagram, targets, true, OnOversize::skip);
  finish_beacon_round(c);
}

}  // namespace controller
