#include "live/jam_runtime.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <variant>

#include "base/testing/eventually.hpp"
#include "live/tests/jam_runtime_fixture.hpp"
#include "proto/soft_clock.hpp"
#include "proto/testing/fake_show_clock.hpp"

namespace live {
namespace {

using jam_testing::JamRig;
using jam_testing::kMacA;
using jam_testing::kMacB;
using jam_testing::kMacC;
using jam_testing::rig_config;
using jam_testing::StepWaiter;

// A handle with no thread: the test runs the tick's turns itself on the manual clock.
struct ManualJam {
  JamRig rig;
  std::unique_ptr<JamEngineHandle> handle;
  JamTickState state;
  explicit ManualJam(controller::ControllerConfig config = {}) : rig(std::move(config)) {
    rig.c().set_jam_fanout(make_jam_device_fanout());
    auto engine = new_jam_engine(rig_config(), rig.c().now_us());
    EXPECT_TRUE(engine);
    handle =
        std::make_unique<JamEngineHandle>(std::make_shared<JamEngineShared>(rig.t.c, std::move(*engine)));
  }
  std::int64_t now() { return rig.c().now_us(); }
  void advance_to(std::int64_t at) { rig.t.clock->advance_us(at - now()); }
  std::int64_t turn() { return jam_tick_turn(*handle->shared, state, now()); }
  bool owned() {
    std::lock_guard lock(rig.c().session_mutex);
    return rig.c().session.active;
  }
  // The base playing scene a, then lane L launched onto scene b at the next bar and planned by a
  // turn 100 ms before it; the switch instant.
  std::int64_t plan_lane_switch() {
    EXPECT_TRUE(controller_claim(rig.c(), false));
    EXPECT_TRUE(jam_launch_scene(*handle, std::nullopt, "a", Quantize::none));
    turn();
    const auto at = jam_launch_scene(*handle, "L", "b", Quantize::bar);
    EXPECT_TRUE(at);
    advance_to(at.value_or(0) - 100'000);
    turn();
    return at.value_or(0);
  }
};

std::size_t with_schedule(const std::vector<proto::Beacon>& beacons) {
  std::size_t n = 0;
  for (const auto& b : beacons) n += b.schedule ? 1u : 0u;
  return n;
}

TEST(JamTick, BarLaunchIsAnnouncedAheadThenApplied) {
  ManualJam jam;
  ASSERT_TRUE(controller_claim(jam.rig.c(), false));
  const std::int64_t t0 = jam.now();
  ASSERT_EQ(jam_launch_scene(*jam.handle, std::nullopt, "a", Quantize::none), t0);
  jam.turn();  // the base plays at once: an apply, no plan
  EXPECT_EQ(controller_transport_snapshot(jam.rig.c()).state, proto::TransportState::play);
  EXPECT_FALSE(jam.rig.plan());
  EXPECT_TRUE(jam.rig.values().empty());

  jam.advance_to(t0 + 1'000'000);
  const auto at = jam_launch_scene(*jam.handle, "L", "b", Quantize::bar);
  ASSERT_TRUE(at);
  const std::int64_t T = *at;
  ASSERT_EQ(T, t0 + 2'000'000);
  jam.rig.beacons();
  // Nothing to hand over yet: the tick wakes every 200 ms at most, then 150 ms ahead.
  std::int64_t wake = jam.turn();
  for (int turns = 0; wake != T - 150'000 && turns < 10; ++turns) {
    EXPECT_EQ(wake, jam.now() + 200'000);
    jam.advance_to(wake);
    wake = jam.turn();
  }
  EXPECT_EQ(wake, T - 150'000);
  EXPECT_TRUE(jam.rig.beacons().empty());

  struct Step {
    std::int64_t at;        // from T
    std::int64_t deadline;  // from T
    bool plan;              // a plan pending in the controller after the turn
    std::size_t announced;  // copies carrying the block sent by the turn (one per prop)
    std::size_t lane_values;
  };
  const Step steps[] = {
      {-150'000, -120'000, true, 3, 0}, {-120'000, -90'000, true, 3, 0}, {-90'000, -60'000, true, 3, 0},
      {-60'000, -30'000, true, 3, 0},   {-30'000, 0, true, 3, 0},        {0, 200'000, false, 0, 2},
  };
  for (const Step& s : steps) {
    jam.advance_to(T + s.at);
    const std::int64_t deadline = jam.turn();
    const auto beacons = jam.rig.beacons();
    EXPECT_LE(deadline, T + s.deadline) << s.at;
    if (s.deadline <= 0) {
      EXPECT_EQ(deadline, T + s.deadline) << s.at;
    }
    EXPECT_EQ(jam.rig.plan().has_value(), s.plan) << s.at;
    EXPECT_EQ(with_schedule(beacons), s.announced) << s.at;
    EXPECT_EQ(jam.rig.values().size(), s.lane_values) << s.at;
    if (s.plan) {
      const auto plan = jam.rig.plan();
      EXPECT_EQ(plan->sched.at_ctrl_us, T);
      EXPECT_EQ(plan->sched.next_state, proto::TransportState::play);
      EXPECT_EQ(plan->next_values.size(), 2u);
      EXPECT_TRUE(plan->next_values.contains(kMacA));
      EXPECT_FALSE(plan->next_values.contains(kMacC));
    }
  }
  // The lane plays scene b from T; the base keeps scene a.
  const auto values = jam.rig.values();
  EXPECT_EQ(values.at(kMacA).anchor_us, T - 8'000'000);
  EXPECT_EQ(values.at(kMacA).loop_start_ms, 8000u);
  EXPECT_EQ(controller_transport_snapshot(jam.rig.c()).loop_region->end_ms, 8000u);
}

TEST(JamTick, LaunchWithoutQuantizeAppliesWithNoPlan) {
  ManualJam jam;
  ASSERT_TRUE(controller_claim(jam.rig.c(), false));
  jam.turn();
  jam.rig.beacons();
  ASSERT_TRUE(jam_launch_scene(*jam.handle, "L", "b", Quantize::none));
  jam.turn();
  EXPECT_FALSE(jam.rig.plan());
  EXPECT_EQ(jam.rig.values().size(), 2u);
  EXPECT_EQ(with_schedule(jam.rig.beacons()), 0u);
}

TEST(JamTick, CancelInTheWindowWithdrawsThePlan) {
  ManualJam jam;
  const std::int64_t at = jam.plan_lane_switch();
  ASSERT_TRUE(jam.rig.plan());
  jam.rig.beacons();
  ASSERT_TRUE(jam_cancel_lane(*jam.handle, "L"));
  jam.turn();
  EXPECT_FALSE(jam.rig.plan());
  const auto beacons = jam.rig.beacons();
  ASSERT_FALSE(beacons.empty());  // the withdrawal is sent at once
  EXPECT_FALSE(beacons.back().schedule);
  jam.advance_to(at);
  jam.turn();
  EXPECT_TRUE(jam.rig.values().empty());  // the lane stayed with the base
}

// The frame a switch brings is made when the switch is planned and handed over first thing at
// the switch instant; an operation after the plan makes it stale, and the turn then applies only
// the frame it computes.
TEST(JamTick, FrameMadeAheadIsAppliedOnlyWhileNothingChangedTheEngine) {
  struct Case {
    const char* name;
    bool master_after_plan;  // jam_master(0.5) after the last turn before the switch
    std::uint16_t master;    // what every copy sent at the switch carries
  };
  const Case cases[] = {{"unchanged", false, 65535}, {"master changed", true, 32768}};
  for (const Case& c : cases) {
    ManualJam jam;
    const std::int64_t at = jam.plan_lane_switch();
    ASSERT_TRUE(jam.state.prepared) << c.name;
    if (c.master_after_plan) jam_master(*jam.handle, 0.5);
    jam.rig.beacons();
    jam.advance_to(at);
    jam.turn();
    const auto beacons = jam.rig.beacons();
    ASSERT_FALSE(beacons.empty()) << c.name;
    for (const auto& b : beacons) EXPECT_EQ(b.master_brightness, c.master) << c.name;
    EXPECT_FALSE(jam.state.prepared) << c.name;
    const auto values = jam.rig.values();
    ASSERT_EQ(values.size(), 2u) << c.name;
    EXPECT_EQ(values.at(kMacA).anchor_us, at - 8'000'000) << c.name;
    EXPECT_EQ(values.at(kMacA).master, c.master) << c.name;
  }
}

// On its way to a prepared switch the tick rehearses it, which sends, changes, emits and claims
// nothing, and applies it when the instant has come, before its turn: the turn then finds the
// frame applied. A frame gone stale is neither rehearsed nor applied early; the turn applies the
// frame it computes.
TEST(JamTick, SwitchIsRehearsedOnTheWayAndAppliedOnArrival) {
  struct Case {
    const char* name;
    bool master_after_plan;  // jam_master(0.5) after the turn that planned the switch
    bool release_after_plan;
    bool applied_on_arrival;
    std::uint16_t master;  // what every copy sent at the switch carries
  };
  const Case cases[] = {
      {"unchanged", false, false, true, 65535},
      {"master changed", true, false, false, 32768},
      {"session released", false, true, true, 65535},  // the apply claims it again
  };
  for (const Case& k : cases) {
    ManualJam jam;
    const std::int64_t at = jam.plan_lane_switch();
    if (k.master_after_plan) jam_master(*jam.handle, 0.5);
    if (k.release_after_plan) controller_release(jam.rig.c());
    jam.rig.beacons();
    jam.rig.t.drain_events();
    const auto plan = jam.rig.plan();
    ASSERT_TRUE(plan) << k.name;
    const auto transport = controller_transport_snapshot(jam.rig.c());
    const std::uint32_t seq = jam.rig.c().sequence_counter()->load();

    for (const std::int64_t before : {kJamSpinUs, kJamRehearseUs, std::int64_t{1}}) {
      jam.advance_to(at - before);
      jam_tick_approach(*jam.handle->shared, jam.state, JamTickCue::near, jam.now());
      EXPECT_TRUE(jam.rig.t.capture->take().empty()) << k.name << " " << before;
      EXPECT_TRUE(jam.rig.t.drain_events().empty()) << k.name << " " << before;
      EXPECT_EQ(jam.rig.c().sequence_counter()->load(), seq) << k.name << " " << before;
      EXPECT_EQ(jam.rig.plan(), plan) << k.name << " " << before;
      EXPECT_TRUE(jam.rig.values().empty()) << k.name << " " << before;
      auto unchanged = controller_transport_snapshot(jam.rig.c());
      unchanged.position_us = transport.position_us;  // moves with the clock
      EXPECT_EQ(unchanged, transport) << k.name << " " << before;
      EXPECT_EQ(jam.owned(), !k.release_after_plan) << k.name << " " << before;
      EXPECT_TRUE(jam.state.prepared) << k.name << " " << before;
    }

    jam.advance_to(at);
    jam_tick_approach(*jam.handle->shared, jam.state, JamTickCue::come, at);
    EXPECT_FALSE(jam.state.prepared) << k.name;
    const auto arrived = jam.rig.beacons();
    EXPECT_EQ(arrived.empty(), !k.applied_on_arrival) << k.name;
    EXPECT_EQ(jam.rig.values().size(), k.applied_on_arrival ? 2u : 0u) << k.name;
    EXPECT_EQ(with_schedule(arrived), 0u) << k.name;
    for (const auto& b : arrived) EXPECT_EQ(b.master_brightness, k.master) << k.name;

    jam.turn();
    const auto turned = jam.rig.beacons();
    EXPECT_EQ(turned.empty(), k.applied_on_arrival) << k.name;
    for (const auto& b : turned) EXPECT_EQ(b.master_brightness, k.master) << k.name;
    EXPECT_FALSE(jam.rig.plan()) << k.name;
    const auto values = jam.rig.values();
    ASSERT_EQ(values.size(), 2u) << k.name;
    EXPECT_EQ(values.at(kMacA).anchor_us, at - 8'000'000) << k.name;
    EXPECT_EQ(values.at(kMacA).master, k.master) << k.name;
  }
}

// A cue a waiter gave, at a time from its deadline.
struct WaiterCue {
  JamTickCue cue;
  std::int64_t at;
  friend bool operator==(const WaiterCue&, const WaiterCue&) = default;
};

// The program's waiter on the manual clock: cues on its way to the deadline, and the reading it
// answers. The waiting thread runs on its own; the test moves the clock and looks at the cues.
TEST(JamTickWaiter, CuesTheApproachAndAnswersTheTimeItEndedAt) {
  enum class Act : std::uint8_t { advance, wake, exit };
  struct Step {
    Act act;
    std::int64_t to;   // for advance: the clock's new time, from the deadline
    std::size_t cues;  // cues given once the step has been taken
  };
  struct Case {
    const char* name;
    std::int64_t start;  // the clock at the start, from the deadline
    std::vector<Step> steps;
    std::vector<WaiterCue> cues;
    std::int64_t answer;  // from the deadline
  };
  const std::int64_t spin = kJamSpinUs;
  const std::int64_t close = kJamRehearseUs;
  const Case cases[] = {
      {"asleep, then yielding to the deadline",
       -spin - 3'000,
       {{Act::advance, -spin, 1}, {Act::advance, -close, 2}, {Act::advance, 0, 3}},
       {{JamTickCue::near, -spin}, {JamTickCue::near, -close}, {JamTickCue::come, 0}},
       0},
      {"the deadline passed while yielding",
       -1'500,
       {{Act::advance, -1'000, 1}, {Act::advance, 20, 2}},
       {{JamTickCue::near, -1'500}, {JamTickCue::come, 20}},
       20},
      {"started close to the deadline",
       -close + 10,
       {{Act::advance, 0, 2}},
       {{JamTickCue::near, -close + 10}, {JamTickCue::come, 0}},
       0},
      {"woken while yielding",
       -1'500,
       {{Act::advance, -1'200, 1}, {Act::wake, 0, 1}},
       {{JamTickCue::near, -1'500}},
       -1'200},
      {"told to exit",
       -1'500,
       {{Act::advance, -close, 2}, {Act::exit, 0, 2}},
       {{JamTickCue::near, -1'500}, {JamTickCue::near, -close}},
       -close},
  };
  for (const Case& k : cases) {
    ManualJam jam;
    JamEngineShared& shared = *jam.handle->shared;
    const std::int64_t deadline = jam.now() - k.start;
    std::mutex mutex;
    std::vector<WaiterCue> cues;
    const JamTickApproach approach = [&](JamTickCue cue, std::int64_t now) {
      std::lock_guard lock(mutex);
      cues.push_back(WaiterCue{cue, now - deadline});
    };
    const auto given = [&] {
      std::lock_guard lock(mutex);
      return cues.size();
    };
    std::int64_t answer = 0;
    std::jthread waiting([&] { answer = system_jam_tick_waiter()->wait(shared, deadline, approach); });
    // The first cue comes with the first reading inside the yields.
    if (k.start >= -spin) {
      EXPECT_TRUE(base::testing::eventually([&] { return given() == 1; })) << k.name;
    }
    for (const Step& step : k.steps) {
      switch (step.act) {
        case Act::advance:
          jam.advance_to(deadline + step.to);
          break;
        case Act::wake:
          shared.wake_tick();
          break;
        case Act::exit:
          shared.exit.store(true);
          break;
      }
      EXPECT_TRUE(base::testing::eventually([&] { return given() == step.cues; })) << k.name;
    }
    waiting.join();
    EXPECT_EQ(answer - deadline, k.answer) << k.name;
    std::lock_guard lock(mutex);
    EXPECT_EQ(cues, k.cues) << k.name;
  }
}

TEST(JamTick, FrameNotAppliedIsOfferedAgain) {
  controller::ControllerConfig passive;
  passive.passive = true;
  ManualJam refused(passive);
  refused.turn();
  EXPECT_FALSE(refused.state.last_frame);

  ManualJam taken;
  taken.turn();
  EXPECT_TRUE(taken.state.last_frame);
  EXPECT_EQ(controller_transport_snapshot(taken.rig.c()).state, proto::TransportState::play);
}

TEST(JamTick, FirstTurnAppliesTheBlackedOutFrame) {
  ManualJam jam;
  jam.turn();
  const auto transport = controller_transport_snapshot(jam.rig.c());
  EXPECT_EQ(transport.state, proto::TransportState::play);
  EXPECT_TRUE(transport.blackout);
}

TEST(JamHandle, LevelAndGridOperations) {
  ManualJam jam;
  JamEngineHandle& h = *jam.handle;
  struct MasterCase {
    double value;
    std::uint16_t master;
  };
  const MasterCase masters[] = {{1.5, 65535}, {-0.2, 0},    {0.5, 32768},
                                {0.0, 0},     {1.0, 65535}, {std::numeric_limits<double>::quiet_NaN(), 0}};
  for (const MasterCase& m : masters) {
    jam_master(h, m.value);
    EXPECT_EQ(snapshot_jam_state(h).master, m.master) << m.value;
  }
  for (const auto& [ms, kept] : {std::pair{5000u, 2000u}, {1999u, 1999u}, {0u, 0u}}) {
    jam_dip(h, ms);
    EXPECT_EQ(snapshot_jam_state(h).dipMs, kept) << ms;
  }

  // Downbeat at beat 6.4 in 4/4: now becomes beat 4.
  const std::int64_t t0 = jam.now();
  jam.advance_to(t0 + 3'200'000);
  jam_downbeat(h);
  EXPECT_DOUBLE_EQ(snapshot_jam_state(h).beat, 4.0);

  // Nudging 10 ms later moves every beat 10 ms later.
  jam_nudge(h, 10.0);
  EXPECT_NEAR(snapshot_jam_state(h).beat, 4.0 - 0.02, 1e-9);

  // Two taps 500 ms apart: 120 bpm, the second tap on a beat.
  jam.advance_to(jam.now() + 123'000);
  EXPECT_FALSE(jam_tap(h));
  jam.advance_to(jam.now() + 500'000);
  const auto tempo = jam_tap(h);
  ASSERT_TRUE(tempo);
  EXPECT_DOUBLE_EQ(*tempo, 120.0);
  const double beat = snapshot_jam_state(h).beat;
  EXPECT_NEAR(beat, std::round(beat), 1e-9);

  // A new tempo keeps the beat position.
  jam_set_tempo_now(h, 90);
  EXPECT_NEAR(snapshot_jam_state(h).beat, beat, 1e-9);
  EXPECT_DOUBLE_EQ(snapshot_jam_state(h).bpm, 90);

  EXPECT_EQ(jam_launch_scene(h, "nope", "a", Quantize::none).error(),
            (JamError{JamError::Kind::unknown_lane, "nope"}));
  EXPECT_EQ(jam_launch_scene(h, "L", "zz", Quantize::none).error(),
            (JamError{JamError::Kind::unknown_scene, "zz"}));
  EXPECT_EQ(jam_rejoin_lane(h, "x").error(), (JamError{JamError::Kind::unknown_lane, "x"}));
}

// ---- MIDI clock ---------------------------------------------------------------------------------

constexpr std::int64_t kClockUs = 20'833;

TEST(MidiClock, TempoFromTheTwentyFourthClock) {
  MidiClockTracker tracker;
  for (int i = 0; i < 23; ++i) EXPECT_FALSE(midi_clock_feed(tracker, MidiKind::clock, i * kClockUs)) << i;
  const auto estimate = midi_clock_feed(tracker, MidiKind::clock, 23 * kClockUs);
  ASSERT_TRUE(estimate);
  EXPECT_NEAR(estimate->bpm, 60'000'000.0 / (24.0 * kClockUs), 1e-6);
  EXPECT_EQ(estimate->beat, 0u);
  EXPECT_EQ(estimate->beat_instant, 0);

  // A gap of 0.6 s restarts the fit: 23 more clocks give nothing, the 24th a tempo again.
  const std::int64_t resume = 23 * kClockUs + 600'000;
  for (int i = 0; i < 23; ++i) EXPECT_FALSE(midi_clock_feed(tracker, MidiKind::clock, resume + i * kClockUs));
  EXPECT_TRUE(midi_clock_feed(tracker, MidiKind::clock, resume + 23 * kClockUs));
}

TEST(MidiClock, OneTempoUpdatePerBeatAndNothingWhileInternal) {
  ManualJam jam;
  JamEngineHandle& h = *jam.handle;
  const auto applied_beats = [&](std::int64_t from, int clocks) {
    std::vector<std::uint64_t> beats;
    for (int i = 0; i < clocks; ++i) {
      jam_apply_midi_clock(h, MidiKind::clock, from + i * kClockUs);
      std::lock_guard lock(h.shared->midi_mutex);
      if (h.shared->last_midi_beat && (beats.empty() || beats.back() != *h.shared->last_midi_beat)) {
        beats.push_back(*h.shared->last_midi_beat);
      }
    }
    return beats;
  };
  const std::int64_t t0 = jam.now();
  EXPECT_TRUE(applied_beats(t0, 96).empty());  // internal source
  EXPECT_DOUBLE_EQ(snapshot_jam_state(h).bpm, 120);

  jam_set_tempo_source(h, TempoSource::midi_clock);
  jam_set_tempo(h.shared->engine, 100, t0, 0, false, t0);  // away from the clock's tempo
  EXPECT_EQ(applied_beats(t0, 24 * 4), (std::vector<std::uint64_t>{0, 1, 2, 3}));
  EXPECT_NEAR(snapshot_jam_state(h).bpm, 120.0, 0.01);
}

// ---- Start and stop -------------------------------------------------------------------------------

struct ThreadJam {
  JamRig rig;
  std::shared_ptr<StepWaiter> waiter = std::make_shared<StepWaiter>();
  std::unique_ptr<JamEngineHandle> handle;
  ThreadJam() { EXPECT_TRUE(controller_claim(rig.c(), false)); }
  void start() {
    auto started = start_jam_engine(rig.t.c, rig_config(), JamStartOptions{waiter});
    ASSERT_TRUE(started);
    handle = std::move(*started);
    ASSERT_TRUE(waiter->await_turns(*handle->shared, 1));
  }
  std::int64_t now() { return rig.c().now_us(); }
  std::optional<std::int64_t> step() { return waiter->step(*handle->shared); }
};

TEST(JamStop, WithdrawsAnnouncedSwitchThenLeavesOwnedRigDarkAndPaused) {
  for (const bool owned : {true, false}) {
    ThreadJam jam;
    jam.start();
    JamEngineHandle& h = *jam.handle;
    ASSERT_TRUE(jam_launch_scene(h, std::nullopt, "a", Quantize::none));
    jam_master(h, 0.5);
    jam.step();
    const auto at = jam_launch_scene(h, "L", "b", Quantize::bar);
    ASSERT_TRUE(at);
    jam.rig.t.clock->advance_us(*at - 100'000 - jam.now());
    jam.step();
    ASSERT_TRUE(jam.rig.plan()) << owned;
    jam.rig.beacons();
    if (!owned) controller_release(jam.rig.c());

    stop_jam_engine(h);
    EXPECT_FALSE(jam.rig.plan());
    EXPECT_TRUE(jam.rig.values().empty());
    const auto transport = controller_transport_snapshot(jam.rig.c());
    const auto beacons = jam.rig.rounds();
    if (owned) {
      EXPECT_EQ(transport.state, proto::TransportState::pause);
      EXPECT_TRUE(transport.blackout);
      EXPECT_EQ(transport.master, 65535);
      // Withdrawal, clearing, then blackout, pause and full master in that order.
      ASSERT_GE(beacons.size(), 4u);
      const auto& last = beacons.back();
      const auto& paused = beacons[beacons.size() - 2];
      const auto& dark = beacons[beacons.size() - 3];
      EXPECT_FALSE(beacons.front().schedule);
      EXPECT_EQ(dark.state, proto::TransportState::play);
      EXPECT_TRUE(dark.flags & proto::kBeaconBlackout);
      EXPECT_EQ(paused.state, proto::TransportState::pause);
      EXPECT_EQ(paused.master_brightness, 32768);
      EXPECT_EQ(last.master_brightness, 65535);
    } else {
      EXPECT_EQ(transport.state, proto::TransportState::play);
      EXPECT_FALSE(transport.blackout);
      EXPECT_EQ(transport.master, 32768);
    }
    // A second stop does nothing.
    stop_jam_engine(h);
    EXPECT_TRUE(jam.rig.beacons().empty());
  }
}

TEST(JamStop, DroppedHandleEndsItsThreadAndReleasesTheRig) {
  ThreadJam jam;
  jam.start();
  ASSERT_TRUE(jam_launch_scene(*jam.handle, "L", "b", Quantize::none));
  jam.step();
  ASSERT_EQ(jam.rig.values().size(), 2u);
  jam.handle.reset();
  EXPECT_TRUE(jam.rig.values().empty());
  EXPECT_EQ(controller_transport_snapshot(jam.rig.c()).state, proto::TransportState::pause);
  std::lock_guard lock(jam.rig.c().device_values_mutex);
  EXPECT_FALSE(jam.rig.c().jam_fanout);
}

// Stop on the program's waiter while launches, snapshots and MIDI input run on other threads and
// a switch is announced; the manual clock moves on from another thread.
TEST(JamStop, StopsWhileOperationsRunOnOtherThreads) {
  JamRig rig;
  ASSERT_TRUE(controller_claim(rig.c(), false));
  auto started = start_jam_engine(rig.t.c, rig_config());
  ASSERT_TRUE(started);
  JamEngineHandle& h = **started;
  jam_set_tempo_source(h, TempoSource::midi_clock);
  ASSERT_TRUE(jam_launch_scene(h, std::nullopt, "a", Quantize::none));

  std::atomic<bool> done{false};
  std::vector<std::jthread> threads;
  threads.emplace_back([&] {
    for (int i = 0; !done.load(); ++i) (void)jam_launch_scene(h, "L", i % 2 ? "a" : "b", Quantize::bar);
  });
  threads.emplace_back([&] {
    while (!done.load()) (void)snapshot_jam_state(h);
  });
  threads.emplace_back([&] {
    for (std::int64_t i = 0; !done.load(); ++i) jam_apply_midi_clock(h, MidiKind::clock, i * kClockUs);
  });
  threads.emplace_back([&] {
    while (!done.load()) {
      rig.t.clock->advance_us(1'000);
      std::this_thread::yield();
    }
  });
  EXPECT_TRUE(base::testing::eventually([&] { return rig.plan().has_value(); }));
  stop_jam_engine(h);
  EXPECT_FALSE(rig.plan());
  EXPECT_TRUE(rig.values().empty());
  EXPECT_EQ(controller_transport_snapshot(rig.c()).state, proto::TransportState::pause);
  done.store(true);
  threads.clear();
  started->reset();
}

TEST(JamStart, SwapsOnlyAClockThatDrivesAudio) {
  for (const bool audio : {true, false}) {
    ThreadJam jam;
    auto clock = std::make_shared<proto::testing::FakeShowClock>();
    clock->audio = audio;
    clock->log_calls = false;
    controller_swap_clock(jam.rig.c(), clock);
    jam.start();
    proto::ShowClockHandle installed;
    {
      std::lock_guard lock(jam.rig.c().transport_mutex);
      installed = jam.rig.c().transport.clock;
    }
    EXPECT_EQ(installed == clock, !audio) << audio;
    EXPECT_FALSE(installed->drives_audio());
    stop_jam_engine(*jam.handle);
  }
}

TEST(JamStart, LoadsTheShowOnlyForAnotherShowOrALiveTransport) {
  struct Case {
    const char* what;
    std::uint32_t loaded_show;
    bool live;
    bool loads;
  };
  const Case cases[] = {
      {"same show, stopped", 7, false, false},
      {"other show", 3, false, true},
      {"same show, live", 7, true, true},
  };
  for (const Case& k : cases) {
    ThreadJam jam;
    controller_load_show(jam.rig.c(), k.loaded_show, 20000);
    if (k.live) {
      std::lock_guard lock(jam.rig.c().transport_mutex);
      jam.rig.c().transport.state = proto::TransportState::live;
    }
    jam.rig.t.drain_events();
    jam.start();
    stop_jam_engine(*jam.handle);
    bool loaded = false;
    for (const auto& e : jam.rig.t.drain_events()) {
      const auto* changed = std::get_if<controller::event::TransportChanged>(&e);
      if (changed && changed->snapshot.state == proto::TransportState::stop &&
          changed->snapshot.show_id == 7) {
        loaded = true;
      }
    }
    EXPECT_EQ(loaded, k.loads) << k.what;
    EXPECT_EQ(controller_transport_snapshot(jam.rig.c()).show_id, 7u) << k.what;
  }
}

TEST(JamStart, InvalidConfigurationIsRefused) {
  JamRig rig;
  JamConfig config = rig_config();
  config.scenes.clear();
  const auto started = start_jam_engine(rig.t.c, config);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), (JamError{JamError::Kind::invalid, "no scenes"}));
}

}  // namespace
}  // namespace live
