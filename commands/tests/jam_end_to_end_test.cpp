// Jam mode from end to end: a bundle with a two-lane jam section is imported into a Core started
// by bootstrap_core, opened on eight simulated props on loopback (with datagram loss and jitter)
// that hold the show as a preparation leaves them, and driven through the dispatcher's jam
// commands. A bar-quantized launch on one lane must switch that lane's props, and only those, at
// the instant the command answered; ending jam mode gives the props the stopped show with the
// master and the blackout of before.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "base/testing/eventually.hpp"
#include "bundle/testing/bundle_builder.hpp"
#include "commands/core_adapter.hpp"
#include "commands/dispatch.hpp"
#include "commands/tests/fakes.hpp"
#include "controller/start.hpp"
#include "controller/testing/loopback_controller.hpp"
#include "core/background_loop.hpp"
#include "core/bootstrap.hpp"
#include "core/mapping_ops.hpp"
#include "core/session.hpp"
#include "core/tests/core_fixture.hpp"
#include "core/tests/sim_rig.hpp"
#include "core/transport_ops.hpp"
#include "engine/engine_show.hpp"
#include "engine/testing/blob_writer.hpp"
#include "net/testing/temp_dir.hpp"
#include "proto/mac.hpp"
#include "runtime/runtime.hpp"
#include "sim/device.hpp"
#include "sim/testing/sim_fleet.hpp"

namespace commands {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr std::size_t kProps = 8;
constexpr std::uint32_t kShowMs = 16'000;
constexpr std::int64_t kSceneUs = 4'000'000;  // each scene: 2 bars at 120 bpm
// How far before and after the switch the props are read: well above their sync error and the
// network's jitter, well below a scene.
constexpr std::int64_t kAroundUs = 60'000;
// The props count as synced once each one's own error estimate is a tenth of that margin, which is
// all the reads need. The estimate is half the best round trip of its recent samples, and on a busy
// machine every round trip carries scheduling delays: with this network the props settle between
// 0.4 and 1 ms alone and higher under load, so a bound near that (1.5 ms) made the wait depend on
// the machine's load.
constexpr std::int64_t kSyncedUs = kAroundUs / 10;

template <class Pred>
bool eventually(Pred pred, std::chrono::seconds limit = 30s) {
  return base::testing::eventually(pred, limit);
}

std::vector<std::uint8_t> slot_blob(std::uint16_t slot) {
  engine::testing::BlobDesc desc;
  desc.pixel_count = 36;
  desc.project_id = "jam-end-to-end";
  desc.device_slot = slot;
  desc.clips = {engine::testing::solid_clip(0, kShowMs, 0x204080U + slot)};
  return engine::testing::write_blob(desc);
}

struct Dispatcher {
  testing::FakeApp app;
  ManagedState state;
  DispatchContext context;
  Dispatcher(std::shared_ptr<core::Core> core, runtime::Runtime& rt) : context{app, state, rt} {
    state.store_core(core_api(std::move(core)));
  }
  testing::Answered call(std::string name, json args = json::object()) {
    auto answer = std::make_shared<testing::RecordingAnswer>();
    Call c{std::move(name), std::move(args), {}, answer};
    EXPECT_TRUE(dispatch_invoke(context, c));
    return answer->wait().value_or(testing::Answered{testing::Answered::How::error, "no answer", {}, {}, {}});
  }
};

TEST(JamEndToEnd, BarLaunchSwitchesOneLaneOnEightSimulatedProps) {
  net::testing::TempDir dir;
  runtime::Runtime rt(3);

  core::CoreOptions options = core::default_core_options(dir / "data");
  options.controller_override = controller::testing::loopback_config();
  options.audio_output_override = audio::PlayerConfig::NoDevice{};
  core::CoreEnv env;
  env.runtime = &rt;
  env.credentials = std::make_shared<controller::FakeCredentialStore>();
  env.controller.start = [&](const controller::ControllerConfig& c) {
    return controller::start_controller(rt, c);
  };
  env.controller.shutdown = [](controller::Controller& c) { controller::shutdown_controller(c); };
  auto sink = std::make_shared<core::testing::RecordingSink>();
  auto started =
      core::bootstrap_core(options, sink, std::make_shared<core::NoShowModeHook>(), std::move(env));
  ASSERT_TRUE(started) << core::fmt_app_error(started.error());
  std::shared_ptr<core::Core> core = *started;
  const controller::ControllerHandle c = core->controller_handle();
  Dispatcher commands(core, rt);

  // Eight slots; the left lane plays slots 0-3, the right lane slots 4-7.
  bundle::testing::ShowFixture fixture;
  std::vector<std::vector<std::uint8_t>> blobs;
  for (std::uint16_t slot = 0; slot < kProps; ++slot) {
    blobs.push_back(slot_blob(slot));
    fixture.device({slot, "poi" + std::to_string(slot), blobs.back(), {}, {}});
  }
  fixture.set("durationMs", std::to_string(kShowMs));
  fixture.set("jam", R"({"bpm": 120, "beatsPerBar": 4, "quantize": "bar",
      "lanes": [{"id": "left", "slots": [0, 1, 2, 3]}, {"id": "right", "slots": [4, 5, 6, 7]}],
      "scenes": [{"id": "s1", "startMs": 0, "endMs": 4000, "bars": 2},
                 {"id": "s2", "startMs": 4000, "endMs": 8000, "bars": 2}]})");
  auto entry = core->library->import_show_bytes(fixture.build(), "jam.lfshow", "test");
  ASSERT_TRUE(entry) << entry.error().message();

  sim::testing::SimFleetOptions fleet_options;
  fleet_options.count = kProps;
  fleet_options.controller = controller::testing::loopback_address(*c);
  fleet_options.runtime = &rt;
  fleet_options.loss = 0.02;
  fleet_options.jitter_ms = 2.0;
  auto fleet = sim::testing::SimFleet::start(fleet_options);
  ASSERT_TRUE(fleet) << fleet.error();
  for (std::size_t i = 0; i < kProps; ++i)
    core::testing::seed_prop_show(*fleet, i, blobs[i], static_cast<std::uint8_t>(i));
  ASSERT_TRUE(eventually([&] { return controller::controller_devices_snapshot(*c).size() == kProps; }));

  ASSERT_TRUE(core::open_show_session(*core, entry->id).has_value());
  for (std::uint32_t i = 0; i < kProps; ++i)
    ASSERT_TRUE(core::core_mapping_set(*core, i, proto::format_mac(fleet->device(i).mac)).has_value());
  ASSERT_TRUE(eventually([&] {
    const auto summary = core::core_session_get(*core);
    if (!summary) return false;
    for (const auto& row : summary->slots)
      if (!row.loaded) return false;
    return true;
  })) << "every prop reports the slot's show file";
  // Each prop's own sync state, for a wait that runs out.
  const auto sync_states = [&] {
    std::string text;
    for (std::size_t i = 0; i < fleet->size(); ++i) {
      const sim::SimSyncStatus s = sim::sim_sync_status(fleet->device(i));
      text += "\n  prop " + std::to_string(i) + (s.controller_ip ? "" : ", no controller") +
              (s.locked ? ", synced" : ", unsynced") + ", error " + std::to_string(s.sync_error_us) +
              " us, " + std::to_string(s.sample_count) + " samples, best rtt " +
              std::to_string(s.min_rtt_us.value_or(-1)) + " us";
    }
    return text;
  };
  ASSERT_TRUE(eventually([&] {
    for (const auto& r : fleet->snapshot())
      if (!r.synced || r.sync_error_us > kSyncedUs) return false;
    return true;
  })) << "every prop syncs to the controller:"
      << sync_states();

  ASSERT_EQ(commands.call("transport_brightness", json{{"value", 0.5}}).how, testing::Answered::How::value);
  const controller::TransportSnapshot before = controller::controller_transport_snapshot(*c);

  // Every prop read at one instant: the instant of controller time `t` on the monotonic clock.
  const auto instant_of = [&](std::int64_t t) {
    const auto mono = base::system_monotonic_clock().now();
    return mono + std::chrono::microseconds(t - c->now_us());
  };
  // The props are read just before the switch once it has been announced (150 ms ahead). A
  // machine that holds the test back past the switch leaves no instant before it to read them
  // at; that launch says nothing, so jam mode starts again and the lane is launched anew, three
  // times at most.
  constexpr int kLaunches = 3;
  std::int64_t at_us = 0;
  std::vector<sim::testing::SimPropReading> just_before;
  std::vector<sim::testing::SimPropReading> just_after;
  for (int launch = 1;; ++launch) {
    testing::Answered jam = commands.call("jam_start");
    ASSERT_EQ(jam.how, testing::Answered::How::value) << jam.value.dump();
    ASSERT_EQ(commands.call("jam_launch", json{{"scene", "s1"}, {"quantize", "none"}}).how,
              testing::Answered::How::value);
    ASSERT_TRUE(eventually([&] {
      for (const auto& r : fleet->snapshot())
        if (r.transport.mode != sim::SimMode::playing || r.transport.position_us >= kSceneUs) return false;
      return true;
    })) << "every prop plays the first scene";

    // At least a little ahead, so that the props can be read before it.
    for (int tries = 0; tries < 3; ++tries) {
      testing::Answered launched = commands.call("jam_launch", json{{"lane", "left"}, {"scene", "s2"}});
      ASSERT_EQ(launched.how, testing::Answered::How::value) << launched.value.dump();
      at_us = launched.value["atUs"];
      if (launched.value["inMs"].get<std::int64_t>() * 1000 > 3 * kAroundUs) break;
      ASSERT_EQ(commands.call("jam_cancel", json{{"lane", "left"}}).how, testing::Answered::How::value);
      ASSERT_TRUE(eventually([&] { return c->now_us() > at_us; }));
    }
    ASSERT_GT(at_us - c->now_us(), kAroundUs);

    ASSERT_TRUE(eventually([&] { return c->now_us() >= at_us - 100'000; }));
    const std::int64_t before_us = std::max(c->now_us(), at_us - kAroundUs);
    just_before = fleet->snapshot(instant_of(before_us));
    // Read before the switch only when the reading itself was done before it.
    const std::int64_t read_by_us = c->now_us();
    if (read_by_us < at_us) {
      ASSERT_TRUE(eventually([&] { return c->now_us() >= at_us + kAroundUs; }));
      just_after = fleet->snapshot(instant_of(at_us + kAroundUs));
      break;
    }
    ASSERT_LT(launch, kLaunches) << "read too late at every launch, the last " << read_by_us - at_us
                                 << " us after the switch";
    std::cerr << "launch " << launch << ": read " << read_by_us - at_us
              << " us after the switch, jam mode starts again\n";
    ASSERT_EQ(commands.call("jam_end").text, "null");
  }
  for (std::size_t i = 0; i < kProps; ++i) {
    SCOPED_TRACE("prop " + std::to_string(i));
    EXPECT_EQ(just_before[i].transport.mode, sim::SimMode::playing);
    EXPECT_LT(just_before[i].transport.position_us, kSceneUs) << "still the first scene";
    EXPECT_EQ(just_after[i].transport.mode, sim::SimMode::playing);
    if (i < 4) {
      EXPECT_GE(just_after[i].transport.position_us, kSceneUs) << "the left lane switched";
      EXPECT_LT(just_after[i].transport.position_us, kSceneUs + 2 * kAroundUs);
    } else {
      EXPECT_LT(just_after[i].transport.position_us, kSceneUs) << "the right lane did not";
    }
  }

  EXPECT_EQ(commands.call("jam_master", json{{"value", 0.1}}).text, "null");
  EXPECT_EQ(commands.call("jam_end").text, "null");
  const controller::TransportSnapshot after = controller::controller_transport_snapshot(*c);
  EXPECT_EQ(after.state, proto::TransportState::stop);
  EXPECT_EQ(after.master, before.master);
  EXPECT_EQ(after.blackout, before.blackout);
  EXPECT_TRUE(eventually([&] {
    for (std::size_t i = 0; i < kProps; ++i) {
      sim::SimDevice& d = fleet->device(i);
      std::lock_guard lock(d.state_mutex);
      const auto beacon = sim::sim_beacon_in_force(
          d.state, sim::sim_local_now_us(d.state, base::system_monotonic_clock().now()));
      if (!beacon || beacon->state != proto::TransportState::stop ||
          beacon->master_brightness != before.master ||
          ((beacon->flags & proto::kBeaconBlackout) != 0) != before.blackout)
        return false;
    }
    return true;
  })) << "every prop holds the stopped show with the master and blackout of before";

  fleet->shutdown();
  runtime::block_on(rt, core::stop_core_background_loop(*core).join());
  core.reset();
}

}  // namespace
}  // namespace commands
