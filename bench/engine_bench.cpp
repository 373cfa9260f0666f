// lf_render16 at 4,096 pixels with 64 active clips (solid colours and full-length patterns on eight
// layers with every blend mode, fades, reverse and mirror), natively and, in the same run, in the
// WebAssembly module under node; and lf_render8 in the built page in headless chromium against the
// native one. items_per_second is pixels per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/testing/build_paths.hpp"
#include "engine/engine_show.hpp"
#include "engine/testing/blob_writer.hpp"

namespace {

using namespace engine::testing;

constexpr std::uint16_t kPixels = 4096;
constexpr std::uint32_t kClips = 64;
// Frames are rendered at kT0 + i * kDt for i < kLap, all inside the window where every clip is active.
constexpr std::int64_t kT0 = 2'000'000;
constexpr std::int64_t kDt = 10'000;
constexpr int kLap = 100;

std::vector<std::uint8_t> bench_blob() {
  BlobDesc s;
  s.pixel_count = kPixels;
  s.project_id = "bench";
  s.layers.clear();
  for (std::uint8_t l = 0; l < 8; ++l)
    s.layers.push_back(LayerDesc{static_cast<std::uint8_t>(l % 6), 0, 52000, kNone});
  for (int p = 0; p < 4; ++p) {
    PatternDesc pat;
    for (int i = 0; i < kPixels * 3; ++i) pat.rgb.push_back(static_cast<std::uint8_t>(i * (p + 7) + p * 40));
    s.patterns.push_back(pat);
  }
  for (std::uint32_t i = 0; i < kClips; ++i) {
    ClipDesc c;
    c.start_ms = i * 10;
    c.end_ms = 60'000 + i;
    c.layer = static_cast<std::uint8_t>(i % 8);
    c.effect_id = (i % 2 == 0) ? 1 : 2;
    c.params = (i % 2 == 0) ? std::vector<ParamDesc>{color_param((0x3A6F19u * (i + 1)) & 0xFFFFFF)}
                            : std::vector<ParamDesc>{ParamDesc{2, 0, static_cast<std::int32_t>(i % 4)}};
    c.flags = static_cast<std::uint8_t>(i % 4);  // none, reverse, mirror, both
    c.fade_in_ms = static_cast<std::uint16_t>(i % 3 == 0 ? 5000 : 0);
    c.static_opacity = static_cast<std::uint16_t>(40000 + 300 * i);
    s.clips.push_back(c);
  }
  std::stable_sort(s.clips.begin(), s.clips.end(), [](const ClipDesc& a, const ClipDesc& b) {
    return a.start_ms != b.start_ms ? a.start_ms < b.start_ms : a.layer < b.layer;
  });
  return write_blob(s);
}

engine::EngineShow& bench_show() {
  static engine::EngineShow show = *engine::engine_load_blob_from_slice(bench_blob());
  return show;
}

void BM_Render16Native(benchmark::State& state) {
  engine::EngineShow& show = bench_show();
  std::vector<std::uint16_t> out(3u * kPixels);
  int i = 0;
  for (auto _ : state) {
    lf_render16(show.show(), kT0 + (i++ % kLap) * kDt, out.data(), show.scratch());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kPixels);
}
BENCHMARK(BM_Render16Native);

#ifdef STAGEHAND_ENGINE_WASM
// The first line a command prints, run with the bench blob written to a file: `make_cmd` gets the
// file's path. Empty with `error` set when the command could not run or printed nothing.
std::string first_line_with_blob(const std::string& name,
                                 const std::function<std::string(const std::string&)>& make_cmd,
                                 std::string& error) {
  const auto blob_path = std::filesystem::temp_directory_path() / name;
  const auto blob = bench_blob();
  std::ofstream(blob_path, std::ios::binary)
      .write(reinterpret_cast<const char*>(blob.data()), static_cast<std::streamsize>(blob.size()));
  FILE* p = popen(make_cmd(blob_path.string()).c_str(), "r");
  if (p == nullptr) {
    error = "cannot start " + name;
    return {};
  }
  char line[1024] = {};
  const bool got = std::fgets(line, sizeof line, p) != nullptr;
  pclose(p);
  std::filesystem::remove(blob_path);
  if (!got) error = "no output for " + name;
  return got ? std::string(line) : std::string();
}

const std::string kTimes = " " + std::to_string(kT0) + " " + std::to_string(kDt) + " " + std::to_string(kLap);

struct NodeRun {
  bool ok = false;
  double ns_per_frame = 0;
  std::uint32_t crc = 0;
  std::string error;
};

// Runs the node script once per process and keeps its figures.
const NodeRun& node_run() {
  static const NodeRun run = [] {
    NodeRun r;
    const std::string line = first_line_with_blob(
        "stagehand_engine_bench.lfsb",
        [](const std::string& blob) {
          return std::string(STAGEHAND_NODE) + " " + STAGEHAND_SOURCE_DIR + "/bench/engine_bench.mjs " +
                 STAGEHAND_ENGINE_WASM + " " + blob + kTimes;
        },
        r.error);
    unsigned long long frames = 0, ns = 0;
    unsigned crc = 0;
    if (std::sscanf(line.c_str(), "{\"frames\":%llu,\"ns\":%llu,\"crc\":%u}", &frames, &ns, &crc) != 3 ||
        frames == 0) {
      r.error += " unexpected output from node: " + line;
      return r;
    }
    r.ok = true;
    r.ns_per_frame = static_cast<double>(ns) / static_cast<double>(frames);
    r.crc = crc;
    return r;
  }();
  return run;
}

// Native time per frame of `render` over the lap, measured in the benchmark's own run.
template <typename Render>
double native_ns_per_frame(Render render) {
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 4 * kLap; ++i) render(kT0 + (i % kLap) * kDt);
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / (4 * kLap);
}

// Native time per frame of `render` in the fastest of eight laps: the figure a busy machine
// disturbs least, beside the page's fastest lap.
template <typename Render>
double native_best_lap_ns_per_frame(Render render) {
  double best = 0;
  for (int lap = 0; lap < 8; ++lap) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kLap; ++i) render(kT0 + i * kDt);
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    if (lap == 0 || ns < best) best = ns;
  }
  return best / kLap;
}

void BM_Render16WasmNode(benchmark::State& state) {
  const NodeRun& run = node_run();
  if (!run.ok) {
    state.SkipWithError(run.error.c_str());
    return;
  }
  // The module must have drawn the same frame as the native engine.
  engine::EngineShow& show = bench_show();
  if (engine::frame_crc32(show.frame16(kT0)) != run.crc) {
    state.SkipWithError("the WebAssembly frame differs from the native one");
    return;
  }
  // Native time per frame measured here, for the ratio.
  std::vector<std::uint16_t> out(3u * kPixels);
  const double native_ns =
      native_ns_per_frame([&](std::int64_t t) { lf_render16(show.show(), t, out.data(), show.scratch()); });
  for (auto _ : state) state.SetIterationTime(run.ns_per_frame * 1e-9);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kPixels);
  state.counters["wasm_over_native_time"] = run.ns_per_frame / native_ns;
}
BENCHMARK(BM_Render16WasmNode)->UseManualTime()->Iterations(100);

#ifdef STAGEHAND_WEB_DIST
// The page's binding in headless chromium on the built pages: render8 into a reused array, and the
// simulator's getColors over eight devices showing the blob, each against native lf_render8.
struct PageRun {
  bool ok = false;
  double render8_ns = 0;       // per frame
  double colors_ns = 0;        // per device frame
  double render8_best_ns = 0;  // per frame, in the fastest lap
  double colors_best_ns = 0;   // per device frame, in the fastest lap
  std::uint32_t crc = 0;
  std::string error;
};

const PageRun& page_run() {
  static const PageRun run = [] {
    PageRun r;
    const std::string line = first_line_with_blob(
        "stagehand_engine_page_bench.lfsb",
        [](const std::string& blob) {
          return std::string(STAGEHAND_NODE) + " " + STAGEHAND_SOURCE_DIR +
                 "/web/e2e/engine_page_bench.mjs " + STAGEHAND_WEB_DIST + " " + blob + kTimes;
        },
        r.error);
    unsigned long long frames = 0, ns = 0, colors_frames = 0, colors_ns = 0, devices = 0, lap_ns = 0,
                       colors_lap_ns = 0;
    unsigned crc = 0;
    if (std::sscanf(line.c_str(),
                    "{\"frames\":%llu,\"ns\":%llu,\"colorsFrames\":%llu,\"colorsNs\":%llu,\"devices\":%llu,"
                    "\"crc\":%u,\"lapNs\":%llu,\"colorsLapNs\":%llu}",
                    &frames, &ns, &colors_frames, &colors_ns, &devices, &crc, &lap_ns, &colors_lap_ns) != 8 ||
        frames == 0 || colors_frames == 0 || devices == 0) {
      r.error += " unexpected output from the page: " + line;
      return r;
    }
    r.ok = true;
    r.render8_ns = static_cast<double>(ns) / static_cast<double>(frames);
    r.colors_ns = static_cast<double>(colors_ns) / static_cast<double>(colors_frames * devices);
    r.render8_best_ns = static_cast<double>(lap_ns) / kLap;
    r.colors_best_ns = static_cast<double>(colors_lap_ns) / static_cast<double>(kLap * devices);
    r.crc = crc;
    return r;
  }();
  return run;
}

void BM_Render8PageChromium(benchmark::State& state) {
  const PageRun& run = page_run();
  if (!run.ok) {
    state.SkipWithError(run.error.c_str());
    return;
  }
  engine::EngineShow& show = bench_show();
  std::vector<std::uint8_t> out(3u * kPixels);
  lf_render8(show.show(), kT0, out.data(), show.scratch());
  if (lf_crc32(out.data(), static_cast<std::uint32_t>(out.size()), 0) != run.crc) {
    state.SkipWithError("the page's frame differs from the native one");
    return;
  }
  const double native_ns =
      native_ns_per_frame([&](std::int64_t t) { lf_render8(show.show(), t, out.data(), show.scratch()); });
  for (auto _ : state) state.SetIterationTime(run.render8_ns * 1e-9);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kPixels);
  state.counters["page_render8_over_native"] = run.render8_ns / native_ns;
  state.counters["page_getColors8_over_native"] = run.colors_ns / native_ns;
  const double native_best_ns = native_best_lap_ns_per_frame(
      [&](std::int64_t t) { lf_render8(show.show(), t, out.data(), show.scratch()); });
  state.counters["page_render8_over_native_best_lap"] = run.render8_best_ns / native_best_ns;
  state.counters["page_getColors8_over_native_best_lap"] = run.colors_best_ns / native_best_ns;
  state.counters["native_render8_us"] = native_ns * 1e-3;
  state.counters["native_render8_best_lap_us"] = native_best_ns * 1e-3;
}
BENCHMARK(BM_Render8PageChromium)->UseManualTime()->Iterations(100);
#endif
#endif

}  // namespace
