#include "engine/script.hpp"

#include "engine/blob.hpp"
#include "engine/effect_helpers.hpp"
#include "engine/effect_params.hpp"
#include "engine/effects.hpp"
#include "engine/fixed.hpp"
#include "engine/script_bytecode.hpp"
#include "engine/script_verify.hpp"
#include "engine/script_vm.hpp"
#include "engine/services.hpp"

namespace {

constexpr int32_t kDefaultBpm = 0x780000;  // 120.0
constexpr int32_t kNoAngle = -65536;       // -1.0
constexpr int64_t kMicros = 1'000'000;
constexpr int32_t kQ16Max = 0x7FFFFFFF;
constexpr int32_t kQ16Min = -kQ16Max - 1;

// Offset of script `i` within a section whose table holds it; false when it does not.
bool script_offset(const uint8_t* section, uint32_t length, uint32_t i, uint32_t* offset) {
  if (length < 4) return false;
  const uint32_t count = lf_rd32(section);
  if (i >= count || 4ull * i + 8 > length) return false;
  *offset = lf_rd32(section + 4 + 4 * i);
  return *offset <= length;
}

// floor(t * 65536 / 10^6) saturated to i32: a time in microseconds as Q16.16 seconds.
int32_t seconds_q16(int64_t t_us) {
  const int64_t whole = lf_floor_div(t_us, kMicros);
  // Beyond +-32768 s the result is out of range whatever the fraction; stopping here keeps the
  // product below from overflowing.
  if (whole >= 32768) return kQ16Max;
  if (whole < -32768) return kQ16Min;
  return lf_sat32(whole * 65536 + (lf_mod(t_us, kMicros) * 65536) / kMicros);
}

// floor(show seconds x bpm / 60) in Q16.16, exact from the whole seconds and the microsecond
// remainder, saturated to i32.
int32_t beats_q16(int64_t show_us, int32_t bpm) {
  const int64_t whole = lf_floor_div(show_us, kMicros);
  const int64_t part = lf_mod(show_us, kMicros);
  // |whole x bpm| beyond 2^62 is far outside the range of the result (2^62 / 60 > 2^55).
  const uint64_t limit = 1ull << 62;
  if (bpm != 0 && lf_abs_u64(whole) > limit / lf_abs_u64(bpm)) {
    return (whole < 0) != (bpm < 0) ? kQ16Min : kQ16Max;
  }
  const int64_t beats60 = whole * bpm + lf_floor_div(part * bpm, kMicros);
  return lf_sat32(lf_floor_div(beats60, 60));
}

// Fills `env` for one frame of the clip: the inputs (INDEX and POS 0), the controls (defaults, then
// the clip's CTRL parameters) and the palettes. `env.script` must be set.
void frame_env(const ClipContext& ctx, uint32_t n, ScriptEnv* env) {
  const ScriptHeader& s = *env->script;
  int32_t* in = env->inputs;
  in[kInIndex] = 0;
  in[kInCount] = lf_sat32(static_cast<int64_t>(n) * 65536);
  in[kInPos] = 0;
  in[kInTime] = seconds_q16(ctx.t);
  in[kInShowTime] = seconds_q16(ctx.show_us);
  in[kInDuration] = seconds_q16(ctx.duration);
  in[kInProgress] = ctx.duration < 1 ? 0 : lf_sat32((ctx.t * 65536) / ctx.duration);
  in[kInBpm] = lf_param_get(ctx, kParamBpm, kDefaultBpm);
  int32_t beat = 0;
  in[kInBeats] = lf_clip_param(ctx, kParamBeat, 0, &beat) ? beat : beats_q16(ctx.show_us, in[kInBpm]);
  in[kInAngle] = ctx.inputs != nullptr ? static_cast<int32_t>(ctx.inputs->angle_q16 & 0xFFFFu) : kNoAngle;
  in[kInSeed] = lf_param_get(ctx, kParamSeed, 0);

  for (uint32_t k = 0; k < s.n_controls; ++k) {
    env->controls[k] =
        lf_param_get(ctx, static_cast<uint8_t>(kParamCtrl0 + k), lf_rdi32(s.control_defaults + 4 * k));
  }

  lf_script_index_palettes(ctx, &env->palettes);
}

}  // namespace

int32_t lf_parse_scripts(const uint8_t* section, uint32_t length, uint32_t* count) {
  *count = 0;
  if (length == 0) return LF_OK;
  if (length < 4) return LF_ERR_BOUNDS;
  const uint32_t n = lf_rd32(section);
  if (4ull * n + 4 > length) return LF_ERR_BOUNDS;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t o = lf_rd32(section + 4 + 4 * i);
    ScriptHeader h{};
    if (o > length || !lf_script_header(section + o, length - o, &h) || !lf_script_verify(h))
      return LF_ERR_CONTENT;
  }
  *count = n;
  return LF_OK;
}

bool lf_script_at(const lf_show* show, uint32_t index, ScriptHeader* out) {
  uint32_t offset = 0;
  uint32_t length = 0;
  if (!lf_find_section(show, kSectionScripts, &offset, &length)) return false;
  const uint8_t* section = show->data + offset;
  uint32_t o = 0;
  return script_offset(section, length, index, &o) && lf_script_header(section + o, length - o, out);
}

void lf_effect_script(const ClipContext& ctx, uint16_t* span, uint32_t n) {
  lf_span_black(span, n);
  int32_t index = 0;
  ScriptHeader script{};
  if (!lf_clip_param(ctx, kParamScript, 0, &index) ||
      !lf_script_at(ctx.show, static_cast<uint32_t>(index), &script)) {
    return;
  }
  ScriptEnv env{};
  env.script = &script;
  frame_env(ctx, n, &env);

  int32_t vars[kScriptMaxSlots] = {};
  if (script.frame_entry != kScriptNoFrameEntry) {
    Rgb16 discarded{0, 0, 0};
    lf_script_run(env, script.frame_entry, script.frame_budget, vars, &discarded);
  }
  int32_t* const locals = vars + script.n_globals;
  for (uint32_t j = 0; j < n; ++j) {
    for (uint32_t k = 0; k < script.n_locals; ++k) locals[k] = 0;
    env.inputs[kInIndex] = static_cast<int32_t>(j * 65536);
    env.inputs[kInPos] = static_cast<int32_t>((static_cast<int64_t>(j) * 65536) / n);
    Rgb16 pixel{0, 0, 0};
    lf_script_run(env, script.render_entry, script.pixel_budget, vars, &pixel);
    lf_put_pixel(span, j, pixel);
  }
}
