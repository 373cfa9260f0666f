// The shared services of the frame renderer and the effects: curve evaluation, parameter lookup and
// colour sources (blob palettes and the built-in ones). Pure functions of an opened show.
#pragma once

#include <stdint.h>

#include "engine/context.hpp"
#include "engine/lf_engine.h"

// Parameter ids that the frame pipeline itself reads.
inline constexpr uint8_t kParamColor = 1;
inline constexpr uint8_t kParamPattern = 2;
inline constexpr uint8_t kParamPicture = 3;
inline constexpr uint8_t kParamPalette = 4;
inline constexpr uint8_t kParamIntensity = 21;

// A 16-bit RGB colour.
struct Rgb16 {
  uint16_t r;
  uint16_t g;
  uint16_t b;
};

// Colour source kinds.
enum : uint8_t {
  kSourcePalette = 0,  // a PALETTES entry of the blob
  kSourceRainbow = 1,  // built-in, 16 colours, wraps
  kSourceHeat = 2,     // built-in, 16 colours, last segment white
  kSourceTwo = 3,      // from colour a to colour b
  kSourceOne = 4,      // colour a
};

// Something sampled at a 16-bit position (0..65535) to give a 16-bit colour.
struct ColourSource {
  uint8_t kind;
  PaletteView palette;  // kind 0
  uint32_t a;           // kinds 3 and 4: 0x00RRGGBB
  uint32_t b;           // kind 3: 0x00RRGGBB
};

// The value of curve `curve` at time `t_us` (point times are milliseconds); `fallback` when `curve` is
// LF_NONE or names no curve of the show.
int32_t lf_curve_eval(const lf_show* show, uint32_t curve, int64_t t_us, int32_t fallback);

// The first record with `param_id` = id in the clip's run: its value, or for a curve-valued record the
// curve at the clip-local time (0 by default); `fallback` when there is none.
int32_t lf_param_get(const ClipContext& ctx, uint8_t id, int32_t fallback);

// The k-th (0-based) record with that id; false when there are fewer than k + 1.
bool lf_clip_param(const ClipContext& ctx, uint8_t id, uint32_t k, int32_t* value);

// The clip's first PALETTE record as a colour source when it names a palette of the blob, else the
// built-in `fallback` kind (kSourceRainbow or kSourceHeat).
ColourSource lf_palette_source(const ClipContext& ctx, uint8_t fallback);

// A colour source sampled at x (0..65535).
Rgb16 lf_colour_sample(const ColourSource& source, uint32_t x);

// From 0x00RRGGBB a towards b by the Q16 fraction f (0..65536), per channel:
// a * 257 + ((f * (b - a) * 257) >> 16).
Rgb16 lf_lerp_colour(uint32_t a, uint32_t b, int64_t f);

// An 8-bit channel colour 0x00RRGGBB as 16-bit channels (c16 = c8 * 257).
constexpr Rgb16 lf_rgb16(uint32_t rgb) {
  return Rgb16{static_cast<uint16_t>(((rgb >> 16) & 0xFFu) * 257),
               static_cast<uint16_t>(((rgb >> 8) & 0xFFu) * 257), static_cast<uint16_t>((rgb & 0xFFu) * 257)};
}
