// The generated effects (RAINBOW, GRADIENT, CHASE, SPARKLE, FIRE, COLORCYCLE, NOISE, WAVE, LEVEL)
// through whole frames of one-clip shows.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/testing/effect_fixture.hpp"

namespace {

using namespace engine::testing;
using namespace engine::testing::effects;

// Channels are 16-bit, so full white is grey(65535). The tables are compared for exact equality
// and hold the results of integer arithmetic: half brightness is 32767, and a change in rounding
// that moves a value by one fails the case.
constexpr Rgb grey(int v) {
  return Rgb{v, v, v};
}

// Built-in rainbow colours by index.
constexpr std::uint32_t kRainbowColours[16] = {0xFF0000, 0xD52A00, 0xAB5500, 0xAB7F00, 0xABAB00, 0x56D500,
                                               0x00FF00, 0x00D52A, 0x00AB55, 0x0056AA, 0x0000FF, 0x2A00D5,
                                               0x5500AB, 0x7F0081, 0xAB0055, 0xD5002B};

// Pixel i has hue i * SPREAD plus the hue moved since the start, on a circle of 256. With SPREAD
// 32 the hues are 0, 32 and 64. After 39,060 µs at 256 units a second the hue has moved 39,060 /
// 3,906 = 10 units, so with the default spread the pixels have hues 10, 13 and 16; backwards, -10
// wraps to 246. The whole-number step length matters: dividing by 3,906.25 would give 9.99,
// rounded down to 9.
TEST(Rainbow, SaturationByModeAndHueBySpreadAndTime) {
  const FrameCase cases[] = {
      {"MODE 1: full saturation",
       {p(kMode, 1), p(kSpread, 32 * kOne)},
       0,
       colours({0xFF0000, 0xAB5500, 0xABAA00})},
      {"MODE 0: saturation 240", {p(kSpread, 32 * kOne)}, 0, colours({0xFF0101, 0xAB5501, 0xABAA01})},
      {"MODE 2: saturation 240",
       {p(kMode, 2), p(kSpread, 32 * kOne)},
       0,
       colours({0xFF0101, 0xAB5501, 0xABAA01})},
      {"default spread 3", {p(kMode, 1)}, 0, colours({0xFF0000, 0xF70800, 0xEF1000})},
      // 256 hue units a second: one unit every 3,906 µs.
      {"hue moves in time",
       {p(kMode, 1), p(kHueSpeed, 256 * kOne)},
       39'060,
       colours({0xE51A00, 0xDD2200, 0xD42B00})},
      {"backwards",
       {p(kMode, 1), p(kHueSpeed, -256 * kOne), p(kSpread, 0)},
       39'060,
       colours({0xE5001A, 0xE5001A, 0xE5001A})},
  };
  for (const auto& c : cases)
    EXPECT_EQ(render(effect_show(kRainbow, c.params, 3), c.t), c.expected) << c.what;
}

// Pixel i of n is sampled at i / n, not i / (n - 1): four pixels lie at 0, 1/4, 1/2 and 3/4, so
// the last pixel of red to blue is three quarters blue. The 16 rainbow entries are therefore read
// at 0, 4, 8 and 12. SPEED and OFFSET count in pixels, so one second at speed 1 turns the list by
// one place. SCALE multiplies the position: 0, 1/2, 1 and 3/2 wrap to entries 0, 8, 0 and 8.
TEST(Gradient, TwoColoursPaletteOrRainbow) {
  const FrameCase cases[] = {
      {"two colours",
       {p(kColor, 0xFF0000), p(kColor, 0x0000FF)},
       0,
       {{65535, 0, 0}, {49151, 0, 16383}, {32766, 0, 32768}, {16382, 0, 49152}}},
      {"one colour", {p(kColor, 0x336699)}, 0, colours({0x336699, 0x336699, 0x336699, 0x336699})},
      {"high byte of a colour ignored",
       {p(kColor, static_cast<std::int32_t>(0xAB336699))},
       0,
       colours({0x336699, 0x336699, 0x336699, 0x336699})},
      {"rainbow",
       {},
       0,
       colours({kRainbowColours[0], kRainbowColours[4], kRainbowColours[8], kRainbowColours[12]})},
      {"speed moves toward higher indices",
       {p(kSpeed, kOne)},
       1'000'000,
       colours({kRainbowColours[12], kRainbowColours[0], kRainbowColours[4], kRainbowColours[8]})},
      {"offset moves likewise",
       {p(kOffset, 2 * kOne)},
       0,
       colours({kRainbowColours[8], kRainbowColours[12], kRainbowColours[0], kRainbowColours[4]})},
      {"scale 2 runs the rainbow twice",
       {p(kScale, 2 * kOne)},
       0,
       colours({kRainbowColours[0], kRainbowColours[8], kRainbowColours[0], kRainbowColours[8]})},
      {"palette", {p(kPalette, 0)}, 0, {grey(0), grey(16447), grey(32895), grey(49343)}},
      {"palette index out of range: rainbow",
       {curve_p(kPalette, 0)},
       0,
       colours({kRainbowColours[0], kRainbowColours[4], kRainbowColours[8], kRainbowColours[12]})},
  };
  for (const auto& c : cases) {
    BlobDesc s = effect_show(kGradient, c.params, 4);
    // The palette is present in every case but is drawn only where a PALETTE record selects index
    // 0. White sits at index 255, not 256, so a quarter of the way gives 16447, slightly more than
    // a quarter of 65535.
    s.palettes = {{PaletteStop{0, 0, 0, 0}, PaletteStop{255, 255, 255, 255}}};
    // The curve stands at 5 while the show has a single palette, so an index taken from it points
    // past the end.
    s.curves = {{CurvePoint{0, 5, 0}}};
    EXPECT_EQ(render(s, c.t), c.expected) << c.what;
  }
}

// The indices in lit must be below n, since they are written without a bounds check. Pixels not
// named stay black, so a comparison also catches light in the wrong place.
std::vector<Rgb> lit_at(std::size_t n, std::initializer_list<std::size_t> lit, Rgb colour = kWhitePx) {
  std::vector<Rgb> out(n, kBlackPx);
  for (std::size_t i : lit) out[i] = colour;
  return out;
}

TEST(Chase, CountIsClampedToOneAndTo256) {
  const auto one = render(effect_show(kChase, {p(kCount, 1)}, 8), 0);
  // The single dot is checked against explicit pixels first, because the next two cases use this
  // frame as their reference.
  EXPECT_EQ(one, lit_at(8, {0}));
  EXPECT_EQ(render(effect_show(kChase, {p(kCount, 0)}, 8), 0), one);  // COUNT 0 draws one dot
  EXPECT_EQ(render(effect_show(kChase, {p(kCount, -5)}, 8), 0), one);

  // 256 dots on 512 pixels: every second pixel.
  std::vector<Rgb> every_second(512, kBlackPx);
  // 512 pixels / 256 dots gives a spacing of 2, with a one-pixel dot at each even index. Without
  // the upper clamp 1000 dots would stand about half a pixel apart and the dark pixels would
  // disappear.
  for (std::size_t i = 0; i < 512; i += 2) every_second[i] = kWhitePx;
  EXPECT_EQ(render(effect_show(kChase, {p(kCount, 256)}, 512), 0), every_second);
  EXPECT_EQ(render(effect_show(kChase, {p(kCount, 1000)}, 512), 0), every_second);  // COUNT 1000 draws 256
}

// A pixel is as bright as the share of it that the dot covers: at offset 0.5 the dot spans 0.5 to
// 1.5 and gives pixels 0 and 1 half each; at 7.5 its second half lands on pixel 0. A tail of 4
// falls off linearly and is read at pixel centres, so the four pixels behind the dot get 7/8, 5/8,
// 3/8 and 1/8 of 65535.
TEST(Chase, CoverageTailsAndWrapping) {
  // SPEED -1 moves nothing at t = 0; it only puts the tail on the other side, on pixels 6, 7, 0
  // and 1. Dot k takes colour k modulo the number of COLOR records, or reads the palette at k /
  // COUNT: of two palette dots the first is black and the second 32895.
  const struct {
    const char* what;
    std::vector<ParamDesc> params;
    std::vector<Rgb> expected;
  } cases[] = {
      {"half a pixel on",
       {p(kOffset, kOne / 2)},
       {grey(32767), grey(32767), grey(0), grey(0), grey(0), grey(0), grey(0), grey(0)}},
      {"wraps at the end",
       {p(kOffset, 7 * kOne + kOne / 2)},
       {grey(32767), grey(0), grey(0), grey(0), grey(0), grey(0), grey(0), grey(32767)}},
      {"two pixels wide", {p(kOffset, 3 * kOne), p(kSize, 2 * kOne)}, lit_at(8, {3, 4})},
      {"tail behind a forward dot",
       {p(kOffset, 5 * kOne), p(kTail, 4 * kOne)},
       {grey(0), grey(8191), grey(24575), grey(40959), grey(57343), grey(65535), grey(0), grey(0)}},
      {"tail behind a backward dot wraps",
       {p(kOffset, 5 * kOne), p(kTail, 4 * kOne), p(kSpeed, -1)},
       {grey(24575), grey(8191), grey(0), grey(0), grey(0), grey(65535), grey(57343), grey(40959)}},
      {"two dots in two colours",
       {p(kCount, 2), p(kColor, 0xFF0000), p(kColor, 0x0000FF)},
       {rgb8(0xFF0000), kBlackPx, kBlackPx, kBlackPx, rgb8(0x0000FF), kBlackPx, kBlackPx, kBlackPx}},
      {"colours repeat",
       {p(kCount, 4), p(kColor, 0xFF0000), p(kColor, 0x0000FF)},
       {rgb8(0xFF0000), kBlackPx, rgb8(0x0000FF), kBlackPx, rgb8(0xFF0000), kBlackPx, rgb8(0x0000FF),
        kBlackPx}},
      {"palette colours",
       {p(kCount, 2), p(kPalette, 0)},
       {grey(0), grey(0), grey(0), grey(0), grey(32895), grey(0), grey(0), grey(0)}},
  };
  for (const auto& c : cases) {
    BlobDesc s = effect_show(kChase, c.params, 8);
    s.palettes = {{PaletteStop{0, 0, 0, 0}, PaletteStop{255, 255, 255, 255}}};
    EXPECT_EQ(render(s, 0), c.expected) << c.what;
  }
}

// The dot travels from 0 to n - SIZE and back. A one-pixel dot on 4 pixels has 3 pixels each way,
// a cycle of 6 s at one pixel a second: second 4 gives pixel 6 - 4 = 2, and second 7 is one second
// into the next cycle.
TEST(Chase, BounceModeTurnsAtTheEnds) {
  auto show = load(effect_show(kChase, {p(kMode, 1), p(kSpeed, kOne)}, 4));
  const struct {
    std::int64_t seconds;
    std::size_t pixel;
  } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 2}, {5, 1}, {6, 0}, {7, 1}, {9, 3}};
  for (const auto& c : cases)
    EXPECT_EQ(pixels_of(show.frame16(c.seconds * 1'000'000)), lit_at(4, {c.pixel})) << c.seconds;
  // A dot as long as the span has nowhere to go.
  EXPECT_EQ(render(effect_show(kChase, {p(kMode, 1), p(kSpeed, kOne), p(kSize, 4 * kOne)}, 4), 2'500'000),
            lit_at(4, {0, 1, 2, 3}));
}

TEST(Sparkle, DensityOneLightsEveryPixelInEverySlot) {
  // The 60 s clip outlasts the last sampled time, just under 50 s, so a black pixel cannot come
  // from the clip having ended.
  auto show = load(effect_show(kSparkle, {p(kDensity, kOne)}, 64, 60'000));
  for (std::int64_t t = 1; t < 50'000'000; t += 1'234'567) {
    const auto px = pixels_of(show.frame16(t));
    for (std::size_t i = 0; i < px.size(); ++i) ASSERT_NE(px[i], kBlackPx) << "t " << t << " pixel " << i;
  }
}

// 50 frames of 64 pixels make 3200 samples, so the lit count must lie strictly between 1280 and
// 1920. The seed is fixed, which makes the count the same in every run.
TEST(Sparkle, DensityAndColours) {
  auto none = load(effect_show(kSparkle, {p(kDensity, 0)}, 64, 60'000));
  auto half =
      load(effect_show(kSparkle, {p(kDensity, kOne / 2), p(kColor, 0xFF0000), p(kSeed, 5)}, 64, 60'000));
  int lit = 0;
  int total = 0;
  for (std::int64_t t = 0; t < 50'000'000; t += 1'000'000) {
    EXPECT_EQ(pixels_of(none.frame16(t)), std::vector<Rgb>(64, kBlackPx)) << t;
    for (const Rgb& c : pixels_of(half.frame16(t))) {
      ++total;
      // Anything but pure black counts as lit, however dim; dark pixels still count in total.
      if (c == kBlackPx) continue;
      ++lit;
      EXPECT_EQ(c.g, 0);  // one COLOR record: red only
      EXPECT_EQ(c.b, 0);
    }
  }
  // Half of the pixel slots are lit, give or take the hash's spread.
  EXPECT_GT(lit, total * 4 / 10);
  EXPECT_LT(lit, total * 6 / 10);
}

// The flame itself is not pinned down; the checks are properties that must hold whatever the noise
// gives, over 39 frames.
TEST(Fire, HeatPaletteCoolsTowardTheEnd) {
  auto show = load(effect_show(kFire, {}, 64, 60'000));
  for (std::int64_t t = 0; t < 30'000'000; t += 777'777) {
    const auto px = pixels_of(show.frame16(t));
    for (const Rgb& c : px) {
      ASSERT_GE(c.r, c.g) << t;  // the heat palette: red before green before blue
      ASSERT_GE(c.g, c.b) << t;
    }
    // The last pixel keeps at most 17152 / 65536 of the noise, heat 21438: red up to a little orange.
    EXPECT_LE(px.back().g, 0x33 * 257) << t;
    EXPECT_EQ(px.back().b, 0) << t;
  }
}

// Each pair differs in one thing. The two seeds are compared at t = 0, so elapsed time cannot
// explain the difference.
TEST(Fire, SpeedZeroStandsStillAndSeedsDiffer) {
  auto still = load(effect_show(kFire, {p(kSpeed, 0)}, 32));
  EXPECT_EQ(still.frame16(0), still.frame16(3'000'000));
  auto moving = load(effect_show(kFire, {}, 32));
  EXPECT_NE(moving.frame16(0), moving.frame16(3'000'000));
  EXPECT_NE(render(effect_show(kFire, {p(kSeed, 1)}, 32), 0),
            render(effect_show(kFire, {p(kSeed, 2)}, 32), 0));
}

// At frequency 1 the palette is crossed in 256 steps a second, 16 steps to each of its 16 entries.
// 62,496 / 3,906 is exactly 16, which is entry 1; with a step of 3,906.25 µs it would still be
// step 15.
TEST(ColorCycle, StepsThroughThePalette) {
  const struct {
    std::int32_t freq;
    std::int64_t t;
    std::uint32_t colour;
  } cases[] = {
      {kOne, 0, kRainbowColours[0]},         {kOne, 62'496, kRainbowColours[1]},  // 16 steps of 3,906 µs
      {kOne, 1'000'000, kRainbowColours[0]},  // floor(1e6 / 3906) = 256: a whole cycle
      {-kOne, 62'496, kRainbowColours[15]},   // backwards: step -16 is 240
      {0, 5'000'000, kRainbowColours[0]},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(render(effect_show(kColorCycle, {p(kFreq, c.freq)}, 3), c.t),
              colours({c.colour, c.colour, c.colour}))
        << c.freq << " " << c.t;
  }
}

// The blend of the first check: 53489 / 4096 is entry 13 with 241 / 4096 left over. Red goes from
// 0x7F (32639) towards 0xAB (43947), and 11308 * 241 / 4096 = 665 gives 33304; blue falls by the
// same amount from 33153.
TEST(Noise, KnownPixelScaleAndSpeed) {
  // Pixel 0 at t = 0, seed 0: noise 46582, stretched to 53489, rainbow between colours 13 and 14.
  EXPECT_EQ(render(effect_show(kNoise, {}, 2), 0)[0], (Rgb{33304, 0, 32487}));
  // SCALE 0: every pixel reads the same point.
  const auto flat = render(effect_show(kNoise, {p(kScale, 0)}, 16), 1'234'567);
  EXPECT_EQ(flat, std::vector<Rgb>(16, flat[0]));
  auto still = load(effect_show(kNoise, {p(kSpeed, 0)}, 16));
  EXPECT_EQ(still.frame16(0), still.frame16(4'000'000));
  auto moving = load(effect_show(kNoise, {}, 16));
  EXPECT_NE(moving.frame16(0), moving.frame16(500'000));
}

// Brightness is (1 + sin) / 2 of the position over SIZE, so a 4-pixel wave reads half, full, half,
// zero. Speed 4 for 0.25 s and OFFSET 1 both shift it by one pixel. At SIZE 0 each whole pixel is
// a whole number of waves, so all stand at phase 0. With a palette the position is used directly,
// as a ramp without the sine.
TEST(Wave, SineBrightnessOrPalettePosition) {
  const FrameCase cases[] = {
      {"4-pixel wave, white", {p(kSize, 4 * kOne)}, 0, {grey(32767), grey(65535), grey(32767), grey(0)}},
      {"moves toward higher indices",
       {p(kSize, 4 * kOne), p(kSpeed, 4 * kOne)},
       250'000,
       {grey(0), grey(32767), grey(65535), grey(32767)}},
      {"offset likewise",
       {p(kSize, 4 * kOne), p(kOffset, kOne)},
       0,
       {grey(0), grey(32767), grey(65535), grey(32767)}},
      {"first COLOR",
       {p(kSize, 4 * kOne), p(kColor, 0xFF0000), p(kColor, 0x00FF00)},
       0,
       {{32767, 0, 0}, {65535, 0, 0}, {32767, 0, 0}, {0, 0, 0}}},
      {"SIZE 0 is one raw unit", {p(kSize, 0)}, 0, {grey(32767), grey(32767), grey(32767), grey(32767)}},
      {"palette position",
       {p(kSize, 4 * kOne), p(kPalette, 0)},
       0,
       {grey(0), grey(16447), grey(32895), grey(49343)}},
  };
  for (const auto& c : cases) {
    BlobDesc s = effect_show(kWave, c.params, 4);
    s.palettes = {{PaletteStop{0, 0, 0, 0}, PaletteStop{255, 255, 255, 255}}};
    EXPECT_EQ(render(s, c.t), c.expected) << c.what;
  }
}

// The bar is LEVEL * n pixels long and its last pixel is lit in part: 0.5 * 5 = 2.5 gives two full
// pixels and one half. Without a LEVEL record the bar is full, as the last two cases rely on. kOne
// / 5 is rounded down, so that bar is a hair under one pixel and reads 65534.
TEST(Level, BarFromStartEndOrCentre) {
  const struct {
    const char* what;
    std::uint16_t n;
    std::vector<ParamDesc> params;
    std::vector<Rgb> expected;
  } cases[] = {
      {"0.5 on 5 pixels",
       5,
       {p(kLevel, kOne / 2)},
       {grey(65535), grey(65535), grey(32767), grey(0), grey(0)}},
      {"from the end", 4, {p(kLevel, kOne / 2), p(kMode, 1)}, {grey(0), grey(0), grey(65535), grey(65535)}},
      {"from the centre",
       4,
       {p(kLevel, kOne / 2), p(kMode, 2)},
       {grey(0), grey(65535), grey(65535), grey(0)}},
      {"centre, one pixel of five",
       5,
       {p(kLevel, kOne / 5), p(kMode, 2)},
       {grey(0), grey(0), grey(65534), grey(0), grey(0)}},
      {"other modes from the start",
       4,
       {p(kLevel, kOne / 4), p(kMode, 9)},
       {grey(65535), grey(0), grey(0), grey(0)}},
      {"level 0", 4, {p(kLevel, 0)}, std::vector<Rgb>(4, grey(0))},
      {"level above 1 is full", 4, {p(kLevel, 3 * kOne)}, std::vector<Rgb>(4, grey(65535))},
      {"first COLOR", 2, {p(kColor, 0x0000FF), p(kColor, 0xFF0000)}, colours({0x0000FF, 0x0000FF})},
      {"palette by position", 4, {p(kPalette, 0)}, {grey(0), grey(16447), grey(32895), grey(49343)}},
  };
  for (const auto& c : cases) {
    BlobDesc s = effect_show(kLevelFx, c.params, c.n);
    s.palettes = {{PaletteStop{0, 0, 0, 0}, PaletteStop{255, 255, 255, 255}}};
    EXPECT_EQ(render(s, 0), c.expected) << c.what;
  }
}

}  // namespace
