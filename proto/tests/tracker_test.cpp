/*
 * Checks how a prop decides which controller's beacons to follow, and how a position is folded
 * into a loop region. The decision table plants an owner in a BeaconTracker, passes one beacon to
 * tracker_accept_beacon and compares both the returned decision and what the tracker holds
 * afterwards. Two more tests run a hand-over as a sequence of calls on one tracker and try arrival
 * times at the ends of the integer range. Beacons come from BeaconBuilder, whose defaults are
 * changed only where a case needs it.
 */
#include "proto/tracker.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace proto {
namespace {

// A playing beacon of an owning controller (ACTIVE, priority 100, lease 3000 ms), changed by
// chained setters.
struct BeaconBuilder {
  Beacon b{.ctrl_time_us = 50'000'000,
           .show_id = 42,
           .state = TransportState::play,
           .flags = 0,
           .master_brightness = 65535,
           .anchor_us = 2'000'000,
           .pause_pos_us = 0,
           .loop_start_ms = 0,
           .loop_end_ms = 0,
           .epoch = 10,
           .ownership =
               BeaconOwnership{.ctrl_flags = kCtrlActive, .priority = 100, .session_id = 7, .lease_ms = 3000},
           .schedule = std::nullopt};

  // Makes the beacon of an older controller, which has neither block. The setters for ctrl,
  // priority, lease and session write through the ownership optional without a check, so they must
  // not be chained after this one.
  BeaconBuilder& legacy() {
    b.ownership.reset();
    b.schedule.reset();
    return *this;
  }
  BeaconBuilder& ctrl(std::uint8_t f) {
    b.ownership->ctrl_flags = f;
    return *this;
  }
  BeaconBuilder& priority(std::uint8_t p) {
    b.ownership->priority = p;
    return *this;
  }
  BeaconBuilder& lease_ms(std::uint16_t l) {
    b.ownership->lease_ms = l;
    return *this;
  }
  BeaconBuilder& session(std::uint32_t s) {
    b.ownership->session_id = s;
    return *this;
  }
  BeaconBuilder& state(TransportState s) {
    b.state = s;
    return *this;
  }
  BeaconBuilder& epoch(std::uint32_t e) {
    b.epoch = e;
    return *this;
  }
  BeaconBuilder& ctrl_time(std::uint64_t t) {
    b.ctrl_time_us = t;
    return *this;
  }
  BeaconBuilder& brightness(std::uint16_t m) {
    b.master_brightness = m;
    return *this;
  }
  BeaconBuilder& anchor(std::int64_t a) {
    b.anchor_us = a;
    return *this;
  }
  // Sets the flag together with the bounds, since the region is ignored without it. Bounds are
  // taken as given, which lets the tests build empty and reversed regions.
  BeaconBuilder& loop(std::uint32_t start_ms, std::uint32_t end_ms) {
    b.flags |= kBeaconLoop;
    b.loop_start_ms = start_ms;
    b.loop_end_ms = end_ms;
    return *this;
  }
  // Fixes the next state and brightness, so two schedules built here differ in their time alone.
  BeaconBuilder& schedule(std::int64_t at_ctrl_us) {
    b.schedule =
        BeaconSched{.next_state = TransportState::pause, .at_ctrl_us = at_ctrl_us, .next_master = 65535};
    return *this;
  }
  // Implicit, so that a chain of setters can stand wherever a Beacon is expected. It copies b,
  // which matters because the setters return a reference to a temporary builder that dies at the
  // end of the full expression.
  operator Beacon() const { return b; }
};

BeaconBuilder beacon() {
  return {};
}

constexpr std::uint32_t kOwner = 0x1111;
constexpr std::uint32_t kOther = 0x2222;
// A base well above zero. Each case's `now` is this value plus owner_age_us, so an age of
// 3'500'000 gives 103'500'000.
constexpr std::int64_t kOwnerHeardAt = 100'000'000;

struct Case {
  std::string name;
  // Without it the tracker stays empty and owner_seq goes unused.
  std::optional<Beacon> owner_beacon;  // none: a new tracker
  std::uint32_t owner_seq;
  std::int64_t owner_age_us;  // now - the time the owner's beacon arrived
  std::uint32_t sender;
  std::uint32_t seq;
  Beacon incoming;
  // Passed on as the prop's idle state. It decides several hand-overs: an ACTIVE beacon from
  // another controller without takeover is adopted from an absent owner only when this is true.
  bool idle;
  BeaconDecision want;
};

// For the owner's own beacons, seq is compared on a 32-bit ring: 5 after 0xFFFFFFFE is 7 steps
// ahead and counts as newer, while exactly half the ring ahead counts as older. Epochs wrap too,
// so 0 follows 0xFFFFFFFF. An older seq or epoch is Stale whatever else the beacon carries. A
// newer beacon is Same if it differs only in ctrl_time_us, priority or lease; a new state, anchor,
// brightness, loop, schedule, session or release makes it Changed.
const std::vector<Case>& cases() {
  using D = BeaconDecision;
  using TS = TransportState;
  // For other controllers, the owner is absent once its age reaches its own lease: 3'000'000 µs is
  // absent and 2'999'999 is present for 3000 ms. A lease of 0 counts as 3 s, and a released owner
  // is absent at once. Takeover works on a busy prop too, but against a present owner it needs at
  // least equal priority, and it has no effect without ACTIVE. An older controller that sends play
  // or live may replace an absent owner on a busy prop; one that sends stop may do so only if the
  // prop is idle.
  static const std::vector<Case> table = {
      // The first beacon of all.
      {"first beacon with ACTIVE clear", std::nullopt, 0, 0, kOther, 1, beacon().ctrl(0), false, D::Adopted},
      {"first beacon of an older controller", std::nullopt, 0, 0, kOther, 1, beacon().legacy(), false,
       D::Adopted},
      // The owner's own beacons.
      {"owner: same seq", beacon(), 10, 0, kOwner, 10, beacon(), true, D::Stale},
      {"owner: older seq", beacon(), 10, 0, kOwner, 9, beacon().brightness(1), true, D::Stale},
      {"owner: seq 5 after 0xFFFFFFFE", beacon(), 0xFFFFFFFE, 0, kOwner, 5, beacon(), true, D::Same},
      {"owner: seq half the ring ahead counts as older", beacon(), 0, 0, kOwner, 0x80000000, beacon(), true,
       D::Stale},
      {"owner: older epoch", beacon(), 10, 0, kOwner, 11, beacon().epoch(9), true, D::Stale},
      {"owner: epoch wraps forward", beacon().epoch(0xFFFFFFFF), 10, 0, kOwner, 11, beacon().epoch(0), true,
       D::Changed},
      {"owner: only ctrl_time_us moves", beacon(), 10, 0, kOwner, 11, beacon().ctrl_time(99'000'000), true,
       D::Same},
      {"owner: new master_brightness", beacon(), 10, 0, kOwner, 11, beacon().brightness(30000), true,
       D::Changed},
      {"owner: new anchor", beacon(), 10, 0, kOwner, 11, beacon().anchor(5), true, D::Changed},
      {"owner: new state", beacon(), 10, 0, kOwner, 11, beacon().state(TS::pause), true, D::Changed},
      {"owner: new loop region", beacon(), 10, 0, kOwner, 11, beacon().loop(1000, 3000), true, D::Changed},
      {"owner: adds a schedule block", beacon(), 10, 0, kOwner, 11, beacon().schedule(9'000'000), true,
       D::Changed},
      {"owner: same schedule block", beacon().schedule(9'000'000), 10, 0, kOwner, 11,
       beacon().schedule(9'000'000), true, D::Same},
      {"owner: schedule moves", beacon().schedule(9'000'000), 10, 0, kOwner, 11, beacon().schedule(9'500'000),
       true, D::Changed},
      {"owner: drops the schedule", beacon().schedule(9'000'000), 10, 0, kOwner, 11, beacon(), true,
       D::Changed},
      {"owner: new session id", beacon(), 10, 0, kOwner, 11, beacon().session(8), true, D::Changed},
      {"owner: releases", beacon(), 10, 0, kOwner, 11, beacon().ctrl(0), true, D::Changed},
      {"owner: only priority and lease change", beacon(), 10, 0, kOwner, 11,
       beacon().priority(5).lease_ms(500), true, D::Same},
      {"owner: drops the ownership block", beacon(), 10, 0, kOwner, 11, beacon().legacy(), true, D::Changed},
      {"owner: gains an ownership block", beacon().legacy(), 10, 0, kOwner, 11, beacon(), true, D::Changed},
      {"owner: heard long ago still follows", beacon(), 10, 3'600'000'000, kOwner, 11, beacon(), false,
       D::Same},
      // Another controller with an ownership block.
      {"foreign: owner 1 s old", beacon(), 10, 1'000'000, kOther, 1, beacon(), true, D::Foreign},
      {"foreign: owner 3.5 s old, prop idle", beacon(), 10, 3'500'000, kOther, 1, beacon(), true, D::Adopted},
      {"foreign: owner 3.5 s old, prop playing", beacon(), 10, 3'500'000, kOther, 1, beacon(), false,
       D::Foreign},
      {"foreign: owner exactly one lease old", beacon(), 10, 3'000'000, kOther, 1, beacon(), true,
       D::Adopted},
      {"foreign: owner one µs inside its lease", beacon(), 10, 2'999'999, kOther, 1, beacon(), true,
       D::Foreign},
      {"foreign: owner's own lease counts", beacon().lease_ms(500), 10, 600'000, kOther, 1, beacon(), true,
       D::Adopted},
      {"foreign: lease 0 means 3 s", beacon().lease_ms(0), 10, 2'000'000, kOther, 1, beacon(), true,
       D::Foreign},
      {"foreign: ACTIVE clear, owner long gone", beacon(), 10, 60'000'000, kOther, 1, beacon().ctrl(0), true,
       D::Foreign},
      {"takeover: priority 100 against present 100", beacon(), 10, 0, kOther, 1,
       beacon().ctrl(kCtrlActive | kCtrlTakeover), false, D::Adopted},
      {"takeover: priority 99 against present 100", beacon(), 10, 0, kOther, 1,
       beacon().ctrl(kCtrlActive | kCtrlTakeover).priority(99), true, D::Foreign},
      {"takeover: priority 99 against an absent owner", beacon(), 10, 3'500'000, kOther, 1,
       beacon().ctrl(kCtrlActive | kCtrlTakeover).priority(99), false, D::Adopted},
      {"takeover: against an older controller (priority 100)", beacon().legacy(), 10, 0, kOther, 1,
       beacon().ctrl(kCtrlActive | kCtrlTakeover).priority(101), false, D::Adopted},
      {"takeover without ACTIVE is ignored", beacon(), 10, 0, kOther, 1,
       beacon().ctrl(kCtrlTakeover).priority(255), true, D::Foreign},
      {"released owner: ACTIVE beacon, prop idle", beacon().ctrl(0), 10, 0, kOther, 1, beacon(), true,
       D::Adopted},
      {"released owner: ACTIVE beacon, prop playing", beacon().ctrl(0), 10, 0, kOther, 1, beacon(), false,
       D::Foreign},
      // Another controller without an ownership block (an older controller).
      {"older controller: play, owner heard 2 s ago", beacon().legacy(), 10, 2'000'000, kOther, 1,
       beacon().legacy(), true, D::Foreign},
      {"older controller: play, owner heard 4 s ago", beacon().legacy(), 10, 4'000'000, kOther, 1,
       beacon().legacy(), false, D::Adopted},
      {"older controller: live, owner released", beacon().ctrl(0), 10, 0, kOther, 1,
       beacon().legacy().state(TS::live), false, D::Adopted},
      {"older controller: stop, owner gone, prop idle", beacon().legacy(), 10, 4'000'000, kOther, 1,
       beacon().legacy().state(TS::stop), true, D::Adopted},
      {"older controller: stop, owner gone, prop playing", beacon().legacy(), 10, 4'000'000, kOther, 1,
       beacon().legacy().state(TS::stop), false, D::Foreign},
  };
  return table;
}

// Checks the tracker's contents as well as the decision, because the next decision depends on the
// seq, beacon and arrival time stored by this one.
TEST(BeaconTracker, Decisions) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    BeaconTracker tracker;
    if (c.owner_beacon) {
      tracker.owner = BeaconOwner{kOwner, c.owner_seq, *c.owner_beacon, kOwnerHeardAt};
      // A third sender, neither kOwner nor kOther, so that the checks below can tell a record that
      // was kept or cleared from one that was overwritten.
      tracker.last_foreign = ForeignSender{0x3333, kOwnerHeardAt};
    }
    // Copied before the call, because accepting a beacon changes the tracker in place.
    const BeaconTracker before = tracker;
    const std::int64_t now = kOwnerHeardAt + c.owner_age_us;
    EXPECT_EQ(tracker_accept_beacon(tracker, c.sender, c.seq, c.incoming, now, c.idle), c.want);

    switch (c.want) {
      case BeaconDecision::Stale:
        ASSERT_TRUE(tracker.owner.has_value());
        EXPECT_EQ(tracker.owner->seq, before.owner->seq);
        EXPECT_EQ(tracker.owner->beacon, before.owner->beacon);
        // The arrival time must stay too: if a repeated or late beacon refreshed it, old datagrams
        // could keep an owner present past its lease.
        EXPECT_EQ(tracker.owner->time_us, before.owner->time_us);
        break;
      case BeaconDecision::Same:
      case BeaconDecision::Changed:
      case BeaconDecision::Adopted:
        ASSERT_TRUE(tracker.owner.has_value());
        EXPECT_EQ(tracker.owner->sender_id, c.sender);
        EXPECT_EQ(tracker.owner->seq, c.seq);
        // Holds for Same as well. A beacon that changes only priority and lease is reported as
        // Same, yet its new values must be stored, as later takeover and absence checks use them.
        EXPECT_EQ(tracker.owner->beacon, c.incoming);
        EXPECT_EQ(tracker.owner->time_us, now);
        if (c.want == BeaconDecision::Adopted) {
          // A hand-over wipes the record of foreign senders, while following the current owner
          // leaves it in place.
          EXPECT_FALSE(tracker.last_foreign.has_value());
        } else {
          EXPECT_EQ(tracker.last_foreign.has_value(), before.last_foreign.has_value());
        }
        break;
      case BeaconDecision::Foreign:
        ASSERT_TRUE(tracker.owner.has_value());
        EXPECT_EQ(tracker.owner->sender_id, kOwner);
        // A refused beacon must leave the owner's data as it was and replace the planted foreign
        // record with its own sender and time.
        EXPECT_EQ(tracker.owner->beacon, before.owner->beacon);
        ASSERT_TRUE(tracker.last_foreign.has_value());
        EXPECT_EQ(tracker.last_foreign->sender_id, c.sender);
        EXPECT_EQ(tracker.last_foreign->time_us, now);
        break;
    }
  }
}

// The calls share one tracker and must stay in this order. The last gap is the one that allows the
// hand-over: the owner was heard at 3'600'000'001 and the other controller at 3'700'000'000, so
// the owner is 99'999'999 µs old against a lease of 3'000'000.
TEST(BeaconTracker, AnOwnerThatWentSilentStaysUntilAnotherIsAdopted) {
  BeaconTracker tracker;
  ASSERT_EQ(tracker_accept_beacon(tracker, kOwner, 1, beacon(), 0, false), BeaconDecision::Adopted);
  // A busy prop keeps its silent owner: a foreign non-takeover beacon is refused however late.
  EXPECT_EQ(tracker_accept_beacon(tracker, kOther, 1, beacon(), 3'600'000'000, false),
            BeaconDecision::Foreign);
  EXPECT_EQ(tracker.owner->sender_id, kOwner);
  // The owner comes back and is followed again; the foreign record stays until a hand-over.
  EXPECT_EQ(tracker_accept_beacon(tracker, kOwner, 2, beacon(), 3'600'000'001, false), BeaconDecision::Same);
  ASSERT_TRUE(tracker.last_foreign.has_value());
  EXPECT_EQ(tracker.last_foreign->sender_id, kOther);
  // Once the prop is idle and the owner has gone quiet, the other controller gets it.
  EXPECT_EQ(tracker_accept_beacon(tracker, kOther, 2, beacon(), 3'700'000'000, true),
            BeaconDecision::Adopted);
  // The stored seq is now this controller's own 2, so its seq 1 further down is one step behind
  // and comes out Stale.
  EXPECT_EQ(tracker.owner->sender_id, kOther);
  EXPECT_FALSE(tracker.last_foreign.has_value());
  // The first controller's numbering does not matter to the new owner.
  EXPECT_EQ(tracker_accept_beacon(tracker, kOther, 1, beacon(), 3'700'000'001, true), BeaconDecision::Stale);
}

TEST(BeaconTracker, ClocksFarApartDoNotOverflow) {
  BeaconTracker tracker;
  // The true age, maximum minus minimum, is 2^64 - 1 and does not fit in 64 signed bits. Wrapped
  // around it would be -1, less than the lease, and the owner would wrongly count as present.
  tracker.owner = BeaconOwner{kOwner, 1, beacon(), std::numeric_limits<std::int64_t>::min()};
  EXPECT_EQ(
      tracker_accept_beacon(tracker, kOther, 1, beacon(), std::numeric_limits<std::int64_t>::max(), true),
      BeaconDecision::Adopted);
  // Now the beacon arrived later than `now`, so the age is hugely negative. That must count as
  // inside the lease, and the owner stays.
  tracker.owner = BeaconOwner{kOwner, 1, beacon(), std::numeric_limits<std::int64_t>::max()};
  EXPECT_EQ(
      tracker_accept_beacon(tracker, kOther, 1, beacon(), std::numeric_limits<std::int64_t>::min(), true),
      BeaconDecision::Foreign);
}

TEST(WrapLoopPosition, Table) {
  struct Row {
    const char* name;
    Beacon b;
    // Positions are in microseconds while the loop bounds are in milliseconds, so loop(1000, 3000)
    // covers 1'000'000 to 3'000'000 here.
    std::int64_t t;
    std::int64_t want;
  };
  // A position at or past the end becomes start + (t - start) % (end - start). For 3'500'000 in
  // the region 1'000'000 to 3'000'000 that is 1'000'000 + 2'500'000 % 2'000'000 = 1'500'000. The
  // end itself is outside the region and maps to the start. Positions before the start pass
  // unchanged, and so do those with an empty or reversed region, where the span would be zero or
  // negative. The largest region shows that the bounds must be widened to 64 bits before they are
  // multiplied by 1000.
  const Row rows[] = {
      {"past the end folds back", beacon().loop(1000, 3000), 3'500'000, 1'500'000},
      {"just before the end", beacon().loop(1000, 3000), 2'999'999, 2'999'999},
      {"before the loop's start", beacon().loop(1000, 3000), 500'000, 500'000},
      {"exactly at the end", beacon().loop(1000, 3000), 3'000'000, 1'000'000},
      {"many spans later", beacon().loop(1000, 3000), 1'000'000 + 2'000'000 * 1000 + 7, 1'000'007},
      {"empty region", beacon().loop(2000, 2000), 5'000'000, 5'000'000},
      {"reversed region", beacon().loop(3000, 1000), 5'000'000, 5'000'000},
      {"loop from zero", beacon().loop(0, 1000), 2'345'678, 345'678},
      {"largest region", beacon().loop(0, 0xFFFFFFFF), std::numeric_limits<std::int64_t>::max(),
       std::numeric_limits<std::int64_t>::max() % (std::int64_t{0xFFFFFFFF} * 1000)},
      {"negative time is never folded", beacon().loop(1000, 3000), -4'000'000, -4'000'000},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(wrap_loop_position(r.b, r.t), r.want);
  }
  // Without the loop flag the region is ignored.
  Beacon off = beacon().loop(1000, 3000);
  // The complement is computed in a wider integer type, so the cast brings the mask back to 8
  // bits. The bounds stay set; with the flag still on, 3'500'000 would fold to 1'500'000.
  off.flags &= static_cast<std::uint8_t>(~kBeaconLoop);
  EXPECT_EQ(wrap_loop_position(off, 3'500'000), 3'500'000);
}

}  // namespace
}  // namespace proto
