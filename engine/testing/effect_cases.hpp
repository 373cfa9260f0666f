// The shows behind the frozen frame table of the effects: every effect of the catalogue under several
// parameter sets and span lengths, each sampled at a fixed list of clip times. The table
// (effect_frames.txt) holds the CRC-32 of each frame as this engine rendered it when the table was
// frozen; the native test and the WebAssembly test both compare against it, so a change to any
// effect's arithmetic shows up as a changed row.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/testing/effect_fixture.hpp"

namespace engine::testing::effects {

struct EffectCase {
  std::string name;
  BlobDesc spec;
};

// Show times sampled for every case (all inside its 10-second clip; the last is just before its end).
inline const std::vector<std::int64_t>& effect_case_times() {
  static const std::vector<std::int64_t> times = {
      0, 1, 7'000, 99'999, 100'000, 250'000, 500'001, 1'000'000, 2'718'281, 3'333'333, 7'654'321, 9'999'999};
  return times;
}

// The input angle used for the second frame at show time t.
inline std::uint32_t effect_case_angle(std::int64_t t) {
  return static_cast<std::uint32_t>((t / 7) & 0xFFFF);
}

inline std::vector<EffectCase> effect_cases() {
  std::vector<EffectCase> out;
  const std::vector<PatternDesc> patterns = {
      pattern({0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x00FFFF, 0xFF00FF, 0x808080}),
      pattern({0x102030, 0x405060, 0x708090}),
      pattern({0xFFFFFF, 0x000000, 0xFFFFFF, 0x000000, 0xFFFFFF, 0x000000, 0xFFFFFF, 0x000000, 0xFFFFFF,
               0x000000, 0xFFFFFF, 0x000000, 0xFFFFFF, 0x000000, 0xFFFFFF, 0x000000, 0xFFFFFF, 0x000000}),
  };
  const std::vector<std::vector<PaletteStop>> palettes = {
      {PaletteStop{0, 0, 0, 0}, PaletteStop{128, 255, 32, 0}, PaletteStop{255, 255, 255, 255}},
      {PaletteStop{10, 0, 0, 255}, PaletteStop{10, 255, 0, 0}, PaletteStop{200, 0, 255, 0}},
  };
  // Curve 0 sweeps -20 .. 40 over the clip (a speed or offset in whole units times 65536 below);
  // curve 1 steps an index 0, 1, 2.
  const std::vector<std::vector<CurvePoint>> curves = {
      {CurvePoint{0, -20 * kOne, 2}, CurvePoint{10'000, 40 * kOne, 1}},
      {CurvePoint{0, 0, 0}, CurvePoint{3'000, 1, 0}, CurvePoint{6'000, 2, 0}},
  };
  auto add = [&](std::string name, std::uint16_t effect, std::vector<ParamDesc> params, std::uint16_t pixels,
                 std::uint8_t flags = 0) {
    BlobDesc s = effect_show(effect, std::move(params), pixels);
    s.project_id = "effects-" + name;
    s.clips[0].flags = flags;
    s.patterns = patterns;
    s.palettes = palettes;
    s.curves = curves;
    if (effect == kPictureFx) {
      s.pictures = {picture(5, 7,
                            [](std::uint32_t c, std::uint32_t r) {
                              return (c * 50) << 16 | (r * 36) << 8 | (c ^ r) * 17;
                            }),
                    picture(16, 16, [](std::uint32_t c, std::uint32_t r) {
                      return ((c + r) & 1) != 0 ? 0xFFFFFFu : (c * 16) << 8;
                    })};
    }
    out.push_back(EffectCase{std::move(name), std::move(s)});
  };
  constexpr std::uint8_t kReverse = 1, kMirror = 2;

  add("solid", kSolid, {p(kColor, 0x3366CC)}, 5);
  add("solid-default", kSolid, {}, 1);
  add("pattern", kPatternFx, {p(kPattern, 0)}, 9);
  add("pattern-mirrored", kPatternFx, {p(kPattern, 0)}, 9, kMirror);

  add("scroll-steps", kScroll, {p(kPattern, 0), p(kSpeed, 10 * kOne)}, 7);
  add("scroll-smooth", kScroll,
      {p(kPattern, 0), p(kSpeed, -3 * kOne - 1234), p(kInterp, 1), p(kOffset, kOne / 3)}, 9);
  add("scroll-curve-speed", kScroll, {p(kPattern, 2), curve_p(kSpeed, 0), p(kInterp, 1)}, 18, kReverse);

  add("strobe-solid", kStrobe, {p(kColor, 0xFF8000), p(kFreq, 7 * kOne), p(kDuty, kOne / 3)}, 4);
  add("strobe-patterns", kStrobe, {p(kPattern, 0), p(kPattern, 1), p(kPattern, 2), p(kFreq, 9'362'286)}, 11);
  add("strobe-curve-pattern", kStrobe, {curve_p(kPattern, 1), p(kFreq, 3 * kOne), p(kDuty, kOne / 2)}, 6);

  for (std::int32_t mode : {0, 1, 2, 5}) {
    const std::string m = std::to_string(mode);
    add("pulse-mode" + m, kPulse, {p(kPattern, 0), p(kSpeed, 30 * kOne), p(kMode, mode)}, 7);
    add("wipe-mode" + m, kWipe, {p(kPattern, 0), p(kSpeed, -20 * kOne), p(kMode, mode)}, 7);
  }
  add("pulse-mode1-long", kPulse, {p(kPattern, 2), p(kSpeed, 3 * kOne), p(kMode, 1)}, 18);
  add("wipe-mode2-odd", kWipe, {p(kPattern, 2), p(kSpeed, 2 * kOne), p(kMode, 2)}, 17);

  add("rainbow", kRainbow, {}, 64);
  add("rainbow-mode1", kRainbow, {p(kMode, 1), p(kHueSpeed, 100 * kOne), p(kSpread, -7 * kOne - 99)}, 33);
  add("rainbow-backwards", kRainbow, {p(kHueSpeed, -37 * kOne), p(kSpread, kOne / 2)}, 20);

  add("gradient-rainbow", kGradient, {}, 50);
  add("gradient-colours", kGradient,
      {p(kColor, 0xFF0000), p(kColor, 0x0000FF), p(kSpeed, 5 * kOne), p(kScale, 3 * kOne)}, 40);
  add("gradient-palette", kGradient, {p(kPalette, 1), curve_p(kOffset, 0), p(kScale, -kOne / 2)}, 31);

  add("chase-one", kChase, {}, 16);
  add("chase-tails", kChase,
      {p(kCount, 3), p(kSize, 2 * kOne + 100), p(kTail, 5 * kOne), p(kSpeed, 7 * kOne), p(kColor, 0xFF0000),
       p(kColor, 0x00FF00)},
      40);
  add("chase-backwards", kChase,
      {p(kCount, 5), p(kTail, 3 * kOne), p(kSpeed, -11 * kOne), p(kOffset, kOne / 3), p(kPalette, 0)}, 37);
  add("chase-bounce", kChase,
      {p(kCount, 4), p(kSize, 3 * kOne), p(kTail, 2 * kOne), p(kSpeed, 13 * kOne), p(kMode, 1)}, 30);
  add("chase-256", kChase, {p(kCount, 1000), p(kSize, kOne / 2), p(kTail, kOne), p(kSpeed, 50 * kOne)}, 1000);

  add("sparkle", kSparkle, {}, 100);
  add("sparkle-dense", kSparkle,
      {p(kDensity, kOne / 2), p(kDecay, 80), p(kSeed, 12345), p(kColor, 0x00FFFF), p(kColor, 0xFF00FF)}, 50);
  add("sparkle-fast-palette", kSparkle, {p(kDensity, kOne), p(kDecay, 0), p(kPalette, 0)}, 20);

  add("fire", kFire, {}, 60);
  add("fire-scaled", kFire, {p(kScale, 5 * kOne), p(kSpeed, 3 * kOne), p(kSeed, 99), p(kPalette, 1)}, 45);

  add("breathe-solid", kBreathe, {p(kColor, 0xFFFFFF), p(kFreq, 2 * kOne + 5)}, 3);
  add("breathe-pattern", kBreathe, {p(kPattern, 0), p(kFreq, kOne / 3), p(kDuty, kOne / 5)}, 7);

  add("colorcycle", kColorCycle, {}, 4);
  add("colorcycle-palette", kColorCycle, {p(kPalette, 0), p(kFreq, -3 * kOne)}, 4);

  add("picture-time", kPictureFx, {p(kPicture, 0), p(kPicture, 1), p(kColumnRate, 7 * kOne)}, 12);
  add("picture-once", kPictureFx, {p(kPicture, 0), p(kMode, 1), p(kColumnRate, kOne)}, 7);
  add("picture-angle", kPictureFx,
      {p(kPicture, 0), p(kPicture, 1), p(kMode, 2), p(kExpectedRps, 3 * kOne + 77)}, 16);
  add("picture-angle-once", kPictureFx,
      {p(kPicture, 1), p(kMode, 3), p(kColumnsPerRev, 40 * kOne), p(kAngleOffset, 1000)}, 16);
  add("picture-polar", kPictureFx,
      {p(kPicture, 1), p(kMode, 4), p(kColumnsPerRev, 180 * kOne), p(kInnerRadius, kOne / 4)}, 24);
  add("picture-polar-no-columns", kPictureFx,
      {p(kPicture, 0), p(kMode, 6), p(kColumnsPerRev, 0), p(kAngleOffset, -5000)}, 9);

  add("noise", kNoise, {}, 64);
  add("noise-palette", kNoise, {p(kScale, 9 * kOne), p(kSpeed, -2 * kOne), p(kSeed, 7), p(kPalette, 1)}, 48);

  add("wave", kWave, {}, 40);
  add("wave-colour", kWave,
      {p(kSize, 7 * kOne), p(kSpeed, 3 * kOne), p(kOffset, kOne / 2), p(kColor, 0xFF4000)}, 30);
  add("wave-palette", kWave, {p(kSize, -kOne), p(kPalette, 1), curve_p(kSpeed, 0)}, 12);
  add("wave-palette-long", kWave, {p(kSize, 25 * kOne), p(kPalette, 0), curve_p(kSpeed, 0)}, 12);

  add("level", kLevelFx, {curve_p(kLevel, 0)}, 10);
  add("level-end", kLevelFx, {p(kLevel, kOne / 3), p(kMode, 1), p(kColor, 0x00FF00)}, 10);
  add("level-centre-palette", kLevelFx, {p(kLevel, 2 * kOne / 3), p(kMode, 2), p(kPalette, 1)}, 11, kMirror);
  return out;
}

// One row of the frame table: a case's frame at show time t, without inputs and with the input angle.
struct FrameRow {
  std::string name;
  std::int64_t t = 0;
  std::uint32_t crc16 = 0;
  std::uint32_t crc16_angle = 0;
  friend bool operator==(const FrameRow&, const FrameRow&) = default;
};

// The rows this build renders, in case and time order.
inline std::vector<FrameRow> render_frame_rows() {
  std::vector<FrameRow> rows;
  for (const EffectCase& c : effect_cases()) {
    EngineShow show = load(c.spec);
    for (std::int64_t t : effect_case_times()) {
      const lf_inputs angle{effect_case_angle(t), 1, {0, 0, 0}};
      rows.push_back(FrameRow{c.name, t, frame_crc32(show.frame16(t)), frame_crc32(show.frame16(t, &angle))});
    }
  }
  return rows;
}

}  // namespace engine::testing::effects
