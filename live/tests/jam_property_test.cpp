// Random sessions against the engine: launches, stops, cancels, rejoins, tempo changes, taps and
// level changes, with the clock moving forward and back by up to hours, checking after every step
// that the engine's invariants hold and that a copy advanced ahead agrees with the engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "live/jam_clock.hpp"
#include "live/jam_engine.hpp"

namespace live {
namespace {

// The LL suffix keeps the product in 64 bits; 3,600,000,000 does not fit a 32-bit int.
constexpr std::int64_t kHourUs = 3600LL * 1000 * 1000;

// Holds the random source of one session. Each choice comes from the same generator, so a run
// number replays its session, and adding, dropping or reordering a draw changes all that follow
// it.
class Session {
 public:
  explicit Session(std::uint64_t seed) : rng_(seed) {}

  // Gives 0 to n - 1. n must be at least 1, since n - 1 wraps for 0 and would open the full 64-bit
  // range.
  std::uint64_t below(std::uint64_t n) {
    return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng_);
  }
  bool chance(int percent) { return below(100) < static_cast<std::uint64_t>(percent); }

  // Draws a configuration that is deliberately wider than the engine's limits: bpm runs from 10 to
  // 409 and beats per bar from 0 to 39, while expect_invariants wants 20 to 300 and 1 to 32. There
  // is at least one scene, so a scene index always has something to point at.
  JamConfig config() {
    static constexpr proto::MacAddress kPool[] = {{2, 0, 0, 0, 0, 1},
                                                  {2, 0, 0, 0, 0, 2},
                                                  {1, 9, 9, 9, 9, 9},
                                                  {0xff, 0, 0, 0, 0, 0},
                                                  {2, 0, 0, 0, 1, 0}};
    JamConfig c;
    const std::size_t lanes = below(5);
    for (std::size_t i = 0; i < lanes; ++i) {
      JamLane lane{"l" + std::to_string(i), "", {}};
      // Devices are drawn with replacement from five addresses, so one address can appear twice in
      // a lane or in several lanes.
      for (std::size_t d = below(4); d > 0; --d) lane.devices.push_back(kPool[below(std::size(kPool))]);
      c.lanes.push_back(lane);
    }
    const std::size_t scenes = 1 + below(6);
    for (std::size_t i = 0; i < scenes; ++i) {
      JamScene s;
      s.id = "s" + std::to_string(i);
      s.startMs = static_cast<std::uint32_t>(below(100000));
      // The added 1 keeps the end after the start even when the drawn length is 0.
      s.endMs = s.startMs + 1 + static_cast<std::uint32_t>(below(20000));
      s.bars = 1 + static_cast<std::uint32_t>(below(4));
      s.follow = static_cast<FollowAction>(below(6));
      s.followAfter = static_cast<std::uint32_t>(below(4));
      // The lane count is tested first because below(0) is not allowed.
      if (lanes > 0 && chance(30)) s.lanes.push_back("l" + std::to_string(below(lanes)));
      c.scenes.push_back(s);
    }
    c.bpm = 10 + static_cast<double>(below(400));
    c.beatsPerBar = static_cast<std::uint32_t>(below(40));
    c.dipMs = chance(50) ? 0 : static_cast<std::uint32_t>(below(2001));
    c.resyncLoops = chance(70);
    c.seed = 1 + below(1000000);
    return c;
  }

  // Picks the next instant, which may lie before t. The first case moves less than 50 ms, shorter
  // than the 200 ms beat at 300 bpm; the third lands between one hour back and just under two
  // hours ahead.
  std::int64_t step(std::int64_t t) {
    switch (below(4)) {
      case 0:
        return t + static_cast<std::int64_t>(below(50000));  // within a beat
      case 1:
        return t + static_cast<std::int64_t>(below(20000000));  // some bars
      case 2:
        return t + static_cast<std::int64_t>(below(3 * kHourUs)) - kHourUs;  // forward or back by hours
      default:
        return t - static_cast<std::int64_t>(below(5000000));  // a little back
    }
  }

 private:
  std::mt19937_64 rng_;
};

// Checks the slots first, then the frame, the next-event times and the status computed from them.
// A failed ASSERT leaves only the function it stands in, so the caller has to look for fatal
// failures itself.
void expect_invariants(const JamEngine& engine, std::int64_t t) {
  const std::size_t scenes = engine.config.scenes.size();
  ASSERT_EQ(engine.lanes.size(), engine.config.lanes.size());
  ASSERT_NE(engine.base.mode, LaneMode::follow);
  // An ASSERT in this lambda returns from the lambda alone, and the checks after the call still
  // run. The scene index must be valid in every mode, including follow and stopped.
  const auto check_slot = [&](const LaneState& slot) {
    ASSERT_LT(slot.scene, scenes);
    if (slot.pending) {
      ASSERT_LT(slot.pending->scene, scenes);
    }
    if (slot.mode == LaneMode::follow) {
      ASSERT_FALSE(slot.launch_instant);
      ASSERT_FALSE(slot.held);
    }
    if (slot.mode == LaneMode::stopped) {
      ASSERT_FALSE(slot.launch_instant);
    }
  };
  check_slot(engine.base);
  for (const LaneState& lane : engine.lanes) check_slot(lane);
  ASSERT_GE(engine.bpm, 20);
  ASSERT_LE(engine.bpm, 300);
  ASSERT_GE(engine.beatsPerBar, 1u);
  ASSERT_LE(engine.beatsPerBar, 32u);
  ASSERT_LE(engine.taps.size(), 8u);
  ASSERT_TRUE(std::isfinite(engine.anchor));

  const JamFrame frame = jam_compute_device_states(engine, t);
  // This holds in one direction: a stopped base or a held blackout must give a black frame, but a
  // black frame in other situations is not an error here.
  if (engine.base.mode == LaneMode::stopped || engine.blackout_hold) {
    EXPECT_TRUE(frame.base.blackout);
  }
  EXPECT_LE(frame.base.level, engine.master);
  for (std::size_t i = 0; i < frame.devices.size(); ++i) {
    const auto& [mac, state] = frame.devices[i];
    // Strictly ascending addresses also rule out duplicates, which matters because the
    // configuration may name a device more than once.
    if (i > 0) {
      ASSERT_LT(frame.devices[i - 1].first, mac);
    }
    ASSERT_TRUE(engine.device_lanes.contains(mac));
    // A listed device must differ from the base; one with the same state has to be left out of the
    // list.
    EXPECT_NE(state, frame.base);
    EXPECT_LE(state.level, engine.master);
  }
  // The next time must be strictly later than t, or a caller that waits for it and asks again
  // would make no progress.
  if (auto next = jam_next_event_time(engine, t)) {
    EXPECT_GT(*next, t);
  }
  if (auto next = jam_next_output_change(engine, t)) {
    EXPECT_GT(*next, t);
  }

  const JamState state = build_jam_state(engine, t);
  EXPECT_LT(state.beatInBar, state.beatsPerBar);
  // Floor, not truncation, is needed before time zero: beat -4.2 belongs to beat -5, which in 4/4
  // is bar -2, beat 3, as -2 * 4 + 3 = -5. Truncation would give -4.
  const std::int64_t beat = static_cast<std::int64_t>(std::floor(state.beat));
  EXPECT_EQ(state.bar * state.beatsPerBar + state.beatInBar, beat);
  ASSERT_EQ(state.lanes.size(), engine.lanes.size());
  for (const JamLaneStatus& lane : state.lanes) {
    EXPECT_GE(lane.progress, 0);
    EXPECT_LT(lane.progress, 1);
    if (lane.next) {
      EXPECT_GE(lane.next->inMs, 0);
    }
  }
}

// Performs one random action at t. The test has already advanced the engine to t, and checks the
// invariants straight afterwards.
void act(Session& s, JamEngine& engine, std::int64_t t) {
  const std::size_t lanes = engine.lanes.size();
  const JamTarget target = lanes > 0 && s.chance(60) ? JamTarget::of_lane(s.below(lanes)) : JamTarget::base();
  switch (s.below(10)) {
    case 0:
    case 1:
    case 2: {
      const auto quantize = static_cast<Quantize>(s.below(5));
      const auto at = schedule_lane_change(engine, target, ChangeKind::launch,
                                           s.below(engine.config.scenes.size()), quantize, t);
      ASSERT_TRUE(at);
      // An unquantized launch lands exactly at t. A quantized one may also land at t when t is on
      // the grid, hence the weaker check.
      if (quantize == Quantize::none) {
        EXPECT_EQ(*at, t);
      } else {
        EXPECT_GE(*at, t);
      }
      break;
    }
    case 3:
      ASSERT_TRUE(
          schedule_lane_change(engine, target, ChangeKind::stop, 0, static_cast<Quantize>(s.below(5)), t));
      break;
    case 4:  // cancel
      // Advancing before the reset lets a change that is due by t take effect, so the cancel
      // removes what is still waiting.
      advance_jam_engine(engine, t);
      (target.lane ? engine.lanes[*target.lane] : engine.base).pending.reset();
      break;
    case 5:  // rejoin
      advance_jam_engine(engine, t);
      // Replacing the whole slot also drops its pending change. The base is skipped because it
      // must not end up in follow mode.
      if (target.lane) engine.lanes[*target.lane] = LaneState{};
      break;
    case 6: {
      // Zero, negative, huge and non-finite tempos are included on purpose: afterwards bpm must
      // still be within 20 to 300 and the anchor finite.
      static constexpr double kTempos[] = {0,
                                           10,
                                           60,
                                           120,
                                           174.5,
                                           300,
                                           1000,
                                           -5,
                                           std::numeric_limits<double>::quiet_NaN(),
                                           std::numeric_limits<double>::infinity()};
      const std::int64_t reference = t + static_cast<std::int64_t>(s.below(4000000)) - 2000000;
      jam_set_tempo(engine, kTempos[s.below(std::size(kTempos))], reference,
                    static_cast<std::int64_t>(s.below(64)) - 32, s.chance(50), t);
      break;
    }
    case 7:
      if (auto bpm = estimate_tap_tempo(engine.taps, t)) jam_set_tempo(engine, *bpm, t, 0, false, t);
      break;
    case 8:
      engine.master = static_cast<std::uint16_t>(s.below(65536));
      engine.blackout_hold = s.chance(20);
      engine.strobe_hold = s.chance(30);
      engine.config.dipMs = s.chance(50) ? 0 : static_cast<std::uint32_t>(s.below(2001));
      break;
    default:
      advance_jam_engine(engine, t);
      break;
  }
}

// The random state is compared too, because two engines can show the same scenes now yet have made
// different numbers of draws and part ways at the next random follow.
bool same_schedule(const JamEngine& a, const JamEngine& b) {
  return a.base == b.base && a.lanes == b.lanes && a.random_state == b.random_state;
}

TEST(JamProperty, RandomSessionsKeepTheInvariants) {
  for (std::uint64_t run = 0; run < 150; ++run) {
    Session s(run);
    // Sessions start up to five hours either side of zero, so negative clock times are covered.
    const std::int64_t start = static_cast<std::int64_t>(s.below(10 * kHourUs)) - 5 * kHourUs;
    auto engine = new_jam_engine(s.config(), start);
    ASSERT_TRUE(engine) << engine.error();
    std::int64_t t = start;
    for (int i = 0; i < 200; ++i) {
      const std::int64_t before = t;
      t = s.step(t);
      // A copy advanced straight to t, and the engine by way of an instant in between, apply
      // the same events with the same random draws.
      JamEngine ahead = *engine;
      // One call may leave more events due, so it is repeated until it reports nothing left.
      while (advance_jam_engine(ahead, t)) {
      }
      // The halfway stop is made only when time moved forward; after a step back both engines go
      // directly to t.
      if (t > before) {
        while (advance_jam_engine(*engine, before + (t - before) / 2)) {
        }
      }
      while (advance_jam_engine(*engine, t)) {
      }
      // Compared before act, since the action is applied to the engine and not to the copy.
      ASSERT_TRUE(same_schedule(ahead, *engine)) << "run " << run << " step " << i;
      act(s, *engine, t);
      ASSERT_NO_FATAL_FAILURE(expect_invariants(*engine, t)) << "run " << run << " step " << i;
    }
  }
}

}  // namespace
}  // namespace live
