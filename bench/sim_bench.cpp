// One simulated prop playing a typical show: render_sim_frame as the render loop calls it (mode
// and position from the synced clock, the engine's 16-bit frame, its CRC, 8-bit output, cap and
// master), at 60, 144 and 1,024 pixels. items_per_second is frames per second; props_at_100fps is
// how many such props one core keeps at their default 100 frames a second. The bare engine call
// (lf_render16 on the same blob) runs beside it, so the pipeline's own share shows.
//
// The typical show: four layers over 60 s, a rainbow base, a scrolling pattern, a chase, sparkles,
// a pulse and colour blocks with fades; 12 clips of which 4 to 6 are active at any time.
//
// BM_VdevFrame is the virtual prop's vdev_frame at 288 pixels through the dispatcher to its raw
// bytes; BM_SimFramePeek renders the same playing prop in peek mode, so the ratio of the two is
// what the command, its encoding and the answer add to the frame.
#include <benchmark/benchmark.h>

#include <chrono>

#include <filesystem>
#include <stdexcept>
#include <thread>

#include <stdlib.h>

#include "commands/call.hpp"
#include "commands/core_adapter.hpp"
#include "commands/dispatch.hpp"
#include "core/core.hpp"
#include "core/event_sink.hpp"
#include "core/vdev.hpp"
#include "engine/engine_show.hpp"
#include "engine/testing/blob_writer.hpp"
#include "runtime/clock.hpp"
#include "sim/device.hpp"
#include "sim/render.hpp"
#include "sim/vdev.hpp"

namespace {

using namespace engine::testing;

std::vector<std::uint8_t> typical_show(std::uint16_t pixels) {
  BlobDesc s;
  s.pixel_count = pixels;
  s.project_id = "bench-typical";
  s.layers = {LayerDesc{}, LayerDesc{1, 0, 50000, kNone}, LayerDesc{2, 0, 65535, kNone},
              LayerDesc{0, 0, 40000, kNone}};
  PatternDesc pat;
  for (int i = 0; i < 48; ++i) {
    pat.rgb.push_back(static_cast<std::uint8_t>(i * 40));
    pat.rgb.push_back(static_cast<std::uint8_t>(255 - i * 5));
    pat.rgb.push_back(static_cast<std::uint8_t>(i * 17));
  }
  s.patterns = {pat};
  auto clip = [](std::uint32_t start, std::uint32_t end, std::uint16_t effect, std::uint8_t layer,
                 std::vector<ParamDesc> params) {
    ClipDesc c;
    c.start_ms = start;
    c.end_ms = end;
    c.effect_id = effect;
    c.layer = layer;
    c.params = std::move(params);
    c.fade_in_ms = 500;
    c.fade_out_ms = 500;
    return c;
  };
  s.clips = {
      clip(0, 60'000, 7, 0, {}),                                                // rainbow base
      clip(0, 20'000, 3, 1, {ParamDesc{2, 0, 0}, ParamDesc{10, 0, 30 << 16}}),  // scrolling pattern
      clip(5'000, 25'000, 9, 2, {color_param(0xFFFFFF)}),                       // chase
      clip(10'000, 40'000, 10, 3, {color_param(0x80C0FF)}),                     // sparkle
      clip(15'000, 30'000, 5, 2, {color_param(0xFF4000)}),                      // pulse
      clip(20'000, 50'000, 3, 1, {ParamDesc{2, 0, 0}, ParamDesc{10, 0, -12 << 16}}),
      clip(25'000, 35'000, 1, 3, {color_param(0x00FF80)}),
      clip(30'000, 45'000, 9, 2, {color_param(0xFF00FF)}),
      clip(35'000, 55'000, 12, 3, {color_param(0x2040FF)}),  // breathe
      clip(40'000, 60'000, 10, 2, {color_param(0xFFFF00)}),
      clip(45'000, 58'000, 5, 1, {color_param(0x40FF40)}),
      clip(50'000, 60'000, 1, 3, {color_param(0xFF2020)}),
  };
  return write_blob(s);
}

// Loads the typical show into `dev` and makes it play 12 s in, its clock synced, at `mono`'s now.
void make_playing(sim::SimDevice& dev, const runtime::ManualTimerClock& mono) {
  std::lock_guard show_lock(dev.show_mutex);
  dev.show = sim::make_sim_show_record(
      *engine::engine_load_blob_from_slice(typical_show(dev.config.pixel_count)), 0);
  std::lock_guard lock(dev.state_mutex);
  sim::SimState& s = dev.state;
  const std::int64_t t = sim::sim_local_now_us(s, mono.now());
  for (int k = 2; k >= 0; --k)
    sim::add_sync_sample(s.sync, t - k * 100'000, t + 5'000'000, t + 5'000'000, t - k * 100'000, false);
  proto::Beacon b;
  b.state = proto::TransportState::play;
  b.show_id = dev.show->show_id;
  b.master_brightness = 50000;
  b.anchor_us = t + 5'000'000 - 12'000'000;  // 12 s into the show
  b.flags = proto::kBeaconLoop;
  b.loop_end_ms = 60'000;
  s.beacon = b;
  s.last_beacon_at = t;
  s.brightness_limit = 60000;
}

struct PlayingProp {
  runtime::ManualTimerClock mono;
  std::shared_ptr<sim::SimDevice> dev;

  explicit PlayingProp(std::uint16_t pixels) {
    sim::SimDeviceConfig cfg = sim::build_sim_device_config(0);
    cfg.pixel_count = pixels;
    sim::SimEnv env;
    env.clock = &mono;
    dev = sim::make_sim_device(cfg, env);
    make_playing(*dev, mono);
  }
};

void BM_SimFrame(benchmark::State& state) {
  PlayingProp prop(static_cast<std::uint16_t>(state.range(0)));
  for (auto _ : state) {
    prop.mono.advance(std::chrono::microseconds(10'000));
    prop.dev->state.last_beacon_at = sim::sim_local_now_us(prop.dev->state, prop.mono.now());
    sim::SimFrame f = sim::render_sim_frame(*prop.dev, prop.mono.now(), false);
    benchmark::DoNotOptimize(f.crc32);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["props_at_100fps"] =
      benchmark::Counter(static_cast<double>(state.iterations()) / 100.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SimFrame)->Arg(60)->Arg(144)->Arg(1024)->Unit(benchmark::kMicrosecond);

void BM_EngineRenderOnly(benchmark::State& state) {
  auto show = *engine::engine_load_blob_from_slice(typical_show(static_cast<std::uint16_t>(state.range(0))));
  std::vector<std::uint16_t> out(std::size_t{show.pixel_count()} * 3);
  std::int64_t t = 12'000'000;
  for (auto _ : state) {
    t = t >= 59'990'000 ? 0 : t + 10'000;  // the same loop over the show as the prop's
    show.render16(t, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EngineRenderOnly)->Arg(60)->Arg(144)->Arg(1024)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// The virtual prop of a Core, started with 288 pixels on a manual clock and playing the typical
// show; shared by the two benchmarks below so that both render the same prop. Its render thread
// draws a frame every 50 ms of real time beside them. Run it in a network namespace of its own.
class NoApp final : public commands::AppHandle {
 public:
  std::string version() const override { return "0.0.0"; }
  std::optional<std::filesystem::path> data_dir() const override { return std::nullopt; }
  void request_exit(int) override {}
  void emit(std::string_view, const nlohmann::json&) override {}
};

class NoEvents final : public core::EventSink {
 public:
  void emit(std::string_view, const nlohmann::json&) override {}
};

// Answers are kept only as long as the benchmark looks at them.
class BytesAnswer final : public commands::Answer {
 public:
  void resolve_json_text(std::string) override { ++wrong; }
  void resolve_bytes(commands::Bytes b) override { bytes = std::move(b); }
  void reject(nlohmann::json) override { ++wrong; }
  commands::Bytes bytes;
  int wrong = 0;
};

struct VirtualProp {
  std::filesystem::path dir;
  // Declared before the runtime, so that it outlives the tasks that read it.
  runtime::ManualTimerClock mono;
  runtime::Runtime rt{1};
  std::shared_ptr<core::Core> core;
  std::shared_ptr<sim::SimDevice> dev;
  NoApp app;
  commands::ManagedState state;
  commands::DispatchContext context{app, state, rt};

  VirtualProp() {
    char pattern[] = "/tmp/stagehand-vdev-bench-XXXXXX";
    dir = ::mkdtemp(pattern);
    core = std::make_shared<core::Core>(core::default_core_options(dir), std::make_shared<NoEvents>(),
                                        std::make_shared<core::NoShowModeHook>());
    core->vdev_slot->start = [this](sim::SimDeviceConfig config) {
      sim::SimStartOptions o;
      o.runtime = &rt;
      o.clock = &mono;
      o.mdns_responder = [] { return std::unexpected(std::string("no responder")); };
      o.mdns_warn = [](std::string_view) {};
      o.render_sleep = [](base::MonoInstant) { std::this_thread::sleep_for(std::chrono::milliseconds(50)); };
      return sim::start_sim_device(std::move(config), std::move(o));
    };
    state.store_core(commands::core_api(core));
    auto started = runtime::block_on(rt, core::vdev_start(core, sim::VdevStartOptions{std::nullopt, 288}));
    if (!started) throw std::runtime_error("the virtual prop did not start: " + started.error().text);
    std::lock_guard lock(core->vdev_slot->mutex);
    dev = core->vdev_slot->running->prop.device();
    make_playing(*dev, mono);
  }
  ~VirtualProp() {
    core::stop_vdev(*core);
    core.reset();
    rt.stop();
    std::filesystem::remove_all(dir);
  }
  // Moves the clock on by one frame and keeps the beacon fresh.
  void step() {
    mono.advance(std::chrono::microseconds(10'000));
    std::lock_guard lock(dev->state_mutex);
    dev->state.last_beacon_at = sim::sim_local_now_us(dev->state, mono.now());
  }
  static VirtualProp& shared() {
    static VirtualProp prop;
    return prop;
  }
};

// vdev_frame as the front end calls it: through the dispatcher to the raw-byte answer.
void BM_VdevFrame(benchmark::State& state) {
  VirtualProp& prop = VirtualProp::shared();
  auto answer = std::make_shared<BytesAnswer>();
  const nlohmann::json args = {{"aheadMs", 16.7}};
  for (auto _ : state) {
    prop.step();
    commands::Call call{"vdev_frame", args, {}, answer};
    commands::dispatch_invoke(prop.context, call);
    benchmark::DoNotOptimize(answer->bytes.data());
  }
  if (answer->wrong != 0 || answer->bytes.size() != 8 + 3 * 288 || answer->bytes[1] != 2)
    state.SkipWithError("vdev_frame did not answer a playing frame");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VdevFrame)->Unit(benchmark::kMicrosecond);

// The same prop's frame straight from the pipeline in peek mode, as vdev_frame renders it.
void BM_SimFramePeek(benchmark::State& state) {
  VirtualProp& prop = VirtualProp::shared();
  for (auto _ : state) {
    prop.step();
    sim::SimFrame f =
        sim::render_sim_frame(*prop.dev, prop.mono.now() + std::chrono::microseconds(16'700), true);
    benchmark::DoNotOptimize(f.crc32);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SimFramePeek)->Unit(benchmark::kMicrosecond);

}  // namespace
