// The transport operations in their common shape, and the jam engine's entry points: timelines,
// per-device values and scheduled transitions.
#include <gtest/gtest.h>

#include "controller/beacon.hpp"
#include "controller/controller.hpp"
#include "controller/tests/controller_fixture.hpp"
#include "proto/testing/fake_show_clock.hpp"

namespace controller {
namespace {

using namespace std::chrono_literals;
using testing::beacons_of;
using testing::count_events;
using testing::mac_n;
using testing::TestController;

proto::Beacon last_beacon(TestController& t) {
  const auto beacons = beacons_of(t.capture->take());
  EXPECT_FALSE(beacons.empty());
  return beacons.empty() ? proto::Beacon{} : std::get<proto::Beacon>(beacons.back().message);
}

TEST(TransportOps, EachSendsOneEventAndOneRoundAndMasterOrBlackoutKeepTheEpoch) {
  TestController t;
  controller_load_show(*t.c, 0x42, 60'000);  // claims, which sends a round of its own
  t.drain_events();
  t.capture->take();
  const std::uint32_t epoch = controller_transport_snapshot(*t.c).epoch;

  controller_set_master(*t.c, 1234);
  auto events = t.drain_events();
  EXPECT_EQ(events.size(), 1u);
  EXPECT_EQ(count_events<event::TransportChanged>(events), 1u);
  const auto sent = beacons_of(t.capture->take());
  ASSERT_EQ(sent.size(), 1u);
  const auto& b = std::get<proto::Beacon>(sent[0].message);
  EXPECT_EQ(b.master_brightness, 1234);
  EXPECT_EQ(b.epoch, epoch);

  controller_set_blackout(*t.c, true);
  const proto::Beacon dark = last_beacon(t);
  EXPECT_TRUE(dark.flags & proto::kBeaconBlackout);
  EXPECT_EQ(dark.epoch, epoch);
  EXPECT_EQ(dark.flags & proto::kBeaconTestMode, 0);

  controller_set_master(*t.c, 1234);
  controller_set_master(*t.c, 1234);
  const auto twice = beacons_of(t.capture->take());
  ASSERT_EQ(twice.size(), 2u);
  EXPECT_GT(twice[1].seq, twice[0].seq);  // same content, newer sequence number
}

TEST(TransportOps, SetClockWhilePlayingStopsAndKeepsTheAnchor) {
  TestController t;
  controller_play(*t.c, 5'000'000, 0ns);
  const controller::TransportSnapshot before = controller_transport_snapshot(*t.c);
  t.drain_events();
  t.capture->take();
  auto old_clock = std::make_shared<proto::testing::FakeShowClock>();
  controller_swap_clock(*t.c, old_clock);  // no event, no beacon
  EXPECT_TRUE(t.drain_events().empty());
  EXPECT_TRUE(t.capture->take().empty());

  auto next = std::make_shared<proto::testing::FakeShowClock>();
  controller_set_clock(*t.c, next);
  const controller::TransportSnapshot after = controller_transport_snapshot(*t.c);
  EXPECT_EQ(after.state, proto::TransportState::stop);
  EXPECT_EQ(after.anchor_us, before.anchor_us);
  EXPECT_EQ(after.epoch, before.epoch);
  EXPECT_EQ(old_clock->calls, std::vector<std::string>{"stop"});
}

TEST(JamEntryPoints, SameTimelineTwiceChangesNoEpochButStillBeacons) {
  TestController t;
  JamTimeline timeline;
  timeline.base = JamValues{t.c->now_us() - 1'000'000, 0, 0, 50000, false};
  timeline.devices = {{mac_n(2), JamValues{1, 2, 3, 4, false}}, {mac_n(1), JamValues{5, 6, 7, 8, true}}};
  controller_apply_timeline(*t.c, timeline);
  const auto first = t.drain_events();
  EXPECT_EQ(count_events<event::TransportChanged>(first), 1u);
  const std::uint32_t epoch = controller_transport_snapshot(*t.c).epoch;
  EXPECT_EQ(controller_transport_snapshot(*t.c).state, proto::TransportState::play);
  t.capture->take();

  t.clock->advance_us(100'000);
  controller_apply_timeline(*t.c, timeline);
  EXPECT_EQ(controller_transport_snapshot(*t.c).epoch, epoch);
  EXPECT_EQ(count_events<event::TransportChanged>(t.drain_events()), 0u);
  EXPECT_EQ(beacons_of(t.capture->take()).size(), 1u);

  // A change of one prop's values alone is a new epoch.
  timeline.devices[0].second.master = 9;
  controller_apply_timeline(*t.c, timeline);
  EXPECT_EQ(controller_transport_snapshot(*t.c).epoch, epoch + 1);

  // Ending jam mode clears them: one more epoch and a round, no event.
  t.drain_events();
  t.capture->take();
  controller_clear_device_values(*t.c);
  EXPECT_EQ(controller_transport_snapshot(*t.c).epoch, epoch + 2);
  EXPECT_EQ(beacons_of(t.capture->take()).size(), 1u);
  EXPECT_TRUE(t.drain_events().empty());
  controller_clear_device_values(*t.c);
  EXPECT_TRUE(t.capture->take().empty());
}

// A timeline prepared ahead keeps its comparison only while the controller's values are the ones
// it was compared with: a clear or another timeline in between makes the apply compare afresh.
// The values it replaced come back in the prepared map.
TEST(JamEntryPoints, PreparedTimelineComparesAfreshWhenTheValuesChangedInBetween) {
  struct Case {
    const char* name;
    bool clear_between;
    bool other_between;
    std::uint32_t epochs;  // added by the steps after the prepare
    std::size_t events;    // sent by the prepared apply
  };
  const Case cases[] = {{"nothing between", false, false, 0, 0},
                        {"cleared between", true, false, 2, 1},
                        {"other timeline between", false, true, 2, 1}};
  for (const Case& c : cases) {
    TestController t;
    JamTimeline timeline;
    timeline.base = JamValues{t.c->now_us() - 1'000'000, 0, 0, 50000, false};
    timeline.devices = {{mac_n(1), JamValues{1, 2, 3, 4, false}}, {mac_n(2), JamValues{5, 6, 7, 8, true}}};
    ASSERT_TRUE(controller_apply_timeline(*t.c, timeline)) << c.name;
    const std::uint32_t epoch = controller_transport_snapshot(*t.c).epoch;
    const DeviceValueMap applied = t.c->device_values;

    PreparedTimeline prepared = controller_prepare_timeline(*t.c, timeline);
    JamTimeline other = timeline;
    other.devices[1].second.master = 9;
    if (c.clear_between) controller_clear_device_values(*t.c);
    if (c.other_between) controller_apply_timeline(*t.c, other);
    const DeviceValueMap before_apply = t.c->device_values;
    t.drain_events();
    t.capture->take();

    ASSERT_TRUE(controller_apply_prepared_timeline(*t.c, prepared)) << c.name;
    EXPECT_EQ(controller_transport_snapshot(*t.c).epoch, epoch + c.epochs) << c.name;
    EXPECT_EQ(count_events<event::TransportChanged>(t.drain_events()), c.events) << c.name;
    EXPECT_EQ(beacons_of(t.capture->take()).size(), 1u) << c.name;
    EXPECT_EQ(t.c->device_values, applied) << c.name;
    EXPECT_EQ(prepared.values, before_apply) << c.name;
  }
}

TEST(JamEntryPoints, PassiveControllerIgnoresTimelines) {
  ControllerConfig config;
  config.passive = true;
  TestController t(config);
  const auto before = controller_transport_snapshot(*t.c);
  controller_apply_timeline(*t.c, JamTimeline{JamValues{1, 0, 0, 1, false}, {}});
  EXPECT_EQ(controller_transport_snapshot(*t.c), before);
  EXPECT_TRUE(t.capture->take().empty());
  EXPECT_TRUE(t.drain_events().empty());
}

TEST(JamEntryPoints, TransitionIsAnnouncedUntilItsTimeThenDropped) {
  TestController t;
  ASSERT_TRUE(controller_claim(*t.c, false));
  t.capture->take();
  TransitionPlan plan;
  plan.sched.at_ctrl_us = t.c->now_us() + 1'000'000;
  plan.sched.next_state = proto::TransportState::play;
  plan.sched.next_master = 777;
  controller_set_transition(*t.c, plan);  // differs: a round at once
  auto announced = last_beacon(t);
  ASSERT_TRUE(announced.schedule);
  EXPECT_EQ(*announced.schedule, plan.sched);

  controller_set_transition(*t.c, plan);  // the same plan again: no extra round
  EXPECT_TRUE(t.capture->take().empty());
  transition_plan_tick(*t.c);  // before the switch: an extra announcement
  EXPECT_TRUE(last_beacon(t).schedule);

  t.clock->advance_us(1'000'000);
  transition_plan_tick(*t.c);  // at the switch time: nothing
  EXPECT_TRUE(t.capture->take().empty());
  send_beacon_round(*t.c);  // the next round drops it
  EXPECT_FALSE(last_beacon(t).schedule);
  std::lock_guard lock(t.c->transition_mutex);
  EXPECT_FALSE(t.c->transition);
}

// The jam fan-out takes rounds with per-device values while playing; it sends its own copies.
class CountingFanout final : public JamFanout {
 public:
  bool fan_out(Controller&, const proto::Beacon& content, const std::optional<TransitionPlan>&,
               const DeviceValueMap& values) override {
    ++calls;
    last_values = values.size();
    last_state = content.state;
    return true;
  }
  int calls = 0;
  std::size_t last_values = 0;
  proto::TransportState last_state = proto::TransportState::stop;
};

TEST(JamEntryPoints, RoundsWithPerDeviceValuesWhilePlayingGoToTheFanout) {
  TestController t;
  auto fanout = std::make_shared<CountingFanout>();
  t.c->set_jam_fanout(fanout);
  controller_apply_timeline(*t.c,
                            JamTimeline{JamValues{t.c->now_us(), 0, 0, 65535, false}, {{mac_n(1), {}}}});
  const int after_apply = fanout->calls;
  EXPECT_GE(after_apply, 1);
  EXPECT_EQ(fanout->last_values, 1u);
  const std::uint64_t rounds = t.c->counters().beacons_sent.load();
  t.capture->take();
  send_beacon_round(*t.c);
  EXPECT_EQ(fanout->calls, after_apply + 1);
  EXPECT_TRUE(t.capture->take().empty());  // no copies of the plain round, no broadcast copy
  EXPECT_EQ(t.c->counters().beacons_sent.load(), rounds + 1);
  controller_pause(*t.c);  // not playing: a plain round
  EXPECT_EQ(fanout->calls, after_apply + 1);
  EXPECT_EQ(beacons_of(t.capture->take()).size(), 1u);
}

// A fan-out that keeps what it was asked to do.
class RecordingFanout final : public JamFanout {
 public:
  bool fan_out(Controller&, const proto::Beacon&, const std::optional<TransitionPlan>&,
               const DeviceValueMap&) override {
    ++sends;
    return false;  // the plain round goes out as well
  }
  void rehearse(Controller&, const proto::Beacon& content, const std::optional<TransitionPlan>& plan,
                const DeviceValueMap& values) override {
    ++rehearsals;
    rehearsed_values = values;
    rehearsed_state = content.state;
    rehearsed_with_plan = plan.has_value();
  }
  int sends = 0;
  int rehearsals = 0;
  DeviceValueMap rehearsed_values;
  proto::TransportState rehearsed_state = proto::TransportState::stop;
  bool rehearsed_with_plan = false;
};

// Everything a rehearsal must leave as it was.
struct ControllerState {
  std::vector<proto::Packet> sent;
  std::size_t events = 0;
  std::uint32_t seq = 0;
  std::uint64_t rounds = 0;
  std::uint64_t planned_rounds = 0;
  bool session_active = false;
  std::uint8_t release_rounds = 0;
  DeviceValueMap values;
  std::uint64_t values_generation = 0;
  std::optional<TransitionPlan> transition;
  TransportSnapshot transport;
  friend bool operator==(const ControllerState&, const ControllerState&) = default;
};

ControllerState state_of(TestController& t) {
  ControllerState s;
  s.sent = beacons_of(t.capture->take());
  s.events = t.drain_events().size();
  s.seq = t.c->sequence_counter()->load();
  s.rounds = t.c->counters().beacons_sent.load();
  {
    std::lock_guard lock(t.c->beacon_plan_mutex);
    s.planned_rounds = t.c->beacon_plan.round;
  }
  {
    std::lock_guard lock(t.c->session_mutex);
    s.session_active = t.c->session.active;
    s.release_rounds = t.c->session.release_rounds;
  }
  {
    std::lock_guard lock(t.c->device_values_mutex);
    s.values = t.c->device_values;
    s.values_generation = t.c->device_values_generation;
  }
  {
    std::lock_guard lock(t.c->transition_mutex);
    s.transition = t.c->transition;
  }
  s.transport = controller_transport_snapshot(*t.c);
  return s;
}

// A rehearsal of a prepared timeline, or of a round alone, changes, sends and emits nothing,
// claims nothing and uses up no release round; the jam fan-out is asked to rehearse with the
// values given, the pending switch taken as due. The apply after it does exactly what it does
// without one.
TEST(JamEntryPoints, RehearsalOfAPreparedTimelineChangesNothing) {
  struct Case {
    const char* name;
    bool passive;
    bool released;            // the session given up after the first timeline (release rounds left)
    bool plan;                // a switch pending
    int timeline_rehearsals;  // asked of the fan-out by a rehearsal of the prepared timeline
    int round_rehearsals;     // asked of the fan-out by a rehearsal of a round alone
    bool applies;             // what the apply after it answers
  };
  const Case cases[] = {
      {"owned, switch pending", false, false, true, 1, 1, true},
      {"owned, nothing pending", false, false, false, 1, 1, true},
      {"released", false, true, true, 0, 1, true},  // the apply claims again; the rehearsal may not
      {"passive", true, false, false, 0, 0, false},
  };
  for (const Case& k : cases) {
    const auto run = [&](bool rehearse) {
      ControllerConfig config;
      config.passive = k.passive;
      TestController t(config);
      auto fanout = std::make_shared<RecordingFanout>();
      t.c->set_jam_fanout(fanout);
      JamTimeline timeline;
      timeline.base = JamValues{t.c->now_us() - 1'000'000, 0, 0, 50000, false};
      timeline.devices = {{mac_n(1), JamValues{1, 2, 3, 4, false}}};
      (void)controller_apply_timeline(*t.c, timeline);
      if (k.plan) {
        TransitionPlan plan;
        plan.sched.at_ctrl_us = t.c->now_us() + 1'000'000;
        plan.sched.next_state = proto::TransportState::play;
        plan.next_values[mac_n(2)] = JamValues{9, 0, 0, 1, true};
        controller_set_transition(*t.c, plan);
      }
      if (k.released) controller_release(*t.c);
      JamTimeline next = timeline;
      next.base->anchor_us -= 500'000;
      next.devices = {{mac_n(2), JamValues{5, 6, 7, 8, true}}, {mac_n(3), JamValues{1, 1, 1, 1, false}}};
      PreparedTimeline prepared = controller_prepare_timeline(*t.c, next);
      t.capture->take();
      t.drain_events();
      const ControllerState before = state_of(t);
      const int sends = fanout->sends;
      if (rehearse) {
        for (int i = 0; i < 2; ++i) controller_rehearse_prepared_timeline(*t.c, prepared);
        rehearse_beacon_round(*t.c, prepared.values);
        EXPECT_EQ(state_of(t), before) << k.name;
        EXPECT_EQ(fanout->sends, sends) << k.name;
        EXPECT_EQ(fanout->rehearsals, 2 * k.timeline_rehearsals + k.round_rehearsals) << k.name;
        if (fanout->rehearsals > 0) {
          EXPECT_EQ(fanout->rehearsed_values, prepared.values) << k.name;
          EXPECT_EQ(fanout->rehearsed_state, proto::TransportState::play) << k.name;
          EXPECT_FALSE(fanout->rehearsed_with_plan) << k.name;
        }
      }
      EXPECT_EQ(controller_apply_prepared_timeline(*t.c, prepared), k.applies) << k.name;
      return std::pair{state_of(t), fanout->sends - sends};
    };
    EXPECT_EQ(run(true), run(false)) << k.name;
  }
}

}  // namespace
}  // namespace controller
