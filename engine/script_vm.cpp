/*
 * Interprets verified script bytecode on a small local stack of Q16.16 values and resolves the
 * palettes that scripts sample. For a frame, lf_script_index_palettes fills the resolved slots and
 * the block index; lf_script_run then executes instructions, handing built-ins to call(), which
 * may write the output pixel and which asks lf_script_palette for a colour source. Variables and
 * pixel belong to the caller and keep what was written when the budget runs out. The index keeps a
 * pointer to its clip context, which late palette look-ups read again.
 */
#include "engine/script_vm.hpp"

#include "engine/blob.hpp"
#include "engine/effect_helpers.hpp"
#include "engine/fixed.hpp"

namespace {

// 1.0 in Q16.16, so the result of a comparison can be used directly as a factor in arithmetic.
constexpr int32_t kTrue = 65536;

constexpr int32_t truth(bool b) {
  return b ? kTrue : 0;
}

// (a * 65536) / b, truncating; 0 when b = 0. The quotient of 2^47 by -1 and the like saturate.
constexpr int32_t q16_div(int32_t a, int32_t b) {
  if (b == 0) return 0;
  // Scaling before the division keeps the fraction: 1.0 / 2.0 is 65536 * 65536 / 131072 = 32768,
  // or 0.5.
  return lf_sat32((static_cast<int64_t>(a) * 65536) / b);
}

// a - b * floor(a / b): the remainder takes the sign of b; 0 when b = 0. Computed in 64 bits, so
// INT32_MIN mod -1 is 0 and never traps.
constexpr int32_t q16_mod(int32_t a, int32_t b) {
  if (b == 0) return 0;
  int64_t r = static_cast<int64_t>(a) % b;
  // The C++ remainder takes the sign of a, so a mismatch is moved by one b: -1.0 mod 3.0 gives
  // -65536, then -65536 + 196608 = 131072, or 2.0.
  if (r != 0 && ((r < 0) != (b < 0))) r += b;
  return static_cast<int32_t>(r);
}

// Integer square root of x * 65536 (x > 0), bit by bit from 2^46, the largest power of four below 2^47.
constexpr int32_t q16_sqrt(int32_t x) {
  if (x <= 0) return 0;
  // The extra 16 bits make the root come out in Q16 again: 4.0 is 262144, n is 2^34, and its root
  // 2^17 is 2.0.
  uint64_t n = static_cast<uint64_t>(x) << 16;
  uint64_t root = 0;
  uint64_t bit = 1ull << 46;
  while (bit > n) bit >>= 2;
  while (bit != 0) {
    if (n >= root + bit) {
      n -= root + bit;
      root = (root >> 1) + bit;
    } else {
      root >>= 1;
    }
    bit >>= 2;
  }
  return static_cast<int32_t>(root);
}

// Clears the low 16 bits of a 64-bit value (rounds down to a whole number) and saturates.
constexpr int32_t whole_sat(int64_t v) {
  // Clearing bits rounds towards minus infinity, also below zero: -0.5 is -32768 and becomes
  // -65536, or -1.0.
  return lf_sat32(v & ~int64_t{0xFFFF});
}

// Smoothstep of clamp(x, 0, 1): 3u^2 - 2u^3 in Q16, so 1.0 maps to exactly 1.0.
constexpr int32_t smoothstep(int32_t x) {
  const int64_t u = lf_clamp<int64_t>(x, 0, 65536);
  // At x = 0.5, u * u >> 16 is 16384, the second factor is 65536, and the result is 32768, again
  // 0.5. The 64-bit u keeps the products from overflowing.
  return static_cast<int32_t>((((u * u) >> 16) * (98304 - u) * 2) >> 16);
}

// An HSV argument (Q16.16, 1.0 = full) as an 8-bit level.
constexpr uint8_t level8(int32_t v) {
  // Adding 32768 rounds to nearest: 0.5 gives (32768 * 255 + 32768) >> 16 = 128.
  return static_cast<uint8_t>(lf_clamp<int64_t>((static_cast<int64_t>(v) * 255 + 32768) >> 16, 0, 255));
}

// 1.0 is 65536, one more than a channel can hold, so it clamps to 65535 instead of wrapping to
// black.
constexpr uint16_t channel16(int32_t v) {
  return static_cast<uint16_t>(lf_clamp<int32_t>(v, 0, 65535));
}

// Runs built-in `fn` on the top of the stack; returns the new top pointer.
int32_t* call(uint8_t fn, int32_t* sp, Rgb16* pixel, const ScriptPalettes& palettes) {
  int32_t& x = sp[-1];  // the only or last argument; one-argument results replace it
  switch (fn) {
    case kFnSin:
      x = 2 * lf_sin16(x);
      return sp;
    case kFnCos:
      // Cosine is sine a quarter turn (16384 of 65536) ahead; the sum is widened because x may be
      // near INT32_MAX.
      x = 2 * lf_sin16(static_cast<int64_t>(x) + 16384);
      return sp;
    case kFnWave:
      x = lf_sin16(x) + 32768;
      return sp;
    case kFnTriangle: {
      const int32_t u = x & 0xFFFF;
      // Rises from 0 to 1.0 at half a period and falls back: phases 0.25 and 0.75 both give 32768.
      x = u < 32768 ? 2 * u : 2 * (65536 - u);
      return sp;
    }
    case kFnSquare:
      // The phase is the fraction of the first argument and x is the duty: 0 or less is never
      // true, 1.0 or more is always true.
      sp[-2] = truth((sp[-2] & 0xFFFF) < x);
      return sp - 1;
    case kFnNoise:
      sp[-2] = static_cast<int32_t>(lf_noise2(sp[-2], x, 0));
      return sp - 1;
    case kFnRand:
      // Keeping the upper 16 bits of the hash gives a value from 0 up to, but not including, 1.0.
      x = static_cast<int32_t>(lf_hash32(static_cast<uint32_t>(x)) >> 16);
      return sp;
    case kFnClamp: {
      const int32_t v = sp[-3];
      const int32_t lo = sp[-2];
      // With the bounds reversed (lo above x), a value below lo gives lo and any other value gives
      // x.
      sp[-3] = v < lo ? lo : lf_min(v, x);
      return sp - 2;
    }
    case kFnMix: {
      const int64_t a = sp[-3];
      const int64_t b = sp[-2];
      // The difference of two 32-bit values needs 33 bits, hence the 64-bit operands. The weight
      // is clamped, so the result never leaves the range between a and b.
      sp[-3] = lf_sat32(a + (((b - a) * lf_clamp<int64_t>(x, 0, 65536)) >> 16));
      return sp - 2;
    }
    case kFnMin:
      sp[-2] = lf_min(sp[-2], x);
      return sp - 1;
    case kFnMax:
      sp[-2] = lf_max(sp[-2], x);
      return sp - 1;
    case kFnAbs:
      // The magnitude of INT32_MIN does not fit in 32 bits, so it is negated in 64 bits and
      // saturates to INT32_MAX.
      x = lf_sat32(x < 0 ? -static_cast<int64_t>(x) : x);
      return sp;
    case kFnFloor:
      x = whole_sat(x);
      return sp;
    case kFnCeil:
      // 1.5 is 98304; adding 65535 gives 163839, which is cut to 131072, or 2.0. A whole number
      // stays as it is.
      x = whole_sat(static_cast<int64_t>(x) + 65535);
      return sp;
    case kFnRound:
      // Halves round up, towards plus infinity: 1.5 gives 2.0 and -0.5 gives 0.
      x = whole_sat(static_cast<int64_t>(x) + 32768);
      return sp;
    case kFnFrac:
      x &= 0xFFFF;
      return sp;
    case kFnSqrt:
      x = q16_sqrt(x);
      return sp;
    case kFnSmooth:
      x = smoothstep(x);
      return sp;
    case kFnHsv: {
      // Hue keeps bits 8 to 15, so whole turns drop out: 1.25 is 81920, and (81920 >> 8) & 255 is
      // 64. Saturation and value clamp instead of wrapping.
      const Rgb8 c = lf_hsv_to_rgb(static_cast<uint8_t>((sp[-3] >> 8) & 255), level8(sp[-2]), level8(x));
      *pixel = lf_rgb8_to_16(c);
      return sp - 3;
    }
    case kFnRgb:
      *pixel = Rgb16{channel16(sp[-3]), channel16(sp[-2]), channel16(x)};
      return sp - 3;
    case kFnPalette:
      *pixel =
          lf_colour_sample(lf_script_palette(palettes, sp[-2] >> 16), static_cast<uint32_t>(x) & 0xFFFFu);
      return sp - 2;
    case kFnPaint: {
      // The colour argument is read as raw bits 0x00RRGGBB, not as a Q16.16 number. At level 1.0 a
      // channel of 255 gives exactly 255 * 257 = 65535.
      const uint32_t c = static_cast<uint32_t>(sp[-2]);
      const uint64_t level = static_cast<uint64_t>(lf_clamp<int32_t>(x, 0, 65536));
      auto scaled = [level](uint32_t c8) { return static_cast<uint16_t>((c8 * 257 * level) >> 16); };
      *pixel = Rgb16{scaled((c >> 16) & 0xFFu), scaled((c >> 8) & 0xFFu), scaled(c & 0xFFu)};
      return sp - 2;
    }
    default:  // refused by the verifier
      return sp;
  }
}

}  // namespace

void lf_script_index_palettes(const ClipContext& ctx, ScriptPalettes* palettes) {
  ScriptPalettes& p = *palettes;
  p.clip = &ctx;
  p.count = 0;
  const uint32_t records = ctx.clip.param_count;
  for (uint32_t i = 0; i < records; ++i) {
    // Stored before record i is counted, so the entry excludes the block's own records. The clip's
    // record count must not need more than kScriptParamBlocks blocks.
    if (i % kScriptParamBlock == 0) p.before_block[i / kScriptParamBlock] = static_cast<uint16_t>(p.count);
    if (lf_param_at(ctx.show, ctx.clip.params_index + i).param_id == kParamPalette) ++p.count;
  }
  for (uint32_t k = 0; k < kScriptPaletteSlots; ++k) {
    ColourSource& slot = p.slots[k];
    // The rainbow is set first and the kind changes only when both look-ups succeed, so a missing
    // or bad record leaves a usable slot.
    slot = ColourSource{kSourceRainbow, PaletteView{nullptr, 0}, 0, 0};
    int32_t index = 0;
    if (lf_clip_param(ctx, kParamPalette, k, &index) &&
        lf_palette(ctx.show, static_cast<uint32_t>(index), &slot.palette)) {
      slot.kind = kSourcePalette;
    }
  }
}

ColourSource lf_script_palette(const ScriptPalettes& palettes, int32_t p) {
  ColourSource s{kSourceRainbow, PaletteView{nullptr, 0}, 0, 0};
  if (p == -1) {
    s.kind = kSourceHeat;
    return s;
  }
  if (p < 0 || static_cast<uint32_t>(p) >= palettes.count) return s;
  const uint32_t k = static_cast<uint32_t>(p);
  if (k < kScriptPaletteSlots) return palettes.slots[k];
  const ClipContext* ctx = palettes.clip;
  if (ctx == nullptr) return s;

  // The last block that starts at or before the k-th PALETTE record, then a scan within it.
  const uint32_t records = ctx->clip.param_count;
  uint32_t lo = 0;
  uint32_t hi = (records + kScriptParamBlock - 1) / kScriptParamBlock;
  // Finds the last block whose preceding count is at most k. With counts {0, 3, 3, 9} and k = 5 it
  // ends at block 2. The count check above means there is at least one record, so hi starts at 1
  // or more.
  while (hi - lo > 1) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (palettes.before_block[mid] <= k) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  uint32_t seen = palettes.before_block[lo];
  const uint8_t* record = ctx->show->data + ctx->show->off_params;
  for (uint32_t i = lo * kScriptParamBlock; i < records; ++i) {
    const uint8_t* at = record + kParamRecordSize * (ctx->clip.params_index + i);
    // The order of the test matters: seen advances only on PALETTE records. In the example it
    // starts at 3 and stops at the block's third one.
    if (at[0] != kParamPalette || seen++ != k) continue;
    const ParamRecord r = lf_decode_param(at);
    const int32_t index =
        r.kind == 1 ? lf_curve_eval(ctx->show, static_cast<uint32_t>(r.value), ctx->t, 0) : r.value;
    if (lf_palette(ctx->show, static_cast<uint32_t>(index), &s.palette)) s.kind = kSourcePalette;
    return s;
  }
  return s;
}

uint32_t lf_script_run(const ScriptEnv& env, uint32_t entry, uint32_t budget, int32_t* vars, Rgb16* pixel) {
  const uint8_t* const code = env.script->code;
  int32_t stack[kScriptMaxStack];
  int32_t* sp = stack;  // one past the top
  uint32_t pc = entry;
  uint32_t executed = 0;
  // END costs one instruction like the others. When the budget runs out the run just stops, with
  // no rollback of vars or pixel.
  while (executed < budget) {
    ++executed;
    const uint8_t* ip = code + pc;
    switch (ip[0]) {
      case kOpEnd:
        return executed;
      case kOpPush:
        *sp++ = lf_rdi32(ip + 1);
        pc += 5;
        break;
      // The operand is a signed whole number: -2 becomes -131072. Multiplying, unlike shifting,
      // has no trouble with negative values.
      case kOpPushS:
        *sp++ = static_cast<int8_t>(ip[1]) * 65536;
        pc += 2;
        break;
      case kOpLoad:
        *sp++ = vars[ip[1]];
        pc += 2;
        break;
      case kOpStore:
        vars[ip[1]] = *--sp;
        pc += 2;
        break;
      case kOpInput:
        *sp++ = env.inputs[ip[1]];
        pc += 2;
        break;
      case kOpCtrl:
        *sp++ = env.controls[ip[1]];
        pc += 2;
        break;
      // The copy is made before sp moves, so sp[-1] still names the old top.
      case kOpDup:
        *sp = sp[-1];
        ++sp;
        pc += 1;
        break;
      case kOpPop:
        --sp;
        pc += 1;
        break;
      case kOpAdd:
        sp[-2] = lf_sat32(static_cast<int64_t>(sp[-2]) + sp[-1]);
        --sp;
        pc += 1;
        break;
      case kOpSub:
        sp[-2] = lf_sat32(static_cast<int64_t>(sp[-2]) - sp[-1]);
        --sp;
        pc += 1;
        break;
      case kOpMul:
        // The shift rounds down while q16_div truncates towards zero, so small negative results
        // differ: raw -1 times raw 1 gives -1, not 0.
        sp[-2] = lf_sat32((static_cast<int64_t>(sp[-2]) * sp[-1]) >> 16);
        --sp;
        pc += 1;
        break;
      case kOpDiv:
        sp[-2] = q16_div(sp[-2], sp[-1]);
        --sp;
        pc += 1;
        break;
      case kOpMod:
        sp[-2] = q16_mod(sp[-2], sp[-1]);
        --sp;
        pc += 1;
        break;
      case kOpNeg:
        sp[-1] = lf_sat32(-static_cast<int64_t>(sp[-1]));
        pc += 1;
        break;
      case kOpLt:
        sp[-2] = truth(sp[-2] < sp[-1]);
        --sp;
        pc += 1;
        break;
      case kOpLe:
        sp[-2] = truth(sp[-2] <= sp[-1]);
        --sp;
        pc += 1;
        break;
      case kOpGt:
        sp[-2] = truth(sp[-2] > sp[-1]);
        --sp;
        pc += 1;
        break;
      case kOpGe:
        sp[-2] = truth(sp[-2] >= sp[-1]);
        --sp;
        pc += 1;
        break;
      case kOpEq:
        sp[-2] = truth(sp[-2] == sp[-1]);
        --sp;
        pc += 1;
        break;
      case kOpNe:
        sp[-2] = truth(sp[-2] != sp[-1]);
        --sp;
        pc += 1;
        break;
      case kOpNot:
        sp[-1] = truth(sp[-1] == 0);
        pc += 1;
        break;
      case kOpAnd:
        // Both operands are already on the stack, so there is no short circuit; any nonzero value
        // counts as true.
        sp[-2] = truth(sp[-2] != 0 && sp[-1] != 0);
        --sp;
        pc += 1;
        break;
      case kOpOr:
        sp[-2] = truth(sp[-2] != 0 || sp[-1] != 0);
        --sp;
        pc += 1;
        break;
      case kOpSel:
        // The condition lies deepest, then the value for true, then the value for false.
        sp[-3] = sp[-3] != 0 ? sp[-2] : sp[-1];
        sp -= 2;
        pc += 1;
        break;
      case kOpJmp:
        // The sign-extended offset is added modulo 2^32, so backward jumps work: pc 20 with offset
        // -23 gives 0. This must agree with jump_target in the verifier.
        pc = pc + 3 + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(lf_rd16(ip + 1))));
        break;
      case kOpJz:
        // The condition is popped on both paths; its slot can still be read just after.
        --sp;
        pc = pc + 3 +
             (*sp == 0 ? static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(lf_rd16(ip + 1))))
                       : 0);
        break;
      case kOpCall:
        sp = call(ip[1], sp, pixel, env.palettes);
        pc += 2;
        break;
      default:  // refused by the verifier
        return executed;
    }
  }
  return executed;
}
