// The engine's side of Lumascript: the check of a blob's SCRIPTS section at open and effect 18
// (SCRIPT) at render time.
//
//   - `lf_parse_scripts` is called by `lf_show_open` for a present SCRIPTS section; it owns the whole
//     section check (table, every script's header, the verifier) and yields the script count that the
//     SCRIPT parameters of the blob are checked against.
//   - `lf_effect_script` is called by `lf_render_effect` for effect id 18.
//   - `kScriptEngineFeatures` is what `lf_engine_features` reports for scripts.
//
// The bytecode is in script_bytecode.hpp, the verifier in script_verify.hpp, the machine in
// script_vm.hpp.
#pragma once

#include <stdint.h>

#include "engine/context.hpp"
#include "engine/lf_engine.h"

struct ScriptHeader;  // script_bytecode.hpp

// Feature bits that scripts contribute to lf_engine_features(): script clips are executed.
inline constexpr uint32_t kScriptEngineFeatures = LF_FEATURE_SCRIPT;

// Checks a SCRIPTS section of `length` bytes at `section` (its table and every script). Returns 0 and
// stores the number of scripts in *count, LF_ERR_BOUNDS for a table that does not fit its section, or
// LF_ERR_CONTENT for a bad script. A section of length 0 holds no scripts.
int32_t lf_parse_scripts(const uint8_t* section, uint32_t length, uint32_t* count);

// Script `index` of an opened show's SCRIPTS section, its header checked again (the verifier ran at
// open). False when the show has no such script.
bool lf_script_at(const lf_show* show, uint32_t index, ScriptHeader* out);

// Effect 18: draws the clip's script into `span` (n pixels of 16-bit RGB): the frame entry once, then
// the render entry for every pixel in order. A clip without a valid script draws black.
void lf_effect_script(const ClipContext& ctx, uint16_t* span, uint32_t n);
