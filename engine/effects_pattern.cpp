#include "engine/effects_pattern.hpp"

#include "engine/blob.hpp"
#include "engine/effect_helpers.hpp"
#include "engine/effect_params.hpp"
#include "engine/effects.hpp"
#include "engine/fixed.hpp"
#include "engine/services.hpp"

namespace {

constexpr Rgb16 kBlack{0, 0, 0};

// ---- PULSE and WIPE --------------------------------------------------------------------------------

// A pixel rule: the pattern index that pixel j of an n-pixel span shows after k steps; negative where
// no case applies (the pixel stays dark).
using StepRule = int64_t (*)(int64_t k, int64_t j, int64_t n);
constexpr int64_t kDark = -1;

int64_t pulse_mode0(int64_t k, int64_t j, int64_t n) {
  // j + n - k - 1, not j + n - k: the first lit step shows nothing on pixel 0.
  return (k >= 1 && j < k && j >= k - n) ? j + n - k - 1 : kDark;
}

int64_t pulse_mode1(int64_t k, int64_t j, int64_t n) {
  if (k < 1) return kDark;
  if (k <= n) return (n - k - 1 <= j && j <= n - 2) ? k - n + j + 1 : kDark;
  const int64_t d = lf_min(k - n, n);
  if (j < d - 1) return (d < n - j && 2 * j < n - 2) ? 2 * j + 2 : kDark;
  return (d != n && j < n - d && d + j <= n - 2) ? d + j + 1 : kDark;
}

int64_t wipe_mode0(int64_t k, int64_t j, int64_t n) {
  const int64_t d = lf_min(k, n);
  return (d >= 1 && j < d) ? n - d + j : kDark;
}

int64_t wipe_mode1(int64_t k, int64_t j, int64_t n) {
  // Pixel n - 1 is never lit.
  const int64_t d = lf_min(k, n);
  return (d >= 1 && n - d - 1 <= j && j <= n - 2) ? d - n + j + 1 : kDark;
}

// PULSE and WIPE: the rules of MODE 0 and 1 applied per pixel after k = lf_steps(t, |SPEED|) steps;
// MODE 2 runs the MODE 0 rule on each half, the upper half mirrored; any other MODE is 0.
void draw_steps(const ClipContext& ctx, uint16_t* span, uint32_t n, StepRule mode0, StepRule mode1) {
  PatternView p{};
  if (!lf_first_pattern(ctx, &p)) {
    lf_span_black(span, n);
    return;
  }
  const int64_t speed = lf_param_get(ctx, kParamSpeed, 0);
  const int64_t k = lf_steps(ctx.t, speed < 0 ? -speed : speed);
  const int32_t mode = lf_param_get(ctx, kParamMode, 0);
  const int64_t full = n;
  if (mode == 2) {
    const int64_t half = (full + 1) / 2;
    for (int64_t j = 0; j < half; ++j) {
      const int64_t index = mode0(k, j, half);
      lf_put_pixel(span, static_cast<uint32_t>(j), lf_pattern_fetch(p, index, half, false, full));
      lf_put_pixel(span, static_cast<uint32_t>(full - 1 - j), lf_pattern_fetch(p, index, half, true, full));
    }
    return;
  }
  const StepRule rule = mode == 1 ? mode1 : mode0;
  for (int64_t j = 0; j < full; ++j) {
    lf_put_pixel(span, static_cast<uint32_t>(j), lf_pattern_fetch(p, rule(k, j, full), full, false, full));
  }
}

// ---- PICTURE ---------------------------------------------------------------------------------------

inline constexpr int32_t kPictureOnce = 1;
inline constexpr int32_t kPictureAngle = 2;
inline constexpr int32_t kPicturePolar = 4;

Rgb16 texel(const PictureView& pic, int64_t column, int64_t row) {
  const uint8_t* p = pic.rgb + 3 * (column * pic.height + row);
  return Rgb16{static_cast<uint16_t>(p[0] * 257), static_cast<uint16_t>(p[1] * 257),
               static_cast<uint16_t>(p[2] * 257)};
}

// Pixel i = row i of `column` for i below the picture's height, black beyond.
void draw_column(const PictureView& pic, int64_t column, uint16_t* span, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) lf_put_pixel(span, i, i < pic.height ? texel(pic, column, i) : kBlack);
}

// The j-th PICTURE record's picture; false when it names none or the picture is empty.
bool picture_record(const ClipContext& ctx, uint32_t j, PictureView* pic) {
  int32_t index = 0;
  if (!lf_clip_param(ctx, kParamPicture, j, &index)) return false;
  if (!lf_picture(ctx.show, static_cast<uint32_t>(index), pic)) return false;
  return pic->width != 0 && pic->height != 0;
}

// Time mode: the clip's columns at COLUMN_RATE shared out between the k pictures in record order.
void picture_by_time(const ClipContext& ctx, int32_t mode, uint32_t k, uint16_t* span, uint32_t n) {
  const int64_t p = lf_period_us(lf_param_get(ctx, kParamColumnRate, 100 * kQ16One));
  int64_t b = p != 0 ? lf_floor_div(ctx.duration, p) : 0;
  int64_t c = p != 0 ? lf_floor_div(ctx.t, p) : 0;
  b = b / k;  // columns a picture
  const int64_t j = lf_min<int64_t>(k - 1, b != 0 ? c / b : k - 1);
  PictureView pic{};
  if (!picture_record(ctx, static_cast<uint32_t>(j), &pic)) {
    lf_span_black(span, n);
    return;
  }
  c -= b * j;
  const int64_t w = pic.width;
  const int64_t column = mode == kPictureOnce ? lf_max<int64_t>(0, lf_min(c, w - 1)) : lf_mod(c, w);
  draw_column(pic, column, span, n);
}

// The spin angle as a 32-bit fraction of a turn: the input angle when given, else the position of a
// prop turning at EXPECTED_RPS since show time 0.
uint32_t spin_angle(const ClipContext& ctx) {
  if (ctx.inputs != nullptr) return ctx.inputs->angle_q16 << 16;
  constexpr int64_t kMicros = 1'000'000;
  const int64_t rps = lf_param_get(ctx, kParamExpectedRps, 2 * kQ16One);
  const int64_t s = lf_floor_div(ctx.show_us, kMicros);
  const int64_t u = lf_mod(ctx.show_us, kMicros) * rps;
  // Modulo 2^32: only the fraction of a turn counts.
  const uint64_t a = static_cast<uint64_t>(rps) * static_cast<uint64_t>(s) * 65536u +
                     static_cast<uint64_t>(lf_floor_div(u, kMicros)) * 65536u +
                     static_cast<uint64_t>((lf_mod(u, kMicros) * 65536) / kMicros);
  return static_cast<uint32_t>(a);
}

// Angle and polar modes.
void picture_by_angle(const ClipContext& ctx, int32_t mode, uint32_t k, uint16_t* span, uint32_t n) {
  const int64_t T = ctx.duration;
  const int64_t j = T < 1 ? 0 : lf_max<int64_t>(0, lf_min<int64_t>(k - 1, lf_floor_div(k * ctx.t, T)));
  PictureView pic{};
  if (!picture_record(ctx, static_cast<uint32_t>(j), &pic)) {
    lf_span_black(span, n);
    return;
  }
  const int64_t W = pic.width;
  const int64_t H = pic.height;
  const uint32_t a = spin_angle(ctx);
  int32_t cpr = 0;
  const uint64_t w =
      lf_clip_param(ctx, kParamColumnsPerRev, 0, &cpr) ? lf_abs_u64(cpr) : static_cast<uint64_t>(W) << 16;
  const int32_t angle_offset = lf_param_get(ctx, kParamAngleOffset, 0);
  const uint32_t turned = a + static_cast<uint32_t>(angle_offset) * 65536u;  // modulo 2^32
  // A fraction of 2^32 times Q16.16 columns per turn: < 2^63, and A < 2^15.
  const int64_t A = static_cast<int64_t>((static_cast<uint64_t>(turned) * w) >> 48);

  if ((mode & kPicturePolar) == 0) {
    if ((mode & kPictureOnce) != 0 && A >= W) {
      lf_span_black(span, n);
      return;
    }
    draw_column(pic, lf_mod(A, W), span, n);
    return;
  }

  // Polar: the span is a radius of the image at angle theta, from INNER_RADIUS out to the rim.
  const uint32_t theta =
      w < 1 ? (static_cast<uint32_t>(angle_offset) + (a >> 16)) & 0xFFFFu
            : static_cast<uint32_t>(((2 * static_cast<uint64_t>(A) + 1) << 32) / (2 * w)) & 0xFFFFu;
  const int64_t s = lf_sin16(theta);
  const int64_t c = lf_sin16(theta + 16384);
  const int64_t r0 = lf_clamp<int64_t>(lf_param_get(ctx, kParamInnerRadius, 0), 0, kQ16One);
  const int64_t F = kQ16One - r0;
  const int64_t nn = n;
  for (int64_t i = 0; i < nn; ++i) {
    const int64_t rho = r0 + lf_floor_div(F * (2 * i + 1), 2 * nn);
    const int64_t x = ((s * rho * W) >> 1) / 32767 + W * 32768;
    const int64_t y = H * 32768 - ((c * rho * H) >> 1) / 32767;
    const int64_t px = lf_clamp<int64_t>(lf_floor_div(x, 65536), 0, W - 1);
    const int64_t py = lf_clamp<int64_t>(lf_floor_div(y, 65536), 0, H - 1);
    lf_put_pixel(span, static_cast<uint32_t>(i), texel(pic, px, py));
  }
}

}  // namespace

void lf_effect_scroll(const ClipContext& ctx, uint16_t* span, uint32_t n) {
  PatternView p{};
  if (!lf_first_pattern(ctx, &p)) {
    lf_span_black(span, n);
    return;
  }
  const int64_t speed = lf_param_get(ctx, kParamSpeed, 0);
  const int64_t offset = lf_param_get(ctx, kParamOffset, 0);
  const bool interp = lf_param_get(ctx, kParamInterp, 0) != 0;
  const int64_t m = interp ? lf_rate_time(ctx.t, speed) : lf_shl(lf_steps(ctx.t, speed), 16);
  const int64_t s = m + offset;
  const int64_t f = s & 0xFFFF;
  const int64_t full = n;
  // src = (j - (s >> 16)) mod n, walked forward from j = 0.
  int64_t src = lf_mod(-lf_mod(s >> 16, full), full);
  for (uint32_t j = 0; j < n; ++j) {
    Rgb16 c = lf_pattern_fetch(p, src, full, false, full);
    if (interp && f != 0) {
      const Rgb16 c2 = lf_pattern_fetch(p, src == 0 ? full - 1 : src - 1, full, false, full);
      auto mix = [f](int64_t a, int64_t b) { return static_cast<uint16_t>(a + (((b - a) * f) >> 16)); };
      c = Rgb16{mix(c.r, c2.r), mix(c.g, c2.g), mix(c.b, c2.b)};
    }
    lf_put_pixel(span, j, c);
    if (++src == full) src = 0;
  }
}

void lf_effect_strobe(const ClipContext& ctx, uint16_t* span, uint32_t n) {
  const int64_t p = lf_period_us(lf_param_get(ctx, kParamFreq, kQ16One));
  const int64_t duty = lf_param_get(ctx, kParamDuty, kQ16One);
  const int64_t step = p != 0 ? lf_floor_div(ctx.t, p) : 0;
  const int64_t phase = p != 0 ? (lf_mod(ctx.t, p) << 16) / p : 0;
  if (phase >= duty) {
    lf_span_black(span, n);
    return;
  }
  const uint32_t k = lf_param_count(ctx, kParamPattern);
  if (k == 0) {
    lf_effect_solid(ctx, span, n);
    return;
  }
  int32_t index = 0;
  lf_clip_param(ctx, kParamPattern, static_cast<uint32_t>(lf_mod(step, k)), &index);
  lf_span_pattern(ctx.show, static_cast<uint32_t>(index), span, n);
}

void lf_effect_pulse(const ClipContext& ctx, uint16_t* span, uint32_t n) {
  draw_steps(ctx, span, n, pulse_mode0, pulse_mode1);
}

void lf_effect_wipe(const ClipContext& ctx, uint16_t* span, uint32_t n) {
  draw_steps(ctx, span, n, wipe_mode0, wipe_mode1);
}

void lf_effect_breathe(const ClipContext& ctx, uint16_t* span, uint32_t n) {
  const int64_t q =
      lf_sin16(lf_rate_time(ctx.t, lf_param_get(ctx, kParamFreq, kQ16One)) + 16384);  // a cosine
  const int64_t c = ((32767 - q) << 16) / 65534;
  const int64_t duty = lf_clamp<int64_t>(lf_param_get(ctx, kParamDuty, 0), 0, kQ16One);
  const int64_t d = lf_clamp<int64_t>(((c * (kQ16One - duty)) >> 16) + duty, 0, kQ16One);
  int32_t index = 0;
  if (lf_clip_param(ctx, kParamPattern, 0, &index) &&
      static_cast<uint32_t>(index) < lf_pattern_count(ctx.show)) {
    lf_span_pattern(ctx.show, static_cast<uint32_t>(index), span, n);
  } else {
    lf_effect_solid(ctx, span, n);
  }
  const uint32_t level = static_cast<uint32_t>(d);
  for (uint32_t i = 0; i < 3 * n; ++i) span[i] = static_cast<uint16_t>((span[i] * level) >> 16);
}

void lf_effect_picture(const ClipContext& ctx, uint16_t* span, uint32_t n) {
  const uint32_t k = lf_param_count(ctx, kParamPicture);
  if (k == 0 || lf_picture_count(ctx.show) == 0) {
    lf_span_black(span, n);
    return;
  }
  const int32_t mode = lf_param_get(ctx, kParamMode, 0);
  if ((mode & (kPictureAngle | kPicturePolar)) == 0) {
    picture_by_time(ctx, mode, k, span, n);
  } else {
    picture_by_angle(ctx, mode, k, span, n);
  }
}
