// A fixed set of render blobs for comparing renderers and for fuzz seeds: crowded shows on few
// pixels (both the sorted and the layer path), 40 random shows, damaged copies of them, one refused
// blob for each failure code that bytes can produce, and a blob with a trailing byte. The same list
// on every build (a seeded generator).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/lf_engine.h"

namespace engine::testing {

struct FrameCase {
  std::string name;
  std::vector<std::uint8_t> blob;
  std::uint32_t flags = LF_OPEN_VERIFY_CRC;  // for lf_show_open
};

std::vector<FrameCase> frame_cases();

}  // namespace engine::testing
