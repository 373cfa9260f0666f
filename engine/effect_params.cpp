/*
 * Scans the clip's run of PARAMS records, starting at params_index, to count, detect or resolve
 * records by id.
 */
#include "engine/effect_params.hpp"

#include "engine/blob.hpp"

uint32_t lf_param_count(const ClipContext& ctx, uint8_t id) {
  uint32_t count = 0;
  for (uint32_t i = 0; i < ctx.clip.param_count; ++i) {
    if (lf_param_at(ctx.show, ctx.clip.params_index + i).param_id == id) ++count;
  }
  return count;
}

bool lf_param_present(const ClipContext& ctx, uint8_t id) {
  for (uint32_t i = 0; i < ctx.clip.param_count; ++i) {
    if (lf_param_at(ctx.show, ctx.clip.params_index + i).param_id == id) return true;
  }
  return false;
}

bool lf_first_pattern(const ClipContext& ctx, PatternView* out) {
  int32_t index = 0;
  // Tested first because index keeps its 0 when no record exists, and 0 would then be looked up as
  // a pattern.
  if (!lf_clip_param(ctx, kParamPattern, 0, &index)) return false;
  return lf_pattern(ctx.show, static_cast<uint32_t>(index), out);
}
