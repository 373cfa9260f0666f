// The engine's side of Lumascript: the check of a blob's SCRIPTS section at open and effect 18
// (SCRIPT) at render time.
//
// Where the virtual machine plugs in:
//   - `lf_parse_scripts` is called by `lf_show_open` for a present SCRIPTS section; it owns the whole
//     section check (table, every script's header, the verifier) and yields the script count that the
//     SCRIPT parameters of the blob are checked against.
//   - `lf_effect_script` is called by `lf_render_effect` for effect id 18.
//   - `kScriptEngineFeatures` is what `lf_engine_features` reports for scripts.
#pragma once

#include <stdint.h>

#include "engine/context.hpp"

// Feature bits that scripts contribute to lf_engine_features(): LF_FEATURE_SCRIPT once script clips
// are executed; 0 while this build has no virtual machine.
inline constexpr uint32_t kScriptEngineFeatures = 0;

// Checks a SCRIPTS section of `length` bytes at `section` (its table and every script). Returns 0 and
// stores the number of scripts in *count, LF_ERR_BOUNDS for a table that does not fit its section, or
// LF_ERR_CONTENT for a bad script. A section of length 0 holds no scripts.
int32_t lf_parse_scripts(const uint8_t* section, uint32_t length, uint32_t* count);

// Effect 18: draws the clip's script into `span` (n pixels of 16-bit RGB).
void lf_effect_script(const ClipContext& ctx, uint16_t* span, uint32_t n);
