/*
 * Evaluates keyframed curves, looks up clip parameters and samples colour sources for a 16-bit
 * position. A parameter record holds either a plain value or a curve number, and in the second
 * case the look-up runs the curve at the clip's current time. Palette selection builds on that
 * look-up and falls back to a built-in kind, and sampling then branches on the source's kind.
 * Nothing is cached: results depend on the arguments and the show data alone.
 */
#include "engine/services.hpp"

#include "engine/blob.hpp"
#include "engine/fixed.hpp"

namespace {

constexpr uint32_t kRainbow[16] = {0xFF0000, 0xD52A00, 0xAB5500, 0xAB7F00, 0xABAB00, 0x56D500,
                                   0x00FF00, 0x00D52A, 0x00AB55, 0x0056AA, 0x0000FF, 0x2A00D5,
                                   0x5500AB, 0x7F0081, 0xAB0055, 0xD5002B};
constexpr uint32_t kHeat[16] = {0x000000, 0x330000, 0x660000, 0x990000, 0xCC0000, 0xFF0000,
                                0xFF3300, 0xFF6600, 0xFF9900, 0xFFCC00, 0xFFFF00, 0xFFFF33,
                                0xFFFF66, 0xFFFF99, 0xFFFFCC, 0xFFFFFF};

struct Point {
  int64_t t_us;
  int32_t value;
  uint8_t shape;
};

Point point(const CurveView& c, uint32_t k) {
  const uint8_t* p = c.points + kCurvePointSize * k;
  // Widened before scaling to microseconds, since a 32-bit millisecond time times 1000 can exceed
  // 32 bits.
  return Point{static_cast<int64_t>(lf_rd32(p)) * 1000, lf_rdi32(p + 4), p[8]};
}

// Shaped Q16 fraction for u in 0..65535.
int64_t shaped(uint8_t shape, int64_t u) {
  switch (shape) {
    case 2:  // smooth
      return lf_to_i32(((((u * u) >> 16) * (98304 - u) * 2) >> 16));
    case 3:  // ease-in
      return (u * u) >> 16;
    case 4:  // ease-out
      // Mirror of ease-in: u = 32768 gives 65536 - 16384 = 49152.
      return 65536 - (((65536 - u) * (65536 - u)) >> 16);
    default:  // 1 linear, and any unknown shape
      return u;
  }
}

uint16_t channel(uint32_t rgb, int shift) {
  return static_cast<uint16_t>(((rgb >> shift) & 0xFFu) * 257);
}

Rgb16 palette_sample(const PaletteView& p, uint32_t x) {
  // Positions are one byte scaled by 256, so the last possible stop sits at 65280 and later x
  // values take its colour.
  auto stop_pos = [&p](uint32_t k) { return static_cast<int64_t>(p.stops[4 * k]) * 256; };
  auto stop_rgb = [&p](uint32_t k) {
    const uint8_t* s = p.stops + 4 * k;
    return (static_cast<uint32_t>(s[1]) << 16) | (static_cast<uint32_t>(s[2]) << 8) | s[3];
  };
  const int64_t xx = x;
  if (xx <= stop_pos(0)) return lf_rgb16(stop_rgb(0));
  for (uint32_t g = 0; g + 1 < p.stop_count; ++g) {
    const int64_t h = stop_pos(g + 1);
    if (xx >= h) continue;
    const int64_t l = stop_pos(g);
    // For stops at 0 and 128, x = 16384 gives m = 32768, halfway. A gap that is not positive takes
    // the second colour whole and avoids dividing by zero.
    const int64_t m = h > l ? ((xx - l) << 16) / (h - l) : 65536;
    const Rgb16 c0 = lf_rgb16(stop_rgb(g));
    const Rgb16 c1 = lf_rgb16(stop_rgb(g + 1));
    auto mix = [m](int64_t a, int64_t b) { return static_cast<uint16_t>(a + (((b - a) * m) >> 16)); };
    return Rgb16{mix(c0.r, c1.r), mix(c0.g, c1.g), mix(c0.b, c1.b)};
  }
  return lf_rgb16(stop_rgb(p.stop_count - 1));
}

}  // namespace

int32_t lf_curve_eval(const lf_show* show, uint32_t curve, int64_t t_us, int32_t fallback) {
  CurveView c{};
  if (curve == LF_NONE || !lf_curve(show, curve, &c)) return fallback;
  const uint32_t k = c.point_count;
  const Point first = point(c, 0);
  if (k == 1 || t_us <= first.t_us) return first.value;
  const Point last = point(c, k - 1);
  if (t_us >= last.t_us) return last.value;
  uint32_t lo = 0;
  uint32_t hi = k - 1;
  // Keeps point lo at or before t_us and point hi after it. Where points share a time, the last of
  // them becomes lo, so a curve can step at once.
  while (hi - lo > 1) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (t_us < point(c, mid).t_us) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  const Point p0 = point(c, lo);
  const Point p1 = point(c, lo + 1);
  if (p0.shape == 0) return p0.value;  // hold
  // p0.t_us <= t_us < p1.t_us here, so the span is positive and u is 0..65535.
  const int64_t u = ((t_us - p0.t_us) << 16) / (p1.t_us - p0.t_us);
  const int64_t s = shaped(p0.shape, u);
  return lf_to_i32(p0.value + (((static_cast<int64_t>(p1.value) - p0.value) * s) >> 16));
}

bool lf_clip_param(const ClipContext& ctx, uint8_t id, uint32_t k, int32_t* value) {
  uint32_t seen = 0;
  for (uint32_t i = 0; i < ctx.clip.param_count; ++i) {
    const ParamRecord p = lf_param_at(ctx.show, ctx.clip.params_index + i);
    if (p.param_id != id) continue;
    // Records with the id are counted in file order; k = 0 takes the first.
    if (seen++ != k) continue;
    *value = p.kind == 1 ? lf_curve_eval(ctx.show, static_cast<uint32_t>(p.value), ctx.t, 0) : p.value;
    return true;
  }
  return false;
}

int32_t lf_param_get(const ClipContext& ctx, uint8_t id, int32_t fallback) {
  int32_t v = 0;
  return lf_clip_param(ctx, id, 0, &v) ? v : fallback;
}

ColourSource lf_palette_source(const ClipContext& ctx, uint8_t fallback) {
  ColourSource s{fallback, PaletteView{nullptr, 0}, 0, 0};
  int32_t index = 0;
  if (lf_clip_param(ctx, kParamPalette, 0, &index) &&
      lf_palette(ctx.show, static_cast<uint32_t>(index), &s.palette)) {
    s.kind = kSourcePalette;
  }
  return s;
}

Rgb16 lf_lerp_colour(uint32_t a, uint32_t b, int64_t f) {
  auto mix = [f, a, b](int shift) {
    const int64_t ca = (a >> shift) & 0xFFu;
    const int64_t cb = (b >> shift) & 0xFFu;
    // At f = 65536 the result is exactly cb * 257, so the end colour is reached without a rounding
    // loss.
    return static_cast<uint16_t>(ca * 257 + ((f * (cb - ca) * 257) >> 16));
  };
  return Rgb16{mix(16), mix(8), mix(0)};
}

Rgb16 lf_colour_sample(const ColourSource& source, uint32_t x) {
  x &= 0xFFFFu;
  // The top 4 bits choose one of 16 segments and the low 12 become a Q16 fraction: x = 0x1800 is
  // segment 1 at 32768, halfway.
  const uint32_t segment = x >> 12;
  const int64_t fraction = static_cast<int64_t>(x & 4095u) << 4;
  switch (source.kind) {
    case kSourcePalette:
      if (source.palette.stops == nullptr || source.palette.stop_count == 0) return Rgb16{0, 0, 0};
      return palette_sample(source.palette, x);
    case kSourceRainbow:
      // The modulo blends the last colour back into the first, so a moving position shows no seam.
      return lf_lerp_colour(kRainbow[segment], kRainbow[(segment + 1) % 16], fraction);
    case kSourceHeat:
      // Heat does not wrap; returning here also keeps segment + 1 inside the table.
      if (segment == 15) return Rgb16{65535, 65535, 65535};
      return lf_lerp_colour(kHeat[segment], kHeat[segment + 1], fraction);
    case kSourceTwo:
      // Adding the top bit stretches 65535 to 65536, so the far end is exactly colour b.
      return lf_lerp_colour(source.a, source.b, static_cast<int64_t>(x) + (x >> 15));
    case kSourceOne:
      return Rgb16{channel(source.a, 16), channel(source.a, 8), channel(source.a, 0)};
    default:
      return Rgb16{0, 0, 0};
  }
}
