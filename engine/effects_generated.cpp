/*
 * Computes colours for the generated effects from the clip's parameters, its local time and the
 * pixel index. Each effect reads its parameters once, reduces time to a step count or Q16.16
 * position, then walks the span and samples a palette or scales a colour. No state survives a
 * call, so any time can be rendered on its own; the noise cache lives for one row. CHASE differs
 * in blending dots into a span it has first cleared.
 */
#include "engine/effects_generated.hpp"

#include "engine/blob.hpp"
#include "engine/effect_helpers.hpp"
#include "engine/effect_params.hpp"
#include "engine/effects.hpp"
#include "engine/fixed.hpp"
#include "engine/services.hpp"

namespace {

constexpr Rgb16 kWhite{65535, 65535, 65535};

// The dot colour rule.
struct DotColours {
  bool palette;         // sample `source`
  ColourSource source;  // the palette source (rainbow fallback) when `palette`
  uint32_t colours;     // number of COLOR records otherwise; 0 means white
};

// A PALETTE record wins over COLOR records. The count left at 0 in that case is not read, because
// dot_colour tests the palette flag first.
DotColours dot_colours(const ClipContext& ctx) {
  if (lf_param_present(ctx, kParamPalette))
    return DotColours{true, lf_palette_source(ctx, kSourceRainbow), 0};
  return DotColours{false, ColourSource{}, lf_param_count(ctx, kParamColor)};
}

// The k-th COLOR record (low 24 bits), white when there is none.
Rgb16 colour_record(const ClipContext& ctx, uint32_t k) {
  int32_t v = 0;
  return lf_clip_param(ctx, kParamColor, k, &v) ? lf_rgb16(static_cast<uint32_t>(v) & 0xFFFFFFu) : kWhite;
}

// Dot colour at palette position x, or COLOR record `pick mod count`.
Rgb16 dot_colour(const ClipContext& ctx, const DotColours& dc, uint32_t x, uint64_t pick) {
  if (dc.palette) return lf_colour_sample(dc.source, x);
  // Must come before the modulo, which would otherwise divide by zero. With 3 records, pick 5
  // takes record 2.
  if (dc.colours == 0) return kWhite;
  return colour_record(ctx, static_cast<uint32_t>(pick % dc.colours));
}

// Length of [p, p + len_p) ∩ [q, q + len_q), 0 when they do not meet.
constexpr int64_t overlap(int64_t p, int64_t len_p, int64_t q, int64_t len_q) {
  const int64_t lo = lf_max(p, q);
  const int64_t hi = lf_min(p + len_p, q + len_q);
  return hi > lo ? hi - lo : 0;
}

constexpr uint16_t max_u16(uint16_t a, int64_t b) {
  return static_cast<uint16_t>(lf_max<int64_t>(a, b));
}

// One CHASE dot: its Q16 position v and size e, tail g behind it in direction dir.
struct Dot {
  int64_t v;
  int64_t dir;
  Rgb16 colour;
};

// Visits only the pixels near the dot and its tail, with a margin for rounding, and raises each
// channel to the dot's level if that is brighter. Crossing dots therefore keep the brighter value
// in any drawing order, but the span must start black.
void draw_dot(uint16_t* span, uint32_t n, const Dot& dot, int64_t e, int64_t g, bool bounce) {
  const int64_t nn = n;
  const int64_t D = nn << 16;
  const int64_t v = dot.v;
  const bool forward = dot.dir >= 1;
  int64_t lo = ((forward ? v - g : v) >> 16) - 1;
  int64_t hi = (forward ? v + e : v + e + g) >> 16;
  int64_t count = 0;
  // A bouncing dot stays inside the span, so the range is clipped. A wrapping one may start below
  // 0 or run past the end, and lf_mod folds it back below.
  if (bounce) {
    lo = lf_max<int64_t>(lo, 0);
    hi = lf_min<int64_t>(hi + 1, nn - 1);
    count = hi - lo + 1;
  } else {
    count = hi - lo + 2;
  }
  // A range longer than the span would wrap onto pixels already visited, so it becomes one full
  // pass.
  if (count > nn) {
    lo = 0;
    count = nn;
  }
  for (int64_t k = 0; k < count; ++k) {
    const int64_t p = bounce ? lo + k : lf_mod(lo + k, nn);
    const int64_t P = p << 16;
    int64_t L = overlap(P, 65536, v, e);
    // The shifted copies carry a dot across the seam. With n = 10, a one-pixel dot at 9.5 covers
    // half of pixel 9, and its copy at -0.5 covers half of pixel 0.
    if (!bounce) L += overlap(P, 65536, v - D, e) + overlap(P, 65536, v + D, e);
    int64_t M = 0;
    if (g > 0) {
      // Distance from the dot's trailing edge to the pixel's centre, positive behind the dot. The
      // tail fades linearly over g: with g = 4 pixels and a distance of 1, M is 49152, three
      // quarters.
      int64_t N = forward ? v - (P + 32768) : (P + 32768) - v - e;
      if (!bounce) N = lf_mod(N, D);
      if (0 < N && N < g) M = ((g - N) << 16) / g;
    }
    const int64_t a = lf_min<int64_t>(lf_max(L, M), 65536);
    if (a <= 0) continue;
    uint16_t* px = span + 3 * p;
    px[0] = max_u16(px[0], (a * dot.colour.r) >> 16);
    px[1] = max_u16(px[1], (a * dot.colour.g) >> 16);
    px[2] = max_u16(px[2], (a * dot.colour.b) >> 16);
  }
}

}  // namespace

void lf_effect_rainbow(const ClipContext& ctx, uint16_t* span, uint32_t n) {
  const int64_t hue_speed = lf_param_get(ctx, kParamHueSpeed, 0);
  const int64_t spread = lf_param_get(ctx, kParamSpread, 3 * kQ16One);
  const uint8_t sat = lf_param_get(ctx, kParamMode, 0) == 1 ? 255 : 240;
  // The period ignores the sign, so it is applied to the step count afterwards. At -10 hue units
  // per second a step lasts 100000 µs, and t = 250000 gives h0 = -2, hue 254 at pixel 0.
  const int64_t p = lf_period_us(hue_speed);
  int64_t h0 = p != 0 ? lf_floor_div(ctx.t, p) : 0;
  if (hue_speed < 0) h0 = -h0;
  int64_t a = lf_shl(h0, 16);
  for (uint32_t i = 0; i < n; ++i) {
    lf_put_pixel(span, i, lf_rgb8_to_16(lf_hsv_to_rgb(static_cast<uint8_t>((a >> 16) & 255), sat, 255)));
    a += spread;
  }
}

void lf_effect_gradient(const ClipContext& ctx, uint16_t* span, uint32_t n) {
  ColourSource source{kSourceRainbow, PaletteView{nullptr, 0}, 0, 0};
  if (lf_param_present(ctx, kParamPalette)) {
    source = lf_palette_source(ctx, kSourceRainbow);
  } else if (lf_param_present(ctx, kParamColor)) {
    int32_t a = 0;
    int32_t b = 0;
    lf_clip_param(ctx, kParamColor, 0, &a);
    // A single COLOR record serves as both ends, giving a flat colour.
    if (!lf_clip_param(ctx, kParamColor, 1, &b)) b = a;
    source = ColourSource{kSourceTwo, PaletteView{nullptr, 0}, static_cast<uint32_t>(a) & 0xFFFFFFu,
                          static_cast<uint32_t>(b) & 0xFFFFFFu};
  }
  const int64_t scale = lf_param_get(ctx, kParamScale, kQ16One);
  const int64_t nn = n;
  // f is a palette position multiplied by n, and is divided only when sampled, so rounding does
  // not build up along the span. With n = 4 and SCALE 1 the positions are 0, 16384, 32768 and
  // 49152. Subtracting the travel makes a positive SPEED move the gradient toward higher indices.
  int64_t f = -static_cast<int64_t>(lf_param_get(ctx, kParamOffset, 0)) -
              lf_rate_time(ctx.t, lf_param_get(ctx, kParamSpeed, 0));
  for (uint32_t k = 0; k < n; ++k) {
    lf_put_pixel(span, k,
                 lf_colour_sample(source, static_cast<uint32_t>(lf_mod(lf_floor_div(f, nn), 65536))));
    f += scale;
  }
}

void lf_effect_chase(const ClipContext& ctx, uint16_t* span, uint32_t n) {
  // draw_dot only brightens pixels, so old content has to be cleared first.
  lf_span_black(span, n);
  const int64_t count = lf_clamp<int64_t>(lf_param_get(ctx, kParamCount, 1), 1, 256);
  const int64_t D = static_cast<int64_t>(n) << 16;
  const int64_t e = lf_clamp<int64_t>(lf_param_get(ctx, kParamSize, kQ16One), 0, D);
  const int64_t g = lf_clamp<int64_t>(lf_param_get(ctx, kParamTail, 0), 0, D);
  const int64_t speed = lf_param_get(ctx, kParamSpeed, 0);
  const int64_t pos = lf_rate_time(ctx.t, speed) + lf_param_get(ctx, kParamOffset, 0);
  const int64_t dir = speed < 0 ? -1 : 1;
  const bool bounce = lf_param_get(ctx, kParamMode, 0) == 1;
  const DotColours dc = dot_colours(ctx);
  const int64_t R = D - e;  // bounce: travel of the dot's leading edge
  for (int64_t i = 0; i < count; ++i) {
    Dot dot{0, dir,
            dot_colour(ctx, dc, static_cast<uint32_t>((i * 65536) / count), static_cast<uint64_t>(i))};
    if (bounce) {
      // When the dot fills the span there is no travel; v stays 0 and the modulo by 2 * R is
      // avoided.
      if (R > 0) {
        // Position on a there-and-back path of length 2 * R, folded at R. With n = 10 and a
        // one-pixel dot, R is 9 pixels: 12 along the path is position 6 on the way back, so the
        // direction, and with it the tail side, flips.
        const int64_t v0 = lf_mod(lf_floor_div(2 * R * i, count) + pos, 2 * R);
        dot.v = v0 > R ? 2 * R - v0 : v0;
        if (v0 >= R) dot.dir = -dir;
      }
    } else {
      dot.v = lf_mod(lf_floor_div(D * i, count) + pos, D);
    }
    draw_dot(span, n, dot, e, g, bounce);
  }
}

void lf_effect_sparkle(const ClipContext& ctx, uint16_t* span, uint32_t n) {
  const int64_t decay = lf_param_get(ctx, kParamDecay, 500);
  const int64_t density = lf_param_get(ctx, kParamDensity, 6554);
  const uint32_t seed = static_cast<uint32_t>(lf_param_get(ctx, kParamSeed, 0));
  const int64_t e = decay > 0 ? decay * 1000 : 1000;              // slot, µs
  const int64_t f = decay > 0 ? lf_max<int64_t>(1, e / 16) : 62;  // attack, µs
  const int64_t phase_mod = lf_min<int64_t>(e, 0xFFFFFFFF);
  const DotColours dc = dot_colours(ctx);
  for (uint32_t i = 0; i < n; ++i) {
    // A hashed time shift per pixel staggers the slots, so pixels do not all change together.
    const int64_t m = ctx.t + static_cast<int64_t>(lf_hash3(seed, i, 24301)) % phase_mod;
    const int64_t o = lf_floor_div(m, e);
    const uint32_t slot = static_cast<uint32_t>(o);
    // The draw depends on the slot number, so it holds for a whole slot. The top 16 hash bits run
    // 0..65535: DENSITY 65536 lights every slot, 0 none, and 6554 about one in ten.
    if (static_cast<int64_t>(lf_hash3(seed ^ 0xA5A5A5A5u, i, slot) >> 16) >= density) {
      lf_put_pixel(span, i, Rgb16{0, 0, 0});
      continue;
    }
    const int64_t r = m - e * o;
    // Both branches meet at full level when r = f. With DECAY 500, e is 500000 and f 31250: level
    // 65536 at r = 31250, falling to 32768 at r = 265625.
    const int64_t env = r < f ? r * 65536 / f : ((e - r) << 16) / lf_max<int64_t>(1, e - f);
    const uint32_t h = lf_hash3(seed + 0x01234567u, i, slot);
    const Rgb16 c = dot_colour(ctx, dc, h & 0xFFFFu, h >> 8);
    lf_put_pixel(span, i, lf_scale16(c, static_cast<uint32_t>(lf_clamp<int64_t>(env, 0, 65536))));
  }
}

void lf_effect_fire(const ClipContext& ctx, uint16_t* span, uint32_t n) {
  const ColourSource source = lf_palette_source(ctx, kSourceHeat);
  const int64_t scale = lf_param_get(ctx, kParamScale, kQ16One);
  const int64_t speed = lf_param_get(ctx, kParamSpeed, kQ16One);
  const uint32_t seed = static_cast<uint32_t>(lf_param_get(ctx, kParamSeed, 0));
  const int64_t a = lf_rate_time(ctx.t, speed * 8);
  const int64_t nn = n;
  NoiseCorners cache;
  for (uint32_t i = 0; i < n; ++i) {
    // At SCALE 1 a noise cell spans four pixels, so the cache is reused by neighbours. Taking a -
    // x as the second coordinate makes the pattern drift along the span as a grows.
    const int64_t x = (static_cast<int64_t>(i) * scale) >> 2;
    const int64_t v = lf_noise2_cached(cache, x, a - x, seed);
    // The factor falls from 65536 at pixel 0 toward a quarter at the far end; for n = 4 the last
    // pixel gets 28672. The 5/4 gain below can pass 65535, hence its limit.
    const int64_t cooled = (v * (65536 - lf_floor_div(static_cast<int64_t>(i) * 49152, nn))) >> 16;
    const int64_t heat = lf_min<int64_t>((cooled * 5) / 4, 65535);
    lf_put_pixel(span, i, lf_colour_sample(source, static_cast<uint32_t>(heat)));
  }
}

void lf_effect_colorcycle(const ClipContext& ctx, uint16_t* span, uint32_t n) {
  const ColourSource source = lf_palette_source(ctx, kSourceRainbow);
  const int64_t freq = lf_param_get(ctx, kParamFreq, kQ16One);
  // One cycle is 256 palette steps. For negative FREQ, lf_mod keeps the position in range: step -1
  // becomes 255, position 65280.
  const int64_t p = lf_period_us(freq * 256);
  int64_t e = p != 0 ? lf_floor_div(ctx.t, p) : 0;
  if (freq < 0) e = -e;
  const Rgb16 c = lf_colour_sample(source, static_cast<uint32_t>(lf_mod(e, 256) * 256));
  for (uint32_t i = 0; i < n; ++i) lf_put_pixel(span, i, c);
}

void lf_effect_noise(const ClipContext& ctx, uint16_t* span, uint32_t n) {
  const ColourSource source = lf_palette_source(ctx, kSourceRainbow);
  const int64_t scale = lf_param_get(ctx, kParamScale, kQ16One);
  const uint32_t seed = static_cast<uint32_t>(lf_param_get(ctx, kParamSeed, 0));
  const int64_t d = lf_rate_time(ctx.t, lf_param_get(ctx, kParamSpeed, kQ16One));
  NoiseCorners cache;
  for (uint32_t i = 0; i < n; ++i) {
    const int64_t v = lf_noise2_cached(cache, (scale * i) >> 3, d, seed);
    // Stretches contrast by 1.5 around the middle: 40000 becomes 43616, while 60000 would reach
    // 73616 and is clamped to 65535.
    const int64_t o = ((v - 32768) * 3) / 2;
    lf_put_pixel(span, i,
                 lf_colour_sample(source, static_cast<uint32_t>(lf_clamp<int64_t>(o + 32768, 0, 65535))));
  }
}

void lf_effect_wave(const ClipContext& ctx, uint16_t* span, uint32_t n) {
  const int64_t d = lf_rate_time(ctx.t, lf_param_get(ctx, kParamSpeed, 0));
  const int64_t offset = lf_param_get(ctx, kParamOffset, 0);
  int64_t size = lf_param_get(ctx, kParamSize, 10 * kQ16One);
  // lf_floor_div needs a positive divisor.
  if (size <= 0) size = 1;
  const DotColours dc = dot_colours(ctx);
  const Rgb16 colour = dc.palette ? kWhite : colour_record(ctx, 0);
  for (uint32_t i = 0; i < n; ++i) {
    // The extra 16 bits make the quotient a 16-bit angle: with SIZE 10 pixels, pixel 5 lies at
    // 32768, half a turn.
    const int64_t phase = lf_shl((static_cast<int64_t>(i) << 16) - offset - d, 16);
    const uint32_t u = static_cast<uint32_t>(lf_floor_div(phase, size)) & 0xFFFFu;  // a phase angle
    if (dc.palette) {
      lf_put_pixel(span, i, lf_colour_sample(dc.source, u));
      continue;
    }
    // Maps the sine from -32767..32767 onto level 0..65536, with 0 at exactly 32768.
    const int64_t v = (static_cast<int64_t>(lf_sin16(u) + 32767) << 16) / 65534;
    lf_put_pixel(span, i, lf_scale16(colour, static_cast<uint32_t>(lf_clamp<int64_t>(v, 0, 65536))));
  }
}

void lf_effect_level(const ClipContext& ctx, uint16_t* span, uint32_t n) {
  const int64_t nn = n;
  const int64_t g =
      nn * lf_clamp<int64_t>(lf_param_get(ctx, kParamLevel, kQ16One), 0, kQ16One);  // Q16 px lit
  const int32_t mode = lf_param_get(ctx, kParamMode, 0);
  int64_t start = 0;
  if (mode == 1) start = (nn << 16) - g;
  // Centres the bar. With n = 5 and LEVEL 0.5, g is 2.5 pixels and start 1.25: pixel 2 is full,
  // pixels 1 and 3 get three quarters.
  if (mode == 2) start = nn * 32768 - g / 2;
  const DotColours dc = dot_colours(ctx);
  const Rgb16 first = dc.palette ? kWhite : colour_record(ctx, 0);
  for (uint32_t i = 0; i < n; ++i) {
    const int64_t h = static_cast<int64_t>(i) << 16;
    const int64_t m = overlap(h, 65536, start, g);
    if (m <= 0) {
      lf_put_pixel(span, i, Rgb16{0, 0, 0});
      continue;
    }
    // The palette is laid over the whole span, not the lit part, so colours stay in place as the
    // level changes.
    const Rgb16 c = dc.palette ? lf_colour_sample(dc.source, static_cast<uint32_t>(h / nn)) : first;
    lf_put_pixel(span, i, lf_scale16(c, static_cast<uint32_t>(lf_min<int64_t>(m, 65536))));
  }
}
