// The effects that draw stored content: patterns moved, flashed, pulsed, wiped or faded, and pictures
// played column by column in time or locked to a spinning prop's angle. SOLID and PATTERN themselves
// are in engine/effects.hpp.
//
// Each fills all n pixels of `span` (16-bit RGB, n >= 1) for the clip of `ctx`; a missing or invalid
// pattern or picture gives black. Called from `lf_render_effect` only.
#pragma once

#include <stdint.h>

#include "engine/context.hpp"

// 3 SCROLL: the first pattern moved by SPEED (stepwise, or smoothly with INTERP), wrapping around n.
void lf_effect_scroll(const ClipContext& ctx, uint16_t* span, uint32_t n);

// 4 STROBE: on for DUTY of each 1 / FREQ period; each period shows the next PATTERN record, or SOLID.
void lf_effect_strobe(const ClipContext& ctx, uint16_t* span, uint32_t n);

// 5 PULSE: the pattern run through the span one step at a time at |SPEED| steps per second (MODE 0, 1,
// 2 = from both ends).
void lf_effect_pulse(const ClipContext& ctx, uint16_t* span, uint32_t n);

// 6 WIPE: the pattern revealed one pixel a step at |SPEED| steps per second (MODE 0, 1, 2 = from both
// ends).
void lf_effect_wipe(const ClipContext& ctx, uint16_t* span, uint32_t n);

// 12 BREATHE: the first pattern (or SOLID) faded by a raised cosine at FREQ between DUTY and full.
void lf_effect_breathe(const ClipContext& ctx, uint16_t* span, uint32_t n);

// 14 PICTURE: columns of the PICTURE records, by time (COLUMN_RATE), by spin angle (MODE bit 2), or
// sampled along a radius of a polar image (MODE bit 4).
void lf_effect_picture(const ClipContext& ctx, uint16_t* span, uint32_t n);
