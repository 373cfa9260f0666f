// The effect dispatch: fills a clip's span from its effect id, parameters and times.
//
// Where effects plug in: `lf_render_effect` switches on the clip's `effect_id`; each effect of the
// catalogue is one function (context, span, n) called from that switch. An id without an effect in
// this build, BLACK (0) and every unknown id alike, fills the span with black, which is the rule for
// unknown ids.
#pragma once

#include <stdint.h>

#include "engine/context.hpp"

// Effect ids of the catalogue.
enum : uint16_t {
  kEffectBlack = 0,
  kEffectSolid = 1,
  kEffectPattern = 2,
  kEffectScroll = 3,
  kEffectStrobe = 4,
  kEffectPulse = 5,
  kEffectWipe = 6,
  kEffectRainbow = 7,
  kEffectGradient = 8,
  kEffectChase = 9,
  kEffectSparkle = 10,
  kEffectFire = 11,
  kEffectBreathe = 12,
  kEffectColorCycle = 13,
  kEffectPicture = 14,
  kEffectNoise = 15,
  kEffectWave = 16,
  kEffectLevel = 17,
  kEffectScript = 18,
};

// Fills `span` (n pixels x 3 channels of 16-bit RGB, n >= 1) for the clip of `ctx`. Every pixel of the
// span is written.
void lf_render_effect(const ClipContext& ctx, uint16_t* span, uint32_t n);

// Fills the span with black.
void lf_span_black(uint16_t* span, uint32_t n);

// Draws pattern `index` of the show from pixel 0: pixel i is the pattern's pixel i (x 257) for
// i < its length, black beyond; all black when `index` names no pattern.
void lf_span_pattern(const lf_show* show, uint32_t index, uint16_t* span, uint32_t n);

// 1 SOLID: every pixel the first COLOR (default white).
void lf_effect_solid(const ClipContext& ctx, uint16_t* span, uint32_t n);

// 2 PATTERN: the pattern of the first PATTERN record; black without a valid one.
void lf_effect_pattern(const ClipContext& ctx, uint16_t* span, uint32_t n);
