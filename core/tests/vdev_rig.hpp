// Test fixture: a Core whose virtual prop runs on real sockets (inside the test's own network
// namespace) on a manual clock, with a recording event sink, a platform hook whose battery the
// test sets, and a starter that can be made to fail.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/file.hpp"
#include "core/core.hpp"
#include "core/tests/core_fixture.hpp"
#include "core/vdev.hpp"
#include "engine/engine_show.hpp"
#include "engine/testing/blob_writer.hpp"
#include "net/testing/temp_dir.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "sim/http_server.hpp"
#include "sim/testing/play_at.hpp"

namespace core::testing {

class BatteryHook final : public ShowModeHook {
 public:
  void set_show_mode(bool, std::string_view, std::string_view) override {}
  std::optional<std::pair<std::uint8_t, bool>> host_battery() override {
    std::lock_guard lock(mutex);
    ++reads;
    return battery;
  }
  void set(std::optional<std::pair<std::uint8_t, bool>> b) {
    std::lock_guard lock(mutex);
    battery = b;
  }
  std::mutex mutex;
  std::optional<std::pair<std::uint8_t, bool>> battery;
  int reads = 0;
};

// A show of `pixels` pixels: one full-length solid colour clip.
inline std::vector<std::uint8_t> vdev_show_blob(std::uint16_t pixels) {
  engine::testing::BlobDesc s;
  s.pixel_count = pixels;
  s.project_id = "vdev-test";
  engine::testing::ClipDesc c;
  c.start_ms = 0;
  c.end_ms = 60'000;
  c.effect_id = 7;  // rainbow
  s.clips = {c};
  return engine::testing::write_blob(s);
}

// start_sim_device on `rt` and `clock` with the prop's HTTP service and no mDNS responder (none
// is reached from a test), its render thread drawing a frame every 2 ms of real time.
inline VdevStarter test_vdev_starter(runtime::Runtime& rt, runtime::TimerClock& clock) {
  return [&rt, &clock](sim::SimDeviceConfig config) {
    sim::SimStartOptions o;
    o.runtime = &rt;
    o.clock = &clock;
    o.http = sim::sim_http_starter();
    o.mdns_responder = [] { return std::unexpected(std::string("no responder in this test")); };
    o.mdns_warn = [](std::string_view) {};
    o.render_sleep = [](base::MonoInstant) { std::this_thread::sleep_for(std::chrono::milliseconds(2)); };
    return sim::start_sim_device(std::move(config), std::move(o));
  };
}

struct VdevRig {
  using json = nlohmann::json;
  net::testing::TempDir dir;
  // Declared before the runtime, so that it outlives the tasks that read it.
  runtime::ManualTimerClock clock{base::MonoInstant(std::chrono::seconds(100))};
  runtime::Runtime rt{2};
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::shared_ptr<BatteryHook> hook = std::make_shared<BatteryHook>();
  std::shared_ptr<Core> core;
  std::atomic<int> starts{0};
  std::optional<std::string> fail_start;  // the starter's error, when set

  VdevRig() {
    core = std::make_shared<Core>(default_core_options(dir.path() / "data"), sink, hook);
    register_vdev_shutdown(core);
    core->vdev_slot->start =
        [this](sim::SimDeviceConfig config) -> std::expected<sim::SimRunningDevice, std::string> {
      ++starts;
      if (fail_start) return std::unexpected(*fail_start);
      return test_vdev_starter(rt, clock)(std::move(config));
    };
  }
  ~VdevRig() {
    stop_vdev(*core);
    core.reset();
    rt.stop();
  }

  std::expected<sim::VdevStatus, AppError> start(
      std::optional<sim::VdevStartOptions> options = std::nullopt) {
    return runtime::block_on(rt, vdev_start(core, std::move(options)));
  }
  void stop() { runtime::block_on(rt, vdev_stop(core)); }
  std::filesystem::path file() const { return dir.path() / "data" / "vdev.json"; }
  std::string file_text() const { return base::read_file(file()).value_or("<missing>"); }
  std::vector<json> vdev_events() const { return sink->payloads(kVdevEvent); }
  std::vector<std::string> infos() const { return sink->log_messages("info"); }

  std::shared_ptr<sim::SimDevice> device() {
    std::lock_guard lock(core->vdev_slot->mutex);
    return core->vdev_slot->running ? core->vdev_slot->running->prop.device() : nullptr;
  }

  // Loads a show and a play beacon at `position_us` with the clock synced, all at the clock's now.
  void play_at(std::int64_t position_us) {
    auto dev = device();
    ASSERT_TRUE(dev);
    ASSERT_TRUE(sim::testing::play_synced_at(*dev, vdev_show_blob(dev->config.pixel_count), clock.now(),
                                             position_us));
  }
};

}  // namespace core::testing
