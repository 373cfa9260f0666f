/*
 * Checks the jam engine from validation to the states sent to props. new_jam_engine builds an
 * engine with a stopped base and lanes that follow it. schedule_lane_change applies a change at
 * once or leaves it pending on a later grid line, and advance_jam_engine applies due changes and
 * follow actions in beat order. Frames and lane status are then read from that state. Lanes share
 * the random generator and are reset by launches of the base, so the order of events on one beat
 * decides the result.
 */
#include "live/jam_engine.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "live/tests/jam_fixtures.hpp"

namespace live {
namespace {

using jam_testing::jam_config;
using jam_testing::kMacA;
using jam_testing::kMacB;
using jam_testing::kMacC;
using jam_testing::scene;

// Several cases hold two faults, to pin down which one is reported. Scenes are checked before the
// tempo, and within a scene the region comes before the bars.
TEST(JamValidation, FirstFailureInOrder) {
  struct Case {
    const char* what;
    std::vector<JamScene> scenes;
    std::uint32_t duration_ms;
    double bpm;
    std::string expected;  // empty: valid
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // A duration of 0 means that no show end is checked. Otherwise the start must lie before it:
  // 59999 of 60000 passes although the region ends at 70000. A tempo of 10 is valid here, because
  // out-of-range tempos are clamped on creation and not refused.
  const Case cases[] = {
      {"no scenes", {}, 0, nan, "no scenes"},
      {"empty region before 0 bars", {scene("a", 500, 500, 0)}, 0, 120, "scene a has an empty region"},
      {"reversed region", {scene("a", 600, 500, 2)}, 0, 120, "scene a has an empty region"},
      {"0 bars", {scene("ok", 0, 10, 1), scene("b", 0, 10, 0)}, 0, 120, "scene b has 0 bars"},
      {"any start with duration 0", {scene("a", 4000000000U, 4000000001U, 1)}, 0, 120, ""},
      {"start 59999 of 60000", {scene("a", 59999, 70000, 1)}, 60000, 120, ""},
      {"start 60000 of 60000",
       {scene("a", 60000, 70000, 1)},
       60000,
       120,
       "scene a starts after the show end"},
      {"scene before bpm", {scene("a", 60000, 70000, 1)}, 60000, 0, "scene a starts after the show end"},
      {"bpm 0", {scene("a", 0, 10, 1)}, 0, 0, "bpm"},
      {"bpm -0", {scene("a", 0, 10, 1)}, 0, -0.0, "bpm"},
      {"bpm negative", {scene("a", 0, 10, 1)}, 0, -120, "bpm"},
      {"bpm NaN", {scene("a", 0, 10, 1)}, 0, nan, "bpm"},
      {"bpm infinite", {scene("a", 0, 10, 1)}, 0, inf, "bpm"},
      {"bpm 10 passes", {scene("a", 0, 10, 1)}, 0, 10, ""},
  };
  for (const Case& c : cases) {
    JamConfig config = jam_config(c.scenes);
    config.show_duration_ms = c.duration_ms;
    config.bpm = c.bpm;
    const auto result = validate_jam_config(config);
    EXPECT_EQ(result ? std::string() : result.error(), c.expected) << c.what;
    // Creation has to refuse the same configurations with the same texts, so a caller need not
    // validate first.
    const auto engine = new_jam_engine(config, 0);
    EXPECT_EQ(engine ? std::string() : engine.error(), c.expected) << c.what;
  }
}

TEST(JamEngineCreation, ClampsTempoAndBeatsPerBar) {
  struct Case {
    double bpm;
    std::uint32_t beats_per_bar;
    double expected_bpm;
    std::uint32_t expected_beats;
  };
  // The tempo is held between 20 and 300 and the beats per bar between 1 and 32; each case covers
  // a limit or a value beyond it.
  const Case cases[] = {
      {10, 0, 20, 1}, {20, 1, 20, 1}, {300, 32, 300, 32}, {301, 33, 300, 32}, {128.5, 64, 128.5, 32},
  };
  for (const Case& c : cases) {
    JamConfig config = jam_config({scene("a", 0, 1000, 1)});
    config.bpm = c.bpm;
    config.beatsPerBar = c.beats_per_bar;
    // The negative start shows that the instant is taken over as it is; it becomes both the anchor
    // of the beat grid and the start instant.
    const auto engine = new_jam_engine(config, -77);
    ASSERT_TRUE(engine);
    EXPECT_EQ(engine->bpm, c.expected_bpm) << c.bpm;
    EXPECT_EQ(engine->beatsPerBar, c.expected_beats) << c.beats_per_bar;
    EXPECT_EQ(engine->anchor, -77.0);
    EXPECT_EQ(engine->start_instant, -77);
    EXPECT_EQ(engine->base.mode, LaneMode::stopped);
    EXPECT_EQ(engine->master, 65535);
  }
}

TEST(JamEngineCreation, SeedZeroDrawsOneAndAFixedSeedIsKept) {
  JamConfig config = jam_config({scene("a", 0, 1000, 1)});
  // 0 stands for "no seed given", so two engines made from the same configuration must differ. Any
  // other seed becomes the generator's state unchanged, which the tests below rely on to repeat
  // its draws.
  config.seed = 0;
  const auto first = new_jam_engine(config, 0);
  const auto second = new_jam_engine(config, 0);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->random_state, second->random_state);
  config.seed = 77;
  EXPECT_EQ(new_jam_engine(config, 0)->random_state, 77u);
}

TEST(JamEngineCreation, FrameBeforeAnyLaunchIsTheBlackedOutFirstScene) {
  JamConfig config = jam_config({scene("a", 1000, 5000, 1), scene("b", 6000, 9000, 1)});
  config.lanes = {{"l", "L", {kMacA}}};
  auto engine = new_jam_engine(config, 42);
  ASSERT_TRUE(engine);
  const JamFrame frame = jam_compute_device_states(*engine, 1000000);
  // A timeline holds an instant and the region's start and end in ms. Before a launch the instant
  // is the engine's start, 42, with the region of the first scene. The level is still full;
  // darkness comes from the blackout flag.
  EXPECT_EQ(frame.base, (JamDeviceState{{42, 1000, 5000}, 65535, true}));
  // The lane follows the base, so its prop does not differ from it and is not listed.
  EXPECT_TRUE(frame.devices.empty());
}

// 120 bpm, 4/4, anchor 0: a beat is 500,000 µs and a bar 2,000,000 µs.
TEST(JamScheduling, QuantizedLaunchGoesToTheNextLineStrictlyAfterThePress) {
  struct Case {
    const char* what;
    Quantize quantize;
    std::int64_t press;
    std::int64_t expected;
  };
  // Lines are counted from the anchor, not from the press: with 4bars they lie 8,000,000 µs apart.
  // A press within a millionth of a bar before a line, here 2 µs, counts as on the line and goes
  // to the next one. So 1,999,998 waits until 4,000,000, but 1,999,997 still makes 2,000,000.
  const Case cases[] = {
      {"bar, on a bar line", Quantize::bar, 2000000, 4000000},
      {"bar, half a beat before a line", Quantize::bar, 1750000, 2000000},
      {"bar, a millionth of a bar before a line", Quantize::bar, 1999998, 4000000},
      {"bar, just over a millionth before", Quantize::bar, 1999997, 2000000},
      {"bar, before the anchor", Quantize::bar, -3, 0},
      {"bar, a millionth before the anchor", Quantize::bar, -1, 2000000},
      {"beat, on a beat", Quantize::beat, 500000, 1000000},
      {"beat, mid beat", Quantize::beat, 600000, 1000000},
      {"2bars", Quantize::two_bars, 2000000, 4000000},
      {"2bars, on its line", Quantize::two_bars, 4000000, 8000000},
      {"4bars", Quantize::four_bars, 2000000, 8000000},
  };
  for (const Case& c : cases) {
    auto engine = *new_jam_engine(jam_config({scene("a", 0, 1000, 1), scene("b", 0, 1000, 1)}), 0);
    const auto at =
        schedule_lane_change(engine, JamTarget::base(), ChangeKind::launch, 1, c.quantize, c.press);
    ASSERT_TRUE(at) << c.what;
    EXPECT_EQ(*at, c.expected) << c.what;
    EXPECT_EQ(engine.base.mode, LaneMode::stopped) << c.what;
    // One microsecond early nothing may change yet; the launch is applied at the returned instant
    // itself.
    advance_jam_engine(engine, c.expected - 1);
    EXPECT_EQ(engine.base.mode, LaneMode::stopped) << c.what;
    EXPECT_TRUE(advance_jam_engine(engine, c.expected)) << c.what;
    EXPECT_EQ(engine.base.mode, LaneMode::playing) << c.what;
    EXPECT_EQ(engine.base.scene, 1u) << c.what;
    EXPECT_EQ(engine.base.launch_instant, c.expected) << c.what;
  }
}

// Without quantizing, the launch is applied inside schedule_lane_change, so the base plays with
// nothing pending and no advance is needed. The start beat is not rounded: 1,125,000 / 500,000 =
// 2.25.
TEST(JamScheduling, LaunchAtOnceStartsOnTheFractionalBeatOfThePress) {
  auto engine = *new_jam_engine(jam_config({scene("a", 3000, 7000, 2)}), 0);
  const auto at =
      schedule_lane_change(engine, JamTarget::base(), ChangeKind::launch, 0, Quantize::none, 1125000);
  ASSERT_TRUE(at);
  EXPECT_EQ(*at, 1125000);
  EXPECT_EQ(engine.base.mode, LaneMode::playing);
  EXPECT_EQ(engine.base.start_beat, 2.25);
  EXPECT_FALSE(engine.base.pending);
  // The prop is at startMs exactly at the launch instant.
  EXPECT_EQ(jam_output_state(engine, engine.base, 1125000, std::nullopt).timeline,
            (JamTimeline{1125000 - 3000000, 3000, 7000}));
}

TEST(JamScheduling, UnknownLaneOrSceneChangesNothing) {
  JamConfig config = jam_config({scene("a", 0, 1000, 1), scene("b", 0, 1000, 1)});
  config.lanes = {{"l", "L", {kMacA}}};
  auto engine = *new_jam_engine(config, 0);
  // This launch is due at 500,000. It would be applied if one of the failing calls below advanced
  // the engine to 5 s before checking its arguments.
  ASSERT_TRUE(schedule_lane_change(engine, JamTarget::base(), ChangeKind::launch, 0, Quantize::beat, 0));
  const JamEngine before = engine;
  const auto lane =
      schedule_lane_change(engine, JamTarget::of_lane(1), ChangeKind::launch, 0, Quantize::none, 5000000);
  // The error carries the lane's index as text. There is one lane, so index 1 is the first that
  // does not exist.
  EXPECT_EQ(lane.error(), (JamError{JamError::Kind::unknown_lane, "1"}));
  EXPECT_EQ(lane.error().display(), "unknown lane 1");
  const auto scene_error =
      schedule_lane_change(engine, JamTarget::of_lane(0), ChangeKind::launch, 2, Quantize::none, 5000000);
  EXPECT_EQ(scene_error.error().display(), "unknown scene 2");
  // Not even the advance to 5 s happened.
  EXPECT_EQ(engine.base, before.base);
  EXPECT_EQ(engine.lanes, before.lanes);
}

// Events due on one beat: the base before the lanes, a pending change before a follow action.
TEST(JamAdvance, TiesOnOneBeat) {
  // Scene a moves on to the next scene after one pass of one bar, while b and c have no follow
  // action.
  JamConfig config = jam_config(
      {scene("a", 0, 1000, 1, FollowAction::next, 1), scene("b", 0, 1000, 1), scene("c", 0, 1000, 1)});
  config.lanes = {{"l0", "", {kMacA}}, {"l1", "", {kMacB}}};
  auto engine = *new_jam_engine(config, 0);
  // Lane 0 plays c from beat 0; at beat 4 the base launches a while lane 1 has a launch of b due.
  ASSERT_TRUE(schedule_lane_change(engine, JamTarget::of_lane(0), ChangeKind::launch, 2, Quantize::none, 0));
  ASSERT_TRUE(schedule_lane_change(engine, JamTarget::base(), ChangeKind::launch, 0, Quantize::bar, 1));
  ASSERT_TRUE(schedule_lane_change(engine, JamTarget::of_lane(1), ChangeKind::launch, 1, Quantize::bar, 1));
  // Both launches pressed at 1 µs are due at beat 4. The base goes first and clears the lane's
  // pending launch; in the other case lane 1 would start b on the same beat.
  advance_jam_engine(engine, 2000000);
  EXPECT_EQ(engine.base.mode, LaneMode::playing);
  EXPECT_EQ(engine.lanes[0], LaneState{});  // back to follow
  EXPECT_EQ(engine.lanes[1], LaneState{});  // its pending launch cleared by the base
  // The base plays a (follow next after 1 bar, due at beat 8); a launch of c is also due at
  // beat 8: the launch wins and the follow is recomputed from c, which has none.
  ASSERT_TRUE(schedule_lane_change(engine, JamTarget::base(), ChangeKind::launch, 2, Quantize::bar, 2000001));
  advance_jam_engine(engine, 4000000);
  EXPECT_EQ(engine.base.scene, 2u);
  EXPECT_EQ(engine.base.start_beat, 8.0);
  // Running far ahead shows that the old follow of scene a is gone: had it survived, the base
  // would have moved on from c.
  advance_jam_engine(engine, 40000000);
  EXPECT_EQ(engine.base.scene, 2u);
}

TEST(JamAdvance, LanesDueOnOneBeatApplyInLaneOrder) {
  // Both lanes pick at random on the same beat: lane 0 draws first from the shared generator.
  JamConfig config = jam_config({scene("a", 0, 1000, 1, FollowAction::random, 1), scene("b", 0, 1000, 1),
                                 scene("c", 0, 1000, 1), scene("d", 0, 1000, 1)});
  config.lanes = {{"l0", "", {kMacA}}, {"l1", "", {kMacB}}};
  config.seed = 99;
  auto engine = *new_jam_engine(config, 0);
  for (std::size_t lane : {0u, 1u}) {
    ASSERT_TRUE(
        schedule_lane_change(engine, JamTarget::of_lane(lane), ChangeKind::launch, 0, Quantize::none, 0));
  }
  // The engine's draws are repeated here from the same seed. Each lane leaves scene 0, which
  // leaves three candidates, so a draw of 0 to 2 plus 1 gives scenes 1 to 3. If the lanes were
  // applied in the other order, the two draws would be swapped.
  std::uint64_t state = 99;
  const std::size_t first = 1 + jam_random_below(state, 3);
  const std::size_t second = 1 + jam_random_below(state, 3);
  advance_jam_engine(engine, 2000000);
  EXPECT_EQ(engine.lanes[0].scene, first);
  EXPECT_EQ(engine.lanes[1].scene, second);
}

TEST(JamAdvance, FollowActionsChainAndWrap) {
  struct Case {
    FollowAction follow;
    std::size_t from;
    std::optional<std::size_t> to;  // none: stopped
  };
  const Case cases[] = {
      {FollowAction::next, 0, 1},     {FollowAction::next, 2, 0},  {FollowAction::previous, 0, 2},
      {FollowAction::previous, 2, 1}, {FollowAction::first, 2, 0}, {FollowAction::stop, 1, std::nullopt},
  };
  for (const Case& c : cases) {
    // At 120 bpm one pass of 4 bars lasts 16 beats or 8 s. From the launch at 4 s, two passes end
    // at 20 s, which is when the follow action is due.
    std::vector<JamScene> scenes = {scene("a", 0, 1000, 4), scene("b", 2000, 3000, 4),
                                    scene("c", 0, 1000, 4)};
    scenes[c.from].follow = c.follow;
    scenes[c.from].followAfter = 2;
    auto engine = *new_jam_engine(jam_config(scenes), 0);
    // Launched at beat 8: 2 passes of 4 bars of 4 beats end at beat 40.
    ASSERT_TRUE(
        schedule_lane_change(engine, JamTarget::base(), ChangeKind::launch, c.from, Quantize::none, 4000000));
    EXPECT_EQ(jam_next_event_time(engine, 4000000), 12000000);  // the next pass (resync)
    // The new pass at 12 s is an event for the output, but it does not change the engine's state,
    // so the advance returns false.
    EXPECT_FALSE(advance_jam_engine(engine, 19999999));
    EXPECT_EQ(engine.base.scene, c.from);
    EXPECT_TRUE(advance_jam_engine(engine, 20000000));
    if (c.to) {
      EXPECT_EQ(engine.base.mode, LaneMode::playing);
      EXPECT_EQ(engine.base.scene, *c.to);
      EXPECT_EQ(engine.base.start_beat, 40.0);
    } else {
      EXPECT_EQ(engine.base.mode, LaneMode::stopped);
      // The stop falls on the start of a new pass, so the held timeline has b's region beginning
      // at 20 s: 20,000,000 less its 2,000 ms start.
      EXPECT_EQ(engine.base.held, (JamTimeline{20000000 - 2000000, 2000, 3000}));
    }
  }
}

TEST(JamAdvance, BaseFollowActionReturnsLanesToFollow) {
  JamConfig config = jam_config({scene("a", 0, 1000, 1, FollowAction::next, 1), scene("b", 0, 1000, 1)});
  config.lanes = {{"l", "", {kMacA}}};
  auto engine = *new_jam_engine(config, 0);
  ASSERT_TRUE(schedule_lane_change(engine, JamTarget::base(), ChangeKind::launch, 0, Quantize::none, 0));
  ASSERT_TRUE(schedule_lane_change(engine, JamTarget::of_lane(0), ChangeKind::launch, 1, Quantize::none, 1));
  EXPECT_EQ(engine.lanes[0].mode, LaneMode::playing);
  // The follow action of the base acts like a launch by hand: it takes the lane out of its own
  // scene and back to following.
  advance_jam_engine(engine, 2000000);
  EXPECT_EQ(engine.base.scene, 1u);
  EXPECT_EQ(engine.lanes[0], LaneState{});
}

TEST(JamAdvance, StoppingAFollowingLaneHoldsTheBaseTimeline) {
  JamConfig config = jam_config({scene("a", 1000, 9000, 1)});
  // The MACs are listed B before A so that the order of the frame below cannot come from the lane.
  config.lanes = {{"l", "", {kMacB, kMacA}}};
  auto engine = *new_jam_engine(config, 0);
  ASSERT_TRUE(schedule_lane_change(engine, JamTarget::base(), ChangeKind::launch, 0, Quantize::none, 0));
  // Stopped at beat 5 (bar 2, pass 1 with resync from beat 4 = 2,000,000 µs).
  ASSERT_TRUE(
      schedule_lane_change(engine, JamTarget::of_lane(0), ChangeKind::stop, 0, Quantize::none, 2500000));
  // The lane has no scene of its own, so it keeps the base's timeline. Pass 1 began at 2,000,000
  // and the region starts at 1,000 ms, which gives 1,000,000 as the instant of position 0.
  const JamTimeline held{2000000 - 1000000, 1000, 9000};
  EXPECT_EQ(engine.lanes[0].held, held);
  EXPECT_EQ(engine.base.mode, LaneMode::playing);
  const JamFrame frame = jam_compute_device_states(engine, 2600000);
  ASSERT_EQ(frame.devices.size(), 2u);
  EXPECT_EQ(frame.devices[0].first, kMacA);  // by MAC bytes, not lane order
  EXPECT_EQ(frame.devices[1].first, kMacB);
  // A stopped lane stays on its held timeline and is blacked out, so its props differ from the
  // base, which plays on.
  EXPECT_EQ(frame.devices[0].second, (JamDeviceState{held, 65535, true}));
  EXPECT_FALSE(frame.base.blackout);
}

// One call applies at most 256 events, which bounds its running time. Here 300 are due: the first
// call ends at beat 256, the second does the other 44, and the third finds nothing and returns
// false. A true result therefore does not mean that the engine has caught up; calling until false
// does.
TEST(JamAdvance, MoreThan256DueEventsNeedASecondCall) {
  // A one-beat chain: every beat the follow action launches the other scene.
  JamConfig config = jam_config(
      {scene("a", 0, 1000, 1, FollowAction::next, 1), scene("b", 0, 1000, 1, FollowAction::next, 1)});
  config.beatsPerBar = 1;
  auto engine = *new_jam_engine(config, 0);
  ASSERT_TRUE(schedule_lane_change(engine, JamTarget::base(), ChangeKind::launch, 0, Quantize::none, 0));
  const std::int64_t t = 300 * 500000;
  EXPECT_TRUE(advance_jam_engine(engine, t));
  EXPECT_EQ(engine.base.start_beat, 256.0);
  EXPECT_TRUE(advance_jam_engine(engine, t));
  EXPECT_EQ(engine.base.start_beat, 300.0);
  // 300 changes between two scenes is an even number, so the base is back at scene a.
  EXPECT_EQ(engine.base.scene, 0u);
  EXPECT_FALSE(advance_jam_engine(engine, t));
}

TEST(JamFrame, MacInTwoLanesFollowsTheFirstAndOnlyDifferingPropsAreListed) {
  JamConfig config = jam_config({scene("a", 0, 1000, 1), scene("b", 5000, 6000, 1)});
  config.lanes = {{"l0", "", {kMacC, kMacA}}, {"l1", "", {kMacA, kMacB}}};
  auto engine = *new_jam_engine(config, 0);
  // kMacA is in both lanes and belongs to the first, so changes of lane 1 do not reach it.
  EXPECT_EQ(engine.device_lanes.at(kMacA), 0u);
  ASSERT_TRUE(schedule_lane_change(engine, JamTarget::base(), ChangeKind::launch, 0, Quantize::none, 0));
  ASSERT_TRUE(schedule_lane_change(engine, JamTarget::of_lane(1), ChangeKind::launch, 1, Quantize::none, 0));
  JamFrame frame = jam_compute_device_states(engine, 100);
  // Lane 0 still follows the base, so of the three props only kMacB shows something else.
  ASSERT_EQ(frame.devices.size(), 1u);
  EXPECT_EQ(frame.devices[0].first, kMacB);
  EXPECT_EQ(frame.devices[0].second.timeline, (JamTimeline{-5000000, 5000, 6000}));
  // A lane launched with the base's own scene on the same beat shows what the base shows.
  ASSERT_TRUE(schedule_lane_change(engine, JamTarget::of_lane(1), ChangeKind::launch, 0, Quantize::none, 0));
  // The lane is playing on its own, but the comparison is between resulting states and not modes,
  // so it adds no entry.
  EXPECT_TRUE(jam_compute_device_states(engine, 100).devices.empty());
  ASSERT_TRUE(schedule_lane_change(engine, JamTarget::of_lane(0), ChangeKind::stop, 0, Quantize::none, 0));
  frame = jam_compute_device_states(engine, 100);
  ASSERT_EQ(frame.devices.size(), 2u);
  EXPECT_EQ(frame.devices[0].first, kMacA);
  EXPECT_EQ(frame.devices[1].first, kMacC);
}

// wyrand and multiply-and-reject, written out again here from their definitions.
struct ReferenceRandom {
  std::uint64_t state;
  // Adds a constant to the state, multiplies the result by a mixed copy of itself in 128 bits and
  // folds the two halves together with xor.
  std::uint64_t next() {
    state += 0x2d358dccaa6c78a5ULL;
    const unsigned __int128 p = static_cast<unsigned __int128>(state) * (state ^ 0x8bb84b93962eacc9ULL);
    return static_cast<std::uint64_t>(p >> 64) ^ static_cast<std::uint64_t>(p);
  }
  // The upper half of draw x n is a number from 0 to n - 1. Some results would come up once too
  // often, so draws whose lower half is too small are thrown away. n must not be 0.
  std::uint64_t below(std::uint64_t n) {
    for (;;) {
      const unsigned __int128 m = static_cast<unsigned __int128>(next()) * n;
      // In 64-bit arithmetic max - n + 1 equals 2^64 - n, so the remainder is 2^64 mod n without
      // needing a wider type. For n = 3 it is 1, and only a lower half of 0 is rejected; for 2^63
      // + 1 it is 2^63 - 1, nearly half of all draws.
      if (static_cast<std::uint64_t>(m) >= (std::numeric_limits<std::uint64_t>::max() - n + 1) % n)
        return static_cast<std::uint64_t>(m >> 64);
    }
  }
};

TEST(JamRandom, GeneratorGivesTheKnownOutputs) {
  std::uint64_t state = 1;
  EXPECT_EQ(jam_random_next(state), 0xa833bdcdb6d1beb1ULL);
  EXPECT_EQ(jam_random_next(state), 0x88dc97e5aab5fe3dULL);
  EXPECT_EQ(jam_random_next(state), 0x3d58bb03f31a4686ULL);
  // A bound near 2^64 rejects often; the reference and the engine agree draw for draw.
  for (std::uint64_t n : {1ULL, 2ULL, 3ULL, 7ULL, (1ULL << 63) + 1, ~0ULL}) {
    std::uint64_t engine_state = 12345;
    ReferenceRandom reference{12345};
    for (int i = 0; i < 50; ++i) {
      const std::uint64_t drawn = jam_random_below(engine_state, n);
      ASSERT_EQ(drawn, reference.below(n)) << n;
      ASSERT_LT(drawn, n);
    }
    // Equal states mean that both also rejected the same number of draws; comparing results alone
    // would show a difference only later.
    EXPECT_EQ(engine_state, reference.state);
  }
}

TEST(JamRandom, FollowRandomNeverRepeatsAndFollowsAFixedSequence) {
  constexpr std::uint64_t kSeed = 0x5eed;
  std::vector<JamScene> scenes;
  for (const char* id : {"a", "b", "c", "d", "e"})
    scenes.push_back(scene(id, 0, 1000, 1, FollowAction::random, 1));
  JamConfig config = jam_config(scenes);
  config.seed = kSeed;
  auto engine = *new_jam_engine(config, 0);
  ASSERT_TRUE(schedule_lane_change(engine, JamTarget::base(), ChangeKind::launch, 0, Quantize::none, 0));
  ReferenceRandom reference{kSeed};
  std::size_t current = 0;
  for (int bar = 1; bar <= 40; ++bar) {
    // The candidates are the other scenes in index order, and the draw is an index into that list.
    // Leaving out the current scene is why the choice cannot repeat it.
    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < scenes.size(); ++i) {
      if (i != current) candidates.push_back(i);
    }
    const std::size_t expected = candidates[reference.below(candidates.size())];
    // A copy advanced ahead makes the same choice.
    JamEngine ahead = engine;
    advance_jam_engine(ahead, bar * 2000000LL);
    advance_jam_engine(engine, bar * 2000000LL);
    ASSERT_EQ(engine.base.scene, expected) << bar;
    ASSERT_EQ(ahead.base.scene, expected) << bar;
    ASSERT_NE(engine.base.scene, current);
    current = expected;
  }
}

TEST(JamRandom, LaneListsAreHonouredAndALoneCandidateIsRelaunched) {
  struct Case {
    const char* what;
    // An empty list offers the scene to every lane. The lists limit the random choice but not a
    // launch by hand, so the last case can start on a scene meant for another lane.
    std::vector<std::vector<std::string>> offered;  // lane lists, per scene
  };
  const Case cases[] = {
      {"one scene", {{}}},
      {"others meant for another lane", {{}, {"other"}, {"other"}}},
      {"some for this lane", {{}, {"other"}, {"l"}, {"x", "l"}}},
      {"empty lists are for every lane", {{"other"}, {}, {"other"}}},
  };
  for (const Case& c : cases) {
    std::vector<JamScene> scenes;
    for (std::size_t i = 0; i < c.offered.size(); ++i) {
      JamScene s = scene("s" + std::to_string(i), 0, 1000, 1, FollowAction::random, 1);
      s.lanes = c.offered[i];
      scenes.push_back(s);
    }
    JamConfig config = jam_config(scenes);
    config.lanes = {{"l", "", {kMacA}}};
    config.seed = 7;
    auto engine = *new_jam_engine(config, 0);
    ASSERT_TRUE(
        schedule_lane_change(engine, JamTarget::of_lane(0), ChangeKind::launch, 0, Quantize::none, 0));
    for (int bar = 1; bar <= 20; ++bar) {
      const std::size_t before = engine.lanes[0].scene;
      // The expected candidates are worked out anew for each bar from the scene playing before it.
      // In the last case lane l goes from scene 0 to 1, the only one offered, and then finds no
      // other.
      std::vector<std::size_t> candidates;
      for (std::size_t i = 0; i < c.offered.size(); ++i) {
        const auto& list = c.offered[i];
        if (i != before && (list.empty() || std::find(list.begin(), list.end(), "l") != list.end()))
          candidates.push_back(i);
      }
      advance_jam_engine(engine, bar * 2000000LL);
      const std::size_t now = engine.lanes[0].scene;
      // The start beat moves on at each bar even when the scene stays the same, which shows that a
      // lone scene is launched again and not just left running.
      EXPECT_EQ(engine.lanes[0].start_beat, bar * 4.0) << c.what;
      if (candidates.empty()) {
        EXPECT_EQ(now, before) << c.what;
      } else {
        EXPECT_NE(std::find(candidates.begin(), candidates.end(), now), candidates.end())
            << c.what << " " << now;
      }
    }
  }
}

TEST(JamLaneStatus, ProgressLoopsAndNextChange) {
  JamConfig config = jam_config({scene("a", 0, 1000, 2, FollowAction::random, 3), scene("b", 0, 1000, 1)});
  config.lanes = {{"l", "", {kMacA}}};
  auto engine = *new_jam_engine(config, 0);
  // Before a launch the status names no scene, and progress and loops are 0.
  auto base = *jam_lane_status(engine, JamTarget::base(), 0);
  EXPECT_EQ(base,
            (JamLaneStatus{std::nullopt, LaneMode::stopped, std::nullopt, std::nullopt, 0, 0, std::nullopt}));
  ASSERT_TRUE(schedule_lane_change(engine, JamTarget::base(), ChangeKind::launch, 0, Quantize::none, 0));
  // 2 bars of 4 beats, 3 passes: the random follow is due at beat 24 = 12 s.
  base = *jam_lane_status(engine, JamTarget::base(), 5000000);  // beat 10: pass 1, 0.25 into it
  EXPECT_EQ(base.scene, "a");
  EXPECT_EQ(base.effectiveScene, "a");
  // A pass has 8 beats, so beat 10 lies 2 beats into pass 1: 2 / 8 = 0.25.
  EXPECT_EQ(base.progress, 0.25);
  EXPECT_EQ(base.loops, 1u);
  // The random choice is not made until it is due, so the scene is shown as "?". The time left is
  // 12,000,000 - 5,000,000 µs, or 7000 ms, and true marks a follow action rather than a scheduled
  // change.
  EXPECT_EQ(base.next, (JamSceneChange{"?", 12000000, 7000, true}));
  const auto lane = *jam_lane_status(engine, JamTarget::of_lane(0), 5000000);
  // A following lane has no scene of its own but reports the base's as the effective one.
  EXPECT_EQ(lane, (JamLaneStatus{"l", LaneMode::follow, std::nullopt, "a", 0, 0, std::nullopt}));
  // A pending stop shows first even though the follow would fire before it; inMs rounds up.
  ASSERT_TRUE(
      schedule_lane_change(engine, JamTarget::base(), ChangeKind::stop, 0, Quantize::four_bars, 11000000));
  base = *jam_lane_status(engine, JamTarget::base(), 11998500);
  // The lines for four bars lie 8 s apart, so a stop pressed at 11 s is due at 16 s. The 4001.5 ms
  // left are rounded up to 4002. No scene is named because the change is a stop.
  EXPECT_EQ(base.next, (JamSceneChange{std::nullopt, 16000000, 4002, false}));
  base = *jam_lane_status(engine, JamTarget::base(), 16000001);
  // Reading the status does not advance the engine, so the stop is still pending after its
  // instant; the time left ends at 0 and does not go negative.
  EXPECT_EQ(base.next->inMs, 0);
  EXPECT_EQ(jam_lane_status(engine, JamTarget::of_lane(1), 0).error().display(), "unknown lane 1");
}

}  // namespace
}  // namespace live
