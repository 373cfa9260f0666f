// Session ownership and the ownership views, with every datagram captured.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "controller/controller.hpp"
#include "controller/tests/controller_fixture.hpp"
#include "net/tests/temp_dir.hpp"

namespace controller {
namespace {

using namespace std::chrono_literals;
using testing::beacons_of;
using testing::count_events;
using testing::hello_of;
using testing::mac_n;
using testing::owned_by;
using testing::TestController;
using testing::v4;

// Feeds a TestController with hand-made HELLOs and checks who owns the props and what the
// controller sends. The view tests name an owner in each HELLO, this controller, kForeign or 0,
// and then read the ownership status and rows. The session tests claim, release, take over,
// re-attach or shut down, call send_beacon_round and takeover_tick themselves, and decode the
// captured beacons. Taking the capture or draining the events also empties them, so a test does
// this before the step whose output it counts.
constexpr std::uint32_t kForeign = 0xF0F0F0F0;

TEST(OwnershipViews, TwoSessionsOfOneForeignControllerGiveOneSessionAndTwoRows) {
  TestController t;
  // Props 1 and 3 share session 0x11 with epochs 7 and 8, while prop 2 is in session 0x22 with
  // epoch 9.
  t.hello(hello_of(mac_n(1), proto::DeviceState::playing, owned_by(kForeign, 0x11, 7)),
          v4(10, 0, 0, 1, 45454));
  t.hello(hello_of(mac_n(2), proto::DeviceState::paused, owned_by(kForeign, 0x22, 9)),
          v4(10, 0, 0, 2, 45454));
  t.hello(hello_of(mac_n(3), proto::DeviceState::playing, owned_by(kForeign, 0x11, 8)),
          v4(10, 0, 0, 3, 45454));

  // The status groups by controller, so both sessions fall into one entry that lists all three
  // props.
  const ControllerStatus status = controller_ownership_status(*t.c);
  ASSERT_EQ(status.foreign.size(), 1u);
  EXPECT_EQ(status.foreign[0].controller_id, kForeign);
  EXPECT_EQ(status.foreign[0].session_id, 0x11u);  // the first prop's, in MAC order
  EXPECT_EQ(status.foreign[0].devices,
            (std::vector<std::string>{"02:00:00:00:00:01", "02:00:00:00:00:02", "02:00:00:00:00:03"}));
  EXPECT_TRUE(status.foreign[0].running);
  EXPECT_EQ(status.devices_following, 0u);

  // The rows group by session as well. The highest epoch is taken within a row: 8 for session
  // 0x11, not the 9 of the other session. Ids are given as eight lower-case hex digits.
  const auto rows = controller_device_ownership_rows(*t.c);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].session_id, "00000011");  // two devices: first
  EXPECT_EQ(rows[0].devices.size(), 2u);
  EXPECT_EQ(rows[0].max_epoch, 8u);
  EXPECT_EQ(rows[1].session_id, "00000022");
  EXPECT_EQ(rows[1].controller_id, "f0f0f0f0");
  EXPECT_FALSE(rows[0].ours);
}

TEST(OwnershipViews, MaxEpochFollowsWrapAroundOrderWhicheverPropComesFirst) {
  // Epochs are compared by their wrapped difference: 5 minus 0xFFFFFFF0 is 21 in 32 bits, so 5 is
  // the newer one although it is the smaller number. Both orders are run, because a plain maximum
  // or simply keeping the last value would pass in one of them or fail in both.
  for (const auto& [first, second] : {std::pair{0xFFFFFFF0u, 5u}, std::pair{5u, 0xFFFFFFF0u}}) {
    TestController t;
    t.hello(hello_of(mac_n(1), proto::DeviceState::playing, owned_by(kForeign, 1, first)),
            v4(10, 0, 0, 1, 45454));
    t.hello(hello_of(mac_n(2), proto::DeviceState::playing, owned_by(kForeign, 1, second)),
            v4(10, 0, 0, 2, 45454));
    const auto rows = controller_device_ownership_rows(*t.c);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].max_epoch, 5u) << std::hex << first << " then " << second;
  }
}

TEST(OwnershipViews, OfflinePropsAndOwnerZeroCountNowhereUntilBackOnline) {
  TestController t;
  const auto ours = owned_by(t.c->controller_id(), 0x1);
  t.hello(hello_of(mac_n(1), proto::DeviceState::playing, ours), v4(10, 0, 0, 1, 45454));
  t.hello(hello_of(mac_n(2), proto::DeviceState::playing, owned_by(kForeign, 2)), v4(10, 0, 0, 2, 45454));
  t.hello(hello_of(mac_n(3), proto::DeviceState::playing, owned_by(0, 0)), v4(10, 0, 0, 3, 45454));
  // Seven seconds without a HELLO exceed the six given to the sweep, so all three props go
  // offline.
  t.clock->advance_us(7'000'000);
  t.sweep(6s);
  EXPECT_EQ(controller_ownership_status(*t.c).devices_following, 0u);
  EXPECT_TRUE(controller_ownership_status(*t.c).foreign.empty());
  EXPECT_TRUE(controller_device_ownership_rows(*t.c).empty());

  // Any upsert brings a prop back with its stored HELLO.
  controller_add_device_by_ip(*t.c, mac_n(1), net::IpAddress::v4(10, 0, 0, 1), 45454, 80);
  // Prop 3 is online again but names owner 0, so it adds neither a follower nor a foreign entry.
  // Prop 2 is not added again, which keeps the foreign list empty.
  controller_add_device_by_ip(*t.c, mac_n(3), net::IpAddress::v4(10, 0, 0, 3), 45454, 80);
  EXPECT_EQ(controller_ownership_status(*t.c).devices_following, 1u);
  EXPECT_TRUE(controller_ownership_status(*t.c).foreign.empty());
  const auto rows = controller_device_ownership_rows(*t.c);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].ours);
}

TEST(OwnershipViews, ForeignPropsCountByOwnerActivityAgeAndState) {
  struct Case {
    const char* what;
    std::uint8_t flags;
    std::uint16_t age_ds;
    proto::DeviceState state;
    bool counted;
    bool running;
  };
  // A prop that is not idle counts, whether its owner is active or not. An idle one counts only
  // while its owner is active and was heard recently: age 29 is still counted, 30 is not, and
  // kOwnerAgeNever is not recent either. Running depends on the state alone, so the counted idle
  // prop is not running.
  const Case cases[] = {
      {"active owner, playing", proto::kExtOwnerActive, 200, proto::DeviceState::playing, true, true},
      {"active owner, idle, recent", proto::kExtOwnerActive, 29, proto::DeviceState::idle, true, false},
      {"active owner, idle, old", proto::kExtOwnerActive, 30, proto::DeviceState::idle, false, false},
      {"active owner never heard, idle", proto::kExtOwnerActive, proto::kOwnerAgeNever,
       proto::DeviceState::idle, false, false},
      {"inactive owner, armed", 0, 5, proto::DeviceState::armed, true, true},
      {"inactive owner, idle", 0, 5, proto::DeviceState::idle, false, false},
  };
  for (const Case& k : cases) {
    TestController t;
    t.hello(hello_of(mac_n(1), k.state, owned_by(kForeign, 3, 1, k.flags, k.age_ds)), v4(10, 0, 0, 1, 45454));
    const ControllerStatus s = controller_ownership_status(*t.c);
    // ASSERT leaves the test on a wrong size, so the element below is not read from an empty list.
    ASSERT_EQ(s.foreign.size(), k.counted ? 1u : 0u) << k.what;
    if (k.counted) {
      EXPECT_EQ(s.foreign[0].running, k.running) << k.what;
    }
  }
}

// A passive controller still keeps a transport of its own, but it takes no session and sends no
// datagram.
TEST(Ownership, PassiveControllerRefusesClaimAndReattachAndNeverBeacons) {
  ControllerConfig config;
  config.passive = true;
  TestController t(config);
  const auto claim = controller_claim(*t.c, false);
  ASSERT_FALSE(claim);
  EXPECT_EQ(net::fmt_net_error(claim.error()),
            "protocol: this controller is passive (remote / observer): it never sends beacons");
  const auto reattach = controller_reattach(*t.c, net::SessionRecord{}, 0);
  ASSERT_FALSE(reattach);
  EXPECT_EQ(net::fmt_net_error(reattach.error()), "protocol: a passive controller cannot re-attach");

  // On an active controller loading a show also claims a session, as the round-trip test relies
  // on; here it must not.
  controller_load_show(*t.c, 0x1234, 60'000);
  controller_play(*t.c, 0, 0ns);
  controller_resume(*t.c, 0ns);
  EXPECT_EQ(controller_transport_snapshot(*t.c).state, proto::TransportState::play);
  // Load, play and resume publish three changes in all, so local listeners still follow the
  // transport.
  EXPECT_EQ(count_events<event::TransportChanged>(t.drain_events()), 3u);
  EXPECT_TRUE(t.capture->take().empty());
  EXPECT_EQ(t.c->counters().beacons_sent.load(), 0u);
  EXPECT_FALSE(controller_ownership_status(*t.c).owning);
}

// The release call sends the first round itself and the next four ticks send the others; the
// remaining six of the ten ticks stay silent.
TEST(Ownership, ReleaseSendsExactlyFiveActiveClearRoundsThenSilence) {
  TestController t;
  ASSERT_TRUE(controller_claim(*t.c, false));
  const std::uint32_t session = controller_ownership_status(*t.c).session_id.value();
  EXPECT_NE(session, 0u);
  ASSERT_TRUE(controller_claim(*t.c, false));  // claiming again keeps the session
  EXPECT_EQ(controller_ownership_status(*t.c).session_id, session);
  // Drops the beacons of the claim and resets the counter, so that both counts below cover the
  // release alone.
  t.capture->take();
  t.c->counters().beacons_sent.store(0);

  controller_release(*t.c);
  for (int tick = 0; tick < 10; ++tick) send_beacon_round(*t.c);
  const auto beacons = beacons_of(t.capture->take());
  ASSERT_EQ(beacons.size(), 5u);
  for (const auto& p : beacons) {
    const auto& b = std::get<proto::Beacon>(p.message);
    ASSERT_TRUE(b.ownership);
    // A release beacon still carries the ownership extension, but with the active flag cleared and
    // session 0.
    EXPECT_EQ(b.ownership->ctrl_flags, 0);
    EXPECT_EQ(b.ownership->session_id, 0u);
  }
  EXPECT_EQ(t.c->counters().beacons_sent.load(), 5u);
  {
    // The ownership field is read under the transport mutex, and the block gives the lock back
    // before the next controller call.
    std::lock_guard lock(t.c->transport_mutex);
    EXPECT_FALSE(t.c->transport.ownership);
  }
  // Without a session a release does nothing at all.
  t.drain_events();
  controller_release(*t.c);
  EXPECT_TRUE(t.capture->take().empty());
  EXPECT_TRUE(t.drain_events().empty());
}

TEST(Ownership, ClaimWhileReleasingDrawsANewSessionAndStopsTheReleaseBeacons) {
  TestController t;
  ASSERT_TRUE(controller_claim(*t.c, false));
  const std::uint32_t first = controller_ownership_status(*t.c).session_id.value();
  controller_release(*t.c);
  send_beacon_round(*t.c);  // second release beacon
  t.capture->take();
  // Two of the five release rounds are out by now. The claim must cancel the other three, or
  // beacons without the active flag would mix with those of the new session.
  ASSERT_TRUE(controller_claim(*t.c, false));
  for (int tick = 0; tick < 6; ++tick) send_beacon_round(*t.c);
  const auto beacons = beacons_of(t.capture->take());
  ASSERT_EQ(beacons.size(), 7u);  // the claim's round and six ticks, all ACTIVE
  const std::uint32_t second = controller_ownership_status(*t.c).session_id.value();
  EXPECT_NE(second, first);
  EXPECT_NE(second, 0u);
  for (const auto& p : beacons) {
    const auto& own = *std::get<proto::Beacon>(p.message).ownership;
    EXPECT_EQ(own.ctrl_flags, proto::kCtrlActive);
    EXPECT_EQ(own.session_id, second);
  }
}

TEST(Ownership, TakeoverWindowEndsEarlyOnlyWhenSomePropIsOnlineAndAllOnlineFollow) {
  // Sends one fresh round and looks at its last beacon, after dropping what was captured before.
  // It also gives false when no beacon was sent at all.
  auto takeover_flag = [](TestController& t) {
    t.capture->take();
    send_beacon_round(*t.c);
    const auto b = beacons_of(t.capture->take());
    return !b.empty() &&
           (std::get<proto::Beacon>(b.back().message).ownership->ctrl_flags & proto::kCtrlTakeover);
  };
  {  // No prop online: the window stays open for the full 5 s.
    TestController t;
    t.hello(hello_of(mac_n(9)), v4(10, 0, 0, 9, 45454));
    t.clock->advance_us(7'000'000);
    t.sweep(6s);  // only an offline record
    ASSERT_TRUE(controller_claim(*t.c, true));
    takeover_tick(*t.c);
    EXPECT_TRUE(takeover_flag(t));
    // The window is measured from the claim: after 4,999,000 µs it is still open, and the next
    // 1,000 µs complete the 5 s. The flag goes only with the tick that follows.
    t.clock->advance_us(4'999'000);
    takeover_tick(*t.c);
    EXPECT_TRUE(controller_ownership_status(*t.c).takeover);
    t.clock->advance_us(1'000);
    takeover_tick(*t.c);
    EXPECT_FALSE(takeover_flag(t));
  }
  {  // One online prop still follows the other controller: open; once it follows: closed at once.
    TestController t;
    t.hello(hello_of(mac_n(1), proto::DeviceState::playing, owned_by(kForeign, 1)), v4(10, 0, 0, 1, 45454));
    t.hello(hello_of(mac_n(2)), v4(10, 0, 0, 2, 45454));  // no extension: does not hold it open
    ASSERT_TRUE(controller_claim(*t.c, true));
    takeover_tick(*t.c);
    EXPECT_TRUE(takeover_flag(t));
    // The prop now names this controller as its owner. The clock has not moved since the claim, so
    // only this HELLO can have closed the window.
    t.hello(hello_of(mac_n(1), proto::DeviceState::playing, owned_by(t.c->controller_id(), 1)),
            v4(10, 0, 0, 1, 45454));
    takeover_tick(*t.c);
    EXPECT_FALSE(takeover_flag(t));
    EXPECT_FALSE(controller_ownership_status(*t.c).takeover);
  }
}

TEST(Ownership, ReattachRefusesAnotherTimebaseAndRestoresANewerEpoch) {
  TestController t;
  net::SessionRecord record;
  record.session_id = 0xABCD;
  record.show_id = 0x77;
  record.duration_ms = 90'000;
  record.state = proto::TransportState::pause;
  record.pause_pos_us = 12'000'000;
  record.epoch = 40;
  record.master_brightness = 30000;
  record.label = "show-1";
  // A difference of a single microsecond is enough for a refusal, as positions in the record are
  // only meaningful on the timebase they were taken with.
  record.timebase_os_us = t.c->identity()->snapshot().timebase_os_us + 1;
  const auto refused = controller_reattach(*t.c, record, 0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(net::fmt_net_error(refused.error()),
            "protocol: the recorded session refers to another timebase (the computer restarted)");
  // The refused attempt must leave no session behind, not even a partly restored one.
  EXPECT_FALSE(controller_ownership_status(*t.c).owning);

  record.timebase_os_us -= 1;
  // The argument wraps to 44, which is newer than the 40 in the record, so the restored session
  // has to continue from 44.
  ASSERT_TRUE(controller_reattach(*t.c, record, 0xFFFFFFF0u + 60));  // wraps: newer than 40
  const net::TransportSnapshot s = controller_transport_snapshot(*t.c);
  EXPECT_EQ(s.state, proto::TransportState::pause);
  EXPECT_EQ(s.position_us, 12'000'000);
  EXPECT_EQ(s.master, 30000);
  // The signed difference keeps the comparison right across the wrap; the new epoch has to lie
  // after 44, not merely equal it.
  EXPECT_GT(static_cast<std::int32_t>(s.epoch - (0xFFFFFFF0u + 60)), 0);
  EXPECT_EQ(controller_ownership_status(*t.c).session_id, 0xABCDu);
  const auto beacons = beacons_of(t.capture->take());
  ASSERT_FALSE(beacons.empty());
  // The last beacon already carries the recorded session id, so props see the old session go on
  // and not a new one.
  const auto& last = std::get<proto::Beacon>(beacons.back().message);
  EXPECT_EQ(last.ownership->session_id, 0xABCDu);
  EXPECT_EQ(last.ownership->ctrl_flags, proto::kCtrlActive);
}

TEST(Ownership, SessionRecordRoundTripsThroughTheIdentityFile) {
  net::testing::TempDir dir;
  const auto path = dir.path() / net::kIdentityFileName;
  // The identity loader and the controller share one clock, so both work on the same timebase. The
  // loader gets only a raw pointer, and this shared pointer keeps the clock alive.
  auto clock = std::make_shared<base::FakeMonotonicClock>(100'000'000'000);
  net::IdentityEnv ienv;
  ienv.monotonic = clock.get();
  auto identity = net::load_controller_identity(path, ienv);
  ASSERT_TRUE(identity);
  ControllerConfig config;
  config.identity = *identity;
  TestController t(config, nullptr, clock);
  controller_load_show(*t.c, 0x5150, 120'000);  // claims
  controller_set_loop(*t.c, net::LoopRegion{1000, 9000});
  controller_set_master(*t.c, 40000);
  controller_set_session_label(*t.c, "lib-42");
  controller_play(*t.c, 2'000'000, 0ns);
  // Taken after the last change, so its anchor and epoch are the ones the file should hold.
  const net::TransportSnapshot s = controller_transport_snapshot(*t.c);

  // Loads the file anew and does not ask the identity object the controller holds, so the values
  // below must really have been written.
  auto reread = net::load_controller_identity(path, ienv);
  ASSERT_TRUE(reread);
  const auto recorded = net::recorded_session(**reread);
  ASSERT_TRUE(recorded);
  EXPECT_EQ(recorded->session_id, controller_ownership_status(*t.c).session_id.value());
  EXPECT_EQ(recorded->show_id, 0x5150u);
  EXPECT_EQ(recorded->duration_ms, 120'000u);
  EXPECT_EQ(recorded->state, proto::TransportState::play);
  EXPECT_EQ(recorded->anchor_us, s.anchor_us);
  // While playing, this field holds the position at which play began.
  EXPECT_EQ(recorded->pause_pos_us, 2'000'000);
  EXPECT_EQ(recorded->loop_region_ms, (std::array<std::uint32_t, 2>{1000, 9000}));
  EXPECT_EQ(recorded->master_brightness, 40000);
  EXPECT_EQ(recorded->epoch, s.epoch);
  EXPECT_EQ(recorded->label, "lib-42");

  // Shutting down while playing keeps the record; a stopped show is released and cleared.
  controller_shutdown_release(*t.c);
  EXPECT_TRUE(net::recorded_session(**net::load_controller_identity(path, ienv)));
}

// Loading claims a session but nothing plays, so the shutdown releases it. All four beacons are
// sent within the call, and later ticks add none, unlike a normal release, which spreads its five
// over the ticks.
TEST(Ownership, ShutdownWhenStoppedSendsFourReleaseBeaconsThenNothing) {
  TestController t;
  controller_load_show(*t.c, 1, 1000);
  t.capture->take();
  controller_shutdown_release(*t.c);
  EXPECT_EQ(beacons_of(t.capture->take()).size(), 4u);
  for (int i = 0; i < 5; ++i) send_beacon_round(*t.c);
  EXPECT_TRUE(t.capture->take().empty());
  // The shutdown also raises the controller's stop signal, after which work bound to that signal
  // can end.
  EXPECT_TRUE(t.c->stop_signal().value());
}

TEST(OwnershipStatus, PublishedWhenChangedOrForced) {
  TestController t;
  // There is no earlier view to compare with, so the first call publishes even without force.
  update_ownership_status(*t.c, false);
  EXPECT_EQ(count_events<event::OwnershipChanged>(t.drain_events()), 1u);  // first view
  update_ownership_status(*t.c, false);
  // No event of any kind may appear when the view is unchanged.
  EXPECT_TRUE(t.drain_events().empty());
  update_ownership_status(*t.c, true);
  EXPECT_EQ(count_events<event::OwnershipChanged>(t.drain_events()), 1u);
  // A prop that follows this controller changes the number of followers, so the next unforced
  // update publishes once.
  t.hello(hello_of(mac_n(1), proto::DeviceState::playing, owned_by(t.c->controller_id(), 1)),
          v4(10, 0, 0, 1, 45454));
  update_ownership_status(*t.c, false);
  EXPECT_EQ(count_events<event::OwnershipChanged>(t.drain_events()), 1u);
}

}  // namespace
}  // namespace controller
