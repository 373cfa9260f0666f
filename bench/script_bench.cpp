// The worst-case script frame: one SCRIPT clip over 4,096 pixels whose frame entry and render entry
// loop for ever, so every run uses its whole budget (4,096 for the frame, 1,024 a pixel: 4,198,400
// instructions a frame). One benchmark per kind of loop body; items_per_second is instructions per
// second. BM_ScriptVmPageChromium times the page's script interpreter on the same scripts in the built
// pages in headless chromium, against the engine's machine in its WebAssembly module in that page.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/testing/build_paths.hpp"
#include "engine/engine_show.hpp"
#include "engine/script_bytecode.hpp"
#include "engine/testing/blob_writer.hpp"
#include "engine/testing/script_writer.hpp"

namespace {

using namespace engine::testing;

constexpr std::uint16_t kPixels = 4096;
constexpr std::int64_t kInstructionsPerFrame = 4096 + std::int64_t{kPixels} * 1024;
constexpr std::int32_t q(double v) {
  return static_cast<std::int32_t>(v * 65536);
}

// Code whose entry at 0 loops over `body` for ever; the same loop serves as the frame entry.
ScriptDesc looping(void (*body)(ScriptCode&)) {
  ScriptCode c;
  const auto top = c.mark();
  body(c);
  c.jmp(top);
  ScriptDesc s;
  s.globals = 2;
  s.locals = 2;
  s.code = c.code();
  s.frame_entry = 0;
  s.pixel_budget = 1024;
  s.frame_budget = 4096;
  return s;
}

void arithmetic(ScriptCode& c) {
  c.load(0).input(kInIndex).op(kOpMul).push(q(3)).op(kOpDiv).input(kInTime).op(kOpMod).store(0);
}
void noise(ScriptCode& c) {
  c.input(kInPos).load(0).call(kFnNoise).store(0);
}
void hsv(ScriptCode& c) {
  c.load(0).pushs(1).input(kInPos).call(kFnHsv);
}
void sqrt_sin(ScriptCode& c) {
  c.load(0).call(kFnSqrt).call(kFnSin).store(0);
}
// PALETTE past the resolved slots: the record is looked up among the clip's parameters each time.
void palette_direct(ScriptCode& c) {
  c.push(q(39)).input(kInPos).call(kFnPalette);
}
void palette_last(ScriptCode& c) {
  c.push(q(20'000)).input(kInPos).call(kFnPalette);
}
void palette_slot(ScriptCode& c) {
  c.pushs(1).input(kInPos).call(kFnPalette);
}

// The clip carries `palettes` PALETTE records, each after `others` other records.
engine::EngineShow show_of(void (*body)(ScriptCode&), int palettes = 40, int others = 0) {
  std::vector<ParamDesc> params;
  for (int i = 0; i < palettes; ++i) {
    for (int k = 0; k < others; ++k) params.push_back(ParamDesc{19, 0, k});
    params.push_back(ParamDesc{4, 0, i % 2});
  }
  BlobDesc s = script_show(write_script(looping(body)), kPixels, params, 60'000);
  s.palettes = {{PaletteStop{0, 255, 0, 0}, PaletteStop{255, 0, 0, 255}},
                std::vector<PaletteStop>(16, PaletteStop{0, 1, 2, 3})};
  for (std::uint8_t k = 0; k < 16; ++k)
    s.palettes[1][k] = PaletteStop{static_cast<std::uint8_t>(k * 17), k, 0, 0};
  return *engine::engine_load_blob_from_slice(write_blob(s));
}

void run(benchmark::State& state, void (*body)(ScriptCode&), int palettes = 40, int others = 0) {
  engine::EngineShow show = show_of(body, palettes, others);
  std::vector<std::uint16_t> out(3u * kPixels);
  std::int64_t t = 1'000'000;
  for (auto _ : state) {
    lf_render16(show.show(), t, out.data(), show.scratch());
    benchmark::DoNotOptimize(out.data());
    t += 10'000;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kInstructionsPerFrame);
}

void BM_ScriptFrameArithmetic(benchmark::State& s) {
  run(s, arithmetic);
}
void BM_ScriptFrameNoise(benchmark::State& s) {
  run(s, noise);
}
void BM_ScriptFrameHsv(benchmark::State& s) {
  run(s, hsv);
}
void BM_ScriptFrameSqrtSin(benchmark::State& s) {
  run(s, sqrt_sin);
}
void BM_ScriptFramePaletteSlot(benchmark::State& s) {
  run(s, palette_slot);
}
void BM_ScriptFramePaletteDirect(benchmark::State& s) {
  run(s, palette_direct);
}
// 20,001 PALETTE records among 60,003 (the last one asked for): the look-up stays within one block.
void BM_ScriptFramePaletteDirectLongClip(benchmark::State& s) {
  run(s, palette_last, 20'001, 2);
}
BENCHMARK(BM_ScriptFrameArithmetic)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScriptFrameNoise)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScriptFrameHsv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScriptFrameSqrtSin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScriptFramePaletteSlot)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScriptFramePaletteDirect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScriptFramePaletteDirectLongClip)->Unit(benchmark::kMillisecond);

#if defined(STAGEHAND_WEB_DIST) && defined(STAGEHAND_NODE)
// The page's script interpreter (renderScript) in headless chromium on the built pages, against the
// engine's machine in the module in the same page, on the same worst-case scripts: each kind's
// looping script alone (the page gets the script blob) and as the one clip of a show (the module
// gets the show). The page's first frame must be the native engine's.
constexpr std::int64_t kPageT0 = 1'000'000;
constexpr std::int64_t kPageDt = 10'000;
constexpr int kPageLap = 4;
constexpr std::uint32_t kPageClipMs = 60'000;

struct PageKind {
  const char* name;
  void (*body)(ScriptCode&);
};
// Kinds whose output needs no clip palette, so that the script alone gives the show's pixels.
constexpr PageKind kPageKinds[] = {
    {"arithmetic", arithmetic}, {"noise", noise}, {"hsv", hsv}, {"sqrt_sin", sqrt_sin}};
constexpr std::size_t kPageKindCount = std::size(kPageKinds);

struct PageScriptRun {
  bool ok = false;
  double script_ns = 0;       // per frame, renderScript
  double module_ns = 0;       // per frame, the module's render16 of the show
  double script_best_ns = 0;  // per frame in the fastest lap, renderScript
  double module_best_ns = 0;  // per frame in the fastest lap, the module
  std::uint32_t crc = 0;
  std::uint32_t module_crc = 0;
};

struct PageScriptRuns {
  PageScriptRun kinds[kPageKindCount];
  std::string error;
};

std::vector<std::uint8_t> page_script(std::size_t k) {
  return write_script(looping(kPageKinds[k].body));
}

std::vector<std::uint8_t> page_show_blob(std::size_t k) {
  return write_blob(script_show(page_script(k), kPixels, {}, kPageClipMs));
}

// Runs the page once per process for every kind and keeps the figures.
const PageScriptRuns& page_script_runs() {
  static const PageScriptRuns runs = [] {
    PageScriptRuns r;
    const auto dir = std::filesystem::temp_directory_path();
    std::vector<std::filesystem::path> written;
    const auto write = [&](const std::string& name, const std::vector<std::uint8_t>& bytes) {
      const auto path = dir / name;
      std::ofstream(path, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      written.push_back(path);
      return path.string();
    };
    std::string cmd = std::string(STAGEHAND_NODE) + " " + STAGEHAND_SOURCE_DIR +
                      "/web/e2e/engine_page_script_bench.mjs " + STAGEHAND_WEB_DIST + " " +
                      std::to_string(kPageT0) + " " + std::to_string(kPageDt) + " " +
                      std::to_string(kPageLap) + " " + std::to_string(std::int64_t{kPageClipMs} * 1000);
    for (std::size_t k = 0; k < kPageKindCount; ++k) {
      const std::string name = std::string("stagehand_script_vm_") + kPageKinds[k].name;
      cmd += " " + write(name + ".lfscript", page_script(k)) + " " + write(name + ".lfsb", page_show_blob(k));
    }
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) {
      r.error = "cannot start the page bench";
    } else {
      char line[1024] = {};
      for (std::size_t k = 0; k < kPageKindCount; ++k) {
        if (std::fgets(line, sizeof line, p) == nullptr) {
          r.error = std::string("no output from the page for ") + kPageKinds[k].name;
          break;
        }
        unsigned long long frames = 0, ns = 0, engine_frames = 0, engine_ns = 0, lap_ns = 0,
                           engine_lap_ns = 0;
        unsigned crc = 0, engine_crc = 0;
        if (std::sscanf(line,
                        "{\"frames\":%llu,\"ns\":%llu,\"engineFrames\":%llu,\"engineNs\":%llu,\"crc\":%u,"
                        "\"engineCrc\":%u,\"lapNs\":%llu,\"engineLapNs\":%llu}",
                        &frames, &ns, &engine_frames, &engine_ns, &crc, &engine_crc, &lap_ns,
                        &engine_lap_ns) != 8 ||
            frames == 0 || engine_frames == 0) {
          r.error = std::string("unexpected output from the page: ") + line;
          break;
        }
        PageScriptRun& run = r.kinds[k];
        run.ok = true;
        run.script_ns = static_cast<double>(ns) / static_cast<double>(frames);
        run.module_ns = static_cast<double>(engine_ns) / static_cast<double>(engine_frames);
        run.script_best_ns = static_cast<double>(lap_ns) / kPageLap;
        run.module_best_ns = static_cast<double>(engine_lap_ns) / kPageLap;
        run.crc = crc;
        run.module_crc = engine_crc;
      }
      pclose(p);
    }
    for (const auto& f : written) std::filesystem::remove(f);
    return r;
  }();
  return runs;
}

void BM_ScriptVmPageChromium(benchmark::State& state) {
  const PageScriptRuns& runs = page_script_runs();
  const auto k = static_cast<std::size_t>(state.range(0));
  state.SetLabel(kPageKinds[k].name);
  const PageScriptRun& run = runs.kinds[k];
  if (!run.ok) {
    state.SkipWithError(runs.error.c_str());
    return;
  }
  engine::EngineShow show = *engine::engine_load_blob_from_slice(page_show_blob(k));
  const std::uint32_t native_crc = engine::frame_crc32(show.frame16(kPageT0));
  if (run.crc != native_crc || run.module_crc != native_crc) {
    state.SkipWithError("the page's frame differs from the native one");
    return;
  }
  // Native time per frame measured here, beside the module's for scale.
  std::vector<std::uint16_t> out(3u * kPixels);
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 2 * kPageLap; ++i)
    lf_render16(show.show(), kPageT0 + (i % kPageLap) * kPageDt, out.data(), show.scratch());
  const double native_ns =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() /
      (2 * kPageLap);
  for (auto _ : state) state.SetIterationTime(run.script_ns * 1e-9);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kInstructionsPerFrame);
  state.counters["page_script_over_module"] = run.script_ns / run.module_ns;
  state.counters["page_script_over_module_best_lap"] = run.script_best_ns / run.module_best_ns;
  state.counters["module_over_native"] = run.module_ns / native_ns;
  state.counters["native_render16_ms"] = native_ns * 1e-6;
}
BENCHMARK(BM_ScriptVmPageChromium)
    ->DenseRange(0, static_cast<int>(kPageKindCount) - 1)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);
#endif

}  // namespace
