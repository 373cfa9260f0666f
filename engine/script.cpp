#include "engine/script.hpp"

#include "engine/fixed.hpp"
#include "engine/lf_engine.h"

namespace {

// This build carries no bytecode verifier, so it cannot prove any script safe to run: every script
// is refused, and a blob that holds one does not open.
bool script_is_valid(const uint8_t* /*script*/, uint32_t /*bytes_available*/) { return false; }

}  // namespace

int32_t lf_parse_scripts(const uint8_t* section, uint32_t length, uint32_t* count) {
  *count = 0;
  if (length == 0) return LF_OK;
  if (length < 4) return LF_ERR_BOUNDS;
  const uint32_t n = lf_rd32(section);
  if (4ull * n + 4 > length) return LF_ERR_BOUNDS;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t o = lf_rd32(section + 4 + 4 * i);
    if (o > length || length - o < 16) return LF_ERR_CONTENT;
    if (!script_is_valid(section + o, length - o)) return LF_ERR_CONTENT;
  }
  *count = n;
  return LF_OK;
}

void lf_effect_script(const ClipContext& /*ctx*/, uint16_t* span, uint32_t n) {
  // Without a virtual machine no blob with a script opens, so a SCRIPT clip here has no valid
  // script to run, and such a clip draws black.
  for (uint32_t i = 0; i < 3 * n; ++i) span[i] = 0;
}
