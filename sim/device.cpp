/*
 * Builds a simulated prop and works out from its stored state what it is doing at a given instant.
 * The mode is not stored: sim_transport_at derives it from the power flag, the last beacon, the
 * sync estimate and a summary of the show, and the busy test, HELLO and maintenance tick build on
 * that. Functions taking a SimState expect the caller to hold the state lock, while those taking a
 * SimDevice lock for themselves. The maintenance tick installs staged shows, starts pending
 * reboots and saves the replay table that a reboot later restores.
 */
#include "sim/device.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/hash.hpp"
#include "base/utf8.hpp"
#include "crypto/sha256.hpp"
#include "proto/mac.hpp"
#include "sim/deferred.hpp"
#include "sim/profile.hpp"

namespace sim {
namespace {

// How old the saved replay table may grow before the tick saves it again: 30 s while idle, 300 s
// while busy.
constexpr std::int64_t kPersistIdleUs = 30'000'000;
constexpr std::int64_t kPersistBusyUs = 300'000'000;

net::SocketAddress configured_address(const SimDeviceConfig& c) {
  return net::SocketAddress::v4(c.ip, c.udp_port);
}

}  // namespace

// ---- Mode ---------------------------------------------------------------------------------------

proto::DeviceState sim_mode_device_state(SimMode mode) {
  using proto::DeviceState;
  // DeviceState is coarser than SimMode: wrong_show goes out as error, rebooting as ota, and off
  // looks the same as idle.
  switch (mode) {
    case SimMode::armed:
      return DeviceState::armed;
    case SimMode::playing:
      return DeviceState::playing;
    case SimMode::paused:
      return DeviceState::paused;
    case SimMode::wrong_show:
      return DeviceState::error;
    case SimMode::live:
      return DeviceState::live;
    case SimMode::rebooting:
      return DeviceState::ota;
    case SimMode::idle:
    case SimMode::off:
      break;
  }
  return DeviceState::idle;
}

proto::RenderMode sim_mode_render_mode(SimMode mode, bool synced) {
  using proto::RenderMode;
  switch (mode) {
    case SimMode::armed:
      // Armed covers both waiting for the start and waiting for sync; the synced flag tells them
      // apart here.
      return synced ? RenderMode::armed : RenderMode::waiting_sync;
    case SimMode::playing:
      return RenderMode::show;
    case SimMode::paused:
      return RenderMode::frozen;
    case SimMode::wrong_show:
      return RenderMode::wrong_show;
    case SimMode::live:
      return RenderMode::live;
    case SimMode::idle:
    case SimMode::rebooting:
    case SimMode::off:
      break;
  }
  return RenderMode::idle;
}

bool sim_mode_is_busy(SimMode mode) {
  return mode == SimMode::armed || mode == SimMode::playing || mode == SimMode::paused ||
         mode == SimMode::live;
}

// ---- Creation -----------------------------------------------------------------------------------

std::uint32_t sim_sender_id(const proto::MacAddress& mac) {
  // Hashing the MAC gives a prop the same id after every reboot, so controllers and replay slots
  // still recognise it.
  return base::fnv1a32(mac);
}

SimShowRecord make_sim_show_record(engine::EngineShow show, std::uint8_t slot) {
  // Has to come before the show is moved into the record, as it reads the show's bytes.
  std::string sha = crypto::sha256_hex(show.bytes());
  SimShowRecord r{std::move(sha), std::move(show), {}, 0, 0, 0, 0, slot};
  // Three values per pixel: 60 pixels need 180.
  r.out16.assign(std::size_t{r.engine.pixel_count()} * 3, 0);
  r.build_id = r.engine.build_id();
  r.show_id = r.engine.show_id();
  r.size = static_cast<std::uint32_t>(r.engine.bytes().size());
  r.duration_ms = r.engine.duration_ms();
  r.slot = slot;
  return r;
}

// The members read config and env, not the parameters, which have been moved from by then. An
// address already bound wins over the configured one, so the real port is kept when the config
// asks for port 0.
SimDevice::SimDevice(SimDeviceConfig cfg, SimEnv e)
    : config(std::move(cfg)),
      env(std::move(e)),
      mac(config.mac),
      sender_id(sim_sender_id(config.mac)),
      ip(env.bound.value_or(configured_address(config)).ip),
      udp_port(env.bound.value_or(configured_address(config)).port) {
  // One instant serves clock, boot time and replay save time, so uptime and save age both start at
  // zero.
  const base::MonoInstant at = now();
  SimState& s = state;
  s.name = config.name;
  s.profile_id = config.profile_id;
  s.fw_build = config.fw_build;
  s.clock = SimClock{config.clock_offset_us, config.drift_ppm, at};
  s.boot_at = at;
  s.replay_saved_at = at;
  s.pixel_count = config.pixel_count;
  s.live = make_live_frame_state(config.pixel_count);
  s.profile = build_builtin_sim_profile(config.profile_id, config.pixel_count);
  s.led_chip = parse_led_chip_config(s.profile, config.pixel_count);
  s.net_key = config.net_key;
  rng.state = config.seed;
  netsim = SimNetsim{config.jitter_ms, config.loss};
}

std::shared_ptr<SimDevice> make_sim_device(SimDeviceConfig config, SimEnv env) {
  return std::make_shared<SimDevice>(std::move(config), std::move(env));
}

// ---- Names --------------------------------------------------------------------------------------

void set_sim_device_name(SimDevice& device, std::string_view name) {
  const std::string value(base::trimmed_prefix(name, kSimNameBytes));
  std::lock_guard lock(device.state_mutex);
  device.state.name = value;
}

std::string sim_device_name(const SimDevice& device) {
  std::lock_guard lock(device.state_mutex);
  return device.state.name;
}

std::string sim_profile_id(const SimDevice& device) {
  std::lock_guard lock(device.state_mutex);
  return device.state.profile_id;
}

// ---- Clock and mode -----------------------------------------------------------------------------

std::int64_t sim_local_now_us(const SimState& state, base::MonoInstant at) {
  return sim_clock_now_us(state.clock, at);
}

bool sim_state_synced(const SimState& state) {
  return sync_is_synced(state.sync);
}

// Returns a copy of the last beacon with its scheduled change applied once controller time has
// reached it. The stored beacon stays untouched, so an earlier t still gives the old state.
std::optional<proto::Beacon> sim_beacon_in_force(const SimState& state, std::int64_t t) {
  if (!state.beacon) return std::nullopt;
  proto::Beacon b = *state.beacon;
  // The schedule is in controller time, which an unsynced prop cannot work out, so it stays with
  // the current state.
  if (!b.schedule || !sim_state_synced(state)) return b;
  const proto::BeaconSched& s = *b.schedule;
  const std::optional<std::int64_t> ctrl = controller_time_at(state.sync, t);
  if (!ctrl || *ctrl < s.at_ctrl_us) return b;
  b.state = s.next_state;
  b.flags = s.next_flags;
  b.master_brightness = s.next_master;
  b.anchor_us = s.next_anchor_us;
  b.loop_start_ms = s.next_loop_start_ms;
  b.loop_end_ms = s.next_loop_end_ms;
  // The pause position is where playback stood at the switch: at 12,000,000 with an anchor of
  // 2,000,000 it is 10,000,000 before loop wrapping. It comes last because the wrapping is given b
  // with the new loop bounds.
  if (s.next_state == proto::TransportState::pause)
    b.pause_pos_us = proto::wrap_loop_position(b, sat_sub(s.at_ctrl_us, s.next_anchor_us));
  return b;
}

// The order of the tests sets their precedence: power, reboot, beacon, owner silence, and then the
// transport state. t is local prop time for beacon and sync, while now is the monotonic instant
// the reboot deadline is measured in.
SimTransport sim_transport_at(const SimState& state, const SimShowSummary& show, std::int64_t t,
                              base::MonoInstant now) {
  if (!state.powered) return {SimMode::off, 0};
  if (state.rebooting_until && now < *state.rebooting_until) return {SimMode::rebooting, 0};
  const std::optional<proto::Beacon> in_force = sim_beacon_in_force(state, t);
  if (!in_force) return {SimMode::idle, 0};
  // Without beacons the prop carries on by itself up to this limit, then falls idle.
  if (sat_sub(t, state.last_beacon_at) > kFreewheelLimitUs) return {SimMode::idle, 0};
  const proto::Beacon& b = *in_force;
  const bool same_show = show.present && show.show_id == b.show_id;
  switch (b.state) {
    case proto::TransportState::play: {
      if (!same_show) return {SimMode::wrong_show, 0};
      if (!sim_state_synced(state)) return {SimMode::armed, 0};
      const std::int64_t ctrl = *controller_time_at(state.sync, t);
      const std::int64_t pos = proto::wrap_loop_position(b, sat_sub(ctrl, b.anchor_us));
      // Before the anchor the position is negative: controller time 9,000,000 and anchor
      // 10,000,000 give armed at -1,000,000.
      if (pos < 0) return {SimMode::armed, pos};
      // A show of 5,000 ms that does not loop ends at position 5,000,000 exactly. A duration of 0
      // means no known end, so it keeps playing.
      if ((b.flags & proto::kBeaconLoop) == 0 && show.duration_ms != 0 &&
          pos >= std::int64_t{show.duration_ms} * 1000)
        return {SimMode::idle, pos};
      return {SimMode::playing, pos};
    }
    case proto::TransportState::pause:
      if (!same_show) return {SimMode::wrong_show, 0};
      // Needs no sync, because the position is in the beacon itself.
      return {SimMode::paused, b.pause_pos_us};
    case proto::TransportState::live:
      return {SimMode::live, 0};
    case proto::TransportState::stop:
      break;
  }
  return {SimMode::idle, 0};
}

SimShowSummary sim_show_summary(const std::optional<SimShowRecord>& show) {
  if (!show) return {};
  return {true, show->show_id, show->duration_ms};
}

SimTransport sim_state_at(const SimDevice& device, base::MonoInstant at) {
  SimShowSummary summary;
  {
    std::lock_guard lock(device.show_mutex);
    summary = sim_show_summary(device.show);
  }
  std::lock_guard lock(device.state_mutex);
  return sim_transport_at(device.state, summary, sim_local_now_us(device.state, at), at);
}

bool sim_is_busy(const SimDevice& device) {
  return sim_mode_is_busy(sim_state_at(device, device.now()).mode);
}

// ---- Battery, uptime, sync status ---------------------------------------------------------------

namespace {
std::uint64_t uptime_secs(const SimState& state, base::MonoInstant now) {
  const std::int64_t us = base::elapsed_us(state.boot_at, now);
  return us <= 0 ? 0 : static_cast<std::uint64_t>(us / 1'000'000);
}
}  // namespace

SimBattery sim_battery_at(const SimState& state, base::MonoInstant now) {
  // Any value other than 2 reports the stored battery, with the percentage capped at 100. The
  // value 2 selects the drain computed from uptime below.
  if (state.battery.charging != 2) {
    return {state.battery.millivolts, std::min<std::uint8_t>(state.battery.percentage, 100),
            state.battery.charging};
  }
  // One percent is lost every 120 s, down to a floor of 5: after 3,600 s it reads 70 % and 3,930
  // mV, and at the floor 3,345 mV.
  const std::uint64_t drop = uptime_secs(state, now) / 120;
  std::uint64_t pct = drop > 100 ? 0 : 100 - drop;
  if (pct < 6) pct = 5;
  return {static_cast<std::uint16_t>(3300 + 9 * pct), static_cast<std::uint8_t>(pct), 0};
}

std::uint64_t sim_uptime_secs(const SimDevice& device) {
  const base::MonoInstant at = device.now();
  std::lock_guard lock(device.state_mutex);
  return uptime_secs(device.state, at);
}

SimSyncStatus sim_sync_status(const SimDevice& device) {
  const base::MonoInstant at = device.now();
  std::lock_guard lock(device.state_mutex);
  const SimState& s = device.state;
  SimSyncStatus out;
  // Without a fitted model, offset and drift keep their defaults and fit is not set.
  if (s.sync.model) {
    out.offset_us = round_saturating(offset_at(s.sync, sim_local_now_us(s, at)));
    out.fit = true;
    out.drift_ppm = s.sync.model->rate * 1'000'000.0;
  }
  out.min_rtt_us = sync_min_rtt_us(s.sync);
  if (s.controller) out.controller_ip = s.controller->ip.to_string();
  out.sample_count = s.sync.sample_count;
  out.sync_error_us = sync_error_us(s.sync);
  out.locked = sim_state_synced(s);
  return out;
}

// ---- Random -------------------------------------------------------------------------------------

double random_unit(SimDevice& device) {
  std::lock_guard lock(device.rng_mutex);
  return device.rng.unit();
}

std::uint64_t random_below(SimDevice& device, std::uint64_t n) {
  std::lock_guard lock(device.rng_mutex);
  return device.rng.below(n);
}

bool sim_should_drop(SimDevice& device) {
  double loss = 0.0;
  {
    std::lock_guard lock(device.netsim_mutex);
    loss = device.netsim.loss;
  }
  // Written this way so that NaN also means no loss. It returns before drawing, so a prop without
  // loss does not advance its seeded random sequence.
  if (!(loss > 0.0)) return false;
  return loss > random_unit(device);
}

std::int64_t random_jitter_us(SimDevice& device) {
  double jitter_ms = 0.0;
  {
    std::lock_guard lock(device.netsim_mutex);
    jitter_ms = device.netsim.jitter_ms;
  }
  if (!(jitter_ms > 0.0)) return 0;
  // A bound of 20 ms and a draw of 0.5 give 10,000 µs.
  const double us = std::trunc(jitter_ms * random_unit(device) * 1000.0);
  // The constant is 2^63. Casting a double that large to int64 is undefined, so it saturates
  // first.
  if (us >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(us);
}

// ---- HTTP nonces --------------------------------------------------------------------------------

std::optional<proto::HttpNonce> sim_issue_http_nonce(SimDevice& device) {
  // Read before the nonce lock is taken, because it locks state. reboot_sim_device takes state and
  // then nonce, so the opposite order here could deadlock.
  const std::uint64_t uptime = sim_uptime_secs(device);
  std::lock_guard lock(device.nonce_mutex);
  return proto::issue_http_nonce(device.nonces, uptime);
}

bool sim_take_http_nonce(SimDevice& device, const proto::HttpNonce& nonce) {
  const std::uint64_t uptime = sim_uptime_secs(device);
  std::lock_guard lock(device.nonce_mutex);
  return proto::take_http_nonce(device.nonces, nonce, uptime);
}

// ---- Profile, housekeeping, reboot --------------------------------------------------------------

std::expected<std::uint16_t, std::string> apply_sim_profile(SimDevice& device,
                                                            const nlohmann::json& profile) {
  // Checked before anything is written, so a refused profile leaves the prop as it was.
  const auto count = check_profile_shape(profile);
  if (!count) return std::unexpected(count.error());
  nlohmann::json chip = parse_led_chip_config(profile, *count);
  std::lock_guard lock(device.state_mutex);
  SimState& s = device.state;
  // A profile without a string id is still applied, and the prop keeps its previous id.
  if (auto id = profile.find("id"); id != profile.end() && id->is_string())
    s.profile_id = id->get<std::string>();
  s.default_master = profile_default_master(profile);
  s.profile = profile;
  s.pixel_count = *count;
  // Live frame buffers must match the new pixel count, and both change under the same lock.
  resize_live_frames(s.live, *count);
  s.led_chip = std::move(chip);
  return *count;
}

void persist_replay_table(SimDevice& device) {
  const base::MonoInstant at = device.now();
  std::lock_guard lock(device.state_mutex);
  device.state.replay_saved = device.state.replay;
  device.state.replay_saved_at = at;
}

void sim_maintenance_tick(SimDevice& device) {
  const bool busy = sim_is_busy(device);
  std::int64_t interval = kPersistBusyUs;
  if (!busy) {
    interval = kPersistIdleUs;
    std::optional<SimShowRecord> staged;
    {
      std::lock_guard lock(device.staged_mutex);
      // Swapped out under its own lock, so the staged and show locks are never held together.
      staged.swap(device.staged);
    }
    if (staged) {
      if (device.env.debug_log)
        device.env.debug_log(fmt::format("{}: staged show {:08x} now active", proto::format_mac(device.mac),
                                         staged->build_id));
      std::lock_guard lock(device.show_mutex);
      // Reached only when the prop was found idle, so a show is not replaced while it plays.
      device.show = std::move(staged);
    }
    bool pending = false;
    {
      std::lock_guard lock(device.state_mutex);
      // Reading and clearing in one step under the lock means one request starts one reboot.
      pending = std::exchange(device.state.reboot_pending, false);
    }
    if (pending) {
      // The reboot restores the saved table, so saving first keeps the sequence numbers seen up to
      // now.
      persist_replay_table(device);
      start_delayed_sim_reboot(device);
    }
  }
  const base::MonoInstant at = device.now();
  std::lock_guard lock(device.state_mutex);
  if (base::elapsed_us(device.state.replay_saved_at, at) > interval) {
    device.state.replay_saved = device.state.replay;
    device.state.replay_saved_at = at;
  }
}

void reboot_sim_device(SimDevice& device) {
  const base::MonoInstant at = device.now();
  std::lock_guard lock(device.state_mutex);
  SimState& s = device.state;
  std::uint64_t r = 0;
  {
    // Taken inside the state lock, and the nonce lock below as well. Code holding either of them
    // must therefore not go on to take state.
    std::lock_guard rng_lock(device.rng_mutex);
    r = device.rng.below(1'000'000);
  }
  s.clock.start = at;
  // The local clock restarts at 0.5 s plus a random part below 1 s, so times from before the
  // reboot no longer fit it. The drift setting is kept.
  s.clock.base_us = 500'000 + static_cast<std::int64_t>(r);
  reset_sync(s.sync);
  // These t1 stamps were made on the old clock; an answer to one would give a meaningless sample.
  s.sync_pending.clear();
  s.controller.reset();
  s.beacon.reset();
  s.last_beacon_seq = 0;
  s.beacon_arrivals_us.clear();
  s.changed_beacon_rx_us.reset();
  s.tracker = proto::BeaconTracker{};
  s.identify_until.reset();
  s.test_mode = 0;
  s.reboot_pending = false;
  s.rebooting_until.reset();
  clear_live_frames(s.live);
  s.ack_cache.clear();
  // Goes back to the last saved copy, as a board would that reads it from storage. Numbers seen
  // since that save are forgotten.
  s.replay = s.replay_saved;
  s.boot_at = at;
  s.boot_count += 1;
  s.radio_active = s.radio_stored;
  // Outstanding HTTP nonces belong to the boot that issued them; a board loses them with its RAM.
  std::lock_guard nonce_lock(device.nonce_mutex);
  device.nonces = proto::HttpNonceTable{};
}

void sim_adopt_owner(SimState& state, bool had_owner, const net::SocketAddress& source,
                     std::uint32_t sender_id, std::int64_t receive_time_us) {
  // The first owner after a boot is an adoption, not a takeover.
  if (had_owner) state.takeovers += 1;
  // The samples describe the previous controller's clock and cannot be mixed with the new one's.
  reset_sync(state.sync);
  state.sync_pending.clear();
  state.controller = source;
  state.controller_seen_at = receive_time_us;
  state.controller_id = sender_id;
  clear_live_frames(state.live);
}

void start_delayed_sim_reboot(SimDevice& device) {
  // shared_from_this needs a prop owned by a shared_ptr, as make_sim_device creates it. The task's
  // copy keeps the prop alive until it acts; without a spawner no reboot follows.
  if (device.env.spawn) device.env.spawn(run_delayed_reboot(device.shared_from_this()));
}

void start_delayed_sim_power_off(SimDevice& device) {
  if (device.env.spawn) device.env.spawn(run_delayed_power_off(device.shared_from_this()));
}

}  // namespace sim
