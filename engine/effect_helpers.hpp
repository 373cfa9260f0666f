// The integer helpers the effects (and the script machine) share: sine, timing, hashes, value noise,
// HSV, pattern fetch, and exact floor division. Pure functions; constant tables only.
//
// Notation: *floor* is floor division, *mod* the non-negative remainder; shifts of signed values are
// arithmetic. Angles are 16-bit (65536 = one turn); rates are Q16.16 per second; times are µs.
#pragma once

#include <stdint.h>

#include "engine/blob.hpp"
#include "engine/services.hpp"

// An 8-bit RGB colour.
struct Rgb8 {
  uint8_t r;
  uint8_t g;
  uint8_t b;
};

// ---- Exact integer arithmetic ------------------------------------------------------------------

// floor(a / b) for b > 0.
constexpr int64_t lf_floor_div(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && a < 0) ? q - 1 : q;
}

// a mod b in 0..b-1 for b > 0.
constexpr int64_t lf_mod(int64_t a, int64_t b) {
  const int64_t r = a % b;
  return r < 0 ? r + b : r;
}

// a * 2^s modulo 2^64 (a shift of a signed value that never traps, whatever its sign).
constexpr int64_t lf_shl(int64_t a, uint32_t s) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) << s);
}

// |a| as an unsigned value (exact for every a).
constexpr uint64_t lf_abs_u64(int64_t a) {
  return a < 0 ? 0 - static_cast<uint64_t>(a) : static_cast<uint64_t>(a);
}

// ---- Sine ----------------------------------------------------------------------------------------

// Q15 sine (-32767..32767) of the 16-bit angle a & 0xFFFF, from a quarter-wave table of 257 entries
// (entry k = round(32767 * sin(k * pi / 512))) with linear steps between entries.
int32_t lf_sin16(int64_t a);

// ---- Timing --------------------------------------------------------------------------------------

// floor(t * rate / 10^6) for a Q16.16 rate: the Q16.16 position (pixels, cycles) reached after t µs.
// Computed as rate * floor(t / 10^6) + floor((t mod 10^6) * rate / 10^6), exact while
// |t| < 2^42 and |rate| < 2^40 (every clip-local time and every rate the effects form); beyond that
// the products wrap modulo 2^64 instead of trapping.
int64_t lf_rate_time(int64_t t, int64_t rate);

// Period in µs of one step at a Q16.16 rate of steps per second (sign ignored), rounded, and snapped to
// the nearest whole millisecond when it is within the rounding error of the rate (so a rate rounded
// from 1000 / k steps per second steps exactly every k ms). 0 for rate 0, else at least 1.
int64_t lf_period_us(int64_t rate);

// Whole steps taken after t µs at `rate`: floor(t / lf_period_us(rate)), negated for a negative rate;
// 0 for rate 0.
int64_t lf_steps(int64_t t, int64_t rate);

// ---- Hashes and noise ----------------------------------------------------------------------------

// 32-bit integer hash (xor-shift / multiply, wrapping).
constexpr uint32_t lf_hash32(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  x ^= x >> 16;
  return x;
}

// Hash of a seed and two coordinates.
constexpr uint32_t lf_hash3(uint32_t s, uint32_t x, uint32_t y) {
  return lf_hash32(lf_hash32(lf_hash32(s ^ 0x9E3779B9u) ^ x ^ 0x85EBCA6Bu) ^ y ^ 0xC2B2AE35u);
}

// Smoothstep of a Q16 fraction u (0..65535): 3u^2 - 2u^3 in Q16, 0..65535.
constexpr uint32_t lf_smooth(uint32_t u) {
  const uint64_t uu = u & 0xFFFFu;
  return static_cast<uint32_t>(((((uu * uu) >> 16) * (98304 - uu) * 2) >> 16));
}

// Value noise at Q16.16 coordinates (x, y): the four corner hashes of the cell, blended with
// smooth(); 0..65535. The cell coordinates floor(x / 65536), floor(y / 65536) are hashed modulo 2^32.
uint32_t lf_noise2(int64_t x, int64_t y, uint32_t seed);

// The corner values of one noise cell, kept between calls of lf_noise2_cached along a row.
struct NoiseCorners {
  bool valid = false;
  int64_t xi = 0;
  int64_t yi = 0;
  uint32_t seed = 0;
  int64_t c00 = 0, c10 = 0, c01 = 0, c11 = 0;
};

// Exactly lf_noise2(x, y, seed); the corner hashes are computed again only when the cell changes.
uint32_t lf_noise2_cached(NoiseCorners& cache, int64_t x, int64_t y, uint32_t seed);

// ---- Colour --------------------------------------------------------------------------------------

// HSV (hue 0..255, 8 sections of 32) to 8-bit RGB with the rainbow's balanced sections, a squared
// saturation curve and a squared value curve.
Rgb8 lf_hsv_to_rgb(uint8_t hue, uint8_t sat, uint8_t val);

// Rgb8 as 16-bit channels (c16 = c8 * 257).
constexpr Rgb16 lf_rgb8_to_16(Rgb8 c) {
  return Rgb16{static_cast<uint16_t>(c.r * 257), static_cast<uint16_t>(c.g * 257),
               static_cast<uint16_t>(c.b * 257)};
}

// Every channel of c times the Q16 level (0..65536), shifted down: (channel * level) >> 16.
constexpr Rgb16 lf_scale16(Rgb16 c, uint32_t level) {
  return Rgb16{static_cast<uint16_t>((static_cast<uint64_t>(c.r) * level) >> 16),
               static_cast<uint16_t>((static_cast<uint64_t>(c.g) * level) >> 16),
               static_cast<uint16_t>((static_cast<uint64_t>(c.b) * level) >> 16)};
}

// Pixel `index` of a pattern (x 257): black unless 0 <= index < limit; with `reversed` the index becomes
// full - index - 1 (black when that is negative); black at or beyond the pattern's length.
Rgb16 lf_pattern_fetch(const PatternView& pattern, int64_t index, int64_t limit, bool reversed, int64_t full);

// Stores c as pixel i of a span.
inline void lf_put_pixel(uint16_t* span, uint32_t i, Rgb16 c) {
  span[3 * i] = c.r;
  span[3 * i + 1] = c.g;
  span[3 * i + 2] = c.b;
}
