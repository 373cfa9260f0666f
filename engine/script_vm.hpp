// The Lumascript machine: runs a verified script from one entry with an instruction budget.
//
// One run has its own operand stack (at most 32 values) and reads the inputs, controls and palette
// slots of its environment; it reads and writes the caller's variable slots (globals first, then
// locals) and the caller's output pixel. Every value is Q16.16 with saturating arithmetic; division
// and modulo by zero give 0. A run ends at END or when the budget is used up, and the output pixel
// keeps the colour last written.
//
// Precondition: the script passed lf_script_verify, which proves every index, operand and stack
// access in bounds; the machine does no run-time checks of its own.
#pragma once

#include <stdint.h>

#include "engine/context.hpp"
#include "engine/script_bytecode.hpp"
#include "engine/services.hpp"

// A 64-bit intermediate saturated to the i32 range.
constexpr int32_t lf_sat32(int64_t v) {
  return static_cast<int32_t>(v > 0x7FFFFFFF ? 0x7FFFFFFF : (v < -0x7FFFFFFF - 1 ? -0x7FFFFFFF - 1 : v));
}

// The colour sources the PALETTE built-in selects from.
struct ScriptPalettes {
  ColourSource slots[kScriptPaletteSlots];  // the clip's first PALETTE records, resolved
  uint32_t count;                           // the clip's number of PALETTE records
  const ClipContext* clip;                  // for records from kScriptPaletteSlots on; may be null
  // before_block[b]: the number of the clip's PALETTE records among its first b x kScriptParamBlock
  // PARAMS records (lf_script_index_palettes fills it).
  uint16_t before_block[kScriptParamBlocks];
};

// Fills `palettes` for one frame of the clip `ctx`: the count, the resolved slots (a valid blob
// palette, else the rainbow) and the block index. `ctx` must outlive the palettes' use.
void lf_script_index_palettes(const ClipContext& ctx, ScriptPalettes* palettes);

// What a run reads besides its code. The caller owns it and may change the inputs between runs.
struct ScriptEnv {
  const ScriptHeader* script;
  int32_t inputs[kScriptInputCount];
  int32_t controls[kScriptMaxControls];  // the first n_controls are used
  ScriptPalettes palettes;
};

// Runs `env.script` from code offset `entry` for at most `budget` instructions, with `vars` (at least
// n_globals + n_locals slots) and `pixel`. Returns the number of instructions executed (<= budget).
uint32_t lf_script_run(const ScriptEnv& env, uint32_t entry, uint32_t budget, int32_t* vars, Rgb16* pixel);

// The colour source that PALETTE selects for palette number `p` (the integer part of its argument):
// -1 heat, other negative numbers rainbow, numbers at or above the clip's PALETTE record count
// rainbow, 0..7 the resolved slot, higher numbers the p-th record looked up now (rainbow when it names
// no palette of the blob). A look-up reads at most one block of the clip's PARAMS records.
ColourSource lf_script_palette(const ScriptPalettes& palettes, int32_t p);
