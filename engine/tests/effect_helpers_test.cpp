// The integer helpers the effects share: their values at the key points, checked against values
// worked out independently of this code, plus the properties the effects rely on.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/effect_helpers.hpp"

namespace {

TEST(Sin16, KeyPoints) {
  const struct {
    std::int64_t a;
    std::int32_t expected;
  } cases[] = {
      {0, 0},           {16384, 32767}, {32768, 0},     {49152, -32767}, {65536, 0},  // one turn wraps
      {8192, 23170},    {4096, 12539},  {24576, 23170}, {40960, -23170}, {57344, -23170},
      {-16384, -32767},  // only the low 16 bits count
      {1, 3},            // ((201 - 0) * 1 + 32) >> 6 between entries 0 and 1
      {63, 198},         // ((201 - 0) * 63 + 32) >> 6
      {64, 201},        {65535, -3},    {16383, 32767}, {16385, 32767},  {0x7FFFFFFF, -3},
  };
  for (const auto& c : cases) EXPECT_EQ(lf_sin16(c.a), c.expected) << c.a;
}

TEST(Sin16, TableEntriesAreTheRoundedSine) {
  for (int k = 0; k <= 256; ++k) {
    const auto want = static_cast<std::int32_t>(std::lround(32767.0 * std::sin(k * M_PI / 512.0)));
    EXPECT_EQ(lf_sin16(64 * k), want) << k;
  }
}

TEST(Sin16, QuarterWaveSymmetryHoldsAtEveryAngle) {
  for (std::int64_t a = 0; a < 65536; ++a) {
    ASSERT_EQ(lf_sin16(a + 32768), -lf_sin16(a)) << a;
    ASSERT_EQ(lf_sin16(32768 - a), lf_sin16(a)) << a;
    ASSERT_LE(std::abs(lf_sin16(a)), 32767) << a;
    // Within one unit of the true sine, apart from the linear steps between entries.
    ASSERT_NEAR(lf_sin16(a), 32767.0 * std::sin(static_cast<double>(a) * 2 * M_PI / 65536.0), 2.5) << a;
  }
}

TEST(PeriodUs, RoundsToTheNearestMicrosecondIgnoringSignAtLeastOne) {
  const struct {
    std::int64_t rate;
    std::int64_t expected;
  } cases[] = {
      {0, 0},
      {9'362'286, 7'000},   // the Q16 value nearest 1000 / 7 steps per second
      {-9'362'286, 7'000},  // sign ignored
      {655'360, 100'000},   // 10 per second
      {65'536, 1'000'000},  // 1 per second
      {196'608, 333'333},   // 3 per second: far from a whole millisecond, not snapped
      {6'553'600, 10'000},  // 100 per second (the default column rate)
      {16'777'216, 3'906},  // 256 per second: 3,906.75 rounds down, not snapped to 4 ms
      {1, 65'536'000'000},  // above 100 s: never snapped
      {2'147'483'647, 31},
      {-2'147'483'648, 31},
      {131'072'000'000, 1},  // the rounded period reaches 1 µs
      {131'072'000'001, 1},  // ... and 0, which becomes 1
      {INT64_MAX, 1},
      {INT64_MIN, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(lf_period_us(c.rate), c.expected) << c.rate;
}

TEST(PeriodUs, RatesRoundedFromWholeMillisecondPeriodsStepExactly) {
  // Periods up to 8 s: beyond that the rate's rounding error exceeds half a millisecond.
  for (std::int64_t k = 1; k <= 8000; ++k) {
    const auto rate = static_cast<std::int64_t>(std::llround(65536.0 * 1000.0 / static_cast<double>(k)));
    ASSERT_EQ(lf_period_us(rate), 1000 * k) << k;
  }
}

TEST(RateTime, FloorOfTimeTimesRate) {
  const struct {
    std::int64_t t;
    std::int64_t rate;
    std::int64_t expected;
  } cases[] = {
      {0, 65536, 0},
      {1'000'000, 65536, 65536},
      {999'999, 65536, 65535},  // floor(65535.93)
      {1'500'000, -65536, -98304},
      {1, -1, -1},  // floor, not truncation
      {-1, 65536, -1},
      {-1'000'001, 65536, -65537},
      {3'000'000'000'000, 655360, 1'966'080'000'000},             // 3e6 s at 10 px/s
      {4'294'967'295'000, 2'147'483'647, 9'223'372'030'412'324},  // the longest clip at the largest rate
      {123'456'789, 3 * 65536 + 7, 24'273'456},
  };
  for (const auto& c : cases) EXPECT_EQ(lf_rate_time(c.t, c.rate), c.expected) << c.t << " " << c.rate;
}

TEST(Steps, WholeStepsAndDirection) {
  const struct {
    std::int64_t t;
    std::int64_t rate;
    std::int64_t expected;
  } cases[] = {
      {99'999, 655'360, 0},    {100'000, 655'360, 1},   {199'999, 655'360, 1},
      {100'000, -655'360, -1}, {5'000'000, 0, 0},       {6'999, 9'362'286, 0},
      {7'000, 9'362'286, 1},   {70'000, 9'362'286, 10}, {-1, 655'360, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(lf_steps(c.t, c.rate), c.expected) << c.t << " " << c.rate;
}

TEST(Hashes, KnownValues) {
  const struct {
    std::uint32_t x;
    std::uint32_t expected;
  } h32[] = {{0, 0}, {1, 0x688990C0}, {2, 0xD1132181}, {0x12345678, 0xF5E71C96}, {0xFFFFFFFF, 0x6768824A}};
  for (const auto& c : h32) EXPECT_EQ(lf_hash32(c.x), c.expected) << c.x;
  const struct {
    std::uint32_t s, x, y;
    std::uint32_t expected;
  } h3[] = {{0, 0, 0, 0xB5F64D32},
            {1, 2, 3, 0x7E45E29C},
            {0, 5, 24301, 0x9C520272},
            {0xA5A5A5A5, 7, 9, 0xA47D238D}};
  for (const auto& c : h3) EXPECT_EQ(lf_hash3(c.s, c.x, c.y), c.expected) << c.s << " " << c.x << " " << c.y;
}

TEST(Smooth, KeyPoints) {
  const struct {
    std::uint32_t u, expected;
  } cases[] = {{0, 0}, {16384, 10240}, {32768, 32768}, {49152, 55296}, {65535, 65535}};
  for (const auto& c : cases) EXPECT_EQ(lf_smooth(c.u), c.expected) << c.u;
}

TEST(Noise2, KnownValues) {
  const struct {
    std::int64_t x, y;
    std::uint32_t seed, expected;
  } cases[] = {
      {0, 0, 0, 46582},  // a lattice point: the corner hash's high half
      {32768, 0, 0, 30650},
      {32768, 32768, 7, 33069},
      {-65536, -1, 3, 13534},  // cells below zero: floor, not truncation
      {5 * 65536 + 100, -3 * 65536 - 20000, 0xDEADBEEF, 40444},
  };
  for (const auto& c : cases) EXPECT_EQ(lf_noise2(c.x, c.y, c.seed), c.expected) << c.x << " " << c.y;
}

TEST(Noise2, LatticePointsAreCornerHashesAndCachingChangesNothing) {
  NoiseCorners cache;
  for (std::int64_t y = -3; y <= 3; ++y) {
    for (std::int64_t x = -5; x <= 5; ++x) {
      EXPECT_EQ(lf_noise2(x << 16, y << 16, 42),
                lf_hash3(42, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)) >> 16);
    }
  }
  // Along a row, with cells repeating and changing, the cached form gives the plain values.
  for (std::int64_t x = -300'000; x < 300'000; x += 4099) {
    ASSERT_EQ(lf_noise2_cached(cache, x, 77'777, 9), lf_noise2(x, 77'777, 9)) << x;
    ASSERT_EQ(lf_noise2_cached(cache, x, 77'777, 10), lf_noise2(x, 77'777, 10)) << x;
  }
}

TEST(HsvToRgb, SectionsSaturationAndValue) {
  const struct {
    std::uint8_t h, s, v;
    Rgb8 expected;
  } cases[] = {
      {0, 255, 255, {255, 0, 0}},     {16, 255, 255, {212, 43, 0}},
      {31, 255, 255, {172, 83, 0}},   {32, 255, 255, {171, 85, 0}},
      {64, 255, 255, {171, 170, 0}},  {96, 255, 255, {0, 255, 0}},
      {128, 255, 255, {0, 171, 85}},  {160, 255, 255, {0, 0, 255}},
      {192, 255, 255, {85, 0, 171}},  {224, 255, 255, {170, 0, 85}},
      {255, 255, 255, {253, 0, 2}},   {0, 240, 255, {255, 1, 1}},  // the rainbow's default saturation
      {100, 0, 255, {255, 255, 255}},                              // no saturation is white
      {100, 0, 128, {65, 65, 65}},    {0, 255, 0, {0, 0, 0}},
      {0, 255, 1, {1, 0, 0}},         {64, 128, 128, {49, 49, 16}},
      {200, 240, 200, {65, 0, 92}},
  };
  for (const auto& c : cases) {
    const Rgb8 got = lf_hsv_to_rgb(c.h, c.s, c.v);
    EXPECT_EQ((std::vector<int>{got.r, got.g, got.b}),
              (std::vector<int>{c.expected.r, c.expected.g, c.expected.b}))
        << int(c.h) << " " << int(c.s) << " " << int(c.v);
  }
}

TEST(PatternFetch, LimitsReversalAndLength) {
  const std::uint8_t rgb[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};  // three pixels
  const PatternView p{rgb, 3};
  const struct {
    std::int64_t index, limit;
    bool reversed;
    std::int64_t full;
    int pixel;  // -1 black
  } cases[] = {
      {0, 5, false, 5, 0},   {2, 5, false, 5, 2},  {3, 5, false, 5, -1},  // beyond the length
      {-1, 5, false, 5, -1}, {5, 5, false, 5, -1}, {2, 2, false, 5, -1},  // outside the limit
      {4, 5, true, 5, 0},    {2, 5, true, 5, 2},   {0, 5, true, 5, -1},   // reversed: full - index - 1
      {3, 5, true, 3, -1},                                                // reversed below zero
  };
  for (const auto& c : cases) {
    const Rgb16 got = lf_pattern_fetch(p, c.index, c.limit, c.reversed, c.full);
    const Rgb16 want = c.pixel < 0 ? Rgb16{0, 0, 0}
                                   : Rgb16{static_cast<std::uint16_t>(rgb[3 * c.pixel] * 257),
                                           static_cast<std::uint16_t>(rgb[3 * c.pixel + 1] * 257),
                                           static_cast<std::uint16_t>(rgb[3 * c.pixel + 2] * 257)};
    EXPECT_EQ((std::vector<int>{got.r, got.g, got.b}), (std::vector<int>{want.r, want.g, want.b}))
        << c.index << " " << c.limit << " " << c.reversed << " " << c.full;
  }
}

TEST(FloorArithmetic, FloorDivisionAndModulo) {
  const struct {
    std::int64_t a, b, q, r;
  } cases[] = {{7, 2, 3, 1}, {-7, 2, -4, 1}, {-8, 2, -4, 0}, {0, 5, 0, 0}, {-1, 1'000'000, -1, 999'999}};
  for (const auto& c : cases) {
    EXPECT_EQ(lf_floor_div(c.a, c.b), c.q) << c.a << "/" << c.b;
    EXPECT_EQ(lf_mod(c.a, c.b), c.r) << c.a << "%" << c.b;
  }
}

}  // namespace
