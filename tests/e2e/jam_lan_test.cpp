// Jam mode over a LAN: the real controller with the jam engine, eight simulated props over the
// veth link with keys, loss, jitter and drift. A base launch moves every prop; a bar-quantized
// launch on one lane is announced ahead, so that at the bar the lane's props switch by their own
// clocks while the others play on; the per-prop rounds are read off the link by tshark; stop
// leaves every prop dark and paused.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "base/testing/build_paths.hpp"
#include "controller/controller.hpp"
#include "live/jam_runtime.hpp"
#include "live/tests/jam_fixtures.hpp"
#include "net/testing/netns.hpp"
#include "net/testing/tshark_capture.hpp"
#include "tests/e2e/lan_show.hpp"

namespace e2e {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kProps = 8;
constexpr std::size_t kLaneProps = 4;  // props 0 to 3 make up lane "L"

// The monotonic instant at which the controller's clock reads `ctrl_us`.
base::MonoInstant instant_of(const controller::Controller& c, std::int64_t ctrl_us) {
  const controller::ControllerClock& clock = c.clock();
  return base::add_us(clock.base_instant, ctrl_us - clock.base_us);
}

std::optional<proto::Beacon> owner_beacon(const sim::SimDevice& prop) {
  std::lock_guard lock(prop.state_mutex);
  if (!prop.state.tracker.owner) return std::nullopt;
  return prop.state.tracker.owner->beacon;
}

// A prop shows its show position by its own idea of the controller's clock, so each reading is
// judged against that: the position it shows must be what the slot plays at the controller time
// the prop reads (to within a millisecond), and that time may be off the controller's own by no
// more than the network allows (20 ms of jitter on each leg).
constexpr std::int64_t kPositionSlackUs = 1'000;
constexpr std::int64_t kClockBoundUs = 40'000;

std::int64_t prop_time(const sim::testing::SimPropReading& r) {
  return r.controller_time_us.value_or(-1);
}

TEST(JamOnLan, LaneSwitchesAtTheBarOnEveryPropWhileTheOthersPlayOn) {
  LanShowOptions o;
  o.props = kProps;
  o.loss = 0.05;
  o.jitter_ms = 20;
  o.drift_ppm = [](std::size_t i) { return (i % 2 == 0 ? 1.0 : -1.0) * 20.0 * static_cast<double>(i + 1); };
  auto started = LanShow::start(o);
  ASSERT_TRUE(started.has_value()) << started.error();
  LanShow& lan = **started;
  controller::Controller& c = lan.controller();
  ASSERT_TRUE(eventually([&] { return controller::controller_devices_snapshot(c).size() == kProps; }));
  ASSERT_TRUE(lan.claim().has_value());
  ASSERT_TRUE(eventually([&] { return lan.all_synced(10'000); })) << "the props never synced";

  live::JamConfig config = live::jam_testing::jam_config(
      {live::jam_testing::scene("a", 0, 8000, 4), live::jam_testing::scene("b", 8000, 16000, 4)});
  config.show_id = lan.show_id();
  config.show_duration_ms = lan.duration_ms();
  live::JamLane lane;
  lane.id = "L";
  lane.name = "Left";
  for (std::size_t i = 0; i < kLaneProps; ++i) lane.devices.push_back(lan.fleet().device(i).config.mac);
  config.lanes = {lane};
  auto jam = live::start_jam_engine(lan.controller_handle(), config);
  ASSERT_TRUE(jam.has_value());
  live::JamEngineHandle& handle = **jam;

  // A base launch moves every prop: all play scene a from the launch.
  const auto t0 = live::jam_launch_scene(handle, std::nullopt, "a", live::Quantize::none);
  ASSERT_TRUE(t0.has_value());
  // Every prop plays the base at the position the controller's transport gives for the time its
  // own clock reads, once the beacon of the launch's apply has reached it (the tick's first
  // rounds may still carry the start it replaces).
  const auto base_agrees = [&](std::string* why) {
    const auto at = base::system_monotonic_clock().now();
    const std::int64_t t = c.clock().at(at);
    const auto readings = lan.fleet().snapshot(at);
    for (std::size_t i = 0; i < kProps; ++i) {
      const std::int64_t tp = prop_time(readings[i]);
      const std::int64_t want = controller_position_at(c, instant_of(c, tp));
      if (readings[i].transport.mode != sim::SimMode::playing || std::llabs(tp - t) > kClockBoundUs ||
          std::llabs(readings[i].transport.position_us - want) > kPositionSlackUs) {
        if (why != nullptr)
          *why = "prop " + std::to_string(i) + " at " + std::to_string(readings[i].transport.position_us) +
                 ", the controller at " + std::to_string(want);
        return false;
      }
    }
    return true;
  };
  if (!eventually([&] { return base_agrees(nullptr); })) {
    std::string why;
    base_agrees(&why);
    FAIL() << "the base launch did not reach every prop: " << why;
  }

  // The lane's launch at a bar. The jam's tick announces the switch 150 ms before the bar and
  // again every 30 ms; a machine that holds the tick back for longer (a loaded CI machine does, for
  // a second at times) hands it to the controller too late for the props to read ahead. A bar whose
  // switch reached the controller less than 100 ms before it says nothing about whether the props
  // switch by their own clocks, so the lane is launched again at a later bar, three bars at most;
  // a switch that was there in time must have reached every lane prop.
  constexpr int kBars = 3;
  constexpr std::int64_t kInTimeUs = 100'000;
  std::int64_t T = 0;
  // What a lane prop shows at controller time tp before the bar: the base at first, then scene b
  // from the bar before.
  std::function<std::int64_t(std::int64_t)> lane_before = [&](std::int64_t tp) {
    return controller_position_at(c, instant_of(c, tp));
  };
  // What a lane prop shows at controller time tp: as before the bar until it, then scene b from
  // its start.
  auto lane_position = [&](std::int64_t tp) { return tp >= T ? 8'000'000 + (tp - T) : lane_before(tp); };
  auto lane_reads = [&](const std::vector<sim::testing::SimPropReading>& r, std::size_t i) {
    return std::llabs(r[i].transport.position_us - lane_position(prop_time(r[i]))) <= kPositionSlackUs;
  };
  std::vector<sim::testing::SimPropReading> read_before;
  std::vector<sim::testing::SimPropReading> read_ahead;
  base::MonoInstant after{};
  auto lane_ahead = [&] {
    for (std::size_t i = 0; i < kLaneProps; ++i)
      if (!lane_reads(read_ahead, i)) return false;
    return true;
  };
  // Whether every prop holds a round stamped 200 ms or more after the bar, which carries what the
  // bar gave it (a round's content is taken just before its stamp, so after the bar too). With 5 %
  // loss on a starved machine a prop can go more than 200 ms without a round, so a wait is for the
  // rounds, not for the time.
  std::size_t behind = 0;
  const auto rounds_after_bar = [&] {
    for (behind = 0; behind < kProps; ++behind) {
      const auto b = owner_beacon(lan.fleet().device(behind));
      if (!b || static_cast<std::int64_t>(b->ctrl_time_us) < T + 200'000) return false;
    }
    return true;
  };
  for (int attempt = 1;; ++attempt) {
    // Made early in a bar, so that the bar is well ahead.
    ASSERT_TRUE(eventually([&] {
      const live::JamState s = live::snapshot_jam_state(handle);
      return c.now_us() > T && s.beatInBar == 0 && s.beat - std::floor(s.beat) < 0.5;
    }));
    const auto bar = live::jam_launch_scene(handle, "L", "b", live::Quantize::bar);
    ASSERT_TRUE(bar.has_value());
    T = *bar;
    ASSERT_GT(T - c.now_us(), 1'000'000) << "the bar is not ahead";
    const base::MonoInstant before = instant_of(c, T - 2'000);
    after = instant_of(c, T + 2'000);
    read_before = lan.fleet().snapshot(before);
    // Once the switch is announced, each lane prop knows ahead what it will show just after the
    // bar.
    std::optional<std::int64_t> planned_at;  // controller time the switch was first seen there
    read_ahead.clear();
    while (c.now_us() < T - 10'000) {
      if (!planned_at) {
        std::lock_guard lock(c.transition_mutex);
        if (c.transition && static_cast<std::int64_t>(c.transition->sched.at_ctrl_us) == T)
          planned_at = c.now_us();
      }
      read_ahead = lan.fleet().snapshot(after);
      if (lane_ahead()) break;
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_FALSE(read_ahead.empty());
    if (lane_ahead()) break;
    std::string ahead_text;
    for (std::size_t i = 0; i < kLaneProps; ++i) {
      const auto b = owner_beacon(lan.fleet().device(i));
      ahead_text += " " + std::to_string(read_ahead[i].transport.position_us) + " at " +
                    std::to_string(prop_time(read_ahead[i]) - T) + " us from the bar" +
                    (b && b->schedule ? " (planned)" : " (no plan)");
    }
    const std::string seen = planned_at ? "the switch was at the controller " +
                                              std::to_string(T - *planned_at) + " us before the bar"
                                        : "the switch never showed at the controller before the bar";
    ASSERT_TRUE(planned_at.value_or(T) > T - kInTimeUs && attempt < kBars)
        << "10 ms before the bar the lane's props read ahead:" << ahead_text << "; " << seen;
    std::cerr << "bar " << attempt << ": " << seen << ", launched again at a later bar\n";
    // Launched again once every prop plays what the bar gave it.
    ASSERT_TRUE(eventually(rounds_after_bar))
        << "prop " << behind << " had no round from 200 ms after the bar";
    const std::int64_t bar_before = T;
    lane_before = [bar_before](std::int64_t tp) { return 8'000'000 + (tp - bar_before); };
  }
  // What the rounds after the bar carry.
  ASSERT_TRUE(eventually(rounds_after_bar)) << "prop " << behind << " had no round from 200 ms after the bar";
  const auto read_after = lan.fleet().snapshot(after);
  const std::int64_t base_anchor = [&] {
    std::lock_guard lock(c.transport_mutex);
    return c.transport.anchor_us;
  }();
  for (std::size_t i = 0; i < kProps; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(read_before[i].transport.mode, sim::SimMode::playing);
    EXPECT_EQ(read_after[i].transport.mode, sim::SimMode::playing);
    // Just before the bar every prop plays the base (a lane prop, after a bar launched again,
    // scene b from the bar before), at the time its own clock reads.
    EXPECT_NEAR(double(read_before[i].transport.position_us),
                double(i < kLaneProps ? lane_before(prop_time(read_before[i]))
                                      : controller_position_at(c, instant_of(c, prop_time(read_before[i])))),
                double(kPositionSlackUs));
    EXPECT_NEAR(double(prop_time(read_before[i])), double(T - 2'000), double(kClockBoundUs));
    EXPECT_NEAR(double(prop_time(read_after[i])), double(T + 2'000), double(kClockBoundUs));
    const auto b = owner_beacon(lan.fleet().device(i));
    ASSERT_TRUE(b.has_value());
    EXPECT_FALSE(b->schedule.has_value()) << "the switch is still announced after the bar";
    if (i < kLaneProps) {
      // Scene b from the bar: position 8 s at the bar.
      EXPECT_EQ(b->anchor_us, T - 8'000'000);
      EXPECT_EQ(b->loop_start_ms, 8000u);
      EXPECT_EQ(b->loop_end_ms, 16000u);
      EXPECT_NEAR(double(read_after[i].transport.position_us),
                  double(8'000'000 + prop_time(read_after[i]) - T), double(kPositionSlackUs));
    } else {  // the base plays on
      EXPECT_EQ(b->anchor_us, base_anchor);
      EXPECT_EQ(b->loop_start_ms, 0u);
      EXPECT_EQ(b->loop_end_ms, 8000u);
    }
  }

  // While the lane differs from the base, every round is one copy per prop with one header
  // sequence, and no broadcast copy.
  if (!net::testing::TsharkCapture::present()) {
    if (net::testing::TsharkCapture::required()) FAIL() << "tshark is missing";
  } else {
    const std::filesystem::path dir = std::filesystem::path(STAGEHAND_BINARY_DIR) / "artefacts";
    std::filesystem::create_directories(dir);
    const std::string path = (dir / ("e2e_jam_lane-" + std::to_string(::getpid()) + ".pcapng")).string();
    std::filesystem::remove(path);
    net::testing::TsharkCapture capture(net::testing::VethLan::kHostLink, {"-w", path});
    ASSERT_TRUE(capture.capturing()) << capture.messages();
    // Fifty rounds sent while it captures (a loaded machine starts tshark late), then it writes
    // out what it holds.
    const std::uint64_t rounds_before = c.counters().beacons_sent.load();
    ASSERT_TRUE(eventually([&] { return c.counters().beacons_sent.load() >= rounds_before + 50; }));
    capture.stop();
    const std::string fields = net::testing::sh_output(
        "tshark -n -r " + path +
        " -Y udp -T fields -E separator=, -e ip.src -e ip.dst -e udp.payload 2>/dev/null");
    const std::string host = net::testing::VethLan::host_ip().to_string();
    const std::string broadcast = net::testing::VethLan::broadcast_ip().to_string();
    std::map<std::uint32_t, std::multiset<std::string>> rounds;  // header sequence -> destinations
    std::vector<std::uint32_t> order;
    std::size_t broadcast_beacons = 0;
    std::istringstream lines(fields);
    for (std::string line; std::getline(lines, line);) {
      std::vector<std::string> f;
      std::istringstream cols(line);
      for (std::string col; std::getline(cols, col, ',');) f.push_back(col);
      // The show network's beacons: magic "LF", version 3, kind 4.
      if (f.size() < 3 || f[0] != host || f[2].size() < 16 || f[2].compare(0, 8, "4c460304") != 0) continue;
      if (f[1] == broadcast) {
        ++broadcast_beacons;
        continue;
      }
      const auto bytes = net::testing::tshark_hex_bytes(f[2].substr(8, 8));
      const std::uint32_t seq = std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 |
                                std::uint32_t{bytes[2]} << 16 | std::uint32_t{bytes[3]} << 24;
      if (!rounds.contains(seq)) order.push_back(seq);
      rounds[seq].insert(f[1]);
    }
    EXPECT_EQ(broadcast_beacons, 0u);
    ASSERT_GE(order.size(), 10u) << "too few rounds in the capture";
    // The capture may begin and end inside a round; every round between holds each prop once.
    for (std::size_t k = 1; k + 1 < order.size(); ++k) {
      const auto& to = rounds[order[k]];
      EXPECT_EQ(to.size(), kProps) << "round " << order[k];
      for (std::size_t i = 0; i < kProps; ++i)
        EXPECT_EQ(to.count(net::testing::VethLan::prop_ip(i).to_string()), 1u)
            << "round " << order[k] << " prop " << i;
    }
    if (!::testing::Test::HasFailure()) std::filesystem::remove(path);  // kept only to look into a failure
  }

  // Stop: every prop dark and paused.
  live::stop_jam_engine(handle);
  EXPECT_TRUE(eventually([&] {
    const auto readings = lan.fleet().snapshot();
    for (std::size_t i = 0; i < kProps; ++i) {
      const auto beacon = owner_beacon(lan.fleet().device(i));
      if (readings[i].transport.mode != sim::SimMode::paused || !beacon ||
          (beacon->flags & proto::kBeaconBlackout) == 0)
        return false;
    }
    return true;
  })) << "not every prop is dark and paused";
}

}  // namespace
}  // namespace e2e
