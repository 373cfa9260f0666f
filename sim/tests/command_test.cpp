// Commands, the simulated reboot and the deferred actions (reboot, power-off, delayed sends), all
// on fake clocks.
#include <gtest/gtest.h>

#include "sim/command.hpp"
#include "sim/deferred.hpp"
#include "sim/selftest.hpp"
#include "sim/tests/sim_fixture.hpp"

namespace sim {
namespace {

using proto::CmdArgs;
using testing::SimFixture;

struct CommandFixture : ::testing::Test {
  SimFixture fx;
  std::shared_ptr<SimDevice> dev = fx.device();
  SimState& s = dev->state;
  std::int64_t local_now() { return sim_local_now_us(s, fx.clock.now()); }
  SimCommandResult run(const CmdArgs& c) { return execute_sim_command(*dev, c); }
};

TEST_F(CommandFixture, CommandTable) {
  struct Case {
    const char* what;
    CmdArgs command;
    SimCommandResult want;
  };
  const Case cases[] = {
      {"identify", CmdArgs::Identify{100, 0xFF8000}, {0, "ok"}},
      {"empty name", CmdArgs::SetName{""}, {2, "empty name"}},
      {"name", CmdArgs::SetName{"  Stage Left  "}, {0, "ok"}},
      {"cap", CmdArgs::SetBrightnessLimit{1234}, {0, "ok"}},
      {"test 3", CmdArgs::Test{3}, {0, "ok"}},
      {"test 4", CmdArgs::Test{4}, {2, "bad mode"}},
      {"tx 8", CmdArgs::SetTxPower{8}, {0, "ok"}},
      {"tx 84", CmdArgs::SetTxPower{84}, {0, "ok"}},
      {"tx 7", CmdArgs::SetTxPower{7}, {2, "tx power must be 2..21 dBm"}},
      {"tx 85", CmdArgs::SetTxPower{85}, {2, "tx power must be 2..21 dBm"}},
      {"tx -8", CmdArgs::SetTxPower{-8}, {2, "tx power must be 2..21 dBm"}},
      {"scan on", proto::make_scan_mode_cmd(1), {0, "ok scan on"}},
      {"scan 0", proto::make_scan_mode_cmd(0), {0, "ok scan off"}},
      {"scan empty", CmdArgs::Raw{10, {}}, {0, "ok scan off"}},
      {"code 11", CmdArgs::Raw{11, {1, 2}}, {1, "unknown cmd 11"}},
      {"code 0", CmdArgs::Raw{0, {}}, {1, "unknown cmd 0"}},
      {"code 65535", CmdArgs::Raw{65535, {}}, {1, "unknown cmd 65535"}},
      {"clear show", CmdArgs::ClearShow{}, {0, "ok"}},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.command), c.want) << c.what;
  EXPECT_EQ(s.name, "  Stage Left  ") << "SET_NAME stores the name as given";
  EXPECT_EQ(s.brightness_limit, 1234);
  EXPECT_EQ(s.test_mode, 3) << "mode 4 left the current mode";
  EXPECT_EQ(s.tx_power_q4, 84) << "refusals changed nothing";
  EXPECT_FALSE(s.scan_mode);
  EXPECT_FALSE(s.scan_since);
}

TEST_F(CommandFixture, IdentifyBounds) {
  struct Case {
    std::uint16_t ms;
    std::uint32_t color;
    std::int64_t want_us;
    std::uint32_t want_color;
  };
  const Case cases[] = {{0, 0xFF8000, 3'000'000, 0xFF8000},
                        {1, 0x123456, 1'000, 0x123456},
                        {60'000, 0, 60'000'000, 0},
                        {65'000, 0xAB00FF00, 60'000'000, 0x00FF00}};
  for (const Case& c : cases) {
    run(CmdArgs::Identify{c.ms, c.color});
    EXPECT_EQ(*s.identify_until - local_now(), c.want_us) << c.ms;
    EXPECT_EQ(s.identify_color, c.want_color);
  }
}

TEST_F(CommandFixture, ScanModeOnStampsNow) {
  run(proto::make_scan_mode_cmd(7));
  EXPECT_TRUE(s.scan_mode);
  EXPECT_EQ(s.scan_since, fx.clock.now());
}

TEST_F(CommandFixture, ClearShowKeepsTheStagedShow) {
  const auto blob = testing::solid_blob(60, 0x00FF00, 5'000);
  dev->show = testing::show_record(blob);
  dev->staged = testing::show_record(blob);
  run(CmdArgs::ClearShow{});
  EXPECT_FALSE(dev->show);
  EXPECT_TRUE(dev->staged);
}

TEST_F(CommandFixture, SelftestAnswersThePassAnswer) {
  const SimCommandResult r = run(CmdArgs::Selftest{});
  EXPECT_EQ(r, (SimCommandResult{0, selftest_pass_answer()}));
  EXPECT_EQ(r.message.size(), 11u);
  EXPECT_TRUE(r.message.starts_with("ok "));
}

// ---- Reboot -------------------------------------------------------------------------------------

TEST_F(CommandFixture, RebootResetsAndKeepsExactlyTheListedFields) {
  // Everything away from its initial value.
  const std::int64_t t = local_now();
  testing::sync_with_offset(s.sync, t, 5'000);
  s.sync_pending = {1, 2, 3};
  net::SocketAddress ctl;
  ctl.ip = net::IpAddress::v4(10, 0, 0, 1);
  ctl.port = 45455;
  s.controller = ctl;
  s.controller_id = 77;
  s.controller_seen_at = t;
  s.subscriber = ctl;
  proto::Beacon b;
  b.state = proto::TransportState::play;
  s.beacon = b;
  s.last_beacon_seq = 12;
  s.last_beacon_at = t;
  s.tracker.owner = proto::BeaconOwner{77, 12, b, t};
  s.tracker.last_foreign = proto::ForeignSender{88, t};
  s.identify_until = t + 1'000'000;
  s.identify_color = 0xFF;
  s.test_mode = 2;
  s.reboot_pending = true;
  s.rebooting_until = base::add_us(fx.clock.now(), 1'000'000);
  accept_live_frame_part(s.live, 5, 0, 0, std::vector<std::uint8_t>(180, 9), t);
  overlay_live_frame(s.live, t, false, 0);
  accept_live_frame_part(s.live, 6, 0, 0, std::vector<std::uint8_t>(3, 9), t);
  s.ack_cache.push_back({1, 2, 0, "ok"});
  s.replay.stamp_counter = 40;
  s.replay.slots[0] = {true, 5, 100, 40};
  s.replay_saved.stamp_counter = 30;
  s.replay_saved.slots[0] = {true, 5, 90, 30};
  s.name = "Kept";
  s.profile_id = "kept-profile";
  s.fw_build = "kept-build";
  s.brightness_limit = 1000;
  s.default_master = 2000;
  s.net_key = Key32{1};
  s.tx_power_q4 = 40;
  s.scan_mode = true;
  s.scan_since = fx.clock.now();
  s.rx_datagrams = 9;
  s.takeovers = 3;
  s.foreign_beacons = 4;
  s.wifi_networks = {{"net", "pw"}};
  s.show_slot = 1;
  s.battery = {3900, 70, 1};
  const auto blob = testing::solid_blob(60, 0x0000FF, 5'000);
  dev->show = testing::show_record(blob);
  dev->staged = testing::show_record(blob);
  const auto nonce = sim_issue_http_nonce(*dev);
  ASSERT_TRUE(nonce);
  const std::uint64_t rng_before = dev->rng.state;
  const nlohmann::json profile = s.profile;
  const nlohmann::json chip = s.led_chip;

  fx.advance_us(3'000'000);
  const base::MonoInstant at = fx.clock.now();
  reboot_sim_device(*dev);

  // Reset.
  EXPECT_EQ(s.clock.start, at);
  EXPECT_GE(s.clock.base_us, 500'000);
  EXPECT_LT(s.clock.base_us, 1'500'000);
  SimRng draw{rng_before};
  EXPECT_EQ(s.clock.base_us, 500'000 + static_cast<std::int64_t>(draw.below(1'000'000)));
  EXPECT_EQ(dev->rng.state, draw.state) << "the generator moves on by the one draw and is not reset";
  EXPECT_FALSE(s.sync.model);
  EXPECT_EQ(sync_error_us(s.sync), 0xFFFF);
  EXPECT_TRUE(s.sync_pending.empty());
  EXPECT_FALSE(s.controller);
  EXPECT_FALSE(s.beacon);
  EXPECT_EQ(s.last_beacon_seq, 0u);
  EXPECT_FALSE(s.tracker.owner);
  EXPECT_FALSE(s.tracker.last_foreign);
  EXPECT_FALSE(s.identify_until);
  EXPECT_EQ(s.test_mode, 0);
  EXPECT_FALSE(s.reboot_pending);
  EXPECT_FALSE(s.rebooting_until);
  EXPECT_FALSE(s.live.has_frame);
  EXPECT_TRUE(s.live.pending.empty());
  EXPECT_EQ(s.live.rgb, std::vector<std::uint8_t>(180, 0));
  EXPECT_TRUE(s.ack_cache.empty());
  EXPECT_EQ(s.replay, s.replay_saved);
  EXPECT_EQ(s.replay.slots[0].last_seq, 90u) << "replay protection as far as it was saved";
  EXPECT_EQ(s.boot_at, at);
  EXPECT_EQ(sim_uptime_secs(*dev), 0u);
  EXPECT_EQ(s.boot_count, 2u);
  EXPECT_FALSE(sim_take_http_nonce(*dev, *nonce)) << "nonces do not outlive the reboot";

  // Kept.
  EXPECT_EQ(s.name, "Kept");
  EXPECT_EQ(s.profile_id, "kept-profile");
  EXPECT_EQ(s.fw_build, "kept-build");
  EXPECT_EQ(s.profile, profile);
  EXPECT_EQ(s.led_chip, chip);
  EXPECT_TRUE(dev->show && dev->staged);
  EXPECT_EQ(s.brightness_limit, 1000);
  EXPECT_EQ(s.default_master, 2000);
  EXPECT_EQ(s.net_key, Key32{1});
  EXPECT_EQ(s.tx_power_q4, 40);
  EXPECT_TRUE(s.scan_mode);
  EXPECT_EQ(s.scan_since, base::add_us(at, -3'000'000));
  EXPECT_EQ(s.subscriber, ctl);
  EXPECT_TRUE(s.powered);
  EXPECT_EQ(s.rx_datagrams, 9u);
  EXPECT_EQ(s.takeovers, 3u);
  EXPECT_EQ(s.foreign_beacons, 4u);
  EXPECT_EQ(s.wifi_networks.size(), 1u);
  EXPECT_EQ(s.show_slot, 1);
  EXPECT_EQ(s.battery, (SimBattery{3900, 70, 1}));
  EXPECT_EQ(s.live.stats.shown, 1u) << "display counters are counters";
}

TEST_F(CommandFixture, RebootIsAnsweredAtOnceAndHappens200msLater) {
  s.replay.stamp_counter = 17;
  testing::sync_with_offset(s.sync, local_now(), 1'000);
  EXPECT_EQ(run(CmdArgs::Reboot{}), (SimCommandResult{0, "ok"}));
  EXPECT_EQ(s.replay_saved.stamp_counter, 17u) << "persisted before the restart";
  fx.advance_ms(199);
  EXPECT_EQ(s.boot_count, 1u);
  EXPECT_NE(sync_error_us(s.sync), 0xFFFF);
  fx.advance_ms(1);
  EXPECT_EQ(s.boot_count, 2u);
  EXPECT_EQ(sync_error_us(s.sync), 0xFFFF);
  EXPECT_EQ(sim_state_at(*dev, fx.clock.now()).mode, SimMode::idle) << "idle until a new beacon";
}

TEST_F(CommandFixture, PowerOffTakesEffect100msLaterAndIsFinal) {
  EXPECT_EQ(run(CmdArgs::PowerOff{}), (SimCommandResult{0, "ok"}));
  fx.advance_ms(99);
  EXPECT_TRUE(s.powered);
  fx.advance_ms(1);
  EXPECT_FALSE(s.powered);
  EXPECT_EQ(sim_state_at(*dev, fx.clock.now()).mode, SimMode::off);
  reboot_sim_device(*dev);
  EXPECT_FALSE(s.powered) << "nothing switches it on again";
}

TEST_F(CommandFixture, DeferredActionsKeepThePropAlive) {
  run(CmdArgs::Reboot{});
  fx.settle();
  std::weak_ptr<SimDevice> weak = dev;
  SimState* state = &dev->state;
  dev.reset();
  EXPECT_FALSE(weak.expired()) << "the waiting reboot holds the prop";
  fx.advance_ms(200);
  EXPECT_EQ(state->boot_count, 2u);
  EXPECT_TRUE(weak.expired());
}

TEST_F(CommandFixture, AdoptingANewOwnerClearsLiveFramesAndSync) {
  const std::int64_t t = local_now();
  testing::sync_with_offset(s.sync, t, 1'000);
  s.sync_pending = {5};
  for (std::uint32_t seq = 1; seq <= 900; ++seq) {
    accept_live_frame_part(s.live, seq, 0, 0, std::vector<std::uint8_t>(180, 1), t);
    overlay_live_frame(s.live, t, false, 0);
  }
  net::SocketAddress src;
  src.ip = net::IpAddress::v4(10, 0, 0, 2);
  src.port = 45455;
  sim_adopt_owner(s, true, src, 99, t);
  EXPECT_EQ(s.takeovers, 1u);
  EXPECT_FALSE(s.sync.model);
  EXPECT_TRUE(s.sync_pending.empty());
  EXPECT_EQ(s.controller, src);
  EXPECT_EQ(s.controller_id, 99u);
  EXPECT_EQ(s.controller_seen_at, t);
  // The new owner numbers its frames from 1: not refused as older than the old owner's 900.
  EXPECT_TRUE(accept_live_frame_part(s.live, 1, 0, 0, std::vector<std::uint8_t>(180, 2), t));
  sim_adopt_owner(s, false, src, 100, t);
  EXPECT_EQ(s.takeovers, 1u) << "a first owner is no take-over";
}

// ---- Delayed sends ------------------------------------------------------------------------------

struct SendFixture : ::testing::Test {
  SimFixture fx;
  std::shared_ptr<SimDevice> dev;
  net::SocketAddress dest;

  void make(double jitter_ms, double loss) {
    SimDeviceConfig cfg = build_sim_device_config(0);
    cfg.jitter_ms = jitter_ms;
    cfg.loss = loss;
    dev = fx.device(cfg);
    dest.ip = net::IpAddress::v4(127, 0, 0, 1);
    dest.port = 45455;
  }
  std::vector<std::uint8_t> bytes(std::uint8_t tag) { return std::vector<std::uint8_t>(20, tag); }
};

TEST_F(SendFixture, NoJitterSendsAtOnceAndFullLossSendsNothing) {
  make(0.0, 0.0);
  for (std::uint8_t i = 0; i < 10; ++i) dispatch_sim_datagram(*dev, false, bytes(i), dest);
  ASSERT_EQ(fx.sink->sent.size(), 10u);
  for (const auto& d : fx.sink->sent) EXPECT_FALSE(d.delayed);

  fx.sink->sent.clear();
  {
    std::lock_guard lock(dev->netsim_mutex);
    dev->netsim = SimNetsim{5.0, 1.0};
  }
  for (std::uint8_t i = 0; i < 10; ++i) dispatch_sim_datagram(*dev, i % 2 == 0, bytes(i), dest);
  fx.advance_ms(10);
  EXPECT_TRUE(fx.sink->sent.empty());
}

TEST_F(SendFixture, SyncReqLeavesAtOnceWhateverTheJitter) {
  make(1000.0, 0.0);
  const std::uint64_t rng_before = dev->rng.state;
  dispatch_sim_datagram(*dev, true, bytes(1), dest);
  ASSERT_EQ(fx.sink->sent.size(), 1u);
  EXPECT_FALSE(fx.sink->sent[0].delayed);
  EXPECT_EQ(dev->rng.state, rng_before) << "no jitter drawn for it";
}

TEST_F(SendFixture, JitterThresholdAndReordering) {
  // A 10 ms bound: a unit draw u holds a datagram back floor(u x 10,000) µs. Take the first seed
  // whose first two draws put the first datagram well behind the second.
  std::vector<std::int64_t> draws;
  for (std::uint64_t seed = 1;; ++seed) {
    SimRng probe{seed};
    draws = {static_cast<std::int64_t>(std::trunc(10.0 * probe.unit() * 1000.0)),
             static_cast<std::int64_t>(std::trunc(10.0 * probe.unit() * 1000.0))};
    if (draws[1] >= 1'000 && draws[0] > draws[1] + 1'000) {
      SimDeviceConfig cfg = build_sim_device_config(0);
      cfg.jitter_ms = 10.0;
      cfg.seed = seed;
      dev = fx.device(cfg);
      dest.port = 45455;
      break;
    }
  }
  ASSERT_GE(std::min(draws[0], draws[1]), 1'000) << "this seed draws two real hold-backs";
  ASSERT_GT(draws[0], draws[1] + 1'000) << "the first datagram waits longer";
  dispatch_sim_datagram(*dev, false, bytes(1), dest);
  dispatch_sim_datagram(*dev, false, bytes(2), dest);
  const auto start = fx.clock.now();
  fx.settle();
  for (int ms = 0; ms < 12; ++ms) fx.advance_ms(1);
  ASSERT_EQ(fx.sink->sent.size(), 2u);
  for (const auto& d : fx.sink->sent) EXPECT_TRUE(d.delayed);
  // Each leaves at the first whole millisecond at or after its draw, so the smaller draw first.
  EXPECT_EQ(fx.sink->sent[0].bytes[0], 2) << "overtaken";
  for (const auto& d : fx.sink->sent) {
    const auto waited = std::chrono::duration_cast<std::chrono::microseconds>(d.at - start).count();
    EXPECT_GE(waited, draws[d.bytes[0] - 1]);
  }
}

TEST(DelayedSend, DrawOf499SendsAtOnceAnd500IsDelayed) {
  // 0.5 ms bound: a unit draw of u gives floor(u * 500) µs, always below 500: never delayed.
  SimFixture fx;
  SimDeviceConfig cfg = build_sim_device_config(0);
  cfg.jitter_ms = 0.5;
  auto dev = fx.device(cfg);
  net::SocketAddress dest;
  for (int i = 0; i < 50; ++i) dispatch_sim_datagram(*dev, false, std::vector<std::uint8_t>(4, 1), dest);
  ASSERT_EQ(fx.sink->sent.size(), 50u);
  for (const auto& d : fx.sink->sent) EXPECT_FALSE(d.delayed);

  // A delayed send of exactly 500 µs waits exactly that long on the timer.
  fx.sink->sent.clear();
  const auto start = fx.clock.now();
  boost::asio::co_spawn(fx.io, run_delayed_send(DelayedSend{{7}, dest, fx.sink, 500}, fx.clock),
                        boost::asio::detached);
  fx.settle();
  fx.clock.advance(std::chrono::microseconds(499));
  fx.settle();
  EXPECT_TRUE(fx.sink->sent.empty());
  fx.clock.advance(std::chrono::microseconds(1));
  fx.settle();
  ASSERT_EQ(fx.sink->sent.size(), 1u);
  EXPECT_EQ(fx.sink->sent[0].at, start + std::chrono::microseconds(500));
}

TEST(DelayedSend, StillLeavesAfterThePropIsGone) {
  SimFixture fx;
  SimDeviceConfig cfg = build_sim_device_config(0);
  cfg.jitter_ms = 1000.0;  // nearly every draw is far above 500 µs
  auto dev = fx.device(cfg);
  net::SocketAddress dest;
  for (int i = 0; i < 5; ++i) dispatch_sim_datagram(*dev, false, std::vector<std::uint8_t>(4, 1), dest);
  const std::size_t at_once = fx.sink->sent.size();
  dev->stop = true;
  dev.reset();
  fx.advance_ms(1000);
  EXPECT_EQ(fx.sink->sent.size(), 5u);
  EXPECT_LT(at_once, 5u);
}

}  // namespace
}  // namespace sim
