// Show-session ownership: claim, release with its ACTIVE-clear rounds, re-attach to a recorded
// session, the take-over window, and the release at shutdown.
#include "controller/session.hpp"

#include <mutex>

#include "base/wrap.hpp"
#include "controller/controller.hpp"

namespace controller {

namespace {

using Lock = std::lock_guard<std::mutex>;

constexpr const char* kPassiveClaim =
    "this controller is passive (remote / observer): it never sends beacons";
constexpr const char* kPassiveReattach = "a passive controller cannot re-attach";
constexpr const char* kOtherTimebase =
    "the recorded session refers to another timebase (the computer restarted)";

// Whether every online prop follows this controller (a prop without a HELLO extension counts as
// following; an owner id of 0 counts as another owner), and at least one prop is online.
bool online_props_follow(const controller::DeviceTable& table, std::uint32_t controller_id) {
  // Starts false so that an empty or wholly offline table answers false. Without it, a take-over
  // window would close before the first prop had been heard.
  bool any_online = false;
  bool all_follow = true;
  table.for_each([&](const controller::DeviceRecord& r) {
    if (!r.online) return;
    any_online = true;
    // An online prop with no HELLO yet, or with one lacking the extension, cannot veto. Only a
    // reported owner id that differs from ours does.
    if (r.hello && r.hello->ext && r.hello->ext->owner_id != controller_id) all_follow = false;
  });
  return any_online && all_follow;
}

}  // namespace

// Claiming again while active keeps the session id, and with takeover set it just restarts the
// window from now. Claiming while release rounds are pending cancels them. The session lock is
// dropped before the calls below, because sync_ownership_block takes it again and the mutex is not
// recursive.
std::expected<void, net::NetError> controller_claim(Controller& c, bool takeover) {
  if (c.config().passive) return std::unexpected(net::NetError::Protocol{kPassiveClaim});
  {
    Lock lock(c.session_mutex);
    SessionState& s = c.session;
    if (!s.active) {
      s.active = true;
      s.release_rounds = 0;
      while (s.session_id == 0) s.session_id = c.random_u32();
    }
    // With takeover false, a window that is already open is left as it is.
    if (takeover) s.takeover_until = c.monotonic().now() + kTakeoverWindow;
  }
  sync_ownership_block(c);
  persist_transport_change(c);
  send_beacon_round(c);
  update_ownership_status(c, true);
  return {};
}

// Derives the block from the session under one lock, then stores it under the other, so the two
// are never nested. The result is one of three: active gives a block with the ACTIVE flag, a
// release in progress gives a block with flags 0, and otherwise the transport has no block at all.
void sync_ownership_block(Controller& c) {
  std::optional<proto::BeaconOwnership> block;
  {
    Lock lock(c.session_mutex);
    const SessionState& s = c.session;
    if (s.active) {
      std::uint8_t flags = proto::kCtrlActive;
      // The deadline is compared here as well, so a sync after it drops the flag even if
      // takeover_tick has not yet reset the field.
      if (s.takeover_until && c.monotonic().now() < *s.takeover_until) flags |= proto::kCtrlTakeover;
      block = proto::BeaconOwnership{flags, c.config().priority, s.session_id, c.config().lease_ms};
    } else if (s.release_rounds > 0) {
      block = proto::BeaconOwnership{0, c.config().priority, s.session_id, c.config().lease_ms};
    }
  }
  Lock lock(c.transport_mutex);
  c.transport.ownership = block;
}

// Does nothing unless a session is active, so a repeated call neither restarts the release rounds
// nor sends another beacon.
void controller_release(Controller& c) {
  {
    Lock lock(c.session_mutex);
    SessionState& s = c.session;
    if (!s.active) return;
    s.active = false;
    // Must be non-zero before the sync below, which would otherwise publish no block instead of
    // one with ACTIVE clear.
    s.release_rounds = kReleaseRounds;
    s.takeover_until.reset();
    s.session_id = 0;
  }
  sync_ownership_block(c);
  controller::persist_session_record(*c.identity(), std::nullopt);
  send_beacon_round(c);
  update_ownership_status(c, true);
}

// Both refusals come before any state changes, so a failed call leaves session and transport
// untouched. The session lock is released before the transport lock is taken.
std::expected<void, net::NetError> controller_reattach(Controller& c, const controller::SessionRecord& record,
                                                       std::uint32_t min_epoch) {
  if (c.config().passive) return std::unexpected(net::NetError::Protocol{kPassiveReattach});
  if (record.timebase_os_us != c.identity()->snapshot().timebase_os_us) {
    return std::unexpected(net::NetError::Protocol{kOtherTimebase});
  }
  {
    Lock lock(c.session_mutex);
    SessionState& s = c.session;
    s.active = true;
    s.session_id = record.session_id;
    s.release_rounds = 0;
    s.label = record.label;
  }
  // The recorded epoch counts only when it is newer than what the props report.
  const std::uint32_t epoch = base::serial_diff(record.epoch, min_epoch) > 0 ? record.epoch : min_epoch;
  controller::TransportSnapshot snapshot;
  {
    Lock lock(c.transport_mutex);
    controller::Transport& t = c.transport;
    const base::MonoInstant now = c.monotonic().now();
    controller::transport_load(t, record.show_id, record.duration_ms);
    std::optional<controller::LoopRegion> region;
    // An empty or reversed region, such as 4000 to 4000, counts as no loop, and the call below
    // then passes nullopt.
    if (record.loop_region_ms && (*record.loop_region_ms)[0] < (*record.loop_region_ms)[1]) {
      region = controller::LoopRegion{(*record.loop_region_ms)[0], (*record.loop_region_ms)[1]};
    }
    controller::transport_set_loop(t, region);
    t.blackout = record.blackout;
    t.master = record.master_brightness;
    controller::transport_restore(t, record.state, record.anchor_us, record.pause_pos_us, epoch, now);
    // Copied under the lock with the same instant as the restore, so the event can be emitted
    // after unlocking.
    snapshot = controller::transport_snapshot(t, now);
  }
  c.emit(event::TransportChanged{snapshot});
  persist_transport_change(c);
  send_beacon_round(c);
  sync_ownership_block(c);
  send_beacon_round(c);
  update_ownership_status(c, true);
  return {};
}

// A second call finds the controller stopped and only raises the stop again.
void controller_shutdown_release(Controller& c) {
  if (!c.stopped()) {
    const controller::TransportSnapshot snapshot = controller_transport_snapshot(c);
    bool active = false;
    {
      Lock lock(c.session_mutex);
      active = c.session.active;
    }
    // A show that plays, is paused or live keeps running on the props, so a restarted program can
    // re-attach to it.
    if (snapshot.state == proto::TransportState::stop && active) {
      controller_release(c);
      // controller_release has already sent one round, so four leave back to back before the stop
      // is raised.
      for (int i = 0; i < kShutdownExtraRounds; ++i) send_beacon_round(c);
    }
  }
  c.raise_stop();
}

// Works on a copy of the deadline so that the session and device-table locks are taken one after
// the other.
void takeover_tick(Controller& c) {
  std::optional<base::MonoInstant> until;
  {
    Lock lock(c.session_mutex);
    until = c.session.takeover_until;
  }
  if (!until) return;
  bool follow = false;
  {
    Lock lock(c.device_table_mutex);
    follow = online_props_follow(c.device_table, c.controller_id());
  }
  // With a deadline at 105 s, a tick at 103 s keeps the window open while some online prop names
  // another owner, and closes it once all follow. With no prop online it runs to the deadline.
  if (c.monotonic().now() < *until && !follow) return;
  {
    Lock lock(c.session_mutex);
    // A claim with take-over may have opened a new window meanwhile; it stays open.
    if (c.session.takeover_until == until) c.session.takeover_until.reset();
  }
  sync_ownership_block(c);
}

}  // namespace controller
