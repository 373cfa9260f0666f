/*
 * Turns times, rates, angles, lattice positions and hues into the values effects draw with, using
 * integer arithmetic throughout. Times are in microseconds and rates are Q16.16 per second; a rate
 * either scales a time continuously or is turned into a whole period that counts steps. The only
 * state carried between calls is the noise corner cache, which the caller owns.
 */
#include "engine/effect_helpers.hpp"

#include "engine/fixed.hpp"

namespace {

// Quarter sine wave: entry k = round(32767 * sin(k * pi / 512)), k = 0..256.
constexpr int32_t kSineQuarter[257] = {
    0,     201,   402,   603,   804,   1005,  1206,  1407,  1608,  1809,  2009,  2210,  2410,  2611,  2811,
    3012,  3212,  3412,  3612,  3811,  4011,  4210,  4410,  4609,  4808,  5007,  5205,  5404,  5602,  5800,
    5998,  6195,  6393,  6590,  6786,  6983,  7179,  7375,  7571,  7767,  7962,  8157,  8351,  8545,  8739,
    8933,  9126,  9319,  9512,  9704,  9896,  10087, 10278, 10469, 10659, 10849, 11039, 11228, 11417, 11605,
    11793, 11980, 12167, 12353, 12539, 12725, 12910, 13094, 13279, 13462, 13645, 13828, 14010, 14191, 14372,
    14553, 14732, 14912, 15090, 15269, 15446, 15623, 15800, 15976, 16151, 16325, 16499, 16673, 16846, 17018,
    17189, 17360, 17530, 17700, 17869, 18037, 18204, 18371, 18537, 18703, 18868, 19032, 19195, 19357, 19519,
    19680, 19841, 20000, 20159, 20317, 20475, 20631, 20787, 20942, 21096, 21250, 21403, 21554, 21705, 21856,
    22005, 22154, 22301, 22448, 22594, 22739, 22884, 23027, 23170, 23311, 23452, 23592, 23731, 23870, 24007,
    24143, 24279, 24413, 24547, 24680, 24811, 24942, 25072, 25201, 25329, 25456, 25582, 25708, 25832, 25955,
    26077, 26198, 26319, 26438, 26556, 26674, 26790, 26905, 27019, 27133, 27245, 27356, 27466, 27575, 27683,
    27790, 27896, 28001, 28105, 28208, 28310, 28411, 28510, 28609, 28706, 28803, 28898, 28992, 29085, 29177,
    29268, 29358, 29447, 29534, 29621, 29706, 29791, 29874, 29956, 30037, 30117, 30195, 30273, 30349, 30424,
    30498, 30571, 30643, 30714, 30783, 30852, 30919, 30985, 31050, 31113, 31176, 31237, 31297, 31356, 31414,
    31470, 31526, 31580, 31633, 31685, 31736, 31785, 31833, 31880, 31926, 31971, 32014, 32057, 32098, 32137,
    32176, 32213, 32250, 32285, 32318, 32351, 32382, 32412, 32441, 32469, 32495, 32521, 32545, 32567, 32589,
    32609, 32628, 32646, 32663, 32678, 32692, 32705, 32717, 32728, 32737, 32745, 32752, 32757, 32761, 32765,
    32766, 32767,
};

constexpr int64_t kMicrosPerSecond = 1'000'000;

// Products and sums modulo 2^64, for inputs whose exact results may not fit.
constexpr int64_t wrap_mul(int64_t a, int64_t b) {
  // Unsigned arithmetic wraps by definition, where signed overflow would be undefined behaviour.
  return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}
constexpr int64_t wrap_add(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

// 65,536,000,000 / r is the period in µs of a Q16.16 rate r; twice that is the rounding numerator.
constexpr uint64_t kPeriodNumerator = 65'536'000'000ull;
constexpr uint64_t kPeriodNumerator2 = 2 * kPeriodNumerator;

}  // namespace

// A full turn is 65,536, so only the low 16 bits count. Bit 14 mirrors the quarter wave and bit 15
// negates it. Angle 0x2000 gives q = 8192, k = 128, f = 0 and the result 23170.
int32_t lf_sin16(int64_t a) {
  const uint32_t angle = static_cast<uint32_t>(a) & 0xFFFFu;
  uint32_t q = angle & 0x3FFFu;
  if ((angle & 0x4000u) != 0) q = 0x4000u - q;
  const uint32_t k = q >> 6;
  const int32_t f = static_cast<int32_t>(q & 63u);
  int32_t v = kSineQuarter[k];
  // At the peak q is 0x4000 and k is 256, the last entry; f is then 0, so entry k + 1 is not read.
  if (f != 0) v += ((kSineQuarter[k + 1] - v) * f + 32) >> 6;
  return (angle & 0x8000u) != 0 ? -v : v;
}

// Computes t * rate / 1,000,000 rounded down, splitting off whole seconds to keep the products
// small. With t = 1,500,000 and rate = 65,536 the parts are 65,536 and 32,768, together 98,304.
int64_t lf_rate_time(int64_t t, int64_t rate) {
  const int64_t whole = lf_floor_div(t, kMicrosPerSecond);
  const int64_t part = lf_mod(t, kMicrosPerSecond);
  return wrap_add(wrap_mul(rate, whole), lf_floor_div(wrap_mul(part, rate), kMicrosPerSecond));
}

int64_t lf_period_us(int64_t rate) {
  const uint64_t r = lf_abs_u64(rate);
  if (r == 0) return 0;
  // For r > 2 * 65,536,000,000 the rounded period is 0 and the floor of 1 µs applies; answering
  // early also keeps 2r from overflowing.
  if (r > kPeriodNumerator2) return 1;
  // Adding half the divisor before dividing rounds the period to the nearest microsecond.
  int64_t p = static_cast<int64_t>((r + kPeriodNumerator2) / (2 * r));
  // The bound keeps p * p within 64 bits.
  if (p <= 100'000'000) {
    const int64_t c = ((p + 500) / 1000) * 1000;
    const int64_t miss = c > p ? c - p : p - c;
    // A Q16.16 rate cannot express every period exactly, so a whole millisecond is taken when it
    // lies within the rate's rounding error. Rate 9362 gives p = 7,000,214; c = 7,000,000 misses
    // by 214, which passes, so the period becomes exactly 7 seconds. Periods below 500 µs round to
    // c = 0 and stay as they are.
    if (c > 0 &&
        p * p + static_cast<int64_t>(kPeriodNumerator) >= miss * static_cast<int64_t>(kPeriodNumerator2)) {
      p = c;
    }
  }
  return lf_max<int64_t>(p, 1);
}

// Counts whole periods, rounding down before the sign is applied, so both directions step at the
// same instants. With a 100,000 µs period, t = 250,000 gives 2 or -2. A zero rate gives no steps.
int64_t lf_steps(int64_t t, int64_t rate) {
  const int64_t p = lf_period_us(rate);
  if (p == 0) return 0;
  const int64_t s = lf_floor_div(t, p);
  return rate < 0 ? -s : s;
}

uint32_t lf_noise2_cached(NoiseCorners& cache, int64_t x, int64_t y, uint32_t seed) {
  const int64_t xi = x >> 16;
  const int64_t yi = y >> 16;
  // The four corner hashes depend only on cell and seed, so neighbouring samples in one cell reuse
  // them. Leaving any of these out of the test would return noise of another cell or seed.
  if (!cache.valid || cache.xi != xi || cache.yi != yi || cache.seed != seed) {
    auto corner = [&](int64_t i, int64_t j) {
      return static_cast<int64_t>(
          lf_hash3(seed, static_cast<uint32_t>(xi + i), static_cast<uint32_t>(yi + j)) >> 16);
    };
    cache = NoiseCorners{true, xi, yi, seed, corner(0, 0), corner(1, 0), corner(0, 1), corner(1, 1)};
  }
  const int64_t sx = lf_smooth(static_cast<uint32_t>(x & 0xFFFF));
  const int64_t sy = lf_smooth(static_cast<uint32_t>(y & 0xFFFF));
  // Blends along x on both edges of the cell, then along y between them, with smoothed fractions
  // as weights.
  const int64_t a = (cache.c00 + (((cache.c10 - cache.c00) * sx) >> 16)) & 0xFFFF;
  const int64_t b = (cache.c01 + (((cache.c11 - cache.c01) * sx) >> 16)) & 0xFFFF;
  return static_cast<uint32_t>((a + (((b - a) * sy) >> 16)) & 0xFFFF);
}

uint32_t lf_noise2(int64_t x, int64_t y, uint32_t seed) {
  NoiseCorners cache;
  return lf_noise2_cached(cache, x, y, seed);
}

Rgb8 lf_hsv_to_rgb(uint8_t hue, uint8_t sat, uint8_t val) {
  // The hue circle has eight sections of 32 steps. Hue 40 lies in section 1 with offset 8, so
  // third is 21 and the colour is (171, 106, 0).
  const uint32_t offset = hue & 31u;
  const uint32_t third = (offset * 688u) >> 8;
  const uint32_t twothirds = (offset * 171u) >> 5;
  uint32_t r = 0;
  uint32_t g = 0;
  uint32_t b = 0;
  switch (hue >> 5) {
    case 0:
      r = 255 - third, g = third, b = 0;
      break;
    case 1:
      r = 171, g = 85 + third, b = 0;
      break;
    case 2:
      r = 171 - twothirds, g = 170 + third, b = 0;
      break;
    case 3:
      r = 0, g = 255 - third, b = third;
      break;
    case 4:
      r = 0, g = 171 - twothirds, b = 85 + twothirds;
      break;
    case 5:
      r = third, g = 0, b = 255 - third;
      break;
    case 6:
      r = 85 + third, g = 0, b = 171 - third;
      break;
    default:
      r = 170 + third, g = 0, b = 85 - third;
      break;
  }
  r &= 0xFFu, g &= 0xFFu, b &= 0xFFu;  // 8-bit wrapping
  if (sat != 255) {
    if (sat == 0) {
      r = g = b = 255;
    } else {
      // Lower saturation lifts all channels towards white along a square curve. At sat 128 desat
      // is 64, so a channel at 0 rises to 64 while one at 255 stays there.
      const uint32_t desat = (((255u - sat) * (255u - sat)) >> 8) + 1;
      const uint32_t k = 255 - desat;
      r = ((((k + 1) * r) >> 8) + desat) & 0xFFu;
      g = ((((k + 1) * g) >> 8) + desat) & 0xFFu;
      b = ((((k + 1) * b) >> 8) + desat) & 0xFFu;
    }
  }
  if (val != 255) {
    // Brightness is squared too: val 128 gives v2 = 65 and takes a channel from 255 to 65. The
    // added 1 keeps a full channel lit even at val 1.
    const uint32_t v2 = ((static_cast<uint32_t>(val) * val) >> 8) + (val != 0 ? 1 : 0);
    if (v2 == 0) return Rgb8{0, 0, 0};
    r = ((v2 + 1) * r) >> 8;
    g = ((v2 + 1) * g) >> 8;
    b = ((v2 + 1) * b) >> 8;
  }
  return Rgb8{static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)};
}

// Positions outside the limit or the pattern read as black. The limit applies to the index before
// reversal; reversal then mirrors within full, so index 2 of 10 reads pixel 7.
Rgb16 lf_pattern_fetch(const PatternView& pattern, int64_t index, int64_t limit, bool reversed,
                       int64_t full) {
  if (index < 0 || index >= limit) return Rgb16{0, 0, 0};
  if (reversed) {
    index = full - index - 1;
    if (index < 0) return Rgb16{0, 0, 0};
  }
  if (index >= static_cast<int64_t>(pattern.length)) return Rgb16{0, 0, 0};
  const uint8_t* p = pattern.rgb + 3 * index;
  // Multiplying by 257 maps 0..255 onto 0..65535 exactly, so full white stays full white.
  return Rgb16{static_cast<uint16_t>(p[0] * 257), static_cast<uint16_t>(p[1] * 257),
               static_cast<uint16_t>(p[2] * 257)};
}
