// Test fixture: a Core around a real controller on loopback, a show library, and a fleet of
// simulated props (UDP and HTTP) pointed at it. Tests run inside a network namespace of their own.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "base/testing/eventually.hpp"
#include "bundle/testing/bundle_builder.hpp"
#include "controller/start.hpp"
#include "controller/testing/loopback_controller.hpp"
#include "core/session.hpp"
#include "core/tests/core_fixture.hpp"
#include "engine/engine_show.hpp"
#include "engine/testing/blob_writer.hpp"
#include "net/testing/temp_dir.hpp"
#include "proto/mac.hpp"
#include "runtime/runtime.hpp"
#include "sim/config.hpp"
#include "sim/http_server.hpp"
#include "sim/testing/sim_fleet.hpp"

namespace core::testing {

// Runs `task` to its end on a strand of its own, as a task spawned on the runtime runs: the
// concurrent requests inside it then never run on two threads at once.
template <class T>
T block_on_strand(runtime::Runtime& rt, boost::asio::awaitable<T> task) {
  return runtime::block_on(rt, boost::asio::co_spawn(boost::asio::make_strand(rt.executor()), std::move(task),
                                                     boost::asio::use_awaitable));
}

// Waits for `pred` with a generous hang guard.
template <class Pred>
bool eventually(Pred pred) {
  return base::testing::eventually(pred, std::chrono::seconds(30));
}

// Prop i of `fleet` holds `blob` as its stored show (as a preparation leaves it), recorded with
// `slot`.
inline void seed_prop_show(sim::testing::SimFleet& fleet, std::size_t i,
                           const std::vector<std::uint8_t>& blob, std::uint8_t slot) {
  auto show = engine::engine_load_blob_from_slice(blob);
  ASSERT_TRUE(show.has_value());
  sim::SimShowRecord record = sim::make_sim_show_record(std::move(*show), slot);
  std::lock_guard lock(fleet.device(i).show_mutex);
  fleet.device(i).show = std::move(record);
}

// One slot's blob for a 36-pixel prop: one solid colour over `show_ms`.
inline std::vector<std::uint8_t> solid_slot_blob(std::uint16_t slot, std::uint32_t show_ms,
                                                 std::string project, std::uint32_t rgb) {
  engine::testing::BlobDesc desc;
  desc.pixel_count = 36;
  desc.project_id = std::move(project);
  desc.device_slot = slot;
  desc.clips = {engine::testing::solid_clip(0, show_ms, rgb)};
  return engine::testing::write_blob(desc);
}

struct SimRigOptions {
  std::size_t props = 2;
  std::size_t upload_concurrency = 8;
  std::function<void(sim::SimDeviceConfig&)> adjust{};
  controller::ControllerIdentityHandle identity{};  // none: a fresh in-memory one
  bool passive = false;
  std::uint16_t controller_port = 0;   // 0: any free port
  sim::SimHttpLayer http_layer{};      // in front of every prop's HTTP router; empty: none
  sim::SimHttpStarter http_starter{};  // the props' HTTP service itself; empty: the router behind http_layer
};

// A Core in `data_dir` (its library below it) around a controller started on loopback; null when
// the controller cannot start.
inline std::shared_ptr<Core> make_sim_core(runtime::Runtime& rt, const std::filesystem::path& data_dir,
                                           std::shared_ptr<EventSink> sink, const SimRigOptions& o) {
  CoreOptions options = default_core_options(data_dir);
  options.audio_output_override = audio::PlayerConfig::NoDevice{};
  auto core = std::make_shared<Core>(std::move(options), std::move(sink), std::make_shared<NoShowModeHook>());
  auto lib = library::ShowLibrary::open_library(data_dir / "library");
  EXPECT_TRUE(lib);
  if (lib) core->library = std::move(*lib);
  controller::ControllerConfig config = controller::testing::loopback_config(o.controller_port);
  config.upload_concurrency = o.upload_concurrency;
  config.passive = o.passive;
  config.identity = o.identity;
  auto started = controller::start_controller(rt, config);
  EXPECT_TRUE(started.has_value()) << (started ? "" : net::fmt_net_error(started.error()));
  if (!started) return nullptr;
  core->controller = *started;
  core->identity = (*started)->identity();
  core->shutdown_controller = [](controller::Controller& c) { controller::shutdown_controller(c); };
  return core;
}

// Simulated props sending their HELLOs to `port` on loopback, with HTTP, showing the fixture
// blobs' pixel count and profile.
inline std::optional<sim::testing::SimFleet> start_sim_props(runtime::Runtime& rt, std::uint16_t port,
                                                             const SimRigOptions& o) {
  sim::testing::SimFleetOptions fo;
  fo.count = o.props;
  fo.controller = net::SocketAddress::v4(net::Ipv4Address::loopback(), port);
  fo.runtime = &rt;
  fo.http = o.http_starter ? o.http_starter : sim::sim_http_starter(o.http_layer);
  fo.adjust = [adjust = o.adjust](sim::SimDeviceConfig& c) {
    c.pixel_count = 36;
    c.profile_id = "poi-36";
    if (adjust) adjust(c);
  };
  auto made = sim::testing::SimFleet::start(fo);
  EXPECT_TRUE(made.has_value()) << (made ? "" : made.error());
  if (!made) return std::nullopt;
  return std::move(*made);
}

struct SimRig {
  net::testing::TempDir dir;
  runtime::Runtime rt{2};
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::shared_ptr<Core> core;
  std::optional<sim::testing::SimFleet> fleet;

  explicit SimRig(SimRigOptions o = {}) {
    core = make_sim_core(rt, dir.path() / "data", sink, o);
    if (!core || o.props == 0) return;
    fleet = start_sim_props(rt, core->controller->local_port(), o);
  }
  ~SimRig() {
    if (fleet) fleet->shutdown();
    core.reset();
  }

  controller::Controller& ctl() const { return *core->controller; }
  static std::string mac(std::size_t i) {
    return proto::format_mac(sim::build_sim_device_config(static_cast<std::uint32_t>(i)).mac);
  }

  // Every prop of the fleet known and online, with an HTTP port.
  bool all_online() const {
    return eventually([&] {
      std::size_t n = 0;
      for (const auto& d : controller::controller_devices_snapshot(ctl()))
        n += d.online && d.http_port != 0 ? 1U : 0U;
      return n == fleet->size();
    });
  }

  // Prop i holds `blob` as its stored show.
  void seed_show(std::size_t i, const std::vector<std::uint8_t>& blob) { seed_prop_show(*fleet, i, blob, 0); }
  std::optional<std::string> stored_sha(std::size_t i) {
    std::lock_guard lock(fleet->device(i).show_mutex);
    if (!fleet->device(i).show) return std::nullopt;
    return fleet->device(i).show->sha256;
  }

  std::string import(const bundle::testing::ShowFixture& show, const std::string& file = "show.lfshow") {
    auto entry = core->library->import_show_bytes(show.build(), file, "test");
    EXPECT_TRUE(entry) << (entry ? "" : entry.error().message());
    return entry ? entry->id : "";
  }
};

}  // namespace core::testing
