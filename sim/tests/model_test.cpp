// The simulated prop's model: configuration defaults, the local clock, the generator, battery,
// names, the mode and show position (sim_transport_at), the busy test and housekeeping.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "proto/mac.hpp"
#include "sim/config.hpp"
#include "sim/device.hpp"
#include "sim/rng.hpp"
#include "sim/tests/sim_fixture.hpp"

namespace sim {
namespace {

using testing::SimFixture;
using testing::sync_with_offset;

// Everything that differs between props comes from the index, so a prop gets the same identity on
// every run.
TEST(SimConfig, DefaultsOfPropsZeroAndOne) {
  struct Case {
    std::uint32_t n;
    const char* name;
    const char* mac;
    std::int64_t offset;
    std::uint64_t seed;
  };
  // The name counts from 1: 0x123456 is 1,193,046, hence "Sim 1193047". The index fills the last
  // three MAC bytes, high byte first. Each step adds 7,919 µs to the clock offset, and the seed is
  // the index XORed with 0x5eed, so prop 1 gets 0x5eec.
  const Case cases[] = {
      {0, "Sim 1", "02:4C:46:00:00:00", 1'000'000, 0x5eed},
      {1, "Sim 2", "02:4C:46:00:00:01", 1'007'919, 0x5eec},
      {0x123456, "Sim 1193047", "02:4C:46:12:34:56", 1'000'000 + 7'919LL * 0x123456, 0x123456 ^ 0x5eed},
  };
  for (const Case& c : cases) {
    const SimDeviceConfig cfg = build_sim_device_config(c.n);
    SCOPED_TRACE(c.n);
    EXPECT_EQ(cfg.name, c.name);
    EXPECT_EQ(proto::format_mac(cfg.mac), c.mac);
    EXPECT_EQ(cfg.clock_offset_us, c.offset);
    EXPECT_EQ(cfg.seed, c.seed);
    EXPECT_EQ(cfg.index, c.n);
    EXPECT_EQ(cfg.profile_id, "sim-poi-60");
    EXPECT_EQ(cfg.fw_build, "3.2.0+sim");
    EXPECT_EQ(cfg.board, "lf-sim");
    EXPECT_EQ(cfg.fps, 100u);
    EXPECT_EQ(cfg.pixel_count, 60);
    EXPECT_EQ(cfg.hw_rev, 1);
    EXPECT_EQ(cfg.ip, net::Ipv4Address::loopback());
    EXPECT_FALSE(cfg.net_key || cfg.ota_pubkey || cfg.mdns);
  }
}

TEST(SimDevice, SenderIdIsFnv1aOfTheMac) {
  SimFixture fx;
  auto dev = fx.device();
  // FNV-1a 32 written out byte by byte.
  std::uint32_t h = 0x811c9dc5;
  // The XOR comes before the multiplication; swapped, it would be FNV-1 and give other ids. The
  // product wraps at 32 bits, as the hash requires.
  for (std::uint8_t b : dev->mac) h = (h ^ b) * 16777619u;
  EXPECT_EQ(dev->sender_id, h);
  EXPECT_EQ(dev->seq.load(), 1u);
  EXPECT_EQ(dev->state.boot_count, 1u);
  EXPECT_EQ(dev->state.last_frame.state, 255);
}

// The clock reads base plus elapsed time scaled by 1 + ppm / 1,000,000. At 100 ppm, 10 s gain
// 1,000 µs; at -100 ppm they lose as much.
TEST(SimClock, OffsetPlusScaledMonotonicTime) {
  // The origin lies 50 s after the zero instant, which leaves room for the row that reads the
  // clock 10 s before it.
  const base::MonoInstant origin = base::add_us({}, 50'000'000);
  struct Case {
    double ppm;
    std::int64_t base;
    std::int64_t elapsed_us;
    std::int64_t want;
  };
  // In the last row INT64_MAX - 5 plus 10 does not fit. Signed overflow is undefined in C++, so
  // the sum has to be limited before it is stored.
  const Case cases[] = {
      {0.0, 1'000'000, 10'000'000, 11'000'000},
      {100.0, 0, 10'000'000, 10'001'000},
      {100.0, 1'000'000, 10'000'000, 11'001'000},
      {-100.0, 0, 10'000'000, 9'999'000},
      {100.0, 0, -10'000'000, -10'001'000},  // an instant before the origin
      {0.5, 0, 1'000'000, 1'000'001},        // 1,000,000.5 rounds away from zero
      {0.0, INT64_MAX - 5, 10, INT64_MAX},   // saturates
  };
  for (const Case& c : cases) {
    SimClock clock{c.base, c.ppm, origin};
    EXPECT_EQ(sim_clock_now_us(clock, base::add_us(origin, c.elapsed_us)), c.want)
        << c.ppm << " " << c.elapsed_us;
  }
}

TEST(SimClock, DeviceClockNeverReadsTheWallClock) {
  SimFixture fx;
  SimDeviceConfig cfg = build_sim_device_config(0);
  cfg.drift_ppm = 100;
  auto dev = fx.device(cfg);
  const std::int64_t t0 = sim_local_now_us(dev->state, fx.clock.now());
  // No time has passed since the prop was made, so the clock reads just its configured offset.
  EXPECT_EQ(t0, 1'000'000);
  // Only the fixture's clock moves. Had the prop read real time anywhere, the exact difference
  // below would not come out.
  fx.advance_us(10'000'000);
  EXPECT_EQ(sim_local_now_us(dev->state, fx.clock.now()) - t0, 10'001'000);
}

// wyrand written independently: the 128-bit product from 32-bit halves.
std::uint64_t reference_wyrand(std::uint64_t& s) {
  // The state moves on before it is used, wrapping at 64 bits. As s is a reference, the caller's
  // value carries the sequence from one call to the next.
  s += 0x2d358dccaa6c78a5ull;
  const std::uint64_t a = s, b = s ^ 0x8bb84b93962eacc9ull;
  const std::uint64_t a0 = a & 0xFFFFFFFF, a1 = a >> 32, b0 = b & 0xFFFFFFFF, b1 = b >> 32;
  // With a = a1 * 2^32 + a0 and b likewise, the product is p11 * 2^64 + (p01 + p10) * 2^32 + p00.
  const std::uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
  // Only the low halves of the cross products are added here. Three values below 2^32 cannot
  // overflow 64 bits, while p01 + p10 in full could. The upper half of mid is the carry into hi.
  const std::uint64_t mid = (p00 >> 32) + (p01 & 0xFFFFFFFF) + (p10 & 0xFFFFFFFF);
  const std::uint64_t hi = p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32);
  // The shift pushes mid's carry out at the top; it has already gone into hi.
  const std::uint64_t lo = (mid << 32) | (p00 & 0xFFFFFFFF);
  return hi ^ lo;
}

TEST(SimRng, SameSeedSameSequenceMatchingAnIndependentReference) {
  SimFixture fx;
  auto a = fx.device(build_sim_device_config(3));
  SimDeviceConfig other = build_sim_device_config(9);
  // The two props differ in index, name and MAC and share only the seed, so equal sequences show
  // that nothing else feeds the generator.
  other.seed = a->config.seed;
  auto b = fx.device(other);
  std::uint64_t ref = a->config.seed;
  for (int i = 0; i < 64; ++i) {
    // The reference advances once per round and both props are held to the same value, so drawing
    // from one must not move the other.
    std::uint64_t want = reference_wyrand(ref);
    ASSERT_EQ(a->rng.next(), want) << i;
    ASSERT_EQ(b->rng.next(), want) << i;
  }
  // The draws built on it agree too: jitter, loss and reboot offsets.
  for (auto* d : {a.get(), b.get()}) {
    // The lock lasts for one round of this loop and is free again before the draws below.
    std::lock_guard lock(d->netsim_mutex);
    d->netsim = SimNetsim{20.0, 0.3};
  }
  for (int i = 0; i < 32; ++i) {
    // The draws share one generator per prop, so both props must be asked in the same order; an
    // extra draw on one side would shift the values that follow. Both start equal here, after 64
    // draws each.
    ASSERT_EQ(random_jitter_us(*a), random_jitter_us(*b));
    ASSERT_EQ(sim_should_drop(*a), sim_should_drop(*b));
    ASSERT_EQ(random_below(*a, 1'000'000), random_below(*b, 1'000'000));
  }
  SimRng r{7};
  SimRng ref7{7};
  // Dropping the lowest bit leaves 63 bits, and the factor 2^-63 scales them to the range 0 to 1.
  // The factor is a power of two, so it is exact and the results can be compared for equality.
  EXPECT_EQ(r.unit(), static_cast<double>(ref7.next() >> 1) * 0x1p-63);
  for (int i = 0; i < 1000; ++i) {
    EXPECT_LT(r.below(3), 3u);
    // Both bounds belong to the range, unlike below(3), which stops at 2.
    const std::uint32_t v = r.in_range_u32(5000, 20000);
    EXPECT_GE(v, 5000u);
    EXPECT_LE(v, 20000u);
  }
  EXPECT_EQ(r.in_range_u32(7, 7), 7u);
  // With the bounds the wrong way round the first one is returned, so a bad range gives a fixed
  // value instead of an underflowing width.
  EXPECT_EQ(r.in_range_u32(9, 3), 9u);
}

TEST(SimBattery, SimulatedDrainAndFixedValues) {
  SimFixture fx;
  auto dev = fx.device();
  struct Case {
    std::int64_t uptime_s;
    std::uint8_t pct;
    std::uint16_t mv;
  };
  // One percent goes every full 120 s and the level stops at 5. The voltage is 3,300 + 9 mV per
  // percent: at 1,200 s, 100 - 10 = 90 % gives 4,110 mV. At 11,399 s only 94 steps are complete,
  // so 6 % remains; the 95th at 11,400 s reaches the floor.
  const Case drain[] = {{0, 100, 4200},    {119, 100, 4200},  {120, 99, 4191},
                        {1200, 90, 4110},  {11'280, 6, 3354}, {11'399, 6, 3354},
                        {11'400, 5, 3345}, {12'000, 5, 3345}, {1'000'000, 5, 3345}};
  for (const Case& c : drain) {
    // Uptime counts from boot_at, so the test passes a later instant and leaves the fixture's
    // clock alone.
    const SimBattery b = sim_battery_at(dev->state, base::add_us(dev->state.boot_at, c.uptime_s * 1'000'000));
    EXPECT_EQ(b, (SimBattery{c.mv, c.pct, 0})) << c.uptime_s;
  }
  // A value set on the prop replaces the drain altogether, so uptime no longer matters.
  dev->state.battery = SimBattery{3813, 57, 1};
  for (std::int64_t u : {0, 5000, 50'000})
    EXPECT_EQ(sim_battery_at(dev->state, base::add_us(dev->state.boot_at, u * 1'000'000)),
              (SimBattery{3813, 57, 1}));
  // A set percentage above 100 is limited when it is read.
  dev->state.battery = SimBattery{4000, 140, 0};
  EXPECT_EQ(sim_battery_at(dev->state, dev->state.boot_at).percentage, 100);
}

TEST(SimDevice, NamesAreTrimmedAndCutAtACharacterBoundary) {
  SimFixture fx;
  auto dev = fx.device();
  const std::string sixty(60, 'a');
  const std::string accent = std::string(47, 'x') + "\xC3\xA9" + "tail";  // é spans bytes 48 and 49
  struct Case {
    std::string in, want;
  };
  // The limit is 48 bytes, not characters. Cutting the accented name at byte 48 would keep half of
  // a two-byte character, so the whole character goes and 47 bytes stay. Trimming covers Unicode
  // spaces as well as ASCII ones.
  const Case cases[] = {{sixty, std::string(48, 'a')},
                        {accent, std::string(47, 'x')},
                        {"  word  ", "word"},
                        {"\xE2\x80\x83name\xC2\xA0", "name"},  // em space, no-break space
                        {"   ", ""}};
  for (const Case& c : cases) {
    // The rows share one prop, so the empty result of the last row shows that a blank name is
    // stored and not ignored: the name before it was "name".
    set_sim_device_name(*dev, c.in);
    EXPECT_EQ(sim_device_name(*dev), c.want);
  }
  EXPECT_EQ(sim_profile_id(*dev), "sim-poi-60");
}

// ---- sim_transport_at ---------------------------------------------------------------------------

struct TransportFixture : ::testing::Test {
  // The order of these members matters: the prop is made from the fixture, and s refers to state
  // inside the prop. Members are initialised in the order they are declared.
  SimFixture fx;
  std::shared_ptr<SimDevice> dev = fx.device();
  SimState& s = dev->state;
  static constexpr std::int64_t kOffset = 40'000'000;  // controller minus local
  std::int64_t t = 0;                                  // local now
  // A loaded show with id 7 that lasts 10,000 ms; positions are in µs, so it ends at 10,000,000.
  SimShowSummary show7{true, 7, 10'000};

  // Each test starts with a synced prop whose controller clock is 40 s ahead of its own. Tests
  // about missing sync have to reset it first.
  void SetUp() override {
    t = sim_local_now_us(s, fx.clock.now());
    sync_with_offset(s.sync, t, kOffset);
  }
  // A beacon heard now; anchor and `at` in local time, turned into controller time.
  proto::Beacon& beacon(proto::TransportState st, std::uint32_t show_id = 7, std::int64_t anchor_local = 0) {
    // Built afresh on each call, so flags, loop and pause position from an earlier beacon do not
    // carry over. The returned reference points at the beacon stored in the prop: changes through
    // it take effect at once, and the next call overwrites it.
    proto::Beacon b;
    b.state = st;
    b.show_id = show_id;
    b.master_brightness = 65535;
    b.anchor_us = anchor_local + kOffset;
    s.beacon = b;
    s.last_beacon_at = t;
    return *s.beacon;
  }
  // Local time is passed in freely, so a test can look minutes ahead while the fixture's clock and
  // the last beacon time stay put.
  SimTransport at(std::int64_t local, const SimShowSummary& show) {
    return sim_transport_at(s, show, local, fx.clock.now());
  }
};

TEST_F(TransportFixture, ModeTable) {
  using proto::TransportState;
  EXPECT_EQ(at(t, show7), (SimTransport{SimMode::idle, 0})) << "no beacon";

  // Position is controller time minus anchor. The 40 s offset is in both and cancels out, which
  // leaves t - (t + 2 s) = -2,000,000.
  beacon(TransportState::play, 7, t + 2'000'000);
  EXPECT_EQ(at(t, show7), (SimTransport{SimMode::armed, -2'000'000})) << "anchor 2 s ahead";
  EXPECT_EQ(at(t + 2'000'000, show7), (SimTransport{SimMode::playing, 0})) << "at the anchor";
  // The last microsecond of the show; at position 10,000,000, checked next, it is over.
  EXPECT_EQ(at(t + 2'000'000 + 9'999'999, show7), (SimTransport{SimMode::playing, 9'999'999}));
  EXPECT_EQ(at(t + 12'000'000, show7).mode, SimMode::idle) << "past the known duration";
  // A duration of 0 means that the length is not known, so it must not end the show at once.
  EXPECT_EQ(at(t + 12'000'000, SimShowSummary{true, 7, 0}).mode, SimMode::playing) << "duration unknown";
  EXPECT_EQ(at(t + 2'000'000, SimShowSummary{true, 8, 10'000}).mode, SimMode::wrong_show);
  EXPECT_EQ(at(t + 2'000'000, SimShowSummary{}).mode, SimMode::wrong_show) << "no show loaded";

  // Loop 1 s .. 3 s: position 5.5 s wraps to 1.5 s, and the duration no longer ends it.
  proto::Beacon& looped = beacon(TransportState::play, 7, t);
  looped.flags = proto::kBeaconLoop;
  looped.loop_start_ms = 1000;
  looped.loop_end_ms = 3000;
  // The part beyond the loop start is taken modulo the loop length: 1 s + (5.5 s - 1 s) mod 2 s =
  // 1.5 s.
  EXPECT_EQ(at(t + 5'500'000, show7), (SimTransport{SimMode::playing, 1'500'000}));
  EXPECT_EQ(at(t + 2'999'999, show7), (SimTransport{SimMode::playing, 2'999'999}));
  // The loop end is exclusive: 2,999,999 is still played, and 3,000,000 is already the loop start
  // again.
  EXPECT_EQ(at(t + 3'000'000, show7), (SimTransport{SimMode::playing, 1'000'000}));
  EXPECT_EQ(at(t + 20'000'000, show7).mode, SimMode::playing);

  proto::Beacon& paused = beacon(TransportState::pause);
  paused.pause_pos_us = 4'321'000;
  // A paused position comes from the beacon and does not move, even 99 s later. The show id is
  // still checked, as the next two lines demand.
  EXPECT_EQ(at(t + 99'000'000, show7), (SimTransport{SimMode::paused, 4'321'000}));
  EXPECT_EQ(at(t, SimShowSummary{true, 9, 0}).mode, SimMode::wrong_show);
  EXPECT_EQ(at(t, SimShowSummary{}).mode, SimMode::wrong_show);

  beacon(TransportState::live);
  // Live frames need no show, so an empty summary does not lead to wrong_show here.
  EXPECT_EQ(at(t, SimShowSummary{}).mode, SimMode::live);
  beacon(TransportState::stop);
  EXPECT_EQ(at(t, show7).mode, SimMode::idle);
}

TEST_F(TransportFixture, UnsyncedPlayIsArmed) {
  // Drops the samples from SetUp. Without them the anchor cannot be turned into local time, so the
  // prop waits at position 0 although the anchor passed a second ago.
  reset_sync(s.sync);
  beacon(proto::TransportState::play, 7, t - 1'000'000);
  EXPECT_EQ(at(t, show7), (SimTransport{SimMode::armed, 0}));
  // Two samples give a model but not yet a synced prop.
  add_sync_sample(s.sync, t, t + kOffset, t + kOffset, t, false);
  add_sync_sample(s.sync, t, t + kOffset, t + kOffset, t, false);
  EXPECT_EQ(at(t, show7).mode, SimMode::armed);
  // The third sample completes the sync, and the same beacon now plays from 1 s after its anchor
  // without being sent again.
  add_sync_sample(s.sync, t, t + kOffset, t + kOffset, t, false);
  EXPECT_EQ(at(t, show7), (SimTransport{SimMode::playing, 1'000'000}));
}

TEST_F(TransportFixture, FreewheelLimitAtItsExactBoundary) {
  beacon(proto::TransportState::play, 7, t);
  // The loop keeps the 10 s show from ending by itself, so that only the age of the beacon can
  // make the prop idle.
  s.beacon->flags = proto::kBeaconLoop;
  s.beacon->loop_end_ms = 5000;
  EXPECT_EQ(at(t + 600'000'000, show7).mode, SimMode::playing) << "heard exactly 600 s ago";
  EXPECT_EQ(at(t + 600'000'001, show7).mode, SimMode::idle) << "600 s and 1 µs";
}

TEST_F(TransportFixture, ScheduledTransition) {
  using proto::TransportState;
  proto::Beacon& b = beacon(TransportState::play, 7, t);
  b.ownership = proto::BeaconOwnership{};
  proto::BeaconSched sched;
  sched.next_state = TransportState::pause;
  // Schedule times are controller times, as anchors are, hence the added offset.
  sched.at_ctrl_us = t + 3'000'000 + kOffset;
  sched.next_anchor_us = t + kOffset;
  sched.next_master = 1000;
  b.schedule = sched;
  EXPECT_EQ(at(t + 2'999'999, show7), (SimTransport{SimMode::playing, 2'999'999}));
  // The pause position is the switch time minus the next anchor, 3 s. It depends on the switch and
  // not on when it is read, so 47 s later it is the same.
  EXPECT_EQ(at(t + 3'000'000, show7), (SimTransport{SimMode::paused, 3'000'000}));
  EXPECT_EQ(at(t + 50'000'000, show7), (SimTransport{SimMode::paused, 3'000'000}));
  // From the switch on, the beacon in force carries the scheduled values, here the next
  // brightness.
  EXPECT_EQ(sim_beacon_in_force(s, t + 3'000'000)->master_brightness, 1000);

  // A pause position at the switch is loop-wrapped with the next loop region.
  s.beacon->schedule->next_flags = proto::kBeaconLoop;
  s.beacon->schedule->next_loop_start_ms = 0;
  s.beacon->schedule->next_loop_end_ms = 2000;
  // 3 s in a loop from 0 to 2 s wraps to 1 s.
  EXPECT_EQ(at(t + 3'000'000, show7), (SimTransport{SimMode::paused, 1'000'000}));

  // A switch to stop, and no switch while unsynced.
  s.beacon->schedule->next_state = TransportState::stop;
  EXPECT_EQ(at(t + 3'000'000, show7).mode, SimMode::idle);
  reset_sync(s.sync);
  // Without sync the prop cannot tell that the switch time has come, so the play state stays in
  // force and is reported as armed.
  EXPECT_EQ(at(t + 3'000'000, show7).mode, SimMode::armed);
}

TEST_F(TransportFixture, PowerAndRebootWindowComeFirst) {
  beacon(proto::TransportState::play, 7, t);
  s.rebooting_until = base::add_us(fx.clock.now(), 500'000);
  EXPECT_EQ(at(t, show7).mode, SimMode::rebooting);
  // The window's end is exclusive: at exactly 500 ms the prop plays again. The local time passed
  // in is still t, so it is the monotonic instant that ends the window.
  fx.advance_us(500'000);
  EXPECT_EQ(at(t, show7).mode, SimMode::playing);
  // Power outranks the beacon, which would still be playing here.
  s.powered = false;
  EXPECT_EQ(at(t, show7), (SimTransport{SimMode::off, 0}));
}

TEST(SimMode, HelloStateAndRenderMode) {
  using proto::DeviceState;
  using proto::RenderMode;
  struct Case {
    SimMode mode;
    DeviceState state;
    RenderMode unsynced, synced;
    bool busy;
  };
  // Only armed draws differently with and without sync. A rebooting prop reports itself as ota,
  // and one that is off as idle. The busy modes are armed, playing, paused and live; wrong_show is
  // not among them.
  const Case cases[] = {
      {SimMode::idle, DeviceState::idle, RenderMode::idle, RenderMode::idle, false},
      {SimMode::armed, DeviceState::armed, RenderMode::waiting_sync, RenderMode::armed, true},
      {SimMode::playing, DeviceState::playing, RenderMode::show, RenderMode::show, true},
      {SimMode::paused, DeviceState::paused, RenderMode::frozen, RenderMode::frozen, true},
      {SimMode::wrong_show, DeviceState::error, RenderMode::wrong_show, RenderMode::wrong_show, false},
      {SimMode::live, DeviceState::live, RenderMode::live, RenderMode::live, true},
      {SimMode::rebooting, DeviceState::ota, RenderMode::idle, RenderMode::idle, false},
      {SimMode::off, DeviceState::idle, RenderMode::idle, RenderMode::idle, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sim_mode_device_state(c.mode), c.state);
    EXPECT_EQ(sim_mode_render_mode(c.mode, false), c.unsynced);
    EXPECT_EQ(sim_mode_render_mode(c.mode, true), c.synced);
    EXPECT_EQ(sim_mode_is_busy(c.mode), c.busy);
  }
}

// ---- Housekeeping -------------------------------------------------------------------------------

TEST(SimMaintenance, BusyPropKeepsStagedShowAndPendingReboot) {
  SimFixture fx;
  auto dev = fx.device();
  const auto blob = testing::solid_blob(60, 0xFF0000, 10'000);
  {
    std::lock_guard lock(dev->staged_mutex);
    dev->staged = testing::show_record(blob);
  }
  dev->state.reboot_pending = true;
  // A live beacon is the shortest way to a busy prop, since it needs no show and no sync.
  proto::Beacon live;
  live.state = proto::TransportState::live;
  dev->state.beacon = live;
  dev->state.last_beacon_at = sim_local_now_us(dev->state, fx.clock.now());
  dev->state.replay.stamp_counter = 5;

  fx.advance_us(299'000'000);
  // The beacon counts as heard again just now, so it stays in force over the long jump and the
  // prop stays busy.
  dev->state.last_beacon_at = sim_local_now_us(dev->state, fx.clock.now());
  sim_maintenance_tick(*dev);
  EXPECT_TRUE(dev->staged.has_value());
  EXPECT_FALSE(dev->show.has_value());
  EXPECT_TRUE(dev->state.reboot_pending);
  EXPECT_EQ(dev->state.replay_saved.stamp_counter, 0u) << "saved copy is 299 s old";
  // Together 300,000,001 µs, one past the limit for a busy prop. The replay table is saved even
  // then, while the staged show and the reboot go on waiting.
  fx.advance_us(1'000'001);
  dev->state.last_beacon_at = sim_local_now_us(dev->state, fx.clock.now());
  sim_maintenance_tick(*dev);
  EXPECT_EQ(dev->state.replay_saved.stamp_counter, 5u) << "more than 300 s old";

  // Idle: the staged show becomes active, the pending reboot runs 200 ms later.
  dev->state.beacon.reset();
  // Taken before the tick, because the reboot comes later from a timer and not within the tick.
  const std::uint32_t boots = dev->state.boot_count;
  sim_maintenance_tick(*dev);
  ASSERT_TRUE(dev->show.has_value());
  EXPECT_FALSE(dev->staged.has_value());
  // The flag is cleared when the reboot is scheduled, not when it runs: the boot count changes
  // only after the full 200 ms.
  EXPECT_FALSE(dev->state.reboot_pending);
  ASSERT_EQ(fx.log.size(), 1u);
  EXPECT_EQ(fx.log[0], fmt::format("02:4C:46:00:00:00: staged show {:08x} now active", dev->show->build_id));
  fx.advance_ms(199);
  EXPECT_EQ(dev->state.boot_count, boots);
  fx.advance_ms(1);
  EXPECT_EQ(dev->state.boot_count, boots + 1);
}

TEST(SimMaintenance, IdlePropPersistsTheReplayTableEvery30s) {
  SimFixture fx;
  auto dev = fx.device();
  dev->state.replay.stamp_counter = 9;
  // Exactly 30 s is not enough; the age must exceed the limit, so one more microsecond triggers
  // the save. A busy prop waits ten times as long.
  fx.advance_us(30'000'000);
  sim_maintenance_tick(*dev);
  EXPECT_EQ(dev->state.replay_saved.stamp_counter, 0u);
  fx.advance_us(1);
  sim_maintenance_tick(*dev);
  EXPECT_EQ(dev->state.replay_saved.stamp_counter, 9u);
}

TEST(SimSyncStatus, SnapshotOfTheEstimator) {
  SimFixture fx;
  auto dev = fx.device();
  SimSyncStatus st = sim_sync_status(*dev);
  EXPECT_FALSE(st.offset_us || st.min_rtt_us || st.fit || st.locked || st.controller_ip);
  // Without samples the error reads 0xFFFF, so it cannot be taken for the measured 0 further down.
  EXPECT_EQ(st.sync_error_us, 0xFFFF);
  const std::int64_t t = sim_local_now_us(dev->state, fx.clock.now());
  sync_with_offset(dev->state.sync, t, 123'456);
  net::SocketAddress ctl;
  ctl.ip = net::IpAddress::v4(192, 168, 1, 20);
  ctl.port = 45455;
  dev->state.controller = ctl;
  st = sim_sync_status(*dev);
  EXPECT_EQ(st.offset_us, 123'456);
  // The samples were made without any travel time, hence a round trip and an error of 0.
  EXPECT_EQ(st.min_rtt_us, 0);
  EXPECT_TRUE(st.fit && st.locked);
  EXPECT_EQ(st.drift_ppm, 0.0);
  // The status gives the controller's address without its port.
  EXPECT_EQ(st.controller_ip, "192.168.1.20");
  EXPECT_EQ(st.sample_count, 3u);
  EXPECT_EQ(st.sync_error_us, 0);
}

}  // namespace
}  // namespace sim
