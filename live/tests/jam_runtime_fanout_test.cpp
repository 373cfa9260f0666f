/*
 * Tests how a beacon round is fanned out: one datagram to the broadcast address when every prop
 * plays the same thing, or one per prop address when values differ. A rig registers props through
 * hellos and applies a timeline. Each test then sends one round at a time, decodes the captured
 * datagrams and checks addresses, contents, keys or pacing. Time moves only when a test advances
 * the rig's clock, so instants computed before and after a call agree.
 */
#include <gtest/gtest.h>

#include <array>
#include <set>

#include "controller/beacon.hpp"
#include "live/jam_runtime.hpp"
#include "live/tests/jam_runtime_fixture.hpp"
#include "proto/auth.hpp"

namespace live {
namespace {

using controller::JamTimeline;
using controller::JamValues;
using controller::testing::hello_of;
using controller::testing::key_of;
using controller::testing::mac_n;
using controller::testing::SentDatagram;
using controller::testing::v4;

const net::SocketAddress kBroadcast = v4(10, 0, 0, 255, 45454);

// Claims a controller with the jam fanout installed, then registers props 1 to `props`. Prop i has
// mac_n(i) and address 10.0.1.i:4210, which is how the tests find its copy again. Pass 0 to
// register props by hand.
struct FanoutRig {
  controller::testing::TestController t;
  explicit FanoutRig(std::uint32_t props = 3) {
    t.c->set_jam_fanout(make_jam_device_fanout());
    EXPECT_TRUE(controller_claim(*t.c, false));
    for (std::uint32_t i = 1; i <= props; ++i) {
      t.hello(hello_of(mac_n(i)), v4(10, 0, 1, static_cast<std::uint8_t>(i), 4210));
    }
  }
  // Applies a base that was anchored one second ago, loops over 0 to 4000 ms at full master and is
  // not blacked out. Entries in `devices` override it for single props. The ASSERT leaves only
  // this function on failure, so the calling test runs on.
  void apply(std::vector<std::pair<proto::MacAddress, JamValues>> devices) {
    ASSERT_TRUE(controller_apply_timeline(
        *t.c, JamTimeline{JamValues{t.c->now_us() - 1'000'000, 0, 4000, 65535, false}, std::move(devices)}));
  }
  // The copies of one round sent now.
  std::vector<SentDatagram> round() {
    // Drops whatever earlier calls sent, such as an apply or a new plan, so that the result holds
    // this round alone.
    t.capture->take();
    send_beacon_round(*t.c);
    return t.capture->take();
  }
};

// A datagram that does not decode fails the test but still yields an empty packet, so callers need
// no check of their own. Without a key, only the contents matter here, not verification.
proto::Packet packet_of(const SentDatagram& d, const std::optional<proto::NetKey>& key = std::nullopt) {
  auto p = proto::decode_tagged_datagram(d.bytes, key);
  EXPECT_TRUE(p);
  return p ? p->packet : proto::Packet{};
}
// The result points into `p`. Callers that pass a temporary must copy the beacon or finish with it
// in the same expression. std::get throws if the packet holds another message.
const proto::Beacon& beacon_of(const proto::Packet& p) {
  return std::get<proto::Beacon>(p.message);
}

bool sent_to(const std::vector<SentDatagram>& sent, const net::SocketAddress& to) {
  for (const auto& d : sent) {
    if (d.to == to) return true;
  }
  return false;
}

// `sent` must not be empty, because the fallback returns its first element; callers assert the
// size first. The reference is good only as long as the vector.
const SentDatagram& copy_to(const std::vector<SentDatagram>& sent, const net::SocketAddress& to) {
  for (const auto& d : sent) {
    if (d.to == to) return d;
  }
  ADD_FAILURE() << "no copy";
  return sent.front();
}

TEST(JamFanout, WhenTheRoundGoesPerProp) {
  struct Case {
    const char* what;
    bool lane_values;
    bool plan_values;
    bool paused;
    bool per_prop;
  };
  const Case cases[] = {
      {"base only", false, false, false, false},
      {"one lane on its own scene", true, false, false, true},
      {"next values only", false, true, false, true},
      {"paused with lane values", true, false, true, false},
  };
  for (const Case& k : cases) {
    FanoutRig rig;
    rig.apply(k.lane_values
                  ? std::vector<std::pair<proto::MacAddress, JamValues>>{{mac_n(1), {5, 0, 8000, 9, false}}}
                  : std::vector<std::pair<proto::MacAddress, JamValues>>{});
    if (k.plan_values) {
      controller::TransitionPlan plan;
      // The clock stands still until the round is sent, so the switch is still 100 ms ahead and
      // the plan is pending.
      plan.sched.at_ctrl_us = rig.t.c->now_us() + 100'000;
      plan.sched.next_state = proto::TransportState::play;
      plan.next_values[mac_n(2)] = JamValues{77, 0, 8000, 1, true};
      controller_set_transition(*rig.t.c, plan);
    }
    // Has to follow the apply, which sets the transport playing. While paused, differing lane
    // values do not matter and one broadcast is enough.
    if (k.paused) controller_pause(*rig.t.c);
    const auto sent = rig.round();
    EXPECT_EQ(sent_to(sent, kBroadcast), !k.per_prop) << k.what;
    if (k.per_prop) {
      EXPECT_EQ(sent.size(), 3u) << k.what;
      std::set<std::uint32_t> seqs;
      for (const auto& d : sent) seqs.insert(packet_of(d).seq);
      EXPECT_EQ(seqs.size(), 1u) << k.what;  // one header sequence per round
    }
  }
}

// Prop 1 has its own current values, prop 2 its own next values and prop 3 neither, so each copy
// shows a different mix of override and base.
TEST(JamFanout, EachPropCarriesItsOwnValuesAndNextValues) {
  FanoutRig rig;
  // Same formula as in apply(); it matches the applied anchor because the clock does not move in
  // between.
  const std::int64_t base_anchor = rig.t.c->now_us() - 1'000'000;
  rig.apply({{mac_n(1), JamValues{5, 8000, 16000, 9, true}}});
  controller::TransitionPlan plan;
  plan.sched.at_ctrl_us = rig.t.c->now_us() + 100'000;
  plan.sched.next_state = proto::TransportState::play;
  plan.sched.next_anchor_us = 1234;
  plan.sched.next_flags = proto::kBeaconLoop | proto::kBeaconTestMode;
  plan.next_values[mac_n(2)] = JamValues{77, 0, 0, 1, true};
  controller_set_transition(*rig.t.c, plan);
  const auto sent = rig.round();
  ASSERT_EQ(sent.size(), 3u);

  const proto::Beacon a = beacon_of(packet_of(copy_to(sent, v4(10, 0, 1, 1, 4210))));
  EXPECT_EQ(a.anchor_us, 5);
  EXPECT_EQ(a.loop_start_ms, 8000u);
  EXPECT_EQ(a.master_brightness, 9);
  // The region 8000 to 16000 gives the loop flag and the `true` gives blackout.
  EXPECT_EQ(a.flags, proto::kBeaconLoop | proto::kBeaconBlackout);
  EXPECT_EQ(a.state, proto::TransportState::play);
  ASSERT_TRUE(a.schedule);
  // Current values of its own do not touch the announced switch: prop 1 has no entry in
  // next_values, so it gets the plan's block as it is.
  EXPECT_EQ(*a.schedule, plan.sched);

  const proto::Beacon b = beacon_of(packet_of(copy_to(sent, v4(10, 0, 1, 2, 4210))));
  EXPECT_EQ(b.anchor_us, base_anchor);
  ASSERT_TRUE(b.schedule);
  EXPECT_EQ(b.schedule->next_anchor_us, 77);
  EXPECT_EQ(b.schedule->next_master, 1);
  // Loop and blackout come from the prop's entry, while test mode is kept from the plan: loop plus
  // test mode becomes blackout plus test mode, as the region 0 to 0 is empty.
  EXPECT_EQ(b.schedule->next_flags, proto::kBeaconBlackout | proto::kBeaconTestMode);  // no loop region
  EXPECT_EQ(b.schedule->at_ctrl_us, plan.sched.at_ctrl_us);

  const proto::Beacon c = beacon_of(packet_of(copy_to(sent, v4(10, 0, 1, 3, 4210))));
  EXPECT_EQ(c.anchor_us, base_anchor);
  EXPECT_EQ(c.loop_end_ms, 4000u);
  EXPECT_EQ(*c.schedule, plan.sched);

  // A plan with no per-prop entries: every block is the base's next values.
  plan.next_values.clear();
  controller_set_transition(*rig.t.c, plan);
  for (const auto& d : rig.round()) EXPECT_EQ(*beacon_of(packet_of(d)).schedule, plan.sched);
}

TEST(JamFanout, OneCopyPerAddressForTheSmallestMac) {
  for (const bool smaller_has_values : {true, false}) {
    FanoutRig rig(0);
    const auto shared = v4(10, 0, 1, 9, 4210);
    // The larger address says hello first, so picking the first one registered would fail the
    // test.
    rig.t.hello(hello_of(mac_n(9)), shared);
    rig.t.hello(hello_of(mac_n(4)), shared);
    rig.t.hello(hello_of(mac_n(5)), v4(10, 0, 1, 5, 4210));
    rig.apply({{smaller_has_values ? mac_n(4) : mac_n(9), JamValues{42, 0, 0, 1, false}}});
    const auto sent = rig.round();
    ASSERT_EQ(sent.size(), 2u);
    // With values on mac 4 the shared copy carries anchor 42. With values on mac 9 it carries the
    // base anchor, since mac 4 speaks for the address.
    EXPECT_EQ(beacon_of(packet_of(copy_to(sent, shared))).anchor_us == 42, smaller_has_values);
  }
}

TEST(JamFanout, FortyPropsAtTenHertzArePacedOverTwoRounds) {
  FanoutRig rig(40);
  rig.apply({{mac_n(1), JamValues{5, 0, 0, 1, false}}});
  rig.round();
  rig.t.clock->advance_us(2'100'000);  // past the full-rate window of the last change
  std::set<std::array<std::uint64_t, 4>> first;
  std::set<std::array<std::uint64_t, 4>> second;
  for (const auto& d : rig.round()) first.insert(net::socket_addr_sort_key(d.to));
  for (const auto& d : rig.round()) second.insert(net::socket_addr_sort_key(d.to));
  EXPECT_EQ(first.size(), 20u);
  EXPECT_EQ(second.size(), 20u);
  // Two disjoint sets of 20 make up all 40 props, so none waits longer than two rounds.
  for (const auto& a : first) EXPECT_FALSE(second.contains(a));
}

TEST(JamFanout, EveryCopyIsTaggedWithItsPropsKey) {
  FanoutRig rig;
  controller_set_network_key(*rig.t.c, key_of(1));
  controller_set_device_key(*rig.t.c, mac_n(2), key_of(2));
  // An explicit empty key differs from no entry: prop 1 has no entry and falls back to the network
  // key, while prop 3 goes out untagged despite that key.
  controller_set_device_key(*rig.t.c, mac_n(3), std::nullopt);  // keyed with no key
  controller_reload_keys(*rig.t.c);
  rig.apply({{mac_n(1), JamValues{5, 0, 0, 1, false}}});
  const auto sent = rig.round();
  ASSERT_EQ(sent.size(), 3u);
  struct Expect {
    net::SocketAddress to;
    std::optional<proto::NetKey> key;
  };
  for (const Expect& e : {Expect{v4(10, 0, 1, 1, 4210), key_of(1)}, Expect{v4(10, 0, 1, 2, 4210), key_of(2)},
                          Expect{v4(10, 0, 1, 3, 4210), std::nullopt}}) {
    const auto& d = copy_to(sent, e.to);
    auto p = proto::decode_tagged_datagram(d.bytes, e.key);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->tagged, e.key.has_value());
    EXPECT_EQ(p->verified, e.key.has_value());
    EXPECT_EQ(d.bytes.size() > 24 && ((p->packet.flags & proto::kFlagTagged) != 0), e.key.has_value());
    if (e.key) {  // another prop's key does not verify it
      EXPECT_FALSE(proto::decode_tagged_datagram(d.bytes, key_of(9)));
    }
  }
}

// A rehearsed round sends nothing, takes no sequence number and is not counted: the pacing of the
// rounds after it is the one without the rehearsals.
TEST(JamFanout, RehearsalSendsNothingAndLeavesThePacingAlone) {
  // Index 0 holds the runs without rehearsals, index 1 those with them; each entry is the set of
  // addresses one round reached.
  std::vector<std::set<std::array<std::uint64_t, 4>>> paced[2];
  for (const bool rehearse : {false, true}) {
    FanoutRig rig(40);
    rig.apply({{mac_n(1), JamValues{5, 0, 0, 1, false}}});
    rig.round();
    rig.t.clock->advance_us(2'100'000);  // past the full-rate window of the last change
    for (int round = 0; round < 3; ++round) {
      if (rehearse) {
        const std::uint32_t seq = rig.t.c->sequence_counter()->load();
        const std::uint64_t rounds = rig.t.c->counters().beacons_sent.load();
        // These values differ from the applied ones, so the rehearsal works on a frame that is not
        // yet in force.
        const controller::DeviceValueMap values = {{mac_n(2), JamValues{7, 0, 0, 2, true}}};
        controller::rehearse_beacon_round(*rig.t.c, values);
        controller::rehearse_beacon_round(*rig.t.c, values);
        EXPECT_TRUE(rig.t.capture->take().empty()) << round;
        EXPECT_EQ(rig.t.c->sequence_counter()->load(), seq) << round;
        EXPECT_EQ(rig.t.c->counters().beacons_sent.load(), rounds) << round;
      }
      std::set<std::array<std::uint64_t, 4>> reached;
      for (const auto& d : rig.round()) reached.insert(net::socket_addr_sort_key(d.to));
      EXPECT_EQ(reached.size(), 20u) << rehearse << " " << round;
      paced[rehearse ? 1 : 0].push_back(std::move(reached));
    }
  }
  // Compared round by round, so the same props must be reached in the same order of rounds, not
  // just the same number.
  EXPECT_EQ(paced[0], paced[1]);
}

}  // namespace
}  // namespace live
