/*
 * Checks the transport's state changes, its loop and epoch arithmetic, and its lock onto an audio
 * clock, against a fake show clock that logs calls as text and returns readings set by the test.
 * The first group runs an operation on a fresh transport at one fixed instant, then compares the
 * fields, the position and the logged calls. The second group feeds timed clock readings through
 * single tracking steps and watches the anchor, the stall suspicion and the count of good samples.
 * While playing, show position is controller time minus anchor, wrapped into the loop, and most
 * expected numbers follow from that subtraction.
 */
#include "controller/transport.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "proto/testing/fake_show_clock.hpp"

namespace controller {
namespace {

using namespace std::chrono_literals;
using base::MonoInstant;
using proto::testing::FakeShowClock;

// An instant `us` microseconds after the origin of the monotonic timeline.
MonoInstant inst(std::int64_t us) {
  // The timeline counts nanoseconds, hence the factor: 10'000'000 µs becomes 10'000'000'000 ticks.
  return MonoInstant(base::MonoTimeline::duration(us * 1000));
}

// Controller time = instant µs + 4 s: the base is 5 s at instant 1 s.
constexpr ControllerClock kCtrl{5'000'000, MonoInstant(base::MonoTimeline::duration(1'000'000'000))};
// The base of kCtrl minus the instant it belongs to, 5'000'000 - 1'000'000. It has to follow any
// change to kCtrl, because the anchors expected in the clock lock tests are built on it.
constexpr std::int64_t kCtrlOffset = 4'000'000;
// Operations of the table run at instant 10 s, controller time 14 s.
constexpr std::int64_t kNowUs = 10'000'000;
const MonoInstant kNow = inst(kNowUs);

// The state a case starts from. Tracking starts busy (a stall, slewing, samples), so that each case
// shows whether the operation reset it.
struct Given {
  // Cases fill this struct by position, as in {kPlay, 9'000'000, 222, 100, kLoop}, so the field
  // order is part of the table's format.
  TransportState state = TransportState::stop;
  // 111 and the 222 below are results that no operation in the table computes, so finding them
  // afterwards shows that a field was left alone and not set to 0.
  std::int64_t anchor_us = 111;
  std::int64_t pause_pos_us = 222;
  std::uint32_t epoch = 100;
  std::optional<LoopRegion> loop = {};
};

// The clock is declared before the transport because the transport's initializer reads it. The rig
// holds its own shared pointer, so a test can still read the old clock's calls after the transport
// has moved to another clock.
struct Rig {
  std::shared_ptr<FakeShowClock> clock = std::make_shared<FakeShowClock>();
  Transport t{clock, kCtrl, 0};
};

// Fixture builder: a transport in the given state, its clock's call log empty.
std::unique_ptr<Rig> make_rig(const Given& g) {
  auto rig = std::make_unique<Rig>();
  Transport& t = rig->t;
  // The fields are written directly and not through operations, so the epoch stays at the given
  // value and nothing reaches the clock's log.
  t.state = g.state;
  t.anchor_us = g.anchor_us;
  t.pause_pos_us = g.pause_pos_us;
  t.epoch = g.epoch;
  t.loop_region = g.loop;
  t.show_id = 7;
  t.duration_ms = 60'000;
  t.tracking.last_sample = ClockTracking::Sample{inst(1), 1};
  t.tracking.stall_since = inst(2);
  // The table looks for this 2 again when an operation has to leave tracking alone.
  t.tracking.good_samples = 2;
  // Differs from both 0 and 1, so a kept count, a cleared one and a freshly counted stall can be
  // told apart.
  t.tracking.stall_count = 4;
  t.tracking.stalled = true;
  t.tracking.slewing = true;
  // Keeps the fake in step with the state: its clock runs for a playing transport and stands for
  // the others.
  rig->clock->running = g.state == TransportState::play;
  return rig;
}

// Leaves stall_count out, because that count outlives a reset: stop clears everything tested here
// yet keeps the count, while load sets it to 0 as well.
bool tracking_reset(const ClockTracking& k) {
  return !k.last_sample && !k.stall_since && k.good_samples == 0 && !k.stalled && !k.slewing;
}

// Also filled by position. The defaults describe an operation that resets tracking, leaves no loop
// and keeps the stall count and show id from make_rig, so a row spells out the later fields only
// where it differs.
struct Expect {
  bool returns = true;
  TransportState state = TransportState::stop;
  std::int64_t anchor_us = 0;
  std::int64_t pause_pos_us = 0;
  std::uint32_t epoch = 0;
  // Not the same as pause_pos_us: a stopped transport reports 0 even after a seek has stored
  // 3'000'000 as its pause position.
  std::int64_t position_us = 0;  // transport_position_at(now)
  std::vector<std::string> calls = {};
  std::optional<LoopRegion> loop = {};
  bool resets_tracking = true;  // false: the busy tracking state of Given is untouched
  std::uint32_t stall_count = 4;
  std::uint32_t show_id = 7;
};

// The operation returns bool because transport_set_timeline reports whether it changed anything;
// the other operations are wrapped by act().
struct OpCase {
  const char* name;
  Given given;
  std::function<bool(Transport&)> op;  // runs at kNow
  Expect expect;
};

constexpr auto kStop = TransportState::stop;
constexpr auto kPlay = TransportState::play;
constexpr auto kPause = TransportState::pause;
constexpr auto kLive = TransportState::live;
// Regions are in milliseconds while positions are in microseconds, so the clock logs this one as
// loop(1000000,3000000).
constexpr LoopRegion kLoop{1000, 3000};  // 1 s .. 3 s

// Adapts an operation whose result is not checked to the signature of OpCase::op. The constant
// true matches the default of Expect::returns. The callable is captured by value, since the lambda
// handed in is a temporary that is gone before the case runs.
template <class F>
std::function<bool(Transport&)> act(F f) {
  return [f](Transport& t) {
    f(t);
    return true;
  };
}

// Anchors come from the start instant: playing from 2 s at controller time 14 s gives 14 - 2 = 12
// s. A 400 ms lead-in moves the anchor to 12.4 s, so the position now is 1.6 s. Resuming from 3 s
// after a 1 s delay gives 15 - 3 = 12 s, and a position of 2 s until the start catches up. With
// anchor 9 s the position is 5 s, which kLoop wraps to 1 s.
TEST(Transport, OperationsTable) {
  // An operation that takes effect steps the epoch by one, and one that changes nothing leaves
  // epoch, clock and tracking alone. Restore first picks the newer of the stored and current
  // epochs, then steps it: 200 against 100 gives 201, 50 against 100 gives 101. Newer is judged
  // across the 32-bit wrap, so 2 beats 0xFFFFFFFF and gives 3. Restore to paused, stopped or live
  // keeps the old anchor 111 and ignores the one passed in.
  const std::vector<OpCase> cases = {
      {"play from stopped",
       {},
       act([](Transport& t) { transport_start_play(t, 2'000'000, 0ns, kNow); }),
       {true, kPlay, 12'000'000, 2'000'000, 101, 2'000'000, {"start(2000000,@10000000)"}}},
      {"play with a 400 ms lead-in sits before its start position until then",
       {},
       act([](Transport& t) { transport_start_play(t, 2'000'000, 400ms, kNow); }),
       {true, kPlay, 12'400'000, 2'000'000, 101, 1'600'000, {"start(2000000,@10400000)"}}},
      {"play while playing starts again",
       {kPlay, 9'000'000},
       act([](Transport& t) { transport_start_play(t, 0, 0ns, kNow); }),
       {true, kPlay, 14'000'000, 0, 101, 0, {"start(0,@10000000)"}}},
      {"seek while playing moves the anchor",
       {kPlay, 9'000'000},
       act([](Transport& t) { transport_seek_to(t, 3'000'000, kNow); }),
       {true, kPlay, 11'000'000, 222, 101, 3'000'000, {"seek(3000000)"}}},
      {"seek while stopped sets the pause position, reports 0",
       {},
       act([](Transport& t) { transport_seek_to(t, 3'000'000, kNow); }),
       {true, kStop, 111, 3'000'000, 101, 0, {"seek(3000000)"}}},
      {"seek while paused",
       {kPause},
       act([](Transport& t) { transport_seek_to(t, 3'000'000, kNow); }),
       {true, kPause, 111, 3'000'000, 101, 3'000'000, {"seek(3000000)"}}},
      {"pause while playing freezes the position",
       {kPlay, 9'000'000},
       act([](Transport& t) { transport_pause_now(t, kNow); }),
       {true, kPause, 9'000'000, 5'000'000, 101, 5'000'000, {"pause", "seek(5000000)"}}},
      {"pause in a loop freezes the wrapped position",
       {kPlay, 9'000'000, 222, 100, kLoop},
       act([](Transport& t) { transport_pause_now(t, kNow); }),
       {true, kPause, 9'000'000, 1'000'000, 101, 1'000'000, {"pause", "seek(1000000)"}, kLoop}},
      {"pause while stopped changes nothing",
       {},
       act([](Transport& t) { transport_pause_now(t, kNow); }),
       {true, kStop, 111, 222, 100, 0, {}, {}, false}},
      {"pause while paused changes nothing",
       {kPause},
       act([](Transport& t) { transport_pause_now(t, kNow); }),
       {true, kPause, 111, 222, 100, 222, {}, {}, false}},
      {"pause while live changes nothing",
       {kLive},
       act([](Transport& t) { transport_pause_now(t, kNow); }),
       {true, kLive, 111, 222, 100, 0, {}, {}, false}},
      {"resume after a 1 s delay",
       {kPause, 111, 3'000'000},
       act([](Transport& t) { transport_resume(t, 1s, kNow); }),
       {true, kPlay, 12'000'000, 3'000'000, 101, 2'000'000, {"start(3000000,@11000000)"}}},
      {"resume while playing changes nothing",
       {kPlay, 9'000'000},
       act([](Transport& t) { transport_resume(t, 0ns, kNow); }),
       {true, kPlay, 9'000'000, 222, 100, 5'000'000, {}, {}, false}},
      {"resume while stopped changes nothing",
       {},
       act([](Transport& t) { transport_resume(t, 0ns, kNow); }),
       {true, kStop, 111, 222, 100, 0, {}, {}, false}},
      {"stop keeps the anchor",
       {kPlay, 9'000'000, 222, 100, kLoop},
       act([](Transport& t) { transport_stop(t); }),
       {true, kStop, 9'000'000, 0, 101, 0, {"stop"}, kLoop}},
      {"stop at epoch 0xFFFFFFFF wraps to 0",
       {kPlay, 9'000'000, 222, 0xFFFF'FFFF},
       act([](Transport& t) { transport_stop(t); }),
       {true, kStop, 9'000'000, 0, 0, 0, {"stop"}}},
      {"load clears the timeline and the stall count",
       {kPlay, 9'000'000, 222, 100, kLoop},
       act([](Transport& t) { transport_load(t, 42, 90'000); }),
       {true, kStop, 0, 0, 101, 0, {"stop", "loop(none)"}, {}, true, 0, 42}},
      {"set loop stores a region and keeps tracking",
       {kPlay, 9'000'000},
       act([](Transport& t) { transport_set_loop(t, kLoop); }),
       {true, kPlay, 9'000'000, 222, 101, 1'000'000, {"loop(1000000,3000000)"}, kLoop, false}},
      {"set loop with start = end clears it",
       {kPlay, 9'000'000, 222, 100, kLoop},
       act([](Transport& t) {
         // With the loop gone the position reads the plain 14 - 9 = 5 s and no longer the wrapped
         // 1 s.
         transport_set_loop(t, LoopRegion{2000, 2000});
       }),
       {true, kPlay, 9'000'000, 222, 101, 5'000'000, {"loop(none)"}, {}, false}},
      {"set loop with start > end clears it",
       {kStop, 111, 222, 100, kLoop},
       act([](Transport& t) {
         // The transport is stopped here, so the position stays 0, yet the epoch still steps to
         // 101 because the loop went away.
         transport_set_loop(t, LoopRegion{3000, 1000});
       }),
       {true, kStop, 111, 222, 101, 0, {"loop(none)"}, {}, false}},
      {"clearing the loop",
       {kStop, 111, 222, 100, kLoop},
       act([](Transport& t) { transport_set_loop(t, std::nullopt); }),
       {true, kStop, 111, 222, 101, 0, {"loop(none)"}, {}, false}},
      {"restore playing takes the position from the anchor",
       {},
       act([](Transport& t) { transport_restore(t, kPlay, 9'000'000, 0, 50, kNow); }),
       {true, kPlay, 9'000'000, 5'000'000, 101, 5'000'000, {"start(5000000,@10000000)"}}},
      {"restore playing inside a loop starts the clock inside the region",
       {kStop, 111, 222, 100, kLoop},
       act([](Transport& t) { transport_restore(t, kPlay, 9'000'000, 0, 50, kNow); }),
       {true, kPlay, 9'000'000, 1'000'000, 101, 1'000'000, {"start(1000000,@10000000)"}, kLoop}},
      {"restore paused",
       {kPlay, 111, 222, 100},
       act([](Transport& t) { transport_restore(t, kPause, 9'000'000, 3'000'000, 200, kNow); }),
       {true, kPause, 111, 3'000'000, 201, 3'000'000, {"stop", "seek(3000000)"}}},
      {"restore stopped",
       {kPlay},
       act([](Transport& t) { transport_restore(t, kStop, 9'000'000, 3'000'000, 100, kNow); }),
       {true, kStop, 111, 0, 101, 0, {"stop"}}},
      {"restore live",
       {},
       act([](Transport& t) { transport_restore(t, kLive, 9'000'000, 3'000'000, 7, kNow); }),
       {true, kLive, 111, 0, 101, 0, {"stop"}}},
      {"restore across the 32-bit wrap: 2 is newer than 0xFFFFFFFF",
       {kStop, 111, 222, 0xFFFF'FFFF},
       act([](Transport& t) { transport_restore(t, kStop, 0, 0, 2, kNow); }),
       {true, kStop, 111, 0, 3, 0, {"stop"}}},
      {"restore with 0xFFFFFFFF at current 2 keeps the current",
       {kStop, 111, 222, 2},
       act([](Transport& t) { transport_restore(t, kStop, 0, 0, 0xFFFF'FFFF, kNow); }),
       {true, kStop, 111, 0, 3, 0, {"stop"}}},
      {"restore 2^31 - 1 ahead counts as newer",
       {kStop, 111, 222, 5},
       act([](Transport& t) { transport_restore(t, kStop, 0, 0, 5 + 0x7FFF'FFFFu, kNow); }),
       {true, kStop, 111, 0, 5 + 0x8000'0000u, 0, {"stop"}}},
      {"restore 2^31 ahead counts as older",
       {kStop, 111, 222, 5},
       act([](Transport& t) { transport_restore(t, kStop, 0, 0, 5 + 0x8000'0000u, kNow); }),
       {true, kStop, 111, 0, 6, 0, {"stop"}}},
      {"restore with the current epoch still steps it",
       {},
       act([](Transport& t) { transport_restore(t, kStop, 0, 0, 100, kNow); }),
       {true, kStop, 111, 0, 101, 0, {"stop"}}},
      {"set timeline: same anchor, no loop, while playing is no change",
       {kPlay, 9'000'000},
       [](Transport& t) { return transport_set_timeline(t, 9'000'000, 0, 0, kNow); },
       {false, kPlay, 9'000'000, 222, 100, 5'000'000, {}, {}, false}},
      {"set timeline: an invalid region equals none",
       {kPlay, 9'000'000},
       [](Transport& t) { return transport_set_timeline(t, 9'000'000, 5000, 5000, kNow); },
       {false, kPlay, 9'000'000, 222, 100, 5'000'000, {}, {}, false}},
      {"set timeline: same anchor and loop is no change",
       {kPlay, 9'000'000, 222, 100, kLoop},
       [](Transport& t) { return transport_set_timeline(t, 9'000'000, 1000, 3000, kNow); },
       {false, kPlay, 9'000'000, 222, 100, 1'000'000, {}, kLoop, false}},
      {"set timeline: a new anchor restarts the clock",
       {kPlay, 9'000'000},
       [](Transport& t) { return transport_set_timeline(t, 10'000'000, 0, 0, kNow); },
       {true, kPlay, 10'000'000, 4'000'000, 101, 4'000'000, {"loop(none)", "start(4000000,@10000000)"}}},
      {"set timeline: a new loop wraps the start position",
       {kPlay, 9'000'000},
       [](Transport& t) { return transport_set_timeline(t, 9'000'000, 1000, 3000, kNow); },
       {true,
        kPlay,
        9'000'000,
        1'000'000,
        101,
        1'000'000,
        {"loop(1000000,3000000)", "start(1000000,@10000000)"},
        kLoop}},
      {"set timeline: the same anchor while paused starts playing",
       {kPause, 9'000'000},
       [](Transport& t) { return transport_set_timeline(t, 9'000'000, 0, 0, kNow); },
       {true, kPlay, 9'000'000, 5'000'000, 101, 5'000'000, {"loop(none)", "start(5000000,@10000000)"}}},
  };

  for (const OpCase& c : cases) {
    // Names the row in each failure message, since all rows share the expectations below.
    SCOPED_TRACE(c.name);
    auto rig = make_rig(c.given);
    Transport& t = rig->t;
    const Expect& e = c.expect;
    // The operation runs inside this expectation, so the line has to stay ahead of those that read
    // the state it leaves.
    EXPECT_EQ(c.op(t), e.returns);
    EXPECT_EQ(t.state, e.state);
    EXPECT_EQ(t.anchor_us, e.anchor_us);
    EXPECT_EQ(t.pause_pos_us, e.pause_pos_us);
    EXPECT_EQ(t.epoch, e.epoch);
    // Uses the same instant as the operations; for a playing transport a later one would give a
    // larger position.
    EXPECT_EQ(transport_position_at(t, kNow), e.position_us);
    // Compares the whole log, so order and number of calls count too: a pause has to reach the
    // clock before the seek to the frozen position.
    EXPECT_EQ(rig->clock->calls, e.calls);
    EXPECT_EQ(t.loop_region, e.loop);
    EXPECT_EQ(tracking_reset(t.tracking), e.resets_tracking);
    // A false result above means just that some tracking field is still set. The untouched count
    // of 2 is the further sign that the operation left tracking alone.
    if (!e.resets_tracking) {
      EXPECT_EQ(t.tracking.good_samples, 2u);
    }
    EXPECT_EQ(t.tracking.stall_count, e.stall_count);
    EXPECT_EQ(t.show_id, e.show_id);
  }
}

// Covers the two ways to change clocks. A swap hands over during play: the state stays play and
// neither clock gets a call. Setting a clock stops the one it replaces and leaves the transport
// stopped. Neither steps the epoch, and master and blackout, written beforehand, still show up in
// the snapshot at the end.
TEST(Transport, MasterBlackoutAndClockReplacementKeepTheEpoch) {
  auto rig = make_rig({kPlay, 9'000'000, 222, 100});
  Transport& t = rig->t;
  t.master = 1234;
  t.blackout = true;

  auto next = std::make_shared<FakeShowClock>();
  transport_swap_clock(t, next);
  EXPECT_EQ(t.clock, next);
  EXPECT_TRUE(rig->clock->calls.empty());  // the old clock is released, not stopped
  EXPECT_EQ(t.state, kPlay);

  auto third = std::make_shared<FakeShowClock>();
  transport_set_clock(t, third);
  // The exact match also proves that the swap above made no call on this clock; a start there
  // would be logged ahead of the stop.
  EXPECT_EQ(next->calls, std::vector<std::string>{"stop"});
  EXPECT_EQ(t.clock, third);
  // The new clock is only installed; starting it is left to a later operation.
  EXPECT_TRUE(third->calls.empty());
  EXPECT_EQ(t.state, kStop);
  EXPECT_EQ(t.anchor_us, 9'000'000);  // playing when replaced: the old anchor stays
  // Still the given 222 and not the 5'000'000 the show had reached, so replacing the clock does
  // not freeze the position as a pause does.
  EXPECT_EQ(t.pause_pos_us, 222);
  EXPECT_EQ(t.epoch, 100u);
  // Unlike transport_stop, setting a clock leaves tracking state behind.
  EXPECT_FALSE(tracking_reset(t.tracking));

  const TransportSnapshot s = transport_snapshot(t, kNow);
  EXPECT_EQ(s.master, 1234);
  EXPECT_TRUE(s.blackout);
  EXPECT_FALSE(s.test_mode);
  EXPECT_EQ(s.epoch, 100u);
}

TEST(Transport, NewTransportIsStoppedWithNothingLoaded) {
  auto clock = std::make_shared<FakeShowClock>();
  // The last argument is the initial epoch. Construction does not step it, so the snapshot has to
  // return 0xABCD unchanged.
  const Transport t(clock, kCtrl, 0xABCD);
  const TransportSnapshot s = transport_snapshot(t, kNow);
  // Filled by position, so a field added to or moved within TransportSnapshot has to be matched
  // here. The position is 0 although controller time is 14 s and the anchor 0, because a stopped
  // transport does not derive its position from the anchor.
  const TransportSnapshot want{kStop, 0, 0, 0, 0, 0, 0xABCD, std::nullopt, 65535, false, false, false, 0};
  EXPECT_EQ(s, want);
  EXPECT_FALSE(t.ownership.has_value());
}

// The position comes from a different source in each state: from the anchor while playing, from
// the stored pause position while paused, and fixed at 0 when stopped or live. The paused row has
// a loop, but 222 µs lies before its start and stays as it is.
TEST(Transport, SnapshotPositionFollowsTheState) {
  struct Case {
    TransportState state;
    std::optional<LoopRegion> loop;
    std::int64_t position_us;
  };
  // Anchor 9 s: playing at controller time 14 s is show time 5 s.
  const Case cases[] = {
      {kPlay, std::nullopt, 5'000'000}, {kPlay, kLoop, 1'000'000}, {kPause, kLoop, 222},
      {kStop, std::nullopt, 0},         {kLive, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    auto rig = make_rig({c.state, 9'000'000, 222, 100, c.loop});
    const TransportSnapshot s = transport_snapshot(rig->t, kNow);
    EXPECT_EQ(s.position_us, c.position_us) << static_cast<int>(c.state);
    // The stored anchor, pause position and loop are reported as they are in each state, even
    // where the position reads 0.
    EXPECT_EQ(s.anchor_us, 9'000'000);
    EXPECT_EQ(s.pause_pos_us, 222);
    EXPECT_EQ(s.loop_region, c.loop);
    // Comes from the busy tracking state that make_rig plants, not from a clock reading.
    EXPECT_TRUE(s.clock_stalled);
    EXPECT_EQ(s.stall_count, 4u);
  }
}

// From the loop start onward the result is start + (position - start) mod length. For 7.5 s in a
// loop of 1 s to 3 s that is 1 + (6.5 mod 2) = 1.5 s. The end is exclusive, so a position exactly
// on it maps to the start.
TEST(Transport, LoopWrap) {
  struct Case {
    std::int64_t position_us;
    std::optional<LoopRegion> region;
    std::int64_t wrapped_us;
  };
  // In the last row the end is 4'294'967'295 ms, or 4'294'967'295'000 µs, which no longer fits 32
  // bits, so the conversion has to be done in 64. The position is exactly that end and comes back
  // as 0.
  const Case cases[] = {
      {500'000, kLoop, 500'000},      // before the loop start: left alone
      {-5, kLoop, -5},                // before show time 0 (a lead-in)
      {1'000'000, kLoop, 1'000'000},  // the loop start itself
      {2'999'999, kLoop, 2'999'999},  // just inside the end
      {3'000'000, kLoop, 1'000'000},  // exactly at the end: back to the start
      {3'000'001, kLoop, 1'000'001},
      {7'500'000, kLoop, 1'500'000},  // several times round
      {7'500'000, std::nullopt, 7'500'000},
      {7'500'000, LoopRegion{2000, 2000}, 7'500'000},  // an invalid region does not wrap
      // The largest region: end 2^32 - 1 ms still fits the arithmetic.
      {4'294'967'295'000, LoopRegion{0, 0xFFFF'FFFF}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(loop_wrap(c.position_us, c.region), c.wrapped_us) << c.position_us;
  }
}

// The results match the unsigned 32-bit difference a - b staying below 2^31. For 2 against
// 0xFFFFFFFF it is 3, so 2 counts as later. For 0x80000004 against 5 it is 2^31 - 1, still later;
// one more gives 2^31 and counts as earlier.
TEST(Transport, EpochOrder) {
  struct Case {
    std::uint32_t a, b;
    bool at_least;
  };
  const Case cases[] = {
      {5, 5, true},
      {6, 5, true},
      {4, 5, false},
      {2, 0xFFFF'FFFF, true},
      {0xFFFF'FFFF, 2, false},
      {0x8000'0004, 5, true},
      {0x8000'0005, 5, false},
  };
  for (const Case& c : cases) EXPECT_EQ(epoch_at_least(c.a, c.b), c.at_least) << c.a << " vs " << c.b;
}

// ---- External-clock lock ------------------------------------------------------------------------

// A transport playing on an audio clock since instant 10 s from show time 0: anchor 14 s. At
// instant T a perfectly locked clock reads T − 10 s; the anchor error of a sample is then
// (T − 10 s) − P − (anchor − 14 s).
constexpr std::int64_t kStartUs = 10'000'000;
constexpr std::int64_t kAnchor0 = kStartUs + kCtrlOffset;

// Drives the clock lock one reading at a time. Tracking works only while the transport plays on a
// running audio clock, so the constructor starts playback. That steps the epoch from 500 to 501.
struct LockRig {
  std::shared_ptr<FakeShowClock> clock = std::make_shared<FakeShowClock>();
  Transport t{clock, kCtrl, 500};

  LockRig() {
    transport_start_play(t, 0, 0ns, inst(kStartUs));
    // Drops the logged start, so that the tests can compare the whole log with the calls made by
    // tracking.
    clock->calls.clear();
  }
  // The clock reads `position_us` at instant `at_us`; one tracking step at that instant.
  ClockTrackResult sample(std::int64_t at_us, std::int64_t position_us) {
    // The reading is stamped with the instant of the tracking step itself, so the clock position
    // needs no extrapolation between the two.
    clock->reported = {inst(at_us), position_us};
    return transport_track_clock(t, inst(at_us));
  }
  // A reading at `at_us`, `lag_us` behind the transport's position: the anchor error of the sample
  // is then `lag_us`.
  ClockTrackResult locked(std::int64_t at_us, std::int64_t lag_us = 0) {
    // Solves the error formula above for the clock position. With the anchor still at kAnchor0, a
    // lag of 2000 at 10.1 s gives a reading of 98'000. Once the anchor has moved up by 2000 the
    // transport's position is 2000 lower, and the last term lowers the reading to match.
    return sample(at_us, at_us - kStartUs - lag_us - (t.anchor_us - kAnchor0));
  }
  const ClockTracking& k() const { return t.tracking; }
};

using R = ClockTrackResult;

// The whole life of one stall: following, suspected, confirmed, re-locked, slewing, following.
TEST(ClockLock, StallAndRecoveryScenario) {
  // One rig runs through all the steps, so each row depends on those before it. The clock last
  // moves at 10.319 s, and the first judged sample without progress is at 10.4 s; suspicion counts
  // from there, so 10.7 s completes the 300 ms. After that, samples of 100 ms progress in 100 ms
  // are good ones, and the third re-locks.
  LockRig rig;
  struct Step {
    const char* what;
    std::int64_t at_us;
    std::int64_t clock_us;
    R result;
    bool suspected, stalled, slewing;
    std::uint32_t good;
    std::int64_t anchor_us;
  };
  // At 11.3 s the transport is at 1.3 s and the clock reads 1.295 s, so 5 ms are missing; they are
  // made up in steps of 2, 2 and 1 ms. With the anchor 5000 up, the next reading has the error
  // 1'600'000 - 1'595'080 - 5000 = -80, and an eighth of that takes the anchor back by 10. The
  // good count stays at 3 on the first sample after the seek, which has no predecessor to be
  // judged against.
  const Step steps[] = {
      {"first sample, locked", 10'100'000, 100'000, R::nothing, false, false, false, 0, kAnchor0},
      {"good", 10'200'000, 200'000, R::nothing, false, false, false, 1, kAnchor0},
      {"good", 10'300'000, 300'000, R::nothing, false, false, false, 2, kAnchor0},
      {"19 ms later: not judged", 10'319'000, 319'000, R::nothing, false, false, false, 2, kAnchor0},
      {"audio stops: suspected", 10'400'000, 319'000, R::nothing, true, false, false, 0, kAnchor0},
      {"suspected: anchor held", 10'500'000, 319'000, R::nothing, true, false, false, 0, kAnchor0},
      {"suspected", 10'600'000, 319'000, R::nothing, true, false, false, 0, kAnchor0},
      {"300 ms: confirmed", 10'700'000, 319'000, R::stalled, true, true, false, 0, kAnchor0},
      {"stalled: anchor held", 10'800'000, 319'000, R::nothing, true, true, false, 0, kAnchor0},
      {"audio back: good 1", 10'900'000, 419'000, R::nothing, true, true, false, 1, kAnchor0},
      {"70 %: no change", 11'000'000, 489'000, R::nothing, true, true, false, 1, kAnchor0},
      {"good 2", 11'100'000, 589'000, R::nothing, true, true, false, 2, kAnchor0},
      {"good 3: re-locked", 11'200'000, 689'000, R::relocked, false, false, true, 3, kAnchor0},
      // After the seek the audio reads the transport's position, 5 ms late (output latency).
      {"slew +2 ms", 11'300'000, 1'295'000, R::nothing, false, false, true, 3, kAnchor0 + 2000},
      {"slew +2 ms", 11'400'000, 1'395'000, R::nothing, false, false, true, 4, kAnchor0 + 4000},
      {"last 1 ms: slewing ends", 11'500'000, 1'495'000, R::nothing, false, false, false, 5, kAnchor0 + 5000},
      {"following: an eighth of -80", 11'600'000, 1'595'080, R::nothing, false, false, false, 6,
       kAnchor0 + 4990},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    // Several rows share the same text, so the instant is needed to tell them apart.
    SCOPED_TRACE(s.at_us);
    EXPECT_EQ(rig.sample(s.at_us, s.clock_us), s.result);
    // stall_since marks a suspicion and stays set through the confirmed stall; the re-lock clears
    // it.
    EXPECT_EQ(rig.k().stall_since.has_value(), s.suspected);
    EXPECT_EQ(rig.k().stalled, s.stalled);
    EXPECT_EQ(rig.k().slewing, s.slewing);
    EXPECT_EQ(rig.k().good_samples, s.good);
    EXPECT_EQ(rig.t.anchor_us, s.anchor_us);
    EXPECT_EQ(transport_snapshot(rig.t, inst(s.at_us)).clock_stalled, s.stalled);
  }
  // The re-lock sought the audio to the show position at that instant (11.2 s − 10 s); the
  // timeline never jumped, so the epoch is the one of the play.
  EXPECT_EQ(rig.clock->calls, std::vector<std::string>{"seek(1200000)"});
  EXPECT_EQ(rig.t.epoch, 501u);
  // Counted once, at confirmation, however many samples the stall lasts.
  EXPECT_EQ(rig.k().stall_count, 1u);
}

// Speed over a very short gap says little, so a sample is judged only from 20'000 µs after the
// previous one. The negative gap is a reading older than the previous one: it is not judged
// either, but still replaces it.
TEST(ClockLock, SamplesCloserThan20msAreNotJudged) {
  struct Case {
    std::int64_t gap_us;
    bool judged;
  };
  const Case cases[] = {{19'000, false}, {19'999, false}, {20'000, true}, {-50'000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gap_us);
    LockRig rig;
    rig.locked(10'100'000);
    // Planted so that both outcomes show: a judged slow sample drops the count to 0, an ignored
    // one leaves it at 2.
    rig.t.tracking.good_samples = 2;
    // The clock stands still over the gap: a slow sample, when judged.
    const std::int64_t at = 10'100'000 + c.gap_us;
    // The same reading that locked() produced at 10.1 s, so the clock has advanced by 0.
    rig.sample(at, 100'000);
    EXPECT_EQ(rig.k().stall_since.has_value(), c.judged);
    EXPECT_EQ(rig.k().good_samples, c.judged ? 0u : 2u);
    ASSERT_TRUE(rig.k().last_sample.has_value());  // either way it becomes the last sample
    EXPECT_EQ(rig.k().last_sample->instant, inst(at));
  }
}

// Speed is the clock's advance over the elapsed time, here always 100 ms. Below 50 % a sample is
// slow, from 90 % it is good, and in between it changes nothing. The neutral band keeps a clock
// hovering near one limit from switching state back and forth.
TEST(ClockLock, SpeedBands) {
  enum class From { following, suspected, stalled };
  struct Case {
    From from;
    std::int64_t advance_us;  // over 100 ms
    bool suspected, stalled;
    std::uint32_t good;
  };
  const Case cases[] = {
      {From::following, 49'999, true, false, 0},   // under half of real time: slow
      {From::following, 50'000, false, false, 2},  // half: in between, nothing changes
      {From::following, 70'000, false, false, 2},  // 70 % is tolerated
      {From::following, 89'999, false, false, 2},
      {From::following, 90'000, false, false, 3},   // 90 %: good
      {From::following, 150'000, false, false, 3},  // faster than real time counts as good
      {From::suspected, 0, true, false, 0},
      {From::suspected, 70'000, true, false, 0},   // 70 % does not end a suspicion
      {From::suspected, 90'000, false, false, 1},  // a good sample drops it
      {From::stalled, 70'000, true, true, 1},      // 70 % neither ends a stall nor counts
      {From::stalled, 90'000, true, true, 2},      // a good sample counts but keeps the stall
      {From::stalled, 10'000, true, true, 0},      // a slow one restarts the count
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.advance_us);
    SCOPED_TRACE(static_cast<int>(c.from));
    LockRig rig;
    rig.locked(10'100'000);
    ClockTracking& k = rig.t.tracking;
    // The phase is written straight into the tracking state, so that a single judged sample
    // decides the outcome.
    switch (c.from) {
      case From::following:
        k.good_samples = 2;
        break;
      case From::suspected:
        k.stall_since = inst(10'080'000);  // 120 ms before the judged sample: not yet confirmed
        break;
      case From::stalled:
        // Long past the 300 ms, but the stall is already confirmed, so a slow sample only restarts
        // the good count.
        k.stall_since = inst(9'000'000);
        k.stalled = true;
        k.good_samples = 1;
        break;
    }
    // The previous reading was 100'000 at 10.1 s, so the advance under test falls in exactly 100
    // ms.
    rig.sample(10'200'000, 100'000 + c.advance_us);
    EXPECT_EQ(k.stall_since.has_value(), c.suspected);
    EXPECT_EQ(k.stalled, c.stalled);
    EXPECT_EQ(k.good_samples, c.good);
  }
}

// The wait runs from the first slow sample at 10.2 s, not from the last good reading at 10.1 s;
// measured from there, 299'999 µs later would already be past the limit. The limit itself is
// included.
TEST(ClockLock, StallConfirmedAfterExactly300ms) {
  struct Case {
    std::int64_t after_us;
    R result;
  };
  const Case cases[] = {{299'999, R::nothing}, {300'000, R::stalled}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.after_us);
    LockRig rig;
    rig.locked(10'100'000);
    rig.sample(10'200'000, 100'000);  // stands still: suspected from 10.2 s
    ASSERT_EQ(rig.k().stall_since, inst(10'200'000));
    const std::int64_t anchor = rig.t.anchor_us;
    EXPECT_EQ(rig.sample(10'200'000 + c.after_us, 100'000), c.result);
    EXPECT_EQ(rig.k().stalled, c.result == R::stalled);
    EXPECT_EQ(rig.k().stall_count, c.result == R::stalled ? 1u : 0u);
    EXPECT_EQ(rig.t.anchor_us, anchor);  // held while suspected and once stalled
  }
}

// By 10.7 s two good samples are counted. The clock then gains 10'000 µs in 100'000, which is 10 %
// and slow, so the count returns to 0. The samples at 10.9, 11.0 and 11.1 s bring it to three and
// re-lock.
TEST(ClockLock, RecoveryNeedsThreeGoodSamplesInARow) {
  LockRig rig;
  rig.locked(10'100'000);
  rig.sample(10'200'000, 100'000);
  ASSERT_EQ(rig.sample(10'500'000, 100'000), R::stalled);
  // Good, good, slow, then three good: the slow one restarts the count.
  const struct {
    std::int64_t at_us, clock_us;
    R result;
  } steps[] = {
      {10'600'000, 200'000, R::nothing}, {10'700'000, 300'000, R::nothing},
      {10'800'000, 310'000, R::nothing}, {10'900'000, 410'000, R::nothing},
      {11'000'000, 510'000, R::nothing}, {11'100'000, 610'000, R::relocked},
  };
  for (const auto& s : steps) EXPECT_EQ(rig.sample(s.at_us, s.clock_us), s.result) << s.at_us;
  // The re-lock seeks the clock, so its next reading jumps. Without a last sample that reading
  // counts as a first one, and no speed is computed across the jump.
  EXPECT_FALSE(rig.k().last_sample.has_value());
  EXPECT_FALSE(rig.k().stall_since.has_value());
  // The slow sample during the recovery belongs to the same stall and is not counted as another.
  EXPECT_EQ(rig.k().stall_count, 1u);
}

TEST(ClockLock, RelockSeeksToTheWrappedPosition) {
  LockRig rig;
  transport_set_loop(rig.t, kLoop);
  // Setting the loop logs a call of its own, which would spoil the comparison of the whole log
  // below.
  rig.clock->calls.clear();
  rig.locked(12'900'000);
  rig.sample(13'000'000, 2'900'000);
  // 300 ms after the suspicion began at 13.0 s, so this sample confirms the stall.
  rig.sample(13'300'000, 2'900'000);
  ASSERT_TRUE(rig.k().stalled);
  rig.sample(13'400'000, 3'000'000);
  rig.sample(13'500'000, 3'100'000);
  // The show ran on over the stall to 3.6 s, which the loop (1 s .. 3 s) shows as 1.6 s.
  ASSERT_EQ(rig.sample(13'600'000, 3'200'000), R::relocked);
  EXPECT_EQ(rig.clock->calls, std::vector<std::string>{"seek(1600000)"});
}

// While slewing, a sample moves the anchor by the error, limited to 2000 µs either way. Slewing
// ends once the whole remaining error fits in that step, so 2000 ends it and 2001 leaves 1 µs for
// the next sample.
TEST(ClockLock, SlewLimits) {
  struct Case {
    std::int64_t error_us;
    std::int64_t step_us;
    bool still_slewing;
  };
  const Case cases[] = {
      {2001, 2000, true},      {2000, 2000, false},  {1, 1, false},        {0, 0, false},
      {-2000, -2000, false},   {-2001, -2000, true}, {50'000, 2000, true},  // no jump while slewing
      {-900'000, -2000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error_us);
    LockRig rig;
    rig.t.tracking.slewing = true;
    const std::uint32_t epoch = rig.t.epoch;
    // A first sample is not judged; its error alone moves the anchor.
    EXPECT_EQ(rig.locked(10'100'000, c.error_us), R::nothing);
    EXPECT_EQ(rig.t.anchor_us, kAnchor0 + c.step_us);
    EXPECT_EQ(rig.k().slewing, c.still_slewing);
    // Even an error of 900 ms leaves the epoch alone here, while outside slewing anything beyond
    // 20 ms is a jump that steps it.
    EXPECT_EQ(rig.t.epoch, epoch);
  }
}

TEST(ClockLock, SlowSampleWhileSlewingStartsANewSuspicion) {
  LockRig rig;
  rig.t.tracking.slewing = true;
  // Planted above zero, so that the drop to 0 caused by the slow sample is visible.
  rig.t.tracking.good_samples = 4;
  rig.locked(10'100'000);
  EXPECT_EQ(rig.sample(10'200'000, 100'000), R::nothing);
  EXPECT_EQ(rig.k().stall_since, inst(10'200'000));
  EXPECT_EQ(rig.k().good_samples, 0u);
  // Exactly 300 ms after the suspicion began at 10.2 s, the same wait as for any first stall.
  EXPECT_EQ(rig.sample(10'500'000, 100'000), R::stalled);
}

// Up to and including 20 ms either way, a sample moves the anchor by an eighth of the error:
// 20'000 gives 2'500. Beyond that the anchor takes the whole error at once, and the epoch steps
// because the timeline has jumped. Division truncates, so errors under 8 µs are left standing and
// -15 gives -1; an arithmetic right shift would give -2.
TEST(ClockLock, CorrectionAndJumpThresholds) {
  struct Case {
    std::int64_t error_us;  // the clock lags the transport by this much
    std::int64_t anchor_step_us;
    std::uint32_t epoch_step;
  };
  const Case cases[] = {
      {20'000, 2'500, 0},
      {20'001, 20'001, 1},
      {-20'000, -2'500, 0},
      {-20'001, -20'001, 1},
      {7, 0, 0},
      {8, 1, 0},
      {-15, -1, 0},  // an eighth, rounded toward zero
      {0, 0, 0},
      {5'000'000, 5'000'000, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error_us);
    LockRig rig;
    const std::uint32_t epoch = rig.t.epoch;
    // The first sample has no predecessor and no speed, but its error is corrected all the same.
    EXPECT_EQ(rig.locked(10'100'000, c.error_us), R::nothing);
    EXPECT_EQ(rig.t.anchor_us, kAnchor0 + c.anchor_step_us);
    EXPECT_EQ(rig.t.epoch, epoch + c.epoch_step);
  }
}

TEST(ClockLock, OnlyAPlayingRunningAudioClockIsTracked) {
  struct Case {
    const char* what;
    std::function<void(LockRig&)> arrange;
  };
  const Case cases[] = {
      {"paused", [](LockRig& r) { transport_pause_now(r.t, inst(10'050'000)); }},
      {"stopped", [](LockRig& r) { transport_stop(r.t); }},
      {"not an audio clock", [](LockRig& r) { r.clock->audio = false; }},
      {"not running", [](LockRig& r) { r.clock->running = false; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LockRig rig;
    rig.locked(10'010'000);
    c.arrange(rig);
    // Pausing and stopping already clear the last sample. Planting one again shows that the
    // tracking step itself drops it when there is nothing to track.
    rig.t.tracking.last_sample = ClockTracking::Sample{inst(10'010'000), 10'000};
    // Read after the arrangement, so that only the tracking step can make the comparison fail.
    const std::int64_t anchor = rig.t.anchor_us;
    EXPECT_EQ(rig.sample(10'200'000, 0), R::nothing);  // would be slow, and 200 ms off
    EXPECT_FALSE(rig.k().last_sample.has_value());
    EXPECT_FALSE(rig.k().stall_since.has_value());
    EXPECT_EQ(rig.t.anchor_us, anchor);
  }
}

// Both operations clear the running tracking state, but the stall count belongs to the loaded
// show: it can still be read after a stop and returns to 0 with the next load.
TEST(ClockLock, LoadResetsTheStallCountAndStopKeepsIt) {
  LockRig rig;
  rig.locked(10'100'000);
  rig.sample(10'200'000, 100'000);
  ASSERT_EQ(rig.sample(10'500'000, 100'000), R::stalled);
  transport_stop(rig.t);
  EXPECT_FALSE(rig.k().stalled);
  EXPECT_EQ(transport_snapshot(rig.t, inst(10'500'000)).stall_count, 1u);
  transport_load(rig.t, 9, 1000);
  EXPECT_EQ(transport_snapshot(rig.t, inst(10'500'000)).stall_count, 0u);
}

// The advance from INT64_MIN to INT64_MAX does not fit a signed 64-bit integer, and overflow there
// is undefined behaviour in C++. Speed and anchor error therefore cannot be computed by plain
// 64-bit subtraction of such readings.
TEST(ClockLock, WildClockReadingsDoNotOverflow) {
  LockRig rig;
  rig.sample(10'100'000, INT64_MIN);
  rig.sample(10'200'000, INT64_MAX);
  rig.sample(10'300'000, INT64_MIN);
  EXPECT_TRUE(rig.k().stall_since.has_value());  // INT64_MAX to INT64_MIN is a step back: slow
}

}  // namespace
}  // namespace controller
