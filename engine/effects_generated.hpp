// The effects that compute colour from parameters, time and pixel position: hue sweeps, gradients,
// moving dots, sparkles, fire, colour cycles, noise, waves and level bars.
//
// Dot colours (CHASE, SPARKLE, WAVE, LEVEL): with any PALETTE record the palette (rainbow when it names
// none), else the COLOR records (low 24 bits; a missing one is white), else white.
//
// Each fills all n pixels of `span` (16-bit RGB, n >= 1) for the clip of `ctx`. Called from
// `lf_render_effect` only.
#pragma once

#include <stdint.h>

#include "engine/context.hpp"

// 7 RAINBOW: hue steps along the span by SPREAD and in time by HUE_SPEED; MODE 1 full saturation.
void lf_effect_rainbow(const ClipContext& ctx, uint16_t* span, uint32_t n);

// 8 GRADIENT: a palette, two COLORs or the rainbow stretched by SCALE and moved by SPEED and OFFSET.
void lf_effect_gradient(const ClipContext& ctx, uint16_t* span, uint32_t n);

// 9 CHASE: COUNT dots (1..256) of SIZE with a fading TAIL, wrapping (MODE 0) or bouncing (MODE 1).
void lf_effect_chase(const ClipContext& ctx, uint16_t* span, uint32_t n);

// 10 SPARKLE: pixels lit at random in DECAY-long slots with probability DENSITY, fast attack, linear fade.
void lf_effect_sparkle(const ClipContext& ctx, uint16_t* span, uint32_t n);

// 11 FIRE: value noise drifting at SPEED, cooling toward the end of the span, through the heat palette.
void lf_effect_fire(const ClipContext& ctx, uint16_t* span, uint32_t n);

// 13 COLORCYCLE: the whole span one colour, stepping through the palette at FREQ cycles per second.
void lf_effect_colorcycle(const ClipContext& ctx, uint16_t* span, uint32_t n);

// 15 NOISE: value noise over position (SCALE) and time (SPEED) through the palette.
void lf_effect_noise(const ClipContext& ctx, uint16_t* span, uint32_t n);

// 16 WAVE: a sine wave of wavelength SIZE moving at SPEED, as palette position or brightness.
void lf_effect_wave(const ClipContext& ctx, uint16_t* span, uint32_t n);

// 17 LEVEL: a bar of LEVEL x n pixels from the start (MODE 0), the end (1) or the centre (2).
void lf_effect_level(const ClipContext& ctx, uint16_t* span, uint32_t n);
