/*
 * Screens, acts on and sends the prop's datagrams. Raw bytes are decoded and checked against the
 * network key and the per-sender sequence slots; what passes is routed by message type to a
 * handler that updates SimState or answers. Handlers copy what they need of the show before they
 * take the state lock, and release the state lock before they send or run a command. The filter
 * and the command handler share ack_cache: a resent command may pass the filter because the
 * handler can answer it from there. Outgoing messages get their sequence number here and leave
 * through dispatch_sim_datagram.
 */
#include "sim/datagram.hpp"

#include <algorithm>
#include <limits>

#include "base/utf8.hpp"
#include "base/wrap.hpp"
#include "proto/auth.hpp"
#include "proto/tracker.hpp"
#include "sim/command.hpp"
#include "sim/deferred.hpp"

namespace sim {
namespace {

constexpr std::int64_t kFreewheelAfterUs = 1'500'000;  // an owner silent this long (or more)
constexpr std::int64_t kForeignRecentUs = 5'000'000;
constexpr std::int64_t kOwnerAgeStepUs = 100'000;
constexpr std::uint16_t kOwnerAgeMax = 65534;
constexpr std::uint8_t kNoBlockPriority = 100;

// Kinds that a prop holding a key takes only with a tag. The others, HELLO for example, pass
// untagged.
bool is_gated_kind(std::uint8_t kind) {
  using namespace proto::kind;
  return kind == SYNC_RESP || kind == BEACON || kind == SUBSCRIBE || kind == CMD || kind == LIVE_FRAME ||
         kind == LIVE_END;
}

// The gated kinds left out here have their own checks: a sync answer must match an entry of
// sync_pending, and a beacon's seq goes to the tracker.
bool needs_replay_guard(std::uint8_t kind) {
  using namespace proto::kind;
  return kind == CMD || kind == LIVE_FRAME || kind == LIVE_END;
}

// Needs the state lock, and the returned pointer is good only while that lock is held, since a
// later command may erase or append entries.
const SimAckEntry* find_ack(const SimState& s, std::uint32_t sender_id, std::uint32_t token) {
  for (const SimAckEntry& e : s.ack_cache) {
    if (e.sender_id == sender_id && e.token == token) return &e;
  }
  return nullptr;
}

// The replay guard for one tagged datagram (under `state`); false when it is refused.
bool pass_replay_guard(SimState& s, std::uint32_t sender_id, std::uint32_t seq, bool cached_retry) {
  SimReplayTable& table = s.replay;
  // Counts calls rather than time. A slot keeps the stamp of its last advance, so the lowest stamp
  // marks the sender that has gone longest without one.
  table.stamp_counter += 1;
  const std::uint64_t stamp = table.stamp_counter;
  auto slot = std::find_if(table.slots.begin(), table.slots.end(),
                           [&](const SimReplaySlot& r) { return r.used && r.sender_id == sender_id; });
  // A sender without a slot takes a free one, or else the slot with the lowest stamp. Its first
  // seq becomes the baseline for what follows.
  if (slot == table.slots.end()) {
    slot =
        std::find_if(table.slots.begin(), table.slots.end(), [](const SimReplaySlot& r) { return !r.used; });
    if (slot == table.slots.end()) {
      // min_element keeps the first of equal stamps: ties go to the lower slot.
      slot =
          std::min_element(table.slots.begin(), table.slots.end(),
                           [](const SimReplaySlot& a, const SimReplaySlot& b) { return a.stamp < b.stamp; });
    }
    *slot = SimReplaySlot{true, sender_id, seq, stamp};
    return true;
  }
  // With last_seq at 10, seq 11 is accepted and moves the slot on, while a second 10 falls through
  // to the retry check.
  if (base::serial_diff(seq, slot->last_seq) > 0) {
    slot->last_seq = seq;
    slot->stamp = stamp;
    return true;
  }
  // A resent command may carry an old seq and still needs its ACK again. The slot is left as it
  // is, so the retry does not move the sequence back.
  if (cached_retry) return true;
  s.rx_replays += 1;
  return false;
}

// Returns a copy so that the show lock is gone before the caller takes the state lock.
SimShowSummary active_show(const SimDevice& device) {
  std::lock_guard lock(device.show_mutex);
  return sim_show_summary(device.show);
}

// wrong_show counts as idle here: a prop that cannot play its owner's show has nothing running
// that a change of owner would interrupt.
bool idle_for_arbitration(SimMode mode) {
  return mode == SimMode::idle || mode == SimMode::wrong_show || mode == SimMode::rebooting ||
         mode == SimMode::off;
}

void handle_sync_resp(SimDevice& device, const SimDatagram& d, const proto::SyncResp& resp,
                      std::int64_t receive_time_us) {
  const SimShowSummary show = active_show(device);
  // Drawn before `state` is taken: `netsim` is never taken inside it.
  const std::int64_t inbound_delay = random_jitter_us(device);
  const base::MonoInstant at = device.now();
  std::lock_guard lock(device.state_mutex);
  SimState& s = device.state;
  // Only the adopted controller's clock may feed the estimate; an answer from another sender would
  // mix two time bases.
  if (!s.controller || d.sender_id != s.controller_id) return;
  auto pending = std::find(s.sync_pending.begin(), s.sync_pending.end(), resp.t1_dev_us);
  if (pending == s.sync_pending.end()) return;
  // Each t1 is used up by its first answer, so a duplicate finds no entry and adds no second
  // sample.
  s.sync_pending.erase(pending);
  // The simulated inbound delay makes the answer look later than it was: received at 5,000,000
  // with a draw of 3,000, t4 is 5,003,000.
  const std::int64_t t4 = sat_add(receive_time_us, inbound_delay);
  const SimMode mode = sim_transport_at(s, show, sim_local_now_us(s, at), at).mode;
  add_sync_sample(s.sync, static_cast<std::int64_t>(resp.t1_dev_us),
                  static_cast<std::int64_t>(resp.t2_ctrl_us), static_cast<std::int64_t>(resp.t3_ctrl_us), t4,
                  mode == SimMode::playing);
}

void handle_beacon(SimDevice& device, const SimDatagram& d, const proto::Beacon& beacon,
                   const net::SocketAddress& source, std::int64_t receive_time_us) {
  const SimShowSummary show = active_show(device);
  const base::MonoInstant at = device.now();
  std::lock_guard lock(device.state_mutex);
  SimState& s = device.state;
  const bool idle = idle_for_arbitration(sim_transport_at(s, show, receive_time_us, at).mode);
  // Must be read before the tracker sees the beacon, because adoption gives it an owner and a
  // takeover could no longer be told from a first adoption.
  const bool had_owner = s.tracker.owner.has_value();
  const proto::BeaconDecision decision =
      proto::tracker_accept_beacon(s.tracker, d.sender_id, d.seq, beacon, receive_time_us, idle);
  // Stale and foreign beacons return early, so the beacon in force and its arrival time stay those
  // of the owner.
  switch (decision) {
    case proto::BeaconDecision::Stale:
      return;
    case proto::BeaconDecision::Foreign:
      s.foreign_beacons += 1;
      return;
    case proto::BeaconDecision::Adopted:
      sim_adopt_owner(s, had_owner, source, d.sender_id, receive_time_us);
      break;
    case proto::BeaconDecision::Same:
    case proto::BeaconDecision::Changed:
      // The owner may go on sending from another address or port, and the stored address follows
      // it without a sync reset.
      if (s.controller) s.controller = source;
      break;
  }
  // Moves only when the beacon was adopted or changed, not on a plain repeat. It takes the
  // datagram's rx_us, not the handler's receive time.
  if (decision != proto::BeaconDecision::Same) s.changed_beacon_rx_us = d.rx_us;
  s.beacon = beacon;
  s.last_beacon_seq = d.seq;
  s.last_beacon_at = receive_time_us;
  // Frame parts left over from live mode must not survive into another transport state.
  if (beacon.state != proto::TransportState::live) clear_live_frames(s.live);
}

void handle_subscribe(SimDevice& device, const proto::Subscribe& sub, const net::SocketAddress& source) {
  // The reply goes to the port named in the message, which may differ from the port the datagram
  // came from.
  const net::SocketAddress target = source.ip.with_port(sub.ctrl_udp_port);
  {
    std::lock_guard lock(device.state_mutex);
    device.state.subscriber = target;
  }
  if (auto hello = build_sim_hello(device)) send_sim_message(device, *hello, target);
}

void handle_cmd(SimDevice& device, const SimDatagram& d, const proto::Cmd& cmd,
                const net::SocketAddress& source) {
  std::optional<SimCommandResult> answer;
  {
    // A token already answered for this sender gets the same status and message again, and the
    // command does not run twice. This matters for commands such as reboot.
    std::lock_guard lock(device.state_mutex);
    if (const SimAckEntry* cached = find_ack(device.state, d.sender_id, cmd.token))
      answer = SimCommandResult{cached->status, cached->message};
  }
  if (!answer) {
    // Runs unlocked because execute_sim_command takes the state lock itself. The lock is taken
    // again below just to store the answer.
    answer = execute_sim_command(device, cmd.args);
    std::lock_guard lock(device.state_mutex);
    std::vector<SimAckEntry>& cache = device.state.ack_cache;
    // New answers go to the back, so the front entry is the oldest and is the one given up when
    // the cache is full.
    if (cache.size() >= kSimAckCacheSize) cache.erase(cache.begin());
    cache.push_back({d.sender_id, cmd.token, answer->status, answer->message});
  }
  send_sim_message(device, proto::Ack{cmd.token, answer->status, answer->message}, source);
}

void handle_live_frame(SimDevice& device, const proto::LiveFrame& frame, std::int64_t receive_time_us) {
  if (frame.format != proto::kFrameRgb888) return;
  const base::MonoInstant at = device.now();
  std::lock_guard lock(device.state_mutex);
  SimState& s = device.state;
  accept_live_frame_part(s.live, frame.frame_seq, frame.present_ctrl_us, frame.px_offset, frame.data,
                         receive_time_us);
  if (s.scan_mode) s.scan_since = at;  // a live frame keeps scan mode alive
}

// Saturates instead of wrapping: -5 gives 0, and 5,000,000,000 gives 4,294,967,295.
std::uint32_t clamp_u32(std::int64_t v) {
  if (v <= 0) return 0;
  return static_cast<std::uint32_t>(std::min<std::int64_t>(v, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

// ---- Receive filter -----------------------------------------------------------------------------

std::optional<SimDatagram> receive_sim_datagram(SimDevice& device, std::span<const std::uint8_t> bytes) {
  std::lock_guard lock(device.state_mutex);
  SimState& s = device.state;
  s.rx_datagrams += 1;
  const std::optional<proto::NetKey> key = s.net_key;
  auto decoded = proto::decode_tagged_datagram(bytes, key);
  if (!decoded) {
    // An error that carries no decode error is taken as a failed tag check. It counts as
    // unauthenticated only when the prop holds a key, otherwise as a plain receive error.
    const bool tag_error = decoded.error().decode_error() == nullptr;
    if (key && tag_error) {
      s.rx_unauthenticated += 1;
    } else {
      s.rx_errors += 1;
    }
    return std::nullopt;
  }
  proto::Packet& p = decoded->packet;
  if (p.sender_id == device.sender_id) return std::nullopt;  // our own broadcast heard back
  // rx_us stays 0 here, as the bytes alone do not tell when they arrived.
  SimDatagram out{std::move(p.message), p.seq, p.sender_id, p.flags, decoded->tagged};
  // Without a key, neither the tag requirement nor the sequence check applies.
  if (!key) return out;
  const std::uint8_t kind = proto::kind_of(out.message);
  if (!is_gated_kind(kind)) return out;
  if (!out.tagged) {
    s.rx_unauthenticated += 1;
    return std::nullopt;
  }
  if (!needs_replay_guard(kind)) return out;
  bool cached_retry = false;
  // Looked up before the guard runs, since the guard sees only sender and seq and cannot tell a
  // retry from an old datagram.
  if (const auto* cmd = std::get_if<proto::Cmd>(&out.message))
    cached_retry = find_ack(s, out.sender_id, cmd->token) != nullptr;
  // Comes last because it advances the sender's slot: a datagram refused for its missing tag must
  // not move the sequence.
  if (!pass_replay_guard(s, out.sender_id, out.seq, cached_retry)) return std::nullopt;
  return out;
}

// ---- Handler ------------------------------------------------------------------------------------

void handle_sim_datagram(SimDevice& device, const SimDatagram& datagram, const net::SocketAddress& source,
                         std::int64_t receive_time_us) {
  {
    std::lock_guard lock(device.state_mutex);
    // The lock covers just this test; the handlers below take it again themselves.
    if (!device.state.powered) return;
  }
  const proto::Message& m = datagram.message;
  if (const auto* resp = std::get_if<proto::SyncResp>(&m)) {
    handle_sync_resp(device, datagram, *resp, receive_time_us);
  } else if (const auto* beacon = std::get_if<proto::Beacon>(&m)) {
    handle_beacon(device, datagram, *beacon, source, receive_time_us);
  } else if (const auto* sub = std::get_if<proto::Subscribe>(&m)) {
    handle_subscribe(device, *sub, source);
  } else if (const auto* cmd = std::get_if<proto::Cmd>(&m)) {
    handle_cmd(device, datagram, *cmd, source);
  } else if (const auto* frame = std::get_if<proto::LiveFrame>(&m)) {
    handle_live_frame(device, *frame, receive_time_us);
  } else if (std::holds_alternative<proto::LiveEnd>(m)) {
    std::lock_guard lock(device.state_mutex);
    clear_live_frames(device.state.live);
  }
  // HELLO, SYNC_REQ, ACK and unknown kinds: nothing to do on a prop.
}

// ---- HELLO --------------------------------------------------------------------------------------

std::optional<proto::Hello> build_sim_hello(SimDevice& device) {
  // Show, staged slot and state are read one after another, each under its own lock and none
  // nested. The HELLO can therefore combine values from slightly different moments.
  std::uint32_t show_id = 0;
  std::uint32_t build_id = 0;
  std::uint32_t show_size = 0;
  SimShowSummary show;
  {
    std::lock_guard lock(device.show_mutex);
    show = sim_show_summary(device.show);
    if (device.show) {
      show_id = device.show->show_id;
      build_id = device.show->build_id;
      show_size = device.show->size;
    }
  }
  bool staged = false;
  {
    std::lock_guard lock(device.staged_mutex);
    staged = device.staged.has_value();
  }
  const base::MonoInstant at = device.now();
  std::lock_guard lock(device.state_mutex);
  const SimState& s = device.state;
  if (!s.powered) return std::nullopt;
  const std::int64_t now_us = sim_local_now_us(s, at);
  const SimTransport transport = sim_transport_at(s, show, now_us, at);
  const SimBattery battery = sim_battery_at(s, at);
  const std::uint32_t index = device.config.index;

  proto::Hello h;
  h.mac = device.mac;
  h.fw_version = kSimFwVersion;
  h.hw_rev = device.config.hw_rev;
  h.pixel_count = s.pixel_count;
  h.http_port = static_cast<std::uint16_t>(device.http_port.load());
  h.udp_port = device.udp_port;
  h.state = sim_mode_device_state(transport.mode);
  h.battery_pct = battery.percentage;
  h.battery_mv = battery.millivolts;
  h.charging = battery.charging;
  // Spreads props over -45 to -74 by number: index 31 reports -46.
  h.rssi = static_cast<std::int8_t>(-45 - static_cast<int>(index % 30));
  h.show_id = show_id;
  h.show_build_id = build_id;
  // An armed prop has a position too, often negative before the start, but reports no show time.
  if (transport.mode == SimMode::playing || transport.mode == SimMode::paused)
    h.show_time_ms = clamp_u32(transport.position_us / 1000);
  h.sync_err_us = sync_error_us(s.sync);
  // Ranges from 350 to 399: index 57 gives 357.
  h.temp_dC = static_cast<std::uint16_t>(350 + index % 50);
  const std::int64_t up = base::elapsed_us(s.boot_at, at);
  h.uptime_s = clamp_u32(up / 1'000'000);
  // The inner min keeps the unsigned subtraction from wrapping when the show is larger than the
  // slot.
  h.free_show_bytes = kSimShowSlotBytes - std::min(show_size, kSimShowSlotBytes);
  h.name = std::string(base::utf8_prefix(s.name, proto::kMaxStr8));
  h.profile_id = std::string(base::utf8_prefix(s.profile_id, proto::kMaxStr8));
  h.fw_build = std::string(base::utf8_prefix(s.fw_build, proto::kMaxStr8));

  proto::HelloExt ext;
  ext.flags = proto::kExtSched;
  const std::optional<proto::BeaconOwner>& owner = s.tracker.owner;
  if (owner) {
    const std::int64_t age = sat_sub(now_us, owner->time_us);
    // Set from exactly 1.5 s of owner silence on, and only while busy, since an idle prop has
    // nothing to carry on by itself.
    if (age >= kFreewheelAfterUs && sim_mode_is_busy(transport.mode)) ext.flags |= proto::kExtFreewheel;
    const std::optional<proto::BeaconOwnership>& block = owner->beacon.ownership;
    // An owner whose beacon has no ownership block counts as active, and gets session 0 and
    // priority 100 below.
    if (!block || (block->ctrl_flags & proto::kCtrlActive) != 0) ext.flags |= proto::kExtOwnerActive;
    ext.owner_id = owner->sender_id;
    ext.owner_session = block ? block->session_id : 0;
    ext.owner_epoch = owner->beacon.epoch;
    // Counts whole steps of 100 ms: an age of 2,345,678 µs gives 23. A negative age gives 0, and
    // long silences stop at 65534.
    ext.owner_age_ds =
        static_cast<std::uint16_t>(std::clamp<std::int64_t>(age / kOwnerAgeStepUs, 0, kOwnerAgeMax));
    ext.owner_priority = block ? block->priority : kNoBlockPriority;
  } else {
    ext.owner_age_ds = proto::kOwnerAgeNever;
    ext.owner_priority = 0;
  }
  // Strictly less than 5 s, so a foreign beacon exactly 5 s old is no longer reported.
  if (s.tracker.last_foreign && sat_sub(now_us, s.tracker.last_foreign->time_us) < kForeignRecentUs) {
    ext.flags |= proto::kExtForeign;
    ext.foreign_id = s.tracker.last_foreign->sender_id;
  }
  if (s.net_key) ext.flags |= proto::kExtKeyed;
  if (transport.mode == SimMode::wrong_show) ext.flags |= proto::kExtWrongShow;
  if (staged) ext.flags |= proto::kExtStaged;
  ext.render_mode = static_cast<std::uint8_t>(sim_mode_render_mode(transport.mode, sim_state_synced(s)));
  h.ext = ext;
  return h;
}

// ---- Send path ----------------------------------------------------------------------------------

void send_sim_message(SimDevice& device, const proto::Message& message, const net::SocketAddress& dest) {
  // The number is used up even if encoding fails or the simulated loss drops the datagram, so
  // receivers can see gaps.
  proto::Packet packet{message, device.seq.fetch_add(1), device.sender_id, 0};
  std::optional<proto::NetKey> key;
  const bool tagged = std::holds_alternative<proto::Ack>(message) ||
                      (device.config.tag_hello && std::holds_alternative<proto::Hello>(message));
  // The lock is taken only for kinds that get a tag. The key is copied out, so encoding runs
  // unlocked.
  if (tagged) {
    std::lock_guard lock(device.state_mutex);
    key = device.state.net_key;
  }
  auto bytes = tagged ? proto::encode_and_tag_datagram(packet, key) : proto::encode_datagram(packet);
  if (!bytes) return;
  dispatch_sim_datagram(device, std::holds_alternative<proto::SyncReq>(message), std::move(*bytes), dest);
}

}  // namespace sim
