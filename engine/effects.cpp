/*
 * Turns a clip's effect id into one call that fills the span, and holds the two simplest effects
 * plus the black and pattern fills. SOLID writes one colour everywhere; PATTERN resolves its first
 * record to an index and hands it to the pattern fill, which falls back to black. Nothing is kept
 * between calls, so a frame depends only on the context and the show.
 */
#include "engine/effects.hpp"

#include "engine/blob.hpp"
#include "engine/effects_generated.hpp"
#include "engine/effects_pattern.hpp"
#include "engine/script.hpp"
#include "engine/services.hpp"

void lf_span_black(uint16_t* span, uint32_t n) {
  for (uint32_t i = 0; i < 3 * n; ++i) span[i] = 0;
}

void lf_span_pattern(const lf_show* show, uint32_t index, uint16_t* span, uint32_t n) {
  PatternView p{};
  if (!lf_pattern(show, index, &p)) {
    lf_span_black(span, n);
    return;
  }
  // Counts channel values, not pixels. With n = 12 and a pattern of 10 pixels, 30 values are
  // copied and the next loop clears the last 6; with n = 4, 12 are copied and none cleared.
  const uint32_t drawn = 3 * (n < p.length ? n : p.length);
  // 257 stretches 8 bits to the full 16: 0 stays 0 and 255 becomes 65535.
  for (uint32_t i = 0; i < drawn; ++i) span[i] = static_cast<uint16_t>(p.rgb[i] * 257);
  for (uint32_t i = drawn; i < 3 * n; ++i) span[i] = 0;
}

void lf_effect_solid(const ClipContext& ctx, uint16_t* span, uint32_t n) {
  const Rgb16 c = lf_rgb16(static_cast<uint32_t>(lf_param_get(ctx, kParamColor, 0xFFFFFF)));
  for (uint32_t i = 0; i < n; ++i) {
    span[3 * i] = c.r;
    span[3 * i + 1] = c.g;
    span[3 * i + 2] = c.b;
  }
}

void lf_effect_pattern(const ClipContext& ctx, uint16_t* span, uint32_t n) {
  int32_t index = 0;
  if (!lf_clip_param(ctx, kParamPattern, 0, &index)) {
    lf_span_black(span, n);
    return;
  }
  lf_span_pattern(ctx.show, static_cast<uint32_t>(index), span, n);
}

void lf_render_effect(const ClipContext& ctx, uint16_t* span, uint32_t n) {
  switch (ctx.clip.effect_id) {
    case kEffectSolid:
      lf_effect_solid(ctx, span, n);
      return;
    case kEffectPattern:
      lf_effect_pattern(ctx, span, n);
      return;
    case kEffectScroll:
      lf_effect_scroll(ctx, span, n);
      return;
    case kEffectStrobe:
      lf_effect_strobe(ctx, span, n);
      return;
    case kEffectPulse:
      lf_effect_pulse(ctx, span, n);
      return;
    case kEffectWipe:
      lf_effect_wipe(ctx, span, n);
      return;
    case kEffectRainbow:
      lf_effect_rainbow(ctx, span, n);
      return;
    case kEffectGradient:
      lf_effect_gradient(ctx, span, n);
      return;
    case kEffectChase:
      lf_effect_chase(ctx, span, n);
      return;
    case kEffectSparkle:
      lf_effect_sparkle(ctx, span, n);
      return;
    case kEffectFire:
      lf_effect_fire(ctx, span, n);
      return;
    case kEffectBreathe:
      lf_effect_breathe(ctx, span, n);
      return;
    case kEffectColorCycle:
      lf_effect_colorcycle(ctx, span, n);
      return;
    case kEffectPicture:
      lf_effect_picture(ctx, span, n);
      return;
    case kEffectNoise:
      lf_effect_noise(ctx, span, n);
      return;
    case kEffectWave:
      lf_effect_wave(ctx, span, n);
      return;
    case kEffectLevel:
      lf_effect_level(ctx, span, n);
      return;
    case kEffectScript:
      lf_effect_script(ctx, span, n);
      return;
    // BLACK has no case of its own and lands here with the unknown ids. The fill is still needed,
    // since callers are promised that every pixel is written.
    default:
      lf_span_black(span, n);
      return;
  }
}
