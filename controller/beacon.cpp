// Beacon rounds: one BEACON content per round, encoded once, sent as a unicast copy to every
// online prop (paced over up to three rounds when the content has not changed for a while) and as
// a broadcast copy to every broadcast target, each copy stamped and tagged for its target.
#include "controller/beacon.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <mutex>

#include "controller/beacon_plan.hpp"
#include "controller/controller.hpp"

namespace controller {

namespace {

using Lock = std::lock_guard<std::mutex>;

proto::Beacon beacon_content(const controller::Transport& t) {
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

net::SocketAddress v4_endpoint(const net::Ipv4Address& ip, std::uint16_t port) {
  return net::SocketAddress::v4(ip, port);
}

}  // namespace

BeaconPacing plan_beacon_repeats(BeaconPlan& plan, const proto::Beacon& content, base::MonoInstant now,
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

std::vector<UnicastEndpoint> collect_beacon_unicast_targets(const controller::DeviceTable& table) {
  // Sorted by an integer key per endpoint that orders as EndpointLess does: a round sorts every
  // prop's endpoint.
  struct Keyed {
    std::array<std::uint64_t, 4> key;
    UnicastEndpoint endpoint;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(table.size());
  table.for_each([&](const controller::DeviceRecord& r) {
    if (!r.online) return;
    const net::SocketAddress a = r.udp_endpoint();
    keyed.push_back(Keyed{net::socket_addr_sort_key(a), UnicastEndpoint{a, r.mac}});
  });
  std::sort(keyed.begin(), keyed.end(), [](const Keyed& x, const Keyed& y) { return x.key < y.key; });
  std::vector<UnicastEndpoint> endpoints;
  endpoints.reserve(keyed.size());
  for (std::size_t i = 0; i < keyed.size(); ++i) {
    if (i > 0 && keyed[i].key == keyed[i - 1].key) continue;
    endpoints.push_back(keyed[i].endpoint);
  }
  return endpoints;
}

BeaconPacing beacon_pacing_divisor(Controller& c, const proto::Beacon& content, std::size_t targets) {
  Lock lock(c.beacon_plan_mutex);
  return plan_beacon_repeats(c.beacon_plan, content, c.monotonic().now(), targets, c.config().beacon_hz,
                             c.config().packet_budget);
}

void refresh_broadcast_targets(Controller& c) {
  std::vector<net::SocketAddress> targets;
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

namespace {

// A round runs for real, or as a rehearsal: the same locks, checks and reads up to the jam
// fan-out, with nothing changed and nothing sent (see rehearse_beacon_round).
enum class RoundPass : std::uint8_t { send, rehearse };

// Step 1: whether this round sends at all; a round without an active session uses up one of the
// release rounds (a rehearsal uses up none).
bool take_beacon_round(Controller& c, RoundPass pass) {
  Lock lock(c.session_mutex);
  if (c.config().passive || c.stopped()) return false;
  if (!c.session.active) {
    if (c.session.release_rounds == 0) return false;
    if (pass == RoundPass::send) --c.session.release_rounds;
  }
  return true;
}

// A scheduled switch is announced while it lies ahead, and dropped at the first round at or
// after it (the transport carries the new values by then). Only a content with an ownership
// block announces one; its schedule block is filled from the plan kept. A plan dropped goes to
// `dropped`, for the caller to free once the round is out. A rehearsal, being that of the round
// at the switch instant, finds the switch due and leaves it where it is.
std::optional<TransitionPlan> pending_transition_snapshot(Controller& c, proto::Beacon& content,
                                                          std::optional<TransitionPlan>& dropped,
                                                          RoundPass pass) {
  std::optional<TransitionPlan> plan;
  if (!content.ownership) return plan;
  const std::int64_t now_us = c.now_us();
  Lock lock(c.transition_mutex);
  if (c.transition) {
    if (pass == RoundPass::send && now_us < c.transition->sched.at_ctrl_us) {
      plan = c.transition;
      content.schedule = plan->sched;
    } else {
      dropped = std::move(c.transition);
      c.transition.reset();
      if (pass == RoundPass::rehearse) {
        // Put back at once: under the lock nobody sees it gone, and the moves are the ones the
        // round at the instant makes.
        c.transition = std::move(dropped);
        dropped.reset();
      }
    }
  }
  return plan;
}

// Whether the jam fan-out sent this round (per-device values while playing), holding the
// per-device values lock while it sends. A rehearsal asks the fan-out to rehearse the round with
// `values` in place of the controller's and answers false.
bool jam_fanout_took_round(Controller& c, const proto::Beacon& content,
                           const std::optional<TransitionPlan>& plan, RoundPass pass,
                           const DeviceValueMap* values = nullptr) {
  Lock lock(c.device_values_mutex);
  if (values == nullptr) values = &c.device_values;
  const bool per_device = !values->empty() || (plan && !plan->next_values.empty());
  if (!per_device || content.state != proto::TransportState::play || !c.jam_fanout) return false;
  if (pass == RoundPass::rehearse) {
    c.jam_fanout->rehearse(c, content, plan, *values);
    return false;
  }
  return c.jam_fanout->fan_out(c, content, plan, *values);
}

// The cached unicast endpoints with their keys, resolved again when the table's endpoints or the
// keys changed, and the network key the broadcast copies are tagged with.
struct RoundEndpoints {
  std::shared_ptr<const Controller::BeaconEndpoints> unicast;
  std::optional<proto::NetKey> network_key;
  std::shared_ptr<const proto::TagKey> network_tag;
};

// Collecting and sorting every prop's endpoint and looking up its key is a good part of a
// round's cost besides the tags; both change only with the table's endpoints or the keys.
RoundEndpoints round_endpoints(Controller& c) {
  RoundEndpoints out;
  Lock devices(c.device_table_mutex);
  Lock keys_lock(c.key_table_mutex);
  const KeyTable& keys = c.key_table;
  const auto& cached = c.beacon_endpoints;
  if (!cached || cached->version != c.device_table.endpoints_version() ||
      cached->network_key != keys.network_key || cached->device_keys != keys.device_keys) {
    auto fresh = std::make_shared<Controller::BeaconEndpoints>();
    fresh->version = c.device_table.endpoints_version();
    fresh->network_key = keys.network_key;
    fresh->device_keys = keys.device_keys;
    fresh->endpoints =
        std::make_shared<const std::vector<UnicastEndpoint>>(collect_beacon_unicast_targets(c.device_table));
    fresh->targets.reserve(fresh->endpoints->size());
    const auto net_tag = keys.network_key ? keys.tag_state(*keys.network_key) : nullptr;
    for (const UnicastEndpoint& e : *fresh->endpoints) {
      // The key_for rule, with the network key's state looked up once.
      const auto entry = keys.device_keys.find(e.mac);
      if (entry == keys.device_keys.end()) {
        fresh->targets.push_back(SendTarget{e.address, keys.network_key, net_tag});
      } else {
        fresh->targets.push_back(
            SendTarget{e.address, entry->second, entry->second ? keys.tag_state(*entry->second) : nullptr});
      }
    }
    c.beacon_endpoints = std::move(fresh);
  }
  out.unicast = c.beacon_endpoints;
  out.network_key = keys.network_key;
  if (out.network_key) out.network_tag = keys.tag_state(*out.network_key);
  return out;
}

// The unicast targets this round reaches under its pacing; `paced` holds them when the pacing
// leaves some out.
std::span<const SendTarget> paced_unicast_targets(const Controller::BeaconEndpoints& unicast,
                                                  BeaconPacing pacing, std::vector<SendTarget>& paced) {
  if (pacing.divisor <= 1) return unicast.targets;
  const std::vector<UnicastEndpoint>& endpoints = *unicast.endpoints;
  paced.reserve(endpoints.size() / pacing.divisor + 1);
  for (std::size_t i = 0; i < endpoints.size(); ++i) {
    if (paced_in(pacing, i)) paced.push_back(unicast.targets[i]);
  }
  return paced;
}

// The broadcast copies, in list order. A broadcast target that is one of this round's unicast
// endpoints already has its copy.
std::vector<SendTarget> broadcast_copy_targets(Controller& c, const RoundEndpoints& round,
                                               BeaconPacing pacing) {
  const std::vector<UnicastEndpoint>& endpoints = *round.unicast->endpoints;
  std::vector<SendTarget> targets;
  Lock lock(c.broadcast_targets_mutex);
  const EndpointLess less;
  for (const net::SocketAddress& b : c.broadcast_targets) {
    const auto at = std::lower_bound(
        endpoints.begin(), endpoints.end(), b,
        [&](const UnicastEndpoint& e, const net::SocketAddress& a) { return less(e.address, a); });
    const bool reached = at != endpoints.end() && at->address == b &&
                         paced_in(pacing, static_cast<std::size_t>(at - endpoints.begin()));
    if (!reached) targets.push_back(SendTarget{b, round.network_key, round.network_tag});
  }
  return targets;
}

// One round, sent or rehearsed, in one body: the rehearsal runs the instructions the round runs.
[[gnu::noinline]] void run_beacon_round(Controller& c, RoundPass pass,
                                        const DeviceValueMap* rehearse_values) {
  if (!take_beacon_round(c, pass)) return;
  proto::Beacon content;
  {
    Lock lock(c.transport_mutex);
    content = beacon_content(c.transport);
  }
  std::optional<TransitionPlan> dropped;
  const std::optional<TransitionPlan> plan = pending_transition_snapshot(c, content, dropped, pass);
  if (jam_fanout_took_round(c, content, plan, pass, rehearse_values)) {
    finish_beacon_round(c);
    return;
  }
  if (pass == RoundPass::rehearse) return;
  const auto seq = c.take_seq();
  if (!seq) return;
  auto datagram = proto::encode_datagram(proto::Packet{content, *seq, c.controller_id(), 0});
  if (!datagram) return;

  const RoundEndpoints round = round_endpoints(c);
  const BeaconPacing pacing = beacon_pacing_divisor(c, content, round.unicast->endpoints->size());
  std::vector<SendTarget> paced;
  const std::span<const SendTarget> unicast_targets = paced_unicast_targets(*round.unicast, pacing, paced);
  const std::vector<SendTarget> targets = broadcast_copy_targets(c, round, pacing);
  (void)send_copies(c, *datagram, unicast_targets, true, OnOversize::skip);
  (void)send_copies(c, *datagram, targets, true, OnOversize::skip);
  finish_beacon_round(c);
}

}  // namespace

void send_beacon_round(Controller& c) {
  run_beacon_round(c, RoundPass::send, nullptr);
}

void rehearse_beacon_round(Controller& c, const DeviceValueMap& values) {
  run_beacon_round(c, RoundPass::rehearse, &values);
}

}  // namespace controller
