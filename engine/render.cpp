/*
 * Draws one frame of a show by rendering each active clip into a scratch span and blending that
 * onto the accumulating output. The exported entry points check their pointers and hand over to
 * lf_render_frame, which clears the frame, narrows the clip table by two binary searches on start
 * time and draws by ascending layer, then clip index. lf_render_clip works out a Q16 weight, has
 * the effect fill the span and blends it, and master brightness scales the finished frame. The
 * caller supplies output and scratch, and the span is reused from clip to clip, so concurrent
 * calls need separate buffers.
 */
#include "engine/render.hpp"

#include "engine/blob.hpp"
#include "engine/effects.hpp"
#include "engine/fixed.hpp"
#include "engine/services.hpp"

namespace {

// Active clips drawn through the sorted list; one more switches to the layer-by-layer path.
constexpr uint32_t kMaxSortedClips = 64;

// The end is exclusive, so a clip from 10 ms to 20 ms is active from 10000 to 19999 us and does
// not overlap one that starts at 20 ms.
bool clip_active(const ClipRecord& c, int64_t t_us) {
  return static_cast<int64_t>(c.start_ms) * 1000 <= t_us && t_us < static_cast<int64_t>(c.end_ms) * 1000;
}

// Number of clips with start_ms <= ms.
uint32_t clips_started_by(const lf_show* show, int64_t ms) {
  // The search relies on clips being stored in ascending start_ms: everything below lo has
  // started, everything from hi on has not.
  uint32_t lo = 0;
  uint32_t hi = show->clip_count;
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (lf_clip_at(show, mid).start_ms <= ms) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

// First index below `hi` whose start_ms >= lower (hi when none).
uint32_t first_starting_at(const lf_show* show, uint32_t hi, int64_t lower) {
  uint32_t lo = 0;
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (lf_clip_at(show, mid).start_ms < lower) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

int64_t curve_weight(const lf_show* show, uint32_t curve, int64_t t_us) {
  // The clamp to 0..1.0 in Q16 means a curve can only dim, whatever it evaluates to.
  return lf_clamp<int64_t>(lf_curve_eval(show, curve, t_us, 65536), 0, 65536);
}

void apply_master(const lf_show* show, int64_t t_us, uint16_t* out) {
  const MasterRecord m = lf_master(show);
  int64_t b = lf_widen_u016(m.static_brightness);
  if (m.brightness_curve != LF_NONE) b = lf_mul_q16(b, curve_weight(show, m.brightness_curve, t_us));
  const uint32_t values = 3u * show->pixel_count;
  // Full brightness leaves the frame untouched. Returning here also keeps scale below 65536, so
  // out[i] * scale fits in 32 bits; a scale of 32768 turns 65535 into 32767.
  if (b >= 65536) return;
  if (b <= 0) {
    for (uint32_t i = 0; i < values; ++i) out[i] = 0;
    return;
  }
  const uint32_t scale = static_cast<uint32_t>(b);
  for (uint32_t i = 0; i < values; ++i) out[i] = static_cast<uint16_t>((out[i] * scale) >> 16);
}

// One loop per mode, so that each inner loop is free of the mode's branch and can be vectorised.
// The rules are evaluated in unsigned 32-bit arithmetic in forms that are exactly equal to the signed
// 64-bit ones and cannot overflow: with 0 <= d, s <= 65535 and 1 <= w <= 65536,
//   d + ((w * (s - d)) >> 16)          == (d * (65536 - w) + w * s) >> 16
//   65535 + ((w * (s - 65535)) >> 16)  == (65535 * (65536 - w) + w * s) >> 16
// (adding d * 65536 inside the floor of a division by 65536 adds exactly d), and every sum stays at
// most 65535 * 65536 < 2^32.
template <typename Rule>
void blend_each(uint16_t* __restrict dst, const uint16_t* __restrict span, uint32_t values, Rule rule) {
  // The __restrict qualifiers require that dst and span do not overlap.
  for (uint32_t i = 0; i < values; ++i)
    dst[i] = static_cast<uint16_t>(rule(uint32_t{dst[i]}, uint32_t{span[i]}));
}

}  // namespace

void lf_blend_span(uint16_t* dst, const uint16_t* span, uint32_t n, uint8_t mode, int64_t weight) {
  const uint32_t values = 3 * n;
  const uint32_t w = static_cast<uint32_t>(weight);
  // A weight above 65536 would wrap this unsigned subtraction, so callers must cap it first.
  const uint32_t rest = 65536 - w;
  switch (mode) {
    case kBlendAdd:
      blend_each(dst, span, values,
                 [w](uint32_t d, uint32_t s) { return lf_min(65535u, d + ((w * s) >> 16)); });
      return;
    case kBlendMax:
      blend_each(dst, span, values, [w](uint32_t d, uint32_t s) { return lf_max(d, (w * s) >> 16); });
      return;
    case kBlendMultiply:
      blend_each(dst, span, values, [w, rest](uint32_t d, uint32_t s) {
        // The factor slides from 1.0 (65535) towards the span value as the weight grows. With w =
        // 32768 and s = 0 it is 32767, so black at half weight halves the destination instead of
        // clearing it.
        const uint32_t f = (65535 * rest + w * s) >> 16;
        return (d * f) / 65535;
      });
      return;
    case kBlendSubtract:
      blend_each(dst, span, values, [w](uint32_t d, uint32_t s) {
        const uint32_t v = (w * s) >> 16;
        // The comparison comes first because the unsigned difference would wrap instead of
        // stopping at 0.
        return d > v ? d - v : 0;
      });
      return;
    case kBlendMask:
      for (uint32_t i = 0; i < n; ++i) {
        // The coefficients add up to 256, so a white span pixel yields exactly 65535 and leaves
        // the destination unchanged at any weight. One factor serves all three channels.
        const uint32_t luma = (54u * span[3 * i] + 183u * span[3 * i + 1] + 19u * span[3 * i + 2]) >> 8;
        const uint32_t f = (65535 * rest + w * luma) >> 16;
        for (uint32_t c = 0; c < 3; ++c) dst[3 * i + c] = static_cast<uint16_t>((dst[3 * i + c] * f) / 65535);
      }
      return;
    default:  // NORMAL and every unknown mode
      // At full weight the general formula reduces to s, so a plain copy gives the same result.
      if (w == 65536) {
        for (uint32_t i = 0; i < values; ++i) dst[i] = span[i];
        return;
      }
      blend_each(dst, span, values, [w, rest](uint32_t d, uint32_t s) { return (d * rest + w * s) >> 16; });
      return;
  }
}

void lf_render_clip(const lf_show* show, uint32_t index, int64_t t_us, const lf_inputs* inputs, uint16_t* out,
                    uint16_t* span) {
  const ClipRecord clip = lf_clip_at(show, index);
  if ((clip.flags & kClipMuted) != 0) return;
  const ClipContext ctx{show,
                        clip,
                        t_us - static_cast<int64_t>(clip.start_ms) * 1000,
                        (static_cast<int64_t>(clip.end_ms) - clip.start_ms) * 1000,
                        t_us,
                        inputs};
  const int64_t t = ctx.t;
  const int64_t T = ctx.duration;

  // Weight: layer opacity, fades, clip opacity, INTENSITY.
  const LayerRecord layer = lf_layer_at(show, clip.layer);
  int64_t w = lf_widen_u016(layer.static_opacity);
  if (layer.opacity_curve != LF_NONE) w = lf_mul_q16(w, curve_weight(show, layer.opacity_curve, t_us));
  if ((layer.flags & kLayerMuted) != 0) return;
  const int64_t fade_in_us = static_cast<int64_t>(clip.fade_in_ms) * 1000;
  // Q16 progress through the fade: 250 ms into a 1000 ms fade gives 16384, a quarter. At t = 0 the
  // weight is 0 and the clip is not drawn. Overlapping fades multiply.
  if (fade_in_us > 0 && t < fade_in_us) w = lf_mul_q16(w, lf_to_i32((t * 65536) / fade_in_us));
  const int64_t fade_out_us = static_cast<int64_t>(clip.fade_out_ms) * 1000;
  if (fade_out_us > 0 && T - t < fade_out_us) w = lf_mul_q16(w, lf_to_i32(((T - t) * 65536) / fade_out_us));
  w = lf_mul_q16(w, lf_widen_u016(clip.static_opacity));
  // This curve runs on time since the clip's start, whereas the layer's curve above runs on show
  // time.
  if (clip.opacity_curve != LF_NONE) w = lf_mul_q16(w, curve_weight(show, clip.opacity_curve, t));
  int32_t intensity = 0;
  if (lf_clip_param(ctx, kParamIntensity, 0, &intensity))
    w = lf_mul_q16(w, lf_clamp<int64_t>(intensity, 0, 65536));
  // Skipping is exact for every blend mode: MULTIPLY and MASK at weight 0 would also leave the
  // destination as it is.
  if (w <= 0) return;
  w = lf_min<int64_t>(w, 65536);

  // Range.
  const uint32_t n = clip.px_len != 0 ? clip.px_len : show->pixel_count - clip.px_start;
  if (n == 0) return;
  if ((clip.flags & kClipMirror) != 0) {
    // Rounding up includes the middle pixel of an odd range: for n = 5 the effect draws 3 pixels,
    // then 0 is copied to 4 and 1 to 3. The effect sees m as its whole length.
    const uint32_t m = (n + 1) / 2;
    lf_render_effect(ctx, span, m);
    for (uint32_t k = 0; k < m; ++k) {
      for (uint32_t c = 0; c < 3; ++c) span[3 * (n - 1 - k) + c] = span[3 * k + c];
    }
  } else {
    lf_render_effect(ctx, span, n);
  }
  // This runs after mirroring, so it has no visible effect on a mirrored span, which is already
  // symmetric.
  if ((clip.flags & kClipReverse) != 0) {
    for (uint32_t k = 0; k < n / 2; ++k) {
      for (uint32_t c = 0; c < 3; ++c) {
        const uint16_t v = span[3 * k + c];
        span[3 * k + c] = span[3 * (n - 1 - k) + c];
        span[3 * (n - 1 - k) + c] = v;
      }
    }
  }
  lf_blend_span(out + 3 * clip.px_start, span, n, layer.blend, w);
}

void lf_render_frame(const lf_show* show, int64_t t_us, const lf_inputs* inputs, uint16_t* out,
                     uint16_t* span) {
  // Clearing comes before the early return, so a negative time or an empty show gives a black
  // frame.
  for (uint32_t i = 0; i < 3u * show->pixel_count; ++i) out[i] = 0;
  if (t_us < 0 || show->clip_count == 0) return;

  const int64_t ms = t_us / 1000;
  // A clip that started before this has ended, provided max_clip_len_ms covers the longest clip.
  // At 10000 ms with a maximum of 3000, clips starting before 7000 can be skipped; clip_active
  // still filters the rest.
  const int64_t lower = ms - show->max_clip_len_ms;
  const uint32_t hi = clips_started_by(show, ms);
  const uint32_t lo = first_starting_at(show, hi, lower);

  uint32_t active[kMaxSortedClips];
  uint32_t count = 0;
  bool overflow = false;
  for (uint32_t i = lo; i < hi; ++i) {
    if (!clip_active(lf_clip_at(show, i), t_us)) continue;
    // Reached only when a 65th active clip turns up, so exactly 64 still use the sorted path.
    // Muted clips count too.
    if (count == kMaxSortedClips) {
      overflow = true;
      break;
    }
    active[count++] = i;
  }

  if (!overflow) {
    // Stable insertion sort by layer: an element moves left only past larger layers.
    uint8_t layer_of[kMaxSortedClips];
    for (uint32_t k = 0; k < count; ++k) layer_of[k] = lf_clip_at(show, active[k]).layer;
    for (uint32_t k = 1; k < count; ++k) {
      const uint32_t idx = active[k];
      const uint8_t layer = layer_of[k];
      uint32_t j = k;
      // The strict comparison keeps clips of one layer in index order: layers 2, 0, 2, 1 become 0,
      // 1, 2, 2 with the earlier layer 2 clip drawn first. layer_of must move in step with active.
      while (j > 0 && layer_of[j - 1] > layer) {
        active[j] = active[j - 1];
        layer_of[j] = layer_of[j - 1];
        --j;
      }
      active[j] = idx;
      layer_of[j] = layer;
    }
    for (uint32_t k = 0; k < count; ++k) lf_render_clip(show, active[k], t_us, inputs, out, span);
  } else {
    // Rescanning the window once per layer needs no list and gives the same order as the sort, at
    // the cost of more passes.
    for (uint32_t layer = 0; layer < show->layer_count; ++layer) {
      for (uint32_t i = lo; i < hi; ++i) {
        const ClipRecord c = lf_clip_at(show, i);
        if (c.layer == layer && clip_active(c, t_us)) lf_render_clip(show, i, t_us, inputs, out, span);
      }
    }
  }
  // Applied once after all blending, so it dims the composite and not the individual clips.
  apply_master(show, t_us, out);
}

namespace {

bool renderable(const lf_show* show, const void* out, const void* scratch) {
  return show != nullptr && show->data != nullptr && out != nullptr && scratch != nullptr;
}

const lf_inputs* valid_inputs(const lf_inputs* inputs) {
  // Inputs without a valid angle become null, so code further down has only the pointer to test.
  return inputs != nullptr && inputs->angle_valid != 0 ? inputs : nullptr;
}

}  // namespace

extern "C" void lf_render16_ex(const lf_show* show, int64_t t_us, const lf_inputs* inputs, uint16_t* out,
                               void* scratch) {
  // On a null argument the output is left unwritten, not blacked out.
  if (!renderable(show, out, scratch)) return;
  lf_render_frame(show, t_us, valid_inputs(inputs), out, static_cast<uint16_t*>(scratch));
}

extern "C" void lf_render8_ex(const lf_show* show, int64_t t_us, const lf_inputs* inputs, uint8_t* out,
                              void* scratch) {
  if (!renderable(show, out, scratch)) return;
  // The scratch's first half holds the clip span, its second half the 16-bit frame.
  uint16_t* span = static_cast<uint16_t*>(scratch);
  // Scratch must therefore hold 6 x pixel_count 16-bit values here, twice what the 16-bit renderer
  // needs.
  uint16_t* frame = span + 3u * show->pixel_count;
  lf_render_frame(show, t_us, valid_inputs(inputs), frame, span);
  // Division by 257 maps 65535 to 255, and adding 128 rounds to nearest: 128 gives 0, 129 gives 1.
  for (uint32_t i = 0; i < 3u * show->pixel_count; ++i)
    out[i] = static_cast<uint8_t>((frame[i] + 128u) / 257u);
}

extern "C" void lf_render16(const lf_show* show, int64_t t_us, uint16_t* out, void* scratch) {
  // Without inputs, a script's angle input reads as -1.0.
  lf_render16_ex(show, t_us, nullptr, out, scratch);
}

extern "C" void lf_render8(const lf_show* show, int64_t t_us, uint8_t* out, void* scratch) {
  lf_render8_ex(show, t_us, nullptr, out, scratch);
}
