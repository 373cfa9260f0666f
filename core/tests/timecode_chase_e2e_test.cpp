// Timecode chase from end to end: our Art-Net timecode output in the props namespace of a veth
// link sends a running show position to a Core in the host namespace, which chases it on four
// simulated props on loopback. The props' show time must equal the timecode less latency and
// timecode offset; a jump of the sender seeks them, and silence with chaseOnLoss pause pauses
// them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/eventually.hpp"
#include "bundle/testing/bundle_builder.hpp"
#include "controller/start.hpp"
#include "controller/testing/loopback_controller.hpp"
#include "core/background_loop.hpp"
#include "core/bootstrap.hpp"
#include "core/session.hpp"
#include "core/tests/core_fixture.hpp"
#include "core/tests/sim_rig.hpp"
#include "core/timecode_chase.hpp"
#include "engine/testing/blob_writer.hpp"
#include "live/osc_server.hpp"
#include "live/timecode_output.hpp"
#include "net/testing/temp_dir.hpp"
#include "net/testing/veth_lan.hpp"
#include "sim/testing/sim_fleet.hpp"

namespace core {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kChaseProps = 4;
constexpr std::uint32_t kChaseShowMs = 200'000;
// Timecode has the resolution of a frame (40 ms): the sender writes the frame its position lies
// in, so the followed position lags the desk's exact one by up to a frame (by a fixed phase for
// the whole run). On top of that: the way through the network and the tasks, and the props' own
// sync error (1.5 ms at most before the run).
constexpr std::int64_t kChaseBoundUs = 55'000;

std::vector<std::uint8_t> chase_blob(std::uint16_t slot) {
  return testing::solid_slot_blob(slot, kChaseShowMs, "chase", 0x20FF00U + slot);
}

// The sender's show: playing from a position the test sets, running on the system clock.
class DeskHost final : public live::GigHost {
 public:
  live::TransportSnapshot transport_snapshot() override {
    std::lock_guard lock(mutex_);
    return {position_locked(), live::TransportState::playing, false};
  }
  bool execute(const live::OscCommand&) override { return false; }
  net::Ipv4Address interface_addr() override { return {}; }
  std::vector<live::OscMessage> setlist_feedback() override { return {}; }
  live::GigStateSnapshot state_snapshot() override { return {}; }
  void emit(std::string_view, const nlohmann::json&) override {}

  void jump_to(std::int64_t position_us) {
    std::lock_guard lock(mutex_);
    base_us_ = position_us;
    at_ = base::system_monotonic_clock().now();
  }
  std::int64_t position_us() {
    std::lock_guard lock(mutex_);
    return position_locked();
  }

 private:
  std::int64_t position_locked() const {
    return base_us_ + base::elapsed_us(at_, base::system_monotonic_clock().now());
  }
  std::mutex mutex_;
  std::int64_t base_us_ = 0;
  base::MonoInstant at_ = base::system_monotonic_clock().now();
};

template <class Pred>
bool within(Pred pred, std::chrono::seconds limit = 30s) {
  return base::testing::eventually(pred, limit);
}

void chase_on_four_props() {
  auto lan = net::testing::VethLan::create(1);
  ASSERT_TRUE(lan) << lan.error();
  net::testing::TempDir dir;
  runtime::Runtime rt(3);

  CoreOptions options = default_core_options(dir / "data");
  options.controller_override = controller::testing::loopback_config();
  options.audio_output_override = audio::PlayerConfig::NoDevice{};
  CoreEnv env;
  env.runtime = &rt;
  env.credentials = std::make_shared<controller::FakeCredentialStore>();
  env.controller.start = [&](const controller::ControllerConfig& c) {
    return controller::start_controller(rt, c);
  };
  env.controller.shutdown = [](controller::Controller& c) { controller::shutdown_controller(c); };
  auto sink = std::make_shared<testing::RecordingSink>();
  auto started = bootstrap_core(options, sink, std::make_shared<NoShowModeHook>(), std::move(env));
  ASSERT_TRUE(started) << fmt_app_error(started.error());
  std::shared_ptr<Core> core = *started;
  const controller::ControllerHandle c = core->controller_handle();
  {
    std::lock_guard lock(core->settings_mutex);
    core->settings.latency_offset_ms = 30;
  }

  bundle::testing::ShowFixture fixture;
  std::vector<std::vector<std::uint8_t>> blobs;
  for (std::uint16_t slot = 0; slot < kChaseProps; ++slot) {
    blobs.push_back(chase_blob(slot));
    fixture.device({slot, "poi" + std::to_string(slot), blobs.back(), {}, {}});
  }
  fixture.set("name", bundle::testing::json_string("Chase"));
  fixture.set("durationMs", std::to_string(kChaseShowMs));
  auto entry = core->library->import_show_bytes(fixture.build(), "chase.lfshow", "test");
  ASSERT_TRUE(entry) << entry.error().message();

  sim::testing::SimFleetOptions fleet_options;
  fleet_options.count = kChaseProps;
  fleet_options.controller = controller::testing::loopback_address(*c);
  fleet_options.runtime = &rt;
  auto fleet = sim::testing::SimFleet::start(fleet_options);
  ASSERT_TRUE(fleet) << fleet.error();
  for (std::size_t i = 0; i < kChaseProps; ++i)
    testing::seed_prop_show(*fleet, i, blobs[i], static_cast<std::uint8_t>(i));
  ASSERT_TRUE(within([&] { return controller::controller_devices_snapshot(*c).size() == kChaseProps; }));
  ASSERT_TRUE(open_show_session(*core, entry->id));
  ASSERT_TRUE(within([&] {
    for (const auto& r : fleet->snapshot())
      if (!r.synced || r.sync_error_us > 1500) return false;
    return true;
  }));

  // The chase on a port of the host side, timecode offset 500 ms, pause on loss after 1 s.
  live::ShowCtlSettings settings;
  settings.chase = live::Source::on;
  settings.chase_port = 46300;
  settings.timecode_offset_ms = 500;
  settings.chase_freewheel_ms = 1000;
  settings.chase_on_loss = live::OnLoss::pause;
  start_timecode_chase(core, settings);
  ASSERT_EQ(chase_status_snapshot(*core).clock_installed, true);

  // The desk: our timecode output in the props namespace, at 25 fps from 20 s.
  auto desk = std::make_shared<DeskHost>();
  desk->jump_to(20'000'000);
  auto showctl = lan->in_props([&] {
    auto s = live::new_show_control(desk, net::Ipv4Address::any(), &rt, &runtime::system_timer_clock());
    const auto r = live::start_timecode_output(
        *s, {true, net::testing::VethLan::host_ip().to_string() + ":46300", 25, 0});
    EXPECT_TRUE(r) << (r ? "" : r.error().text);
    return s;
  });
  constexpr std::int64_t kLessUs = 530'000;  // latency 30 ms + timecode offset 500 ms

  const auto all_play_near = [&](std::int64_t min_us) {
    for (const auto& r : fleet->snapshot())
      if (r.transport.mode != sim::SimMode::playing || r.transport.position_us < min_us) return false;
    return true;
  };
  // Each prop's show time within the bound of the desk's position less latency and offset, read
  // just before and just after the props.
  std::int64_t worst_us = 0;
  const auto check_positions = [&] {
    for (int k = 0; k < 5; ++k) {
      const std::int64_t before = desk->position_us() - kLessUs;
      const auto readings = fleet->snapshot();
      const std::int64_t after = desk->position_us() - kLessUs;
      for (std::size_t i = 0; i < readings.size(); ++i) {
        SCOPED_TRACE("prop " + std::to_string(i));
        EXPECT_EQ(readings[i].transport.mode, sim::SimMode::playing);
        EXPECT_GE(readings[i].transport.position_us, before - kChaseBoundUs);
        EXPECT_LE(readings[i].transport.position_us, after + kChaseBoundUs);
        worst_us = std::max({worst_us, before - readings[i].transport.position_us,
                             readings[i].transport.position_us - after});
      }
      // The next reading 200 ms of the desk's show later.
      const std::int64_t next = after + kLessUs + 200'000;
      ASSERT_TRUE(within([&] { return desk->position_us() >= next; }));
    }
  };

  // The offset is the smallest of the window's samples. The chase locks on its first few frames,
  // and frames a loaded machine delivered late then set it late; once a whole window of frames
  // from after the lock (or a jump) is in, they no longer do.
  const auto a_window_of_frames = [&] {
    const std::uint64_t from = chase_status_snapshot(*core).status->packets;
    return within([&] { return chase_status_snapshot(*core).status->packets >= from + kChaseWindowLength; });
  };

  ASSERT_TRUE(within([&] { return all_play_near(19'000'000); })) << "the props play on the timecode";
  ASSERT_TRUE(a_window_of_frames());
  check_positions();

  // The desk jumps 60 s on: the props are sought there.
  desk->jump_to(80'000'000);
  ASSERT_TRUE(within([&] { return all_play_near(79'000'000); })) << "the props follow the jump";
  ASSERT_TRUE(a_window_of_frames());
  check_positions();
  // The desk's jump at least; frames sent more than the threshold late twice in a row are a jump of
  // their own (the follower's tables count jumps exactly, on injected arrival instants).
  EXPECT_GE(chase_status_snapshot(*core).status->jumps, 1u);

  // The desk goes silent: after the freewheel the show pauses.
  live::stop_show_control(*showctl);
  ASSERT_TRUE(within([&] {
    for (const auto& r : fleet->snapshot())
      if (r.transport.mode != sim::SimMode::paused) return false;
    return true;
  })) << "the props pause when the timecode is lost";
  EXPECT_TRUE(chase_status_snapshot(*core).timecode_lost);
  EXPECT_EQ(controller::controller_transport_snapshot(*c).state, proto::TransportState::pause);
  ::testing::Test::RecordProperty("worst_us", std::to_string(worst_us));

  fleet->shutdown();
  core->exit_steps->run_shutdown_steps();
  runtime::block_on(rt, stop_core_background_loop(*core).join());
  core.reset();
}

TEST(TimecodeChaseEndToEnd, FourPropsFollowTheDeskJumpWithItAndPauseWhenItIsLost) {
  std::thread(chase_on_four_props).join();
}

}  // namespace
}  // namespace core
