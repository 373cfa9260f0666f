// The shared services: curve evaluation, parameter lookup, palettes and colour sources.
#include <gtest/gtest.h>

#include <vector>

#include "engine/blob.hpp"
#include "engine/engine_show.hpp"
#include "engine/services.hpp"
#include "engine/testing/blob_writer.hpp"

namespace {

using namespace engine::testing;

// An opened show and the context of its first clip at clip-local time t.
struct Opened {
  // The load result is dereferenced without a test, so `spec` must describe a blob that loads.
  explicit Opened(const BlobDesc& spec) : show(*engine::engine_load_blob_from_slice(write_blob(spec))) {}
  // Clip times are in milliseconds and the context's in microseconds, hence the factor 1000. The
  // times are widened to 64 bits before the arithmetic, so a late clip cannot overflow 32 bits.
  // The context holds a pointer obtained from this show, so the Opened must stay alive while it is
  // used.
  ClipContext context(std::int64_t t) const {
    const ClipRecord clip = lf_clip_at(show.show(), 0);
    return ClipContext{show.show(),
                       clip,
                       t,
                       (static_cast<std::int64_t>(clip.end_ms) - clip.start_ms) * 1000,
                       t + static_cast<std::int64_t>(clip.start_ms) * 1000,
                       nullptr};
  }
  engine::EngineShow show;
};

// context() takes clip 0, so every spec needs a clip; the tests then fill in its params and the
// palettes.
BlobDesc with_curves(std::vector<std::vector<CurvePoint>> curves) {
  BlobDesc s;
  s.curves = std::move(curves);
  s.clips = {solid_clip(0, 1000, 0)};
  return s;
}

TEST(CurveEval, PointsSegmentsAndShapes) {
  // Point times are in milliseconds, evaluation times in microseconds. The cases below name curves
  // by their position here, so a new one belongs at the end.
  const Opened o(with_curves({
      {CurvePoint{2000, 777, 1}},                              // 0: one point
      {CurvePoint{2000, 100, 1}, CurvePoint{4000, 300, 1}},    // 1: linear
      {CurvePoint{0, 0, 2}, CurvePoint{1000, 65536, 1}},       // 2: smooth
      {CurvePoint{0, 0, 3}, CurvePoint{1000, 65536, 1}},       // 3: ease-in
      {CurvePoint{0, 0, 4}, CurvePoint{1000, 65536, 1}},       // 4: ease-out
      {CurvePoint{0, 5, 0}, CurvePoint{1000, 9, 1}},           // 5: hold
      {CurvePoint{0, 0, 7}, CurvePoint{1000, 65536, 1}},       // 6: unknown shape is linear
      {CurvePoint{0, -65536, 1}, CurvePoint{1000, 65536, 1}},  // 7: negative values
      {CurvePoint{0, 0, 1}, CurvePoint{1000, 10, 1}, CurvePoint{1000, 50, 1}, CurvePoint{2000, 60, 1},
       CurvePoint{3000, 1000, 1}},  // 8: several segments, a jump at 1 s
      {CurvePoint{0, -2147483647 - 1, 1}, CurvePoint{0xFFFFFFFFu, 2147483647, 1}},  // 9: extremes
  }));
  const lf_show* show = o.show.show();
  // With u the fraction of a segment: at 250'000 the smooth curve has u = 1/4, and 3u² - 2u³ =
  // 5/32 of 65536 is 10240; at u = 1/2 ease-in gives u² = 16384 and ease-out 1 - (1 - u)² = 49152.
  // Curve 1 at 3'999'999 is just under 300 and reads 299. Curve 8 has two points at 1 s, and the
  // later one counts from that instant. The value range of curve 9 does not fit a signed 32-bit
  // difference; its midpoint of -0.5 reads -1.
  const struct {
    std::uint32_t curve;
    std::int64_t t_us;
    std::int32_t expected;
  } cases[] = {
      {0, -5, 777},
      {0, 0, 777},
      {0, 99'000'000, 777},
      {1, 0, 100},
      {1, 2'000'000, 100},
      {1, 3'000'000, 200},
      {1, 3'999'999, 299},
      {1, 4'000'000, 300},
      {1, INT64_MAX, 300},
      {2, 500'000, 32768},
      {2, 250'000, 10240},
      {3, 500'000, 16384},
      {4, 500'000, 49152},
      {5, 0, 5},
      {5, 999'999, 5},
      {5, 1'000'000, 9},
      {6, 500'000, 32768},
      {7, 250'000, -32768},
      {8, 999'999, 9},
      {8, 1'000'000, 50},
      {8, 1'500'000, 55},
      {8, 2'500'000, 530},
      {9, 2'147'483'647'500, -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(lf_curve_eval(show, c.curve, c.t_us, -1), c.expected) << c.curve << " @ " << c.t_us;
  // Curves 0 to 9 exist, so LF_NONE and 10, one past the end, both give the caller's default.
  EXPECT_EQ(lf_curve_eval(show, LF_NONE, 0, 42), 42);
  EXPECT_EQ(lf_curve_eval(show, 10, 0, 42), 42);

  const Opened none(with_curves({}));
  EXPECT_EQ(lf_curve_eval(none.show.show(), 0, 0, 42), 42);
}

TEST(Params, FirstAndKthRecordsWithCurveValues) {
  // The curve rises by 1 per millisecond, so at 500'000 microseconds it reads 500.
  BlobDesc s = with_curves({{CurvePoint{0, 0, 1}, CurvePoint{1000, 1000, 1}}});
  // The second number says how the third is read: 0 takes it as the value itself, 1 as a curve
  // index.
  s.clips[0].params = {ParamDesc{1, 0, 0x111111}, ParamDesc{10, 1, 0}, ParamDesc{1, 0, 0x222222},
                       ParamDesc{1, 1, 0}};
  const Opened o(s);
  const ClipContext ctx = o.context(500'000);
  EXPECT_EQ(lf_param_get(ctx, 1, -1), 0x111111);
  EXPECT_EQ(lf_param_get(ctx, 10, -1), 500);
  EXPECT_EQ(lf_param_get(ctx, 11, -1), -1);
  std::int32_t v = 0;
  // The index counts records of the same id from 0 and passes over id 10: id 1 has 0x111111,
  // 0x222222 and the curve's 500, so 3 finds nothing.
  ASSERT_TRUE(lf_clip_param(ctx, 1, 1, &v));
  EXPECT_EQ(v, 0x222222);
  ASSERT_TRUE(lf_clip_param(ctx, 1, 2, &v));
  EXPECT_EQ(v, 500);
  EXPECT_FALSE(lf_clip_param(ctx, 1, 3, &v));
}

TEST(Palettes, SourceFallsBackToTheBuiltInKind) {
  // Three constant curves give the indexes 0, 5 and -1; with one palette only 0 is in range.
  BlobDesc s = with_curves({{CurvePoint{0, 0, 1}}, {CurvePoint{0, 5, 1}}, {CurvePoint{0, -1, 1}}});
  s.palettes = {{PaletteStop{0, 255, 0, 0}, PaletteStop{255, 0, 0, 255}}};
  const struct {
    std::vector<ParamDesc> params;
    std::uint8_t fallback;
    std::uint8_t expected_kind;
  } cases[] = {
      {{ParamDesc{4, 0, 0}}, kSourceRainbow, kSourcePalette},
      {{ParamDesc{4, 1, 0}}, kSourceHeat, kSourcePalette},     // the curve gives 0
      {{ParamDesc{4, 1, 1}}, kSourceHeat, kSourceHeat},        // the curve drives the index out of range
      {{ParamDesc{4, 1, 2}}, kSourceRainbow, kSourceRainbow},  // a negative index
      {{}, kSourceRainbow, kSourceRainbow},
      {{ParamDesc{4, 1, 1}, ParamDesc{4, 0, 0}}, kSourceRainbow, kSourceRainbow},  // only the first counts
  };
  for (const auto& c : cases) {
    // A copy for each case, so that one case's params do not reach the next.
    BlobDesc v = s;
    v.clips[0].params = c.params;
    const Opened o(v);
    const ColourSource src = lf_palette_source(o.context(0), c.fallback);
    EXPECT_EQ(src.kind, c.expected_kind);
  }
  // Without any PALETTES section a curve-valued index still falls back.
  BlobDesc bare = with_curves({{CurvePoint{0, 0, 1}}});
  bare.clips[0].params = {ParamDesc{4, 1, 0}};
  const Opened o(bare);
  EXPECT_EQ(lf_palette_source(o.context(0), kSourceHeat).kind, kSourceHeat);
}

bool same(Rgb16 a, Rgb16 b) {
  return a.r == b.r && a.g == b.g && a.b == b.b;
}

TEST(Palettes, Sampling) {
  BlobDesc s = with_curves({});
  // Stop positions scale by 256 and 8-bit channels by 257: stop 128 lies at x 32768, and 255
  // becomes 65535.
  s.palettes = {{PaletteStop{0, 255, 0, 0}, PaletteStop{128, 0, 0, 255}, PaletteStop{255, 0, 255, 0}},
                {PaletteStop{64, 10, 20, 30}, PaletteStop{64, 40, 50, 60}}};
  s.clips[0].params = {ParamDesc{4, 0, 0}};
  const Opened o(s);
  ColourSource pal = lf_palette_source(o.context(0), kSourceRainbow);
  ASSERT_EQ(pal.kind, kSourcePalette);
  // The copy keeps the palette kind and only its palette is swapped, so the second palette needs
  // no clip param.
  ColourSource two_stops = pal;
  ASSERT_TRUE(lf_palette(o.show.show(), 1, &two_stops.palette));
  const ColourSource rainbow{kSourceRainbow, {}, 0, 0};
  const ColourSource heat{kSourceHeat, {}, 0, 0};
  const ColourSource ab{kSourceTwo, {}, 0x000000, 0xFFFFFF};
  const ColourSource one{kSourceOne, {}, 0x123456, 0};
  // At x 65279 the last segment, 32512 long, is one step short of its end: green is 65535 * 32511
  // / 32512, cut to 65532, and blue still 2. Where two stops share position 64, the first colour
  // holds through x 16384 and the second starts at 16385. The two-colour source must reach its
  // second colour exactly at 65535.
  const struct {
    const ColourSource* source;
    std::uint32_t x;
    Rgb16 expected;
  } cases[] = {
      {&pal, 0, {65535, 0, 0}},
      {&pal, 16384, {32767, 0, 32767}},
      {&pal, 32768, {0, 0, 65535}},
      {&pal, 65279, {0, 65532, 2}},
      {&pal, 65280, {0, 65535, 0}},
      {&pal, 65535, {0, 65535, 0}},  // past the last stop: its colour
      {&two_stops, 0, {10 * 257, 20 * 257, 30 * 257}},
      {&two_stops, 16384, {10 * 257, 20 * 257, 30 * 257}},
      {&two_stops, 16385, {40 * 257, 50 * 257, 60 * 257}},
      {&rainbow, 0, {65535, 0, 0}},
      {&rainbow, 2048, {60138, 5397, 0}},
      {&rainbow, 4096, {0xD5 * 257, 0x2A * 257, 0}},
      {&rainbow, 65535, {65532, 0, 2}},  // the last segment runs back to red
      {&heat, 61439, {65535, 65535, 65531}},
      {&heat, 61440, {65535, 65535, 65535}},
      {&heat, 65535, {65535, 65535, 65535}},
      {&ab, 0, {0, 0, 0}},
      {&ab, 32768, {32768, 32768, 32768}},
      {&ab, 65535, {65535, 65535, 65535}},
      {&one, 777, {0x12 * 257, 0x34 * 257, 0x56 * 257}},
  };
  for (const auto& c : cases) {
    const Rgb16 got = lf_colour_sample(*c.source, c.x);
    EXPECT_TRUE(same(got, c.expected))
        << "kind " << int(c.source->kind) << " x " << c.x << ": " << got.r << "," << got.g << "," << got.b;
  }
}

TEST(Palettes, LerpColour) {
  // The weight runs from 0 to 65536 and both ends are exact. Halfway, 32767.5 is cut to 32767 in
  // the falling and the rising channel alike.
  EXPECT_TRUE(same(lf_lerp_colour(0xFF0000, 0x00FF00, 0), Rgb16{65535, 0, 0}));
  EXPECT_TRUE(same(lf_lerp_colour(0xFF0000, 0x00FF00, 65536), Rgb16{0, 65535, 0}));
  EXPECT_TRUE(same(lf_lerp_colour(0xFF0000, 0x00FF00, 32768), Rgb16{32767, 32767, 0}));
}

}  // namespace
