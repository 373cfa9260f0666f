// The frame pipeline behind lf_render16 and its relatives: which clips are active at a show time, in
// which order they are drawn, each clip's weight, its range (reverse, mirror), blending and the master
// brightness.
#pragma once

#include <stdint.h>

#include "engine/context.hpp"
#include "engine/lf_engine.h"

// Blend modes of a layer; any other value blends as NORMAL.
enum : uint8_t {
  kBlendNormal = 0,
  kBlendAdd = 1,
  kBlendMax = 2,
  kBlendMultiply = 3,
  kBlendSubtract = 4,
  kBlendMask = 5,
};

// Renders the frame at `t_us` into `out` (pixel_count x 3), using `span` (at least pixel_count x 3
// values) for the clip being drawn. `inputs` is null or holds a valid angle.
void lf_render_frame(const lf_show* show, int64_t t_us, const lf_inputs* inputs, uint16_t* out,
                     uint16_t* span);

// Draws active clip `index` into `out`.
void lf_render_clip(const lf_show* show, uint32_t index, int64_t t_us, const lf_inputs* inputs, uint16_t* out,
                    uint16_t* span);

// Blends n pixels of `span` into `dst` with blend `mode` and weight (1..65536).
void lf_blend_span(uint16_t* dst, const uint16_t* span, uint32_t n, uint8_t mode, int64_t weight);
