// Every effect of the render engine on a 4,096-pixel span, and CHASE with 256 dots: the effect alone
// (lf_render_effect into the span) and the whole frame around it (lf_render16: clear, effect, blend,
// master). Items are pixels, so the rates read as pixels per second. Show time advances 10 ms per
// iteration, so every time-dependent path is exercised.
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/blob.hpp"
#include "engine/context.hpp"
#include "engine/effects.hpp"
#include "engine/lf_engine.h"
#include "engine/testing/effect_fixture.hpp"

namespace {

using namespace engine::testing;
using namespace engine::testing::effects;

constexpr std::uint16_t kPixels = 4096;
// Ten minutes of show time. At 10 ms a step the clock takes 60,000 steps before next_time sends it
// back to zero.
constexpr std::uint32_t kClipMs = 600'000;

struct BenchCase {
  std::string name;
  BlobDesc spec;
};

std::vector<BenchCase> bench_cases() {
  std::vector<std::uint32_t> long_pattern;
  // The multiplier moves the three colour bytes at different rates, so neighbouring pixels differ:
  // i = 1 gives 0x010203 and i = 100 gives 0x64C92C. From i = 256 the product outgrows 24 bits,
  // and the mask drops the excess.
  for (std::uint32_t i = 0; i < kPixels; ++i) long_pattern.push_back((i * 0x010203u) & 0xFFFFFF);
  // Pattern 0 varies along the strip and pattern 1 is one flat colour. The order matters, because
  // the cases below pick a pattern by its index.
  const std::vector<PatternDesc> patterns = {pattern_of(long_pattern),
                                             pattern_of(std::vector<std::uint32_t>(kPixels, 0x336699))};
  const std::vector<std::vector<PaletteStop>> palettes = {
      {PaletteStop{0, 0, 0, 0}, PaletteStop{64, 255, 0, 0}, PaletteStop{128, 255, 255, 0},
       PaletteStop{255, 255, 255, 255}}};
  std::vector<BenchCase> out;
  // Builds a show around one effect and attaches the shared patterns and palettes, so that index
  // parameters such as p(kPattern, 1) have something to refer to.
  auto add = [&](std::string name, std::uint16_t effect, std::vector<ParamDesc> params) {
    BlobDesc s = effect_show(effect, std::move(params), kPixels, kClipMs);
    s.patterns = patterns;
    s.palettes = palettes;
    // The pictures go only into the shows that draw them. Picture 0 has 4,096 rows to match the
    // strip; picture 1 is 256 by 256 for the polar case.
    if (effect == kPictureFx) {
      s.pictures = {
          picture(64, kPixels, [](std::uint32_t c, std::uint32_t r) { return (c << 16) | (r & 0xFFFF); }),
          picture(256, 256, [](std::uint32_t c, std::uint32_t r) { return (c << 16) | (r << 8); })};
    }
    out.push_back(BenchCase{std::move(name), std::move(s)});
  };
  add("SOLID", kSolid, {p(kColor, 0x3366CC)});
  add("PATTERN", kPatternFx, {p(kPattern, 0)});
  add("SCROLL", kScroll, {p(kPattern, 0), p(kSpeed, 100 * kOne), p(kInterp, 1)});
  // Fractions are written as kOne * 3 / 4 because the order counts: 3 / 4 on its own is integer
  // division and gives 0.
  add("STROBE", kStrobe, {p(kPattern, 0), p(kPattern, 1), p(kFreq, 10 * kOne), p(kDuty, kOne * 3 / 4)});
  add("PULSE", kPulse, {p(kPattern, 0), p(kSpeed, 1000 * kOne), p(kMode, 1)});
  add("WIPE", kWipe, {p(kPattern, 0), p(kSpeed, 1000 * kOne), p(kMode, 2)});
  add("RAINBOW", kRainbow, {p(kHueSpeed, 50 * kOne)});
  add("GRADIENT", kGradient, {p(kPalette, 0), p(kSpeed, 30 * kOne)});
  add("CHASE", kChase, {p(kCount, 8), p(kSize, 4 * kOne), p(kTail, 20 * kOne), p(kSpeed, 200 * kOne)});
  add("CHASE_256_DOTS", kChase,
      {p(kCount, 256), p(kSize, 2 * kOne), p(kTail, 8 * kOne), p(kSpeed, 200 * kOne), p(kColor, 0xFF0000),
       p(kColor, 0x00FF00), p(kColor, 0x0000FF)});
  add("SPARKLE", kSparkle, {p(kDensity, kOne / 4)});
  add("FIRE", kFire, {});
  add("BREATHE", kBreathe, {p(kPattern, 0), p(kFreq, kOne / 2)});
  add("COLORCYCLE", kColorCycle, {p(kFreq, kOne)});
  add("PICTURE_TIME", kPictureFx, {p(kPicture, 0), p(kColumnRate, 200 * kOne)});
  add("PICTURE_POLAR", kPictureFx, {p(kPicture, 1), p(kMode, 4), p(kInnerRadius, kOne / 8)});
  add("NOISE", kNoise, {p(kScale, 4 * kOne)});
  add("WAVE", kWave, {p(kSize, 40 * kOne), p(kSpeed, 20 * kOne), p(kPalette, 0)});
  add("LEVEL", kLevelFx, {p(kLevel, kOne * 2 / 3), p(kMode, 2), p(kPalette, 0)});
  return out;
}

// Advances show time in microseconds and wraps before the clip's end is reached: 599,980,000 goes
// to 599,990,000, and the next step would hit 600,000,000, so it returns 0.
std::int64_t next_time(std::int64_t t) {
  return t + 10'000 >= kClipMs * 1000ll ? 0 : t + 10'000;
}

void effect_only(benchmark::State& state, const BlobDesc& spec) {
  engine::EngineShow show = load(spec);
  const lf_show* s = show.show();
  // Three 16-bit channels per pixel, 12,288 values, allocated once outside the timed loop.
  std::vector<std::uint16_t> span(3u * kPixels);
  std::int64_t t = 0;
  for (auto _ : state) {
    // Rebuilt on each pass because it carries the time. The length is the clip's 600,000 ms in
    // microseconds, the same unit as t.
    const ClipContext ctx{s, lf_clip_at(s, 0), t, static_cast<std::int64_t>(kClipMs) * 1000, t, nullptr};
    lf_render_effect(ctx, span.data(), kPixels);
    // Nothing reads the span afterwards, so these two calls keep the compiler from dropping the
    // render's writes.
    benchmark::DoNotOptimize(span.data());
    benchmark::ClobberMemory();
    t = next_time(t);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kPixels);
}

void whole_frame(benchmark::State& state, const BlobDesc& spec) {
  engine::EngineShow show = load(spec);
  std::vector<std::uint16_t> out(3u * kPixels);
  std::int64_t t = 0;
  for (auto _ : state) {
    lf_render16(show.show(), t, out.data(), show.scratch());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
    t = next_time(t);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kPixels);
}

// Initialising this constant registers the benchmarks before main runs. Each case yields a pair,
// such as BM_Effect/SOLID and BM_Frame/SOLID, and registration copies the spec, so the temporary
// list may go.
const bool kRegistered = [] {
  for (const BenchCase& c : bench_cases()) {
    benchmark::RegisterBenchmark(("BM_Effect/" + c.name).c_str(), effect_only, c.spec);
    benchmark::RegisterBenchmark(("BM_Frame/" + c.name).c_str(), whole_frame, c.spec);
  }
  return true;
}();

}  // namespace
