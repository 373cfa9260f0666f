// Fixture builder for effect tests, the frozen frame table and the effect benchmarks: a show of one
// clip of one effect over the whole pixel range, and frames read back as RGB triples.
#pragma once

#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine_show.hpp"
#include "engine/lf_engine.h"
#include "engine/testing/blob_writer.hpp"

namespace engine::testing::effects {

inline constexpr std::int32_t kOne = 65536;  // Q16.16 1.0

// Parameter ids as the blob stores them.
enum Param : std::uint8_t {
  kColor = 1,
  kPattern = 2,
  kPicture = 3,
  kPalette = 4,
  kSpeed = 10,
  kFreq = 11,
  kDuty = 12,
  kSize = 13,
  kCount = 14,
  kSpread = 15,
  kOffset = 16,
  kDensity = 17,
  kDecay = 18,
  kSeed = 19,
  kMode = 20,
  kIntensity = 21,
  kColumnRate = 22,
  kHueSpeed = 23,
  kInterp = 24,
  kTail = 25,
  kScale = 26,
  kLevel = 27,
  kColumnsPerRev = 28,
  kExpectedRps = 29,
  kAngleOffset = 30,
  kInnerRadius = 31,
};

// Effect ids.
enum Effect : std::uint16_t {
  kBlack = 0,
  kSolid = 1,
  kPatternFx = 2,
  kScroll = 3,
  kStrobe = 4,
  kPulse = 5,
  kWipe = 6,
  kRainbow = 7,
  kGradient = 8,
  kChase = 9,
  kSparkle = 10,
  kFire = 11,
  kBreathe = 12,
  kColorCycle = 13,
  kPictureFx = 14,
  kNoise = 15,
  kWave = 16,
  kLevelFx = 17,
};

inline ParamDesc p(std::uint8_t id, std::int32_t value) {
  return ParamDesc{id, 0, value};
}
inline ParamDesc curve_p(std::uint8_t id, std::uint32_t curve) {
  return ParamDesc{id, 1, static_cast<std::int32_t>(curve)};
}

// One clip of `effect` with `params` over all `pixels` pixels, from 0 to `duration_ms`.
inline BlobDesc effect_show(std::uint16_t effect, std::vector<ParamDesc> params, std::uint16_t pixels = 8,
                            std::uint32_t duration_ms = 10'000) {
  BlobDesc s;
  s.pixel_count = pixels;
  ClipDesc c;
  c.start_ms = 0;
  c.end_ms = duration_ms;
  c.effect_id = effect;
  c.params = std::move(params);
  s.clips = {std::move(c)};
  return s;
}

// A pattern of 8-bit colours 0xRRGGBB.
inline PatternDesc pattern(std::initializer_list<std::uint32_t> pixels) {
  const std::vector<std::uint32_t> v(pixels);
  return pattern_of(v);
}

// A picture of `width` columns of `height` pixels; `texel(column, row)` gives 0xRRGGBB.
template <typename F>
PictureDesc picture(std::uint16_t width, std::uint16_t height, F texel) {
  PictureDesc pic;
  pic.width = width;
  pic.height = height;
  for (std::uint32_t c = 0; c < width; ++c) {
    for (std::uint32_t r = 0; r < height; ++r) {
      const std::uint32_t rgb = texel(c, r);
      pic.rgb.push_back(static_cast<std::uint8_t>(rgb >> 16));
      pic.rgb.push_back(static_cast<std::uint8_t>(rgb >> 8));
      pic.rgb.push_back(static_cast<std::uint8_t>(rgb));
    }
  }
  return pic;
}

inline EngineShow load(const BlobDesc& spec) {
  auto show = engine_load_blob_from_slice(write_blob(spec));
  if (!show) throw std::runtime_error("fixture does not open: " + show.error().text());
  return std::move(*show);
}

// A 16-bit RGB pixel.
struct Rgb {
  int r = 0;
  int g = 0;
  int b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Rgb& c) {
    return os << "(" << c.r << "," << c.g << "," << c.b << ")";
  }
};

// An 8-bit colour 0xRRGGBB widened to 16 bits per channel.
constexpr Rgb rgb8(std::uint32_t c) {
  return Rgb{static_cast<int>((c >> 16) & 0xFF) * 257, static_cast<int>((c >> 8) & 0xFF) * 257,
             static_cast<int>(c & 0xFF) * 257};
}

inline constexpr Rgb kBlackPx{0, 0, 0};
inline constexpr Rgb kWhitePx{65535, 65535, 65535};

inline std::vector<Rgb> pixels_of(const std::vector<std::uint16_t>& frame) {
  std::vector<Rgb> out;
  for (std::size_t i = 0; i + 2 < frame.size(); i += 3)
    out.push_back(Rgb{frame[i], frame[i + 1], frame[i + 2]});
  return out;
}

inline std::vector<Rgb> render(const BlobDesc& spec, std::int64_t t_us, const lf_inputs* inputs = nullptr) {
  return pixels_of(load(spec).frame16(t_us, inputs));
}

// 8-bit colours as expected pixels.
inline std::vector<Rgb> colours(std::initializer_list<std::uint32_t> rgb) {
  std::vector<Rgb> out;
  for (std::uint32_t c : rgb) out.push_back(rgb8(c));
  return out;
}

// A row of a frame table: with `params`, the frame at clip time `t` is `expected`.
struct FrameCase {
  const char* what;
  std::vector<ParamDesc> params;
  std::int64_t t;
  std::vector<Rgb> expected;
};

}  // namespace engine::testing::effects
