// Effect parameter ids (the `param_id` of a PARAMS record) and small lookups over a clip's
// parameter run that the effects share. Values are read with `lf_param_get` / `lf_clip_param`
// (engine/services.hpp); a curve-valued record is taken at the clip-local time.
//
// Encodings: Q16.16 values have 1.0 = 65536; colours are 0x00RRGGBB; "integer" ids are plain i32.
#pragma once

#include <stdint.h>

#include "engine/context.hpp"
#include "engine/services.hpp"  // kParamColor, kParamPattern, kParamPicture, kParamPalette, kParamIntensity

inline constexpr uint8_t kParamSpeed = 10;       // Q16.16 px/s (or columns/s); + moves toward higher indices
inline constexpr uint8_t kParamFreq = 11;        // Q16.16 Hz
inline constexpr uint8_t kParamDuty = 12;        // Q16.16 0..1
inline constexpr uint8_t kParamSize = 13;        // Q16.16 px
inline constexpr uint8_t kParamCount = 14;       // integer
inline constexpr uint8_t kParamSpread = 15;      // Q16.16, effect specific
inline constexpr uint8_t kParamOffset = 16;      // Q16.16 px phase
inline constexpr uint8_t kParamDensity = 17;     // Q16.16 0..1
inline constexpr uint8_t kParamDecay = 18;       // integer ms
inline constexpr uint8_t kParamSeed = 19;        // integer
inline constexpr uint8_t kParamMode = 20;        // integer, effect specific
inline constexpr uint8_t kParamColumnRate = 22;  // Q16.16 columns/s
inline constexpr uint8_t kParamHueSpeed = 23;    // Q16.16 hue units (256 a cycle) per second, signed
inline constexpr uint8_t kParamInterp = 24;      // 0 step, other smooth
inline constexpr uint8_t kParamTail = 25;        // Q16.16 px
inline constexpr uint8_t kParamScale = 26;       // Q16.16, effect specific
inline constexpr uint8_t kParamLevel = 27;       // Q16.16 0..1
inline constexpr uint8_t kParamColumnsPerRev = 28;  // Q16.16, sign ignored
inline constexpr uint8_t kParamExpectedRps = 29;    // Q16.16 revolutions per second
inline constexpr uint8_t kParamAngleOffset = 30;    // integer, 1/65536 turn
inline constexpr uint8_t kParamInnerRadius = 31;    // Q16.16 0..1
inline constexpr uint8_t kParamBpm = 32;            // Q16.16 (script input)
inline constexpr uint8_t kParamBeat = 33;           // Q16.16 beats (script input)
inline constexpr uint8_t kParamScript = 34;         // script index in SCRIPTS
inline constexpr uint8_t kParamCtrl0 = 64;          // CTRL0..CTRL31 are 64..95 (script controls)
inline constexpr uint8_t kParamCtrl31 = 95;

// Q16.16 one.
inline constexpr int32_t kQ16One = 65536;

// Number of records with `param_id` = id in the clip's run.
uint32_t lf_param_count(const ClipContext& ctx, uint8_t id);

// Whether the clip has at least one record with `param_id` = id.
bool lf_param_present(const ClipContext& ctx, uint8_t id);

// The pattern of the clip's first PATTERN record; false when there is no PATTERN record or its value
// names no pattern of the show.
bool lf_first_pattern(const ClipContext& ctx, PatternView* out);
