// The worst-case script frame: one SCRIPT clip over 4,096 pixels whose frame entry and render entry
// loop for ever, so every run uses its whole budget (4,096 for the frame, 1,024 a pixel: 4,198,400
// instructions a frame). One benchmark per kind of loop body; items_per_second is instructions per
// second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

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

}  // namespace
