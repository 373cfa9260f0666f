/*
 * Builds the controller and carries out its transport, session-record and device operations.
 * Transport changes share one sequence: claim the session if asked to, change the transport under
 * its lock, then announce, persist and send a beacon round. Manual entries and mDNS adverts pass
 * admission and update the device table under one hold of its lock; the key reload, the event and
 * a possible address probe come after it is released. The mutexes are not recursive, so each block
 * must end before a call that takes the same lock again.
 */
#include "controller/controller.hpp"

#include <spdlog/spdlog.h>

#include <array>
#include <utility>

#include "base/endian.hpp"
#include "controller/receive.hpp"
#include "crypto/random.hpp"
#include "proto/soft_clock.hpp"
#include "runtime/clock.hpp"

namespace controller {

namespace {

using Lock = std::lock_guard<std::mutex>;

std::uint32_t os_random_u32() {
  std::array<std::uint8_t, 4> b{};
  if (!crypto::random_bytes(b)) {
    // The generator is seeded at start-up long before any session id is drawn; should it still
    // fail, the monotonic clock's low bits keep ids from repeating between runs.
    const auto ns = base::system_monotonic_clock().now().time_since_epoch().count();
    // Folds the upper half into the lower before the cut to 32 bits, so both count: 0x500000003
    // gives 3 ^ 5 = 6.
    return static_cast<std::uint32_t>(ns ^ (ns >> 32));
  }
  return base::load_le<std::uint32_t>(b);
}

// A configured identity is used as it is, and `clock` then plays no part. A new one is made on the
// controller's monotonic clock, so that its base instant lies on the same timeline as the
// transport's instants.
controller::ControllerIdentityHandle identity_or_fresh(const controller::ControllerIdentityHandle& configured,
                                                       const base::MonotonicClock& clock) {
  if (configured) return configured;
  controller::IdentityEnv env;
  env.monotonic = &clock;
  return controller::new_controller_identity(env);
}

// The common shape of a transport operation: claim when asked to, change the transport under
// its lock, then (no lock held) the event, the persisted record and a beacon round.
template <class Change>
void transport_operation(Controller& c, bool claims, Change&& change) {
  // A passive controller does not claim, but its transport still changes.
  if (claims && !c.config().passive) {
    bool active = false;
    {
      Lock lock(c.session_mutex);
      active = c.session.active;
    }
    // Called with the session lock released. The answer is dropped: the change below goes ahead
    // even when the claim does not succeed.
    if (!active) (void)controller_claim(c, false);
  }
  controller::TransportSnapshot snapshot;
  {
    Lock lock(c.transport_mutex);
    // One instant serves both the change and the snapshot, so the snapshot shows the transport
    // exactly as of the change. Reading it under the lock keeps the instants of successive changes
    // in the order in which the changes are made.
    const base::MonoInstant now = c.monotonic().now();
    change(c.transport, now);
    snapshot = controller::transport_snapshot(c.transport, now);
  }
  c.emit(event::TransportChanged{snapshot});
  // Reads the transport again under its lock, as the beacon round does, so both may already carry
  // a later change from another thread; the event carries this operation's own snapshot.
  persist_transport_change(c);
  send_beacon_round(c);
}

// The address-to-key map is built from the key table and the device table together, so it has to
// follow a prop that appears, comes back or moves. An empty `before` differs from any endpoint and
// so counts as a move; a refresh at the same endpoint reloads nothing. Both callers have released
// the device table lock by then.
void reload_keys_if_moved(Controller& c, const controller::Upserted& upserted,
                          const std::optional<net::SocketAddress>& before) {
  if (upserted.outcome != controller::UpsertOutcome::Refreshed || before != upserted.record.udp_endpoint()) {
    controller_reload_keys(c);
  }
}

}  // namespace

// Refreshed leaves the switch instead of returning inside it, so every path returns an event
// without a default case, and a compiler can still warn about an outcome added later without a
// case here.
ControllerEvent device_event(controller::UpsertOutcome outcome, controller::DeviceRecord record) {
  switch (outcome) {
    case controller::UpsertOutcome::New:
      return event::DeviceNew{std::move(record)};
    case controller::UpsertOutcome::BackOnline:
      return event::DeviceBackOnline{std::move(record)};
    case controller::UpsertOutcome::Refreshed:
      break;
  }
  return event::DeviceRefreshed{std::move(record)};
}

// `env.monotonic` and `identity` are dereferenced here and must not be null; make_controller fills
// in both. The identity is copied into its member, not moved, because other initialisers read it
// too. The transport and the sequence counter both start from the identity's block start, and the
// transport's clock and `clock_` share one base pair, so they agree on controller time.
Controller::Controller(ControllerConfig config, ControllerEnv env,
                       controller::ControllerIdentityHandle identity)
    : transport(proto::make_soft_clock(*env.monotonic),
                controller::ControllerClock{identity->base_controller_us, identity->base_instant},
                identity->block_start),
      config_(std::move(config)),
      sink_(std::move(env.sink)),
      local_port_(env.local_port),
      monotonic_(env.monotonic),
      timer_(env.timer != nullptr ? env.timer : &runtime::system_timer_clock()),
      http_client_(std::move(env.http_client)),
      random_(std::move(env.random_u32)),
      identity_(identity),
      controller_id_(identity->controller_id()),
      clock_{identity->base_controller_us, identity->base_instant},
      seq_(std::make_shared<std::atomic<std::uint32_t>>(identity->block_start)),
      stop_flag_(std::make_shared<std::atomic<bool>>(false)),
      counters_(std::make_shared<NetCounters>()),
      address_keys_(std::make_shared<LockedAddressKeys>()),
      events_(
          runtime::broadcast_channel<ControllerEvent>(event_channel_capacity(config_.event_capacity)).first),
      stop_signal_(runtime::watch_channel<bool>(false).first),
      broadcast_addresses(env.broadcast_addresses ? std::move(env.broadcast_addresses)
                                                  : std::function<std::vector<net::Ipv4Address>()>(
                                                        [] { return net::local_broadcast_addresses(); })) {
  // An absent or zero first token is replaced by a random draw, repeated until it is not 0. The
  // draw uses the system generator directly, not the one passed in `env`.
  std::uint32_t first_token = env.first_token.value_or(0);
  while (first_token == 0) first_token = os_random_u32();
  next_token.store(first_token);
  key_table.network_key = config_.network_key;
  device_table = controller::DeviceTable(controller::DeviceTableLimits{
      config_.max_devices, config_.new_devices_burst, config_.new_devices_per_s});
  // Needs the key table and the device table set just above. No lock is taken, as no other thread
  // can know the object yet.
  AddressKeyMap initial;
  initial.rebuild(key_table, device_table);
  address_keys_->map = std::move(initial);
}

// The atomic increment gives concurrent callers different numbers. A number that is refused is
// used up all the same, so the next call tries the one after it.
std::expected<std::uint32_t, std::string> Controller::take_seq() {
  const std::uint32_t seq = seq_->fetch_add(1);
  auto reserved = controller::check_seq_reserved(*identity_, seq);
  Lock lock(seq_error_mutex);
  if (!reserved) {
    // Logged only when the text differs from the last refusal, so a failure repeating in every
    // beacon round gives one line. A success clears the text, and the same failure is then logged
    // anew. The text must be stored before the return below moves it out.
    if (seq_error_text != reserved.error()) spdlog::error("{}", reserved.error());
    seq_error_text = reserved.error();
    return std::unexpected(std::move(reserved.error()));
  }
  seq_error_text.reset();
  return seq;
}

// Empty again once a number has been granted. Returned as a copy, because take_seq on another
// thread may replace the text.
std::optional<std::string> Controller::seq_error() const {
  Lock lock(seq_error_mutex);
  return seq_error_text;
}

std::uint32_t Controller::random_u32() {
  return random_ ? random_() : os_random_u32();
}

// The flag goes first, so that a task woken by the signal already finds it set.
void Controller::raise_stop() {
  stop_flag_->store(true);
  stop_signal_.send(true);
}

// A beacon round uses the fan-out while holding this same lock, so the exchange waits for a round
// in progress. If this was the last handle to the old fan-out, its destructor runs with the lock
// held and must not take it.
void Controller::set_jam_fanout(std::shared_ptr<JamFanout> fanout) {
  Lock lock(device_values_mutex);
  jam_fanout = std::move(fanout);
}

// The clock is settled first because a fresh identity is made on it. The identity is also written
// back to the config, so both name the same one. The broadcast targets are filled only after
// construction, since that step needs the finished controller.
ControllerHandle make_controller(ControllerConfig config, ControllerEnv env) {
  if (env.monotonic == nullptr) env.monotonic = &base::system_monotonic_clock();
  auto identity = identity_or_fresh(config.identity, *env.monotonic);
  config.identity = identity;
  auto c = std::make_shared<Controller>(std::move(config), std::move(env), std::move(identity));
  refresh_broadcast_targets(*c);
  return c;
}

// ---- Transport operations ----------------------------------------------------------------------

void controller_load_show(Controller& c, std::uint32_t show_id, std::uint32_t duration_ms) {
  // Load, play and resume claim the session; the other transport operations pass false. Without an
  // active session their beacon round goes out only while release rounds remain.
  transport_operation(c, true, [&](controller::Transport& t, base::MonoInstant) {
    controller::transport_load(t, show_id, duration_ms);
  });
}

void controller_play(Controller& c, std::int64_t from_us, std::chrono::nanoseconds delay) {
  transport_operation(c, true, [&](controller::Transport& t, base::MonoInstant now) {
    controller::transport_start_play(t, from_us, delay, now);
  });
}

void controller_pause(Controller& c) {
  transport_operation(c, false, [](controller::Transport& t, base::MonoInstant now) {
    controller::transport_pause_now(t, now);
  });
}

void controller_resume(Controller& c, std::chrono::nanoseconds delay) {
  transport_operation(c, true, [&](controller::Transport& t, base::MonoInstant now) {
    controller::transport_resume(t, delay, now);
  });
}

void controller_seek(Controller& c, std::int64_t position_us) {
  transport_operation(c, false, [&](controller::Transport& t, base::MonoInstant now) {
    controller::transport_seek_to(t, position_us, now);
  });
}

void controller_stop(Controller& c) {
  transport_operation(c, false,
                      [](controller::Transport& t, base::MonoInstant) { controller::transport_stop(t); });
}

void controller_set_loop(Controller& c, std::optional<controller::LoopRegion> region) {
  transport_operation(c, false, [&](controller::Transport& t, base::MonoInstant) {
    controller::transport_set_loop(t, region);
  });
}

void controller_set_master(Controller& c, std::uint16_t master) {
  // Setting the value it already has still emits the event and sends a round, but that alone does
  // not open a new change window in the beacon plan.
  transport_operation(c, false, [&](controller::Transport& t, base::MonoInstant) { t.master = master; });
}

void controller_set_blackout(Controller& c, bool blackout) {
  transport_operation(c, false, [&](controller::Transport& t, base::MonoInstant) { t.blackout = blackout; });
}

void controller_set_clock(Controller& c, proto::ShowClockHandle clock) {
  transport_operation(c, false, [&](controller::Transport& t, base::MonoInstant) {
    // Moving the handle out of the capture is fine because transport_operation calls the change
    // exactly once.
    controller::transport_set_clock(t, std::move(clock));
  });
}

void controller_swap_clock(Controller& c, proto::ShowClockHandle clock) {
  // Unlike controller_set_clock, this emits no event, writes no record and sends no round; a
  // caller that wants the exchange announced has to do so itself.
  Lock lock(c.transport_mutex);
  controller::transport_swap_clock(c.transport, std::move(clock));
}

void controller_set_session_label(Controller& c, std::string label) {
  {
    // The block ends before the record is written, as that takes the session lock again. Without
    // an active session nothing is written now, but the label stays in the session and goes into
    // the next record.
    Lock lock(c.session_mutex);
    c.session.label = std::move(label);
  }
  persist_transport_change(c);
}

controller::TransportSnapshot controller_transport_snapshot(const Controller& c) {
  // The instant is read with the lock held, so it cannot lie before the change whose result it is
  // applied to.
  Lock lock(c.transport_mutex);
  return controller::transport_snapshot(c.transport, c.monotonic().now());
}

std::int64_t controller_show_time_now(const Controller& c) {
  Lock lock(c.transport_mutex);
  return controller::transport_position_at(c.transport, c.monotonic().now());
}

// Only reports: the transport is not changed, no record is written and no round is sent. Each call
// logs and emits without comparing with the previous state, so the caller decides when there is a
// change to report.
void audio_clock_watchdog(Controller& c, bool stalled) {
  if (stalled) {
    spdlog::warn("audio clock stalled while playing: the show continues on the controller clock");
  } else {
    spdlog::info("audio clock recovered: re-locking the show to the audio");
  }
  const controller::TransportSnapshot snapshot = controller_transport_snapshot(c);
  c.emit(event::ClockStall{stalled});
  c.emit(event::TransportChanged{snapshot});
}

void persist_transport_change(Controller& c) {
  controller::SessionRecord record;
  bool active = false;
  {
    // The session and transport locks are taken one after the other, not together, so the session
    // fields may be slightly older than the transport fields added below.
    Lock lock(c.session_mutex);
    record.label = c.session.label;
    record.session_id = c.session.session_id;
    active = c.session.active;
  }
  // Without an active session, or with an identity that has no path, nothing is persisted.
  if (!active || !c.identity()->path) return;
  const controller::TransportSnapshot s = controller_transport_snapshot(c);
  record.show_id = s.show_id;
  record.duration_ms = s.duration_ms;
  record.state = s.state;
  record.anchor_us = s.anchor_us;
  record.pause_pos_us = s.pause_pos_us;
  if (s.loop_region)
    record.loop_region_ms = std::array<std::uint32_t, 2>{s.loop_region->start_ms, s.loop_region->end_ms};
  record.blackout = s.blackout;
  record.master_brightness = s.master;
  record.epoch = s.epoch;
  record.timebase_os_us = c.identity()->snapshot().timebase_os_us;
  controller::persist_session_record(*c.identity(), std::move(record));
}

// ---- Devices ----------------------------------------------------------------------------------

std::vector<controller::DeviceRecord> controller_devices_snapshot(const Controller& c) {
  Lock lock(c.device_table_mutex);
  return c.device_table.sorted_map_entries(c.monotonic().now());
}

std::optional<controller::DeviceRecord> controller_device_endpoint(const Controller& c,
                                                                   const proto::MacAddress& mac) {
  // The caller gets its own record, which outlives a removal from the table but can go out of
  // date; a command therefore asks again before each attempt.
  Lock lock(c.device_table_mutex);
  return c.device_table.find(mac);
}

void controller_set_mapped_devices(Controller& c, std::span<const proto::MacAddress> macs) {
  Lock lock(c.device_table_mutex);
  c.device_table.set_kept(macs);
}

bool controller_forget_device(Controller& c, const proto::MacAddress& mac) {
  // A command already waiting on this prop goes on with the record it looked up first.
  Lock lock(c.device_table_mutex);
  return c.device_table.remove(mac);
}

void controller_add_device_by_ip(Controller& c, const proto::MacAddress& mac, const net::IpAddress& ip,
                                 std::uint16_t udp_port, std::uint16_t http_port) {
  controller::Upserted upserted;
  std::optional<net::SocketAddress> before;
  // Set only when a keyed prop is entered under an endpoint other than its stored one. For
  // example, stored with UDP port 7000 and entered with 7001, it keeps 7000 in the table and only
  // the probe goes to 7001.
  std::optional<net::SocketAddress> unproved;
  {
    Lock lock(c.device_table_mutex);
    net::IpAddress to_ip = ip;
    std::uint16_t to_udp = udp_port;
    std::uint16_t to_http = http_port;
    if (auto old = c.device_table.find(mac)) {
      before = old->udp_endpoint();
      // The MAC came from an unauthenticated /api/info reply, which any host can give: a keyed
      // prop keeps its endpoint until the probe sent below is answered from the new address with
      // the prop's tag.
      if (key_for_device(c, mac) && old->udp_endpoint() != ip.with_port(udp_port)) {
        unproved = ip.with_port(udp_port);
        to_ip = old->ip;
        to_udp = old->udp_port;
        // Kept along with the address, so the entry does not mix old and new. When the UDP
        // endpoint is unchanged this branch is not taken, and a new HTTP port is stored.
        to_http = old->http_port;
      }
    }
    // The operator's own entry: no rate, but the table's bound.
    if (c.device_table.admit(mac, std::nullopt, c.monotonic().now()) == controller::Admission::full) {
      c.counters().admission_refusals.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    // Done under the same hold of the lock as the admission, so no other thread can take the last
    // free place in between.
    upserted = c.device_table.update_device_addr(mac, to_ip, to_udp, to_http,
                                                 controller::DeviceSource::manual, {}, c.monotonic().now());
  }
  reload_keys_if_moved(c, upserted, before);
  c.emit(device_event(upserted.outcome, upserted.record));
  if (unproved) send_address_check(c, mac, *unproved, std::nullopt, 0);
}

void controller_mdns_device_found(Controller& c, const DeviceAdvert& advert) {
  // Counted once handled, whichever way it ends: what it sends is sent by then.
  struct Counted {
    // Declared before everything else in the function, so it is destroyed last: after the early
    // return on a refusal, and after the probe at the end.
    std::atomic<std::uint64_t>& n;
    ~Counted() { n.fetch_add(1, std::memory_order_relaxed); }
  } counted{c.counters().mdns_adverts};
  controller::Upserted upserted;
  std::optional<net::SocketAddress> before;
  std::optional<net::SocketAddress> unproved;
  {
    Lock lock(c.device_table_mutex);
    // Passes the advert's address, where a manual entry passes none, so here both the rate and the
    // table's bound can refuse. A refused advert leaves only a count: no entry, event or probe.
    const controller::Admission admission = c.device_table.admit(advert.mac, advert.ip, c.monotonic().now());
    if (admission == controller::Admission::rate_limited || admission == controller::Admission::full) {
      c.counters().admission_refusals.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    net::IpAddress ip = advert.ip;
    std::uint16_t udp_port = advert.udp_port;
    if (auto old = c.device_table.find(advert.mac)) {
      before = old->udp_endpoint();
      // Anyone on the network can publish an advert: a keyed prop's endpoint moves only on
      // traffic that carries its tag, never on an advert.
      if (key_for_device(c, advert.mac)) {
        // The probe sent below moves it once it answers there with its tag.
        if (old->udp_endpoint() != advert.ip.with_port(advert.udp_port))
          unproved = advert.ip.with_port(advert.udp_port);
        // A prop without a key skips this branch and follows the advert at once. For a keyed one,
        // an advert that repeats the stored endpoint leaves `unproved` empty, so no probe is sent.
        ip = old->ip;
        udp_port = old->udp_port;
      }
    }
    upserted =
        c.device_table.update_device_addr(advert.mac, ip, udp_port, advert.http_port,
                                          controller::DeviceSource::mdns, advert.texts, c.monotonic().now());
  }
  reload_keys_if_moved(c, upserted, before);
  // Taken before the record is moved into the event below. It is the endpoint now in the table, so
  // for a keyed prop the subscription goes to the stored endpoint and only the probe to the
  // advertised one.
  const net::SocketAddress endpoint = upserted.record.udp_endpoint();
  const bool fresh = upserted.outcome != controller::UpsertOutcome::Refreshed;
  c.emit(device_event(upserted.outcome, std::move(upserted.record)));
  if (fresh && c.config().auto_subscribe) (void)send_subscribe(c, endpoint);
  if (unproved) send_address_check(c, advert.mac, *unproved, std::nullopt, 0);
}

}  // namespace controller
