/*
 * Decides, beacon by beacon, whether a prop keeps its owner or changes to another controller, and
 * folds show times into a loop region. A beacon from the current owner is checked for age and then
 * compared with the stored one; a beacon from anyone else must pass the adoption rules, which
 * weigh the owner's presence and priority and the caller's idle flag. An accepted beacon replaces
 * the whole owner record, so it becomes the base for the next comparison and for the next presence
 * check.
 */
#include "proto/tracker.hpp"

#include <limits>

#include "base/wrap.hpp"

namespace proto {

namespace {

// A block that appears or disappears counts as a change. lease_ms and priority are not compared: a
// beacon that alters only these is reported as Same, yet the new values apply because the record
// is replaced anyway.
bool ownership_changed(const Beacon& now, const Beacon& before) {
  if (!now.ownership) return before.ownership.has_value();
  if (!before.ownership) return true;
  return now.ownership->ctrl_flags != before.ownership->ctrl_flags ||
         now.ownership->session_id != before.ownership->session_id;
}

// Every transport field except ctrl_time_us, which moves with every beacon.
bool transport_changed(const Beacon& a, const Beacon& b) {
  return a.state != b.state || a.flags != b.flags || a.master_brightness != b.master_brightness ||
         a.anchor_us != b.anchor_us || a.pause_pos_us != b.pause_pos_us || a.show_id != b.show_id ||
         a.loop_start_ms != b.loop_start_ms || a.loop_end_ms != b.loop_end_ms || a.epoch != b.epoch;
}

bool schedule_changed(const Beacon& a, const Beacon& b) {
  return a.schedule != b.schedule;
}

// now - then, saturated, so that clocks far apart cannot overflow.
std::int64_t saturating_elapsed(std::int64_t now, std::int64_t then) {
  std::int64_t d = 0;
  // A subtraction can only overflow when the signs differ, so comparing the operands tells which
  // limit to return.
  if (__builtin_sub_overflow(now, then, &d)) {
    return now > then ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return d;
}

// Presence ends at release or once the lease has fully elapsed. With lease_ms 500 the lease is
// 500000 us: the owner is present at 499999 us and gone at 500000. A now_us before the stored time
// gives a negative elapsed value, which counts as present.
bool owner_present(const BeaconOwner& owner, std::int64_t now_us) {
  const auto& block = owner.beacon.ownership;
  const bool released = block && (block->ctrl_flags & kCtrlActive) == 0;
  if (released) return false;
  const std::int64_t lease =
      (block && block->lease_ms != 0) ? std::int64_t{block->lease_ms} * 1000 : kDefaultLeaseUs;
  return saturating_elapsed(now_us, owner.time_us) < lease;
}

std::uint8_t owner_priority(const BeaconOwner& owner) {
  return owner.beacon.ownership ? owner.beacon.ownership->priority : kDefaultOwnerPriority;
}

// The rules for a beacon of a controller other than the owner.
bool adopt_other_sender(const BeaconOwner& owner, const Beacon& beacon, std::int64_t now_us, bool idle) {
  const bool present = owner_present(owner, now_us);
  if (beacon.ownership) {
    const BeaconOwnership& block = *beacon.ownership;
    // A sender that has itself cleared ACTIVE cannot become the owner here, even when the present
    // owner is gone.
    if ((block.ctrl_flags & kCtrlActive) == 0) return false;
    // A takeover ignores idle, and equal priority is enough. Against a present owner without a
    // block (priority 100), 100 wins and 99 has to wait until that owner is gone.
    if ((block.ctrl_flags & kCtrlTakeover) != 0) return !present || block.priority >= owner_priority(owner);
    return !present && idle;
  }
  if (beacon.state == TransportState::stop) return !present && idle;
  return !present;  // play, pause or live from an older controller
}

}  // namespace

BeaconDecision tracker_accept_beacon(BeaconTracker& tracker, std::uint32_t sender_id, std::uint32_t seq,
                                     const Beacon& beacon, std::int64_t now_us, bool idle) {
  if (tracker.owner && tracker.owner->sender_id == sender_id) {
    BeaconOwner& owner = *tracker.owner;
    // Both stale returns leave the record alone, so a repeated or late beacon does not extend the
    // owner's lease. An equal epoch passes; only an older one is refused.
    if (base::serial_diff(seq, owner.seq) <= 0) return BeaconDecision::Stale;
    if (base::serial_diff(beacon.epoch, owner.beacon.epoch) < 0) return BeaconDecision::Stale;
    // Compare before the assignment below: `owner` refers to the stored record, which would
    // otherwise already hold the new beacon.
    const bool changed = ownership_changed(beacon, owner.beacon) || transport_changed(beacon, owner.beacon) ||
                         schedule_changed(beacon, owner.beacon);
    // Replaced even when nothing changed, because the new time_us renews the lease and the new seq
    // is the base of the next stale check.
    owner = BeaconOwner{sender_id, seq, beacon, now_us};
    return changed ? BeaconDecision::Changed : BeaconDecision::Same;
  }
  if (tracker.owner && !adopt_other_sender(*tracker.owner, beacon, now_us, idle)) {
    // The owner's time_us stays as it was, so foreign beacons cannot keep a silent owner present.
    tracker.last_foreign = ForeignSender{sender_id, now_us};
    return BeaconDecision::Foreign;
  }
  // No owner yet (any beacon, also one with ACTIVE clear), or the rules hand the prop over.
  tracker.owner = BeaconOwner{sender_id, seq, beacon, now_us};
  tracker.last_foreign.reset();
  return BeaconDecision::Adopted;
}

// The time is in microseconds, the loop bounds in milliseconds. With a loop from 1000 to 3000 ms,
// t_us 3500000 becomes 1000000 + (2500000 mod 2000000) = 1500000.
std::int64_t wrap_loop_position(const Beacon& beacon, std::int64_t t_us) {
  if ((beacon.flags & kBeaconLoop) == 0) return t_us;
  return base::fold_into_loop(t_us, beacon.loop_start_ms, beacon.loop_end_ms);
}

}  // namespace proto
