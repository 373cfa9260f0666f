// The effects that draw stored content (SCROLL, STROBE, PULSE, WIPE, BREATHE, PICTURE) and the
// dispatch's black cases, through whole frames of one-clip shows.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/testing/effect_fixture.hpp"

namespace {

using namespace engine::testing;
using namespace engine::testing::effects;

// Five distinguishable pattern pixels.
constexpr std::uint32_t A = 0x110000, B = 0x220000, C = 0x330000, D = 0x440000, E = 0x550000, _ = 0;

// The pattern becomes index 0, the only one in the show. It is drawn only if params also holds a
// PATTERN record for index 0; this function does not add one.
BlobDesc with_pattern(std::uint16_t effect, std::vector<ParamDesc> params, PatternDesc pat,
                      std::uint16_t pixels) {
  BlobDesc s = effect_show(effect, std::move(params), pixels);
  s.patterns = {std::move(pat)};
  return s;
}

// Most cases carry a COLOR or a SPEED that would show if the effect fell back to a solid colour or
// drew something by default. That separates these effects from STROBE and BREATHE, which do fall
// back to COLOR when they have no pattern.
TEST(Effects, UnknownIdsAndMissingContentAreBlack) {
  const struct {
    const char* what;
    std::uint16_t effect;
    std::vector<ParamDesc> params;
  } cases[] = {
      {"BLACK", kBlack, {p(kColor, 0xFFFFFF)}},
      {"id 19", 19, {p(kColor, 0xFFFFFF)}},
      {"id 0xFFFF", 0xFFFF, {p(kColor, 0xFFFFFF)}},
      {"PATTERN without PATTERN", kPatternFx, {p(kColor, 0xFFFFFF)}},
      {"SCROLL without PATTERN", kScroll, {p(kSpeed, 10 * kOne)}},
      {"PULSE without PATTERN", kPulse, {p(kSpeed, 100 * kOne)}},
      {"WIPE without PATTERN", kWipe, {p(kSpeed, 100 * kOne)}},
      {"SCROLL with a pattern index out of range", kScroll, {curve_p(kPattern, 0)}},
      {"STROBE with DUTY 0", kStrobe, {p(kColor, 0xFFFFFF), p(kDuty, 0)}},
      {"PICTURE without PICTURE", kPictureFx, {p(kColor, 0xFFFFFF)}},
      {"PICTURE without PICTURES", kPictureFx, {curve_p(kPicture, 0)}},
  };
  for (const auto& c : cases) {
    BlobDesc s = effect_show(c.effect, c.params, 4);
    s.curves = {{CurvePoint{0, 3, 0}}};  // a curve-valued index of 3: no such pattern or picture
    EXPECT_EQ(render(s, 500'000), std::vector<Rgb>(4, kBlackPx)) << c.what;
  }
}

// The shift is SPEED * t + OFFSET rounded down to whole pixels, and pixel i shows pattern pixel (i
// - shift) modulo n. At 10 pixels a second a step takes 100,000 µs, so 99,999 µs still gives shift
// 0. The modulo must be correct for negative shifts too: OFFSET -5 on 4 pixels makes pixel 0 read
// 5 modulo 4 = 1, which is B.
TEST(Scroll, StepsAtSpeedAndOffset) {
  const struct {
    std::int32_t speed, offset;
    std::int64_t t;
    std::vector<Rgb> expected;
  } cases[] = {
      {10 * kOne, 0, 0, colours({A, B, C, D})},
      {10 * kOne, 0, 99'999, colours({A, B, C, D})},   // not moved yet
      {10 * kOne, 0, 100'000, colours({D, A, B, C})},  // one pixel toward higher indices
      {10 * kOne, 0, 200'000, colours({C, D, A, B})},
      {10 * kOne, 0, 400'000, colours({A, B, C, D})},  // wraps around n
      {-10 * kOne, 0, 100'000, colours({B, C, D, A})},
      {0, kOne, 5'000'000, colours({D, A, B, C})},
      {0, kOne / 2, 0, colours({A, B, C, D})},  // stepwise: the fraction of OFFSET is not drawn
      {0, -5 * kOne, 0, colours({B, C, D, A})},
  };
  for (const auto& c : cases) {
    const BlobDesc s = with_pattern(kScroll, {p(kPattern, 0), p(kSpeed, c.speed), p(kOffset, c.offset)},
                                    pattern({A, B, C, D}), 4);
    EXPECT_EQ(render(s, c.t), c.expected) << c.speed << " " << c.offset << " " << c.t;
  }
}

TEST(Scroll, InterpolatesBetweenNeighboursAndLeavesShortPatternsDark) {
  // 1 px/s, half a second: every pixel halfway between its own and its lower neighbour's colour.
  const BlobDesc smooth =
      with_pattern(kScroll, {p(kPattern, 0), p(kSpeed, kOne), p(kInterp, 1)}, pattern({A, B, C, D}), 4);
  // Pixel 0 lies between A (0x11, 4369 in 16 bits) and D (0x44, 17476), because its lower
  // neighbour wraps round to the end: the mean 10922.5 is cut to 10922. Pixel 1 is the mean of A
  // and B, 6553.
  EXPECT_EQ(render(smooth, 500'000),
            (std::vector<Rgb>{{10922, 0, 0}, {6553, 0, 0}, {10922, 0, 0}, {15291, 0, 0}}));
  // At a whole step the interpolated result must equal the stepwise one, with no trace of the
  // neighbour.
  EXPECT_EQ(render(smooth, 1'000'000), colours({D, A, B, C}));

  // The shift wraps at the span length 4, not at the pattern length 2. With shift 1 pixel 0 reads
  // index 3, which is past the pattern and so dark; wrapping at 2 would repeat A and B over the
  // span.
  const BlobDesc short_pattern =
      with_pattern(kScroll, {p(kPattern, 0), p(kOffset, kOne)}, pattern({A, B}), 4);
  EXPECT_EQ(render(short_pattern, 0), colours({_, A, B, _}));
}

// The pattern is chosen by the number of the period, t / 100,000 µs at 10 Hz, modulo the two
// PATTERN records. 199,999 is still in period 1 and shows B, 200,000 starts period 2 and shows A,
// and 9,999,999 is in period 99, which is odd. There is no DUTY record, so the default must keep
// the whole period lit.
TEST(Strobe, DutyOneAlternatesPatternsEveryPeriodWithoutDarkPhase) {
  BlobDesc s = effect_show(kStrobe, {p(kPattern, 0), p(kPattern, 1), p(kFreq, 10 * kOne)}, 2);
  s.patterns = {pattern({A, A}), pattern({B, B})};
  const struct {
    std::int64_t t;
    std::uint32_t colour;
  } cases[] = {{0, A},       {50'000, A},  {99'999, A},  {100'000, B},  {150'000, B},
               {199'999, B}, {200'000, A}, {300'001, B}, {9'999'999, B}};
  auto show = load(s);
  for (const auto& c : cases) EXPECT_EQ(pixels_of(show.frame16(c.t)), colours({c.colour, c.colour})) << c.t;
}

// The span is lit while the phase within the period is below DUTY, so with half duty 49,999 µs is
// lit and 50,000 is dark. DUTY 1 here is the smallest raw value, not 1.0: at frequency 0 the phase
// stays 0, which is still below it.
TEST(Strobe, DutyFrequencyAndSolidFallback) {
  const struct {
    const char* what;
    std::vector<ParamDesc> params;
    std::int64_t t;
    bool lit;
  } cases[] = {
      {"half duty, first half", {p(kDuty, kOne / 2), p(kFreq, 10 * kOne)}, 49'999, true},
      {"half duty, second half", {p(kDuty, kOne / 2), p(kFreq, 10 * kOne)}, 50'000, false},
      {"half duty, next period", {p(kDuty, kOne / 2), p(kFreq, 10 * kOne)}, 100'000, true},
      {"duty above one", {p(kDuty, 2 * kOne), p(kFreq, 10 * kOne)}, 99'999, true},
      {"frequency 0: always phase 0", {p(kDuty, 1), p(kFreq, 0)}, 777'777, true},
      {"default 1 Hz", {p(kDuty, kOne / 2)}, 499'999, true},
      {"default 1 Hz, dark half", {p(kDuty, kOne / 2)}, 500'000, false},
  };
  for (const auto& c : cases) {
    std::vector<ParamDesc> params = c.params;
    // With COLOR and no PATTERN the lit phase must draw the solid colour. The record is added to a
    // copy because the cases are const.
    params.push_back(p(kColor, 0x123456));
    EXPECT_EQ(render(effect_show(kStrobe, params, 2), c.t),
              c.lit ? colours({0x123456, 0x123456}) : colours({_, _}))
        << c.what;
  }
}

// Rows of a step table: after `step` steps (10 a second) the span shows `expected`.
struct StepRow {
  // The number of steps done since the clip began, not a time; expect_steps turns it into
  // microseconds.
  std::int64_t step;
  std::vector<Rgb> expected;
};

// Loads one show and reads it at each row's step. SPEED is negative while the tables count steps
// upwards, so they also require that its sign does not reverse the motion.
void expect_steps(std::uint16_t effect, std::int32_t mode, PatternDesc pat, std::uint16_t n,
                  const std::vector<StepRow>& rows) {
  auto show =
      load(with_pattern(effect, {p(kPattern, 0), p(kSpeed, -10 * kOne), p(kMode, mode)}, std::move(pat), n));
  for (const auto& r : rows) {
    // The frame is taken in the middle of a step, so step 3 is read at 350,000 µs and rounding at
    // a step boundary cannot change the row.
    EXPECT_EQ(pixels_of(show.frame16(r.step * 100'000 + 50'000)), r.expected)
        << "effect " << effect << " mode " << mode << " step " << r.step;
  }
}

// After s steps pixel i shows pattern pixel i + 3 - s, and only pixels with i < s are lit. At step
// 2 pixels 0 and 1 read indices 1 and 2, B and C; at step 5 pixels 2 and 3 read 0 and 1. Negative
// indices are dark, so from step 7 on nothing is left.
TEST(Pulse, ModeZeroRunsThePatternThroughTheSpan) {
  expect_steps(kPulse, 0, pattern({A, B, C, D}), 4,
               {{0, colours({_, _, _, _})},
                {1, colours({C, _, _, _})},
                {2, colours({B, C, _, _})},
                {3, colours({A, B, C, _})},
                {4, colours({_, A, B, C})},
                {5, colours({_, _, A, B})},
                {7, colours({_, _, _, _})},
                {100, colours({_, _, _, _})}});
  // Any MODE other than 1 and 2 is MODE 0.
  expect_steps(kPulse, 7, pattern({A, B, C, D}), 4, {{2, colours({B, C, _, _})}});
}

// Up to step 5 pixel i shows pattern pixel i + s - 3, with the last pixel dark: at step 2 pixel 1
// reads A and pixel 2 reads B. After step 4 the lit part shrinks from its upper end. Steps 6 and 7
// both hold C on pixel 0, which the index rule alone would not give.
TEST(Pulse, ModeOneFillsFromTheEndAndEmpties) {
  expect_steps(kPulse, 1, pattern({A, B, C, D}), 4,
               {{0, colours({_, _, _, _})},
                {1, colours({_, _, A, _})},
                {2, colours({_, A, B, _})},
                {3, colours({A, B, C, _})},
                {4, colours({B, C, D, _})},
                {5, colours({C, D, _, _})},
                {6, colours({C, _, _, _})},
                {7, colours({C, _, _, _})},
                {8, colours({_, _, _, _})},
                {100, colours({_, _, _, _})}});
}

// In the lower half pixel i shows pattern pixel i + 2 - s. The upper half mirrors both the
// position and the index: at step 1 pixel 0 reads index 1, B, and pixel 4 reads 4 - 1 = 3, D. At
// step 3 the middle pixel would be index 1 from below but takes 4 - 1 = 3, D.
TEST(Pulse, ModeTwoRunsFromBothEnds) {
  expect_steps(kPulse, 2, pattern({A, B, C, D, E}), 5,
               {{1, colours({B, _, _, _, D})},
                {3, colours({_, A, D, E, _})},  // the middle pixel takes the mirrored half's value
                {4, colours({_, _, E, _, _})},
                {5, colours({_, _, _, _, _})}});
}

// The same directions as PULSE, but the picture stays once it is complete. In mode 0 pixel i shows
// i + n - s for i < s, so step 1 starts with D, the last pattern pixel, and step n shows the whole
// pattern. Mode 1 stops at its step 4 frame. Mode 2 fills from both ends and needs only 3 steps
// for 5 pixels.
TEST(Wipe, ModesZeroOneAndTwo) {
  expect_steps(kWipe, 0, pattern({A, B, C, D}), 4,
               {{0, colours({_, _, _, _})},
                {1, colours({D, _, _, _})},
                {2, colours({C, D, _, _})},
                {4, colours({A, B, C, D})},
                {90, colours({A, B, C, D})}});
  expect_steps(kWipe, 1, pattern({A, B, C, D}), 4,
               {{1, colours({_, _, A, _})},
                {2, colours({_, A, B, _})},
                {3, colours({A, B, C, _})},
                {4, colours({B, C, D, _})},
                {50, colours({B, C, D, _})}});
  expect_steps(kWipe, 2, pattern({A, B, C, D, E}), 5,
               {{1, colours({C, _, _, _, C})}, {2, colours({B, C, _, C, D})}, {3, colours({A, B, C, D, E})}});
}

TEST(Wipe, ModeOneNeverLightsTheLastPixel) {
  for (std::uint16_t n = 1; n <= 6; ++n) {
    // The pattern has six white pixels, enough for the longest span tried, so a dark pixel is
    // never due to a black or absent pattern pixel.
    auto show = load(with_pattern(kWipe, {p(kPattern, 0), p(kSpeed, 10 * kOne), p(kMode, 1)},
                                  pattern({0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF}), n));
    bool any_lit = false;
    for (std::int64_t step = 0; step <= 12; ++step) {
      const std::vector<Rgb> px = pixels_of(show.frame16(step * 100'000));
      EXPECT_EQ(px[n - 1], kBlackPx) << "n " << n << " step " << step;
      for (const Rgb& c : px) any_lit = any_lit || c != kBlackPx;
    }
    // Guards against passing on an entirely dark show. With n = 1 the only pixel is also the last,
    // so there nothing may light.
    EXPECT_EQ(any_lit, n > 1) << n;
  }
}

// The level is DUTY + (1 - DUTY) * (1 - cos) / 2 over a cycle of one second. With DUTY 1/4 a
// quarter cycle gives 0.25 + 0.75 * 0.5 = 0.625, which is 40959 of 65535. DUTY is thus the lowest
// level reached, and from 1.0 upwards the light is steady.
TEST(Breathe, LevelFollowsARaisedCosineFromDuty) {
  const struct {
    std::int32_t duty;
    std::int64_t t;
    int level;  // of a white channel
  } cases[] = {
      {0, 0, 0},            // at t = 0 the level is DUTY
      {0, 250'000, 32767},  // a quarter cycle: half way
      {0, 500'000, 65535},  // half a cycle: full
      {0, 1'000'000, 0},
      {kOne / 4, 0, 16383},
      {kOne / 4, 250'000, 40959},
      {kOne / 4, 500'000, 65535},
      {2 * kOne, 0, 65535},     // DUTY clamps to 1.0
      {-kOne, 250'000, 32767},  // ... and to 0
  };
  for (const auto& c : cases) {
    const auto px = render(effect_show(kBreathe, {p(kDuty, c.duty)}, 1), c.t);
    EXPECT_EQ(px[0], (Rgb{c.level, c.level, c.level})) << c.duty << " " << c.t;
  }
}

TEST(Breathe, DrawsThePatternOrFallsBackToSolid) {
  BlobDesc s = effect_show(kBreathe, {p(kPattern, 0), p(kColor, 0x00FF00)}, 2);
  s.patterns = {pattern({0xFF0000, 0x0000FF})};
  // Half a second is the peak of the cycle, so the colours come out unscaled and can be compared
  // directly.
  EXPECT_EQ(render(s, 500'000), colours({0xFF0000, 0x0000FF}));
  // Replaces the PATTERN record, which must be first in the list, and leaves COLOR in place for
  // the fallback.
  s.clips[0].params[0] = curve_p(kPattern, 0);
  s.curves = {{CurvePoint{0, 9, 0}}};  // no pattern 9: SOLID
  EXPECT_EQ(render(s, 500'000), colours({0x00FF00, 0x00FF00}));
}

// Pictures whose texels say where they come from: picture k, column c, row r -> 0xKKCCRR (+1 each).
PictureDesc tagged(std::uint32_t k, std::uint16_t width, std::uint16_t height) {
  // Adding 1 keeps all three channels above zero, so a texel can never be mistaken for a dark
  // pixel.
  return picture(width, height, [k](std::uint32_t c, std::uint32_t r) {
    return ((k + 1) << 16) | ((c + 1) << 8) | (r + 1);
  });
}
// Must stay the same formula as in tagged. Picture 1, column 3, row 0 gives 0x020401. An index of
// 255 or more would spill into the next channel.
constexpr std::uint32_t texel_tag(std::uint32_t k, std::uint32_t c, std::uint32_t r) {
  return ((k + 1) << 16) | ((c + 1) << 8) | (r + 1);
}

// Pixel i shows row i of the column, and pixels beyond the picture's height are black: with height
// 2 and n = 3 the third pixel stays dark.
std::vector<Rgb> column_of(std::uint32_t k, std::uint32_t c, std::uint32_t height, std::uint32_t n) {
  std::vector<Rgb> out;
  for (std::uint32_t i = 0; i < n; ++i) out.push_back(i < height ? rgb8(texel_tag(k, c, i)) : kBlackPx);
  return out;
}

// The column is counted from the start of each picture's own share. At 400,000 µs it is column 4,
// one past a 4-column picture: MODE 0 wraps to 0, MODE 1 stays at 3. At 999,999 µs the second
// picture has run for 499,999 µs and is at column 4 too. The clip length sets the shares, so
// changing the 1000 ms moves the switch.
TEST(Picture, TimeModeSharesTheClipBetweenPicturesByColumns) {
  // 1 s at 10 columns a second: 10 columns, 5 for each of the two 4-column pictures.
  const struct {
    std::int32_t mode;
    std::int64_t t;
    std::uint32_t picture, column;
  } cases[] = {
      {0, 0, 0, 0},       {0, 99'999, 0, 0},
      {0, 300'000, 0, 3}, {0, 400'000, 0, 0},  // MODE 0 wraps inside the picture
      {1, 400'000, 0, 3},                      // MODE 1 holds the last column after the picture ends
      {0, 500'000, 1, 0}, {0, 999'999, 1, 0},
      {1, 999'999, 1, 3}, {9, 400'000, 0, 0},  // only MODE 1 exactly holds
  };
  for (const auto& c : cases) {
    BlobDesc s = effect_show(
        kPictureFx, {p(kPicture, 0), p(kPicture, 1), p(kColumnRate, 10 * kOne), p(kMode, c.mode)}, 3, 1000);
    s.pictures = {tagged(0, 4, 2), tagged(1, 4, 2)};
    EXPECT_EQ(render(s, c.t), column_of(c.picture, c.column, 2, 3)) << c.mode << " " << c.t;
  }
}

// A turn is 65536 angle units and the column is angle * COLUMNS_PER_REV / 65536, rounded down;
// without that record a turn spans the picture's 4 columns. With 8 columns a turn, 16384 gives
// column 2 and 32768 gives column 4, which wraps to 0 or, with ONCE, is black. Without an input
// angle only the fraction of the turns done counts: 1.25 turns is a quarter turn, column 1.
TEST(Picture, AngleModeFollowsTheInputAngleOrTheExpectedSpin) {
  const struct {
    const char* what;
    std::vector<ParamDesc> params;
    std::int64_t t;
    int angle;   // input angle, -1 for none
    int column;  // -1 black
  } cases[] = {
      {"angle 0", {p(kMode, 2)}, 0, 0, 0},
      {"quarter turn", {p(kMode, 2)}, 0, 16384, 1},
      {"just short of a turn", {p(kMode, 2)}, 0, 65535, 3},
      {"angle offset", {p(kMode, 2), p(kAngleOffset, 16384)}, 0, 0, 1},
      {"8 columns a turn wrap", {p(kMode, 2), p(kColumnsPerRev, 8 * kOne)}, 0, 32768, 0},
      {"MODE 3 is angle mode with ONCE", {p(kMode, 3), p(kColumnsPerRev, 8 * kOne)}, 0, 16384, 2},
      {"ONCE beyond the picture", {p(kMode, 3), p(kColumnsPerRev, 8 * kOne)}, 0, 32768, -1},
      {"sign of COLUMNS_PER_REV ignored", {p(kMode, 2), p(kColumnsPerRev, -8 * kOne)}, 0, 16384, 2},
      {"no input: 1 turn/s at 0.25 s", {p(kMode, 2), p(kExpectedRps, kOne)}, 250'000, -1, 1},
      {"no input: 1 turn/s at 1.25 s", {p(kMode, 2), p(kExpectedRps, kOne)}, 1'250'000, -1, 1},
      {"no input: default 2 turns/s at 0.125 s", {p(kMode, 2)}, 125'000, -1, 1},
  };
  for (const auto& c : cases) {
    std::vector<ParamDesc> params = c.params;
    params.insert(params.begin(), p(kPicture, 0));
    BlobDesc s = effect_show(kPictureFx, params, 2, 5000);
    s.pictures = {tagged(0, 4, 2)};
    const lf_inputs in{static_cast<std::uint32_t>(c.angle), 1, {0, 0, 0}};
    // A null pointer is what makes a case run without an angle; the converted -1 in the struct is
    // then not passed on.
    const auto got = render(s, c.t, c.angle < 0 ? nullptr : &in);
    EXPECT_EQ(got, c.column < 0 ? std::vector<Rgb>(2, kBlackPx)
                                : column_of(0, static_cast<std::uint32_t>(c.column), 2, 2))
        << c.what;
  }
}

// Angle 0 selects column 0 in both pictures, so the only thing that can change between the two
// frames is the picture, at half of the 1000 ms clip.
TEST(Picture, AngleModeSharesTheClipBetweenPicturesByTime) {
  BlobDesc s = effect_show(kPictureFx, {p(kPicture, 0), p(kPicture, 1), p(kMode, 2)}, 2, 1000);
  s.pictures = {tagged(0, 4, 2), tagged(1, 4, 2)};
  const lf_inputs in{0, 1, {0, 0, 0}};
  EXPECT_EQ(render(s, 499'999, &in), column_of(0, 0, 2, 2));
  EXPECT_EQ(render(s, 500'000, &in), column_of(1, 0, 2, 2));
}

// Angle 0 points up to row 0 and growing angles turn clockwise. Pixel 0 is at the inner radius and
// pixel 2 at the rim; the pixel halfway between already reads the rim texel. With an inner radius
// of 1.0 all three are at the rim. The angle offset is added first: 16384 + 32768 = 49152, which
// is left.
TEST(Picture, PolarModeSamplesARadius) {
  // A 3 x 3 image; the span runs from the centre (1, 1) outwards.
  const struct {
    const char* what;
    std::vector<ParamDesc> params;
    int angle;
    std::vector<std::pair<int, int>> texels;  // (column, row) per pixel
  } cases[] = {
      {"up", {p(kColumnsPerRev, 256 * kOne)}, 0, {{1, 1}, {1, 0}, {1, 0}}},
      {"right", {p(kColumnsPerRev, 256 * kOne)}, 16384, {{1, 1}, {2, 1}, {2, 1}}},
      {"down", {p(kColumnsPerRev, 256 * kOne)}, 32768, {{1, 1}, {1, 2}, {1, 2}}},
      {"left", {p(kColumnsPerRev, 256 * kOne)}, 49152, {{1, 1}, {0, 1}, {0, 1}}},
      {"inner radius 1.0: the rim only",
       {p(kColumnsPerRev, 256 * kOne), p(kInnerRadius, kOne)},
       0,
       {{1, 0}, {1, 0}, {1, 0}}},
      {"no columns: the angle itself", {p(kColumnsPerRev, 0)}, 16384, {{1, 1}, {2, 1}, {2, 1}}},
      {"no columns, angle offset",
       {p(kColumnsPerRev, 0), p(kAngleOffset, 32768)},
       16384,
       {{1, 1}, {0, 1}, {0, 1}}},
  };
  for (const auto& c : cases) {
    std::vector<ParamDesc> params = c.params;
    // PICTURE and MODE 4 are common to all cases and go in front of each case's own records.
    params.insert(params.begin(), {p(kPicture, 0), p(kMode, 4)});
    BlobDesc s = effect_show(kPictureFx, params, 3);
    s.pictures = {tagged(0, 3, 3)};
    const lf_inputs in{static_cast<std::uint32_t>(c.angle), 1, {0, 0, 0}};
    std::vector<Rgb> want;
    for (const auto& [col, row] : c.texels)
      want.push_back(rgb8(texel_tag(0, static_cast<std::uint32_t>(col), static_cast<std::uint32_t>(row))));
    EXPECT_EQ(render(s, 0, &in), want) << c.what;
  }
}

}  // namespace
