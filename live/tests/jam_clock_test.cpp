/*
 * Checks the jam engine's time arithmetic: beats and bars from instants, dip and strobe levels,
 * tap tempo and tempo changes. Instants are microseconds, so a beat lasts 500,000 at 120 bpm. The
 * level tests schedule a launch, bring the engine up to an instant with advance_jam_engine where a
 * change may be due, and then read the level and the next instant at which the output changes.
 * Reading does not apply due changes, so the advance has to come first.
 */
#include "live/jam_clock.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "live/tests/jam_fixtures.hpp"

namespace live {
namespace {

using jam_testing::jam_config;
using jam_testing::scene;

// Starting at instant 0 puts beat 0 and a bar line at t = 0, so expected beats are simply t /
// 500,000 at 120 bpm. Without a dip the level is just the master.
JamEngine engine_at_zero(double bpm = 120, std::uint32_t beats_per_bar = 4, std::uint32_t dip_ms = 0) {
  JamConfig config = jam_config({scene("a", 0, 4000, 1), scene("b", 8000, 9000, 1)});
  config.bpm = bpm;
  config.beatsPerBar = beats_per_bar;
  config.dipMs = dip_ms;
  return *new_jam_engine(config, 0);
}

TEST(JamBeatClock, BeatBarAndBeatInBar) {
  struct Case {
    std::uint32_t beats_per_bar;
    std::int64_t t;
    double beat;
    std::int64_t bar;
    std::uint32_t beat_in_bar;
  };
  // Bars and beats round down, also before the anchor. -250,000 is beat -0.5, which lies in bar -1
  // as its last beat, 3; rounding toward zero would put it in bar 0. One microsecond before a bar
  // line, at -2,000,001, already belongs to bar -2.
  const Case cases[] = {
      {4, 2250000, 4.5, 1, 0},  {4, -250000, -0.5, -1, 3},       {4, 0, 0, 0, 0},
      {4, -2000000, -4, -1, 0}, {4, -2000001, -4.000002, -2, 3}, {3, 1750000, 3.5, 1, 0},
      {3, -500000, -1, -1, 2},  {1, -250000, -0.5, -1, 0},
  };
  for (const Case& c : cases) {
    const JamState state = build_jam_state(engine_at_zero(120, c.beats_per_bar), c.t);
    EXPECT_EQ(state.nowUs, c.t);
    EXPECT_DOUBLE_EQ(state.beat, c.beat) << c.t;
    EXPECT_EQ(state.bar, c.bar) << c.t << " in " << c.beats_per_bar;
    EXPECT_EQ(state.beatInBar, c.beat_in_bar) << c.t << " in " << c.beats_per_bar;
  }
}

TEST(JamBeatClock, StrobeHalfPeriodHasAFloor) {
  struct Case {
    double bpm;
    double rate;
    double half_period;
    std::int64_t first_edge;
  };
  // The half period is the beat length / rate / 2: 500,000 / 4 / 2 = 62,500. At 240 bpm that would
  // be 31,250, below the floor of 41,666.67, which is 12 flashes a second. An edge between two
  // microseconds is rounded up, so the first one comes at 41,667.
  const Case cases[] = {
      {120, 4, 62500, 62500},
      {180, 4, 41666.666666666664, 41667},
      {240, 4, 41666.666666666664, 41667},
      {120, 0.1, 1000000, 1000000},  // below 0.25 flashes per beat counts as 0.25
  };
  for (const Case& c : cases) {
    JamEngine engine = engine_at_zero(c.bpm);
    engine.config.strobe_rate = c.rate;
    EXPECT_DOUBLE_EQ(jam_strobe_half_period(engine), c.half_period) << c.bpm;
    engine.strobe_hold = true;
    // A stopped base is dark by itself, so it must be launched before the strobe's light and dark
    // halves can be seen.
    ASSERT_TRUE(schedule_lane_change(engine, JamTarget::base(), ChangeKind::launch, 0, Quantize::none, 0));
    EXPECT_FALSE(jam_output_level(engine, engine.base, 0).blackout) << c.bpm;
    EXPECT_FALSE(jam_output_level(engine, engine.base, c.first_edge - 1).blackout) << c.bpm;
    EXPECT_TRUE(jam_output_level(engine, engine.base, c.first_edge).blackout) << c.bpm;
    EXPECT_EQ(jam_next_output_change(engine, 0), c.first_edge) << c.bpm;
    engine.blackout_hold = true;
    // At instant 0 the strobe is in its light half, so this darkness comes from the blackout hold
    // alone.
    EXPECT_TRUE(jam_output_level(engine, engine.base, 0).blackout) << c.bpm;
  }
}

// dipMs 200 and a launch of the base due at 500,000 µs, pressed at 350,000 µs.
TEST(JamLevels, DipFadesOutBeforeAChangeAndInAfterIt) {
  JamEngine engine = engine_at_zero(120, 4, 200);
  ASSERT_EQ(*schedule_lane_change(engine, JamTarget::base(), ChangeKind::launch, 0, Quantize::beat, 350000),
            500000);
  struct Case {
    std::int64_t t;
    std::uint16_t level;
    std::optional<std::int64_t> next_change;
  };
  // The level depends on the distance to the launch, not on when the button was pressed. At
  // 350,000 there are 150,000 of 200,000 µs left, hence 0.75 at once. A new pass has no dip: after
  // 700,000 the next change is the pass itself, not a fade start 200 ms earlier.
  const Case cases[] = {
      {299999, 65535, 300000},   // the fade starts at K - D
      {350000, 49151, 375000},   // master x 0.75, refreshed every 25 ms
      {480000, 6554, 500000},    // 6553.5 rounds up; the change itself comes first
      {500000, 0, 525000},       // dark at the launch
      {600000, 32768, 625000},   // master x 0.5 (32767.5 rounds away from zero)
      {690000, 62258, 700000},   // the end of the fade in
      {700000, 65535, 2500000},  // then the next pass, a bar after the launch
  };
  for (const Case& c : cases) {
    // The cases are in rising order because one engine runs through them; the launch is applied at
    // 500,000, and from there the level rises.
    advance_jam_engine(engine, c.t);
    EXPECT_EQ(jam_output_level(engine, engine.base, c.t).level, c.level) << c.t;
    EXPECT_EQ(jam_next_output_change(engine, c.t), c.next_change) << c.t;
  }
  // Before the launch the stopped base is dark whatever its level.
  const JamEngine stopped = engine_at_zero(120, 4, 200);
  EXPECT_TRUE(jam_output_level(stopped, stopped.base, 0).blackout);
}

TEST(JamLevels, NoDipMeansTheMasterLevelAndNoRefresh) {
  JamEngine engine = engine_at_zero();
  engine.master = 1234;
  // With resync on, each new pass would count as a coming change, and the last expectation could
  // not be empty.
  engine.config.resyncLoops = false;
  ASSERT_TRUE(schedule_lane_change(engine, JamTarget::base(), ChangeKind::launch, 0, Quantize::beat, 350000));
  for (std::int64_t t : {350000, 499999}) {
    EXPECT_EQ(jam_output_level(engine, engine.base, t).level, 1234) << t;
    EXPECT_EQ(jam_next_output_change(engine, t), 500000) << t;
  }
  advance_jam_engine(engine, 500000);
  EXPECT_EQ(jam_output_level(engine, engine.base, 500000).level, 1234);
  EXPECT_EQ(jam_next_output_change(engine, 500000), std::nullopt);  // no resync, no follow
}

TEST(JamLevels, RefreshNearTheEndOfTimeOnlyOffersTheChangeAndTheFadeStart) {
  JamEngine engine = engine_at_zero(120, 4, 200);
  const std::int64_t t = std::numeric_limits<std::int64_t>::max() - 10000;
  // The pending change is set by hand, one beat after t. Only 10,000 µs remain before the largest
  // instant, so converting the beat back must stop at that limit. The usual refresh at t + 25,000
  // would overflow.
  engine.base.pending = PendingChange{ChangeKind::launch, 0, jam_beat_at(engine, t) + 1};
  const std::int64_t k = jam_instant_of(engine, engine.base.pending->due_beat);
  ASSERT_EQ(k, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(jam_next_output_change(engine, t), k);
}

TEST(JamTapTempo, SeriesRules) {
  struct Tap {
    std::int64_t t;
    std::optional<double> bpm;
    std::size_t kept;
  };
  struct Case {
    const char* what;
    std::vector<Tap> taps;
  };
  // The tempo comes from the first to the last tap of the series: 0, 400,000 and 1,000,000 span
  // two beats in one second, so 120. A gap above 2,000,000 µs, or a tap not later than the one
  // before, clears the series and becomes its first tap.
  const Case cases[] = {
      {"120 bpm from the second tap", {{0, std::nullopt, 1}, {500000, 120, 2}, {1000000, 120, 3}}},
      {"a 2,000,000 µs gap continues", {{0, std::nullopt, 1}, {2000000, 30, 2}}},
      {"a 2,000,001 µs gap restarts", {{0, std::nullopt, 1}, {500000, 120, 2}, {2500001, std::nullopt, 1}}},
      {"an equal instant clears", {{0, std::nullopt, 1}, {500000, 120, 2}, {500000, std::nullopt, 1}}},
      {"an earlier instant clears", {{1000, std::nullopt, 1}, {-5, std::nullopt, 1}, {499995, 120, 2}}},
      {"fast taps clamp to 300", {{0, std::nullopt, 1}, {100000, 300, 2}}},
      {"uneven taps average", {{0, std::nullopt, 1}, {400000, 150, 2}, {1000000, 120, 3}}},
  };
  for (const Case& c : cases) {
    // The series lives in the caller's vector and is changed by each call, so every case starts
    // with an empty one.
    std::vector<std::int64_t> taps;
    for (const Tap& tap : c.taps) {
      EXPECT_EQ(estimate_tap_tempo(taps, tap.t), tap.bpm) << c.what << " at " << tap.t;
      EXPECT_EQ(taps.size(), tap.kept) << c.what << " at " << tap.t;
    }
  }
}

TEST(JamTapTempo, TenTapsKeepTheLastEight) {
  JamEngine engine = engine_at_zero();
  for (std::int64_t i = 0; i < 10; ++i) {
    const auto bpm = estimate_tap_tempo(engine.taps, i * 500000);
    if (i > 0) {
      ASSERT_TRUE(bpm);
      EXPECT_DOUBLE_EQ(*bpm, 120);
    }
  }
  // Taps 0 and 1 have been dropped, which leaves tap 2 at 2 x 500,000 as the oldest.
  EXPECT_EQ(engine.taps.front(), 1000000);
  EXPECT_EQ(build_jam_state(engine, 5000000).taps, 8u);
}

TEST(JamSetTempo, KeepsTheBeatAndAlignsTheReferenceToItsPlaceInTheBar) {
  struct Case {
    const char* what;
    double bpm;
    std::int64_t reference;
    std::int64_t reference_beat;
    bool align;
    double expected_bpm;
    double beat_at_t;  // t = 10 s, beat 20 before the change
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The beat at t, 20, is kept first, then the grid is moved so that the reference falls on a
  // whole beat. At 60 bpm the reference 0.3 s later is beat 20.3; it becomes 20, so t becomes
  // 19.7. With align, it moves to the nearest beat that has the same place in the bar: 22 for
  // place 2, so t becomes 21.7. A tempo that is not finite leaves the old one.
  const Case cases[] = {
      {"reference beat 5 in 4/4: place 1", 120, 10000000, 5, true, 120, 21},
      {"reference beat -3 is place 1 too", 120, 10000000, -3, true, 120, 21},
      {"reference beat 4: place 0", 120, 10000000, 4, true, 120, 20},
      {"new tempo, reference off the beat", 60, 10300000, 0, false, 60, 19.7},
      {"new tempo aligned", 60, 10300000, 2, true, 60, 21.7},
      {"tempo clamped", 1000, 10000000, 0, false, 300, 20},
      {"tempo not finite", nan, 10000000, 0, false, 120, 20},
  };
  for (const Case& c : cases) {
    JamEngine engine = engine_at_zero();
    jam_set_tempo(engine, c.bpm, c.reference, c.reference_beat, c.align, 10000000);
    EXPECT_EQ(engine.bpm, c.expected_bpm) << c.what;
    EXPECT_NEAR(jam_beat_at(engine, 10000000), c.beat_at_t, 1e-9) << c.what;
    const double at_reference = jam_beat_at(engine, c.reference);
    EXPECT_NEAR(at_reference, std::round(at_reference), 1e-9) << c.what;
    if (c.align) {
      // The % operator keeps the sign of a negative beat, so adding 4 and reducing again gives a
      // place from 0 to 3: -3 becomes 1.
      const auto place = ((std::llround(at_reference) % 4) + 4) % 4;
      EXPECT_EQ(place, ((c.reference_beat % 4) + 4) % 4) << c.what;
    }
  }
}

TEST(JamSetTempo, AppliesDueChangesFirst) {
  JamEngine engine = engine_at_zero();
  ASSERT_TRUE(schedule_lane_change(engine, JamTarget::base(), ChangeKind::launch, 1, Quantize::bar, 0));
  // The launch was due at 2,000,000. If the tempo changed before it was applied, beat 4 would fall
  // on another instant.
  jam_set_tempo(engine, 60, 3000000, 0, false, 3000000);
  EXPECT_EQ(engine.base.mode, LaneMode::playing);
  EXPECT_EQ(engine.base.start_beat, 4.0);  // launched on the old grid's bar line
  EXPECT_EQ(engine.base.launch_instant, 2000000);
}

}  // namespace
}  // namespace live
