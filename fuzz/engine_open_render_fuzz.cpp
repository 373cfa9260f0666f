// Opens arbitrary bytes as a render blob (without and with the CRC check) and, when they open, renders
// frames at a spread of show times into buffers of exactly the documented sizes, so that any read or
// write outside the blob, the scratch or the output is caught by the sanitizers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/lf_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 0xFFFFFFFFu) return 0;
  // A copy of exactly `size` bytes, so that reading one byte past the blob is a heap overflow.
  std::unique_ptr<std::uint8_t[]> blob(new std::uint8_t[size == 0 ? 1 : size]);
  if (size != 0) std::memcpy(blob.get(), data, size);
  lf_show show{};
  const std::uint32_t n = static_cast<std::uint32_t>(size);
  lf_show_open(&show, blob.get(), n, LF_OPEN_VERIFY_CRC);
  if (lf_show_open(&show, blob.get(), n, 0) != LF_OK) return 0;

  (void)lf_show_max_cols_per_rev(&show);
  const std::uint32_t pixels = lf_show_pixel_count(&show);
  std::unique_ptr<std::uint64_t[]> scratch(new std::uint64_t[(lf_scratch_size(pixels) + 7) / 8]);
  std::vector<std::uint16_t> out16(3u * pixels);
  std::vector<std::uint8_t> out8(3u * pixels);

  std::int64_t from_input = 0;
  if (size >= 8) std::memcpy(&from_input, data + size - 8, 8);
  const std::int64_t duration_us = static_cast<std::int64_t>(lf_show_duration_ms(&show)) * 1000;
  const std::int64_t times[] = {-1,
                                0,
                                999,
                                duration_us / 3,
                                duration_us / 2,
                                duration_us - 1000,
                                duration_us,
                                from_input,
                                from_input & 0xFFFFFFFFFF,
                                INT64_MAX};
  const lf_inputs inputs{static_cast<std::uint32_t>(from_input), 1, {0, 0, 0}};
  for (std::int64_t t : times) {
    lf_render16(&show, t, out16.data(), scratch.get());
    lf_render8_ex(&show, t, &inputs, out8.data(), scratch.get());
  }
  return 0;
}
