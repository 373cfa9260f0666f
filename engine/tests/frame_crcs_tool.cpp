// Prints a set of render blobs and the frames that the native engine gives for them, as JSON on
// standard output, for the WebAssembly comparison (tests/wasm_frames.mjs):
//   {"blobs": [{"name", "b64", "flags", "open", "info": {...}, "frames": [[t, crc16, crc8, crc16_ex], ...]}]}
// t is the show time in microseconds as a decimal text (it may exceed 2^53); crc16 is the CRC-32 of
// the 16-bit frame as little-endian words, crc8 that of the 8-bit frame, crc16_ex that of the 16-bit
// frame rendered with an input record carrying a valid angle.
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/engine_show.hpp"
#include "engine/lf_engine.h"
#include "engine/testing/blob_writer.hpp"
#include "engine/testing/frame_cases.hpp"
#include "engine/testing/tool_support.hpp"

namespace {

using namespace engine::testing;

std::vector<std::int64_t> times_for(const lf_show* show, Rng& rng) {
  std::vector<std::int64_t> t = {-1, 0, 1, 999, 1000, INT64_MAX, INT64_MIN};
  const std::uint32_t clips = show->clip_count;
  for (std::uint32_t k = 0; k < clips && k < 24; ++k) {
    const std::uint32_t i = static_cast<std::uint32_t>(rng.range(0, clips - 1));
    const std::uint8_t* c = show->data + show->off_clips + 32 * i;
    const std::int64_t start = static_cast<std::int64_t>(get32({c, 32}, 0)) * 1000;
    const std::int64_t end = static_cast<std::int64_t>(get32({c, 32}, 4)) * 1000;
    for (std::int64_t v : {start - 1, start, start + 1, end - 1, end, (start + end) / 2}) t.push_back(v);
  }
  const std::int64_t span = (static_cast<std::int64_t>(show->duration_ms) + 500) * 1000;
  for (int k = 0; k < 60; ++k) t.push_back(rng.range(0, span));
  return t;
}

std::uint32_t bytes_crc(const std::vector<std::uint8_t>& b) {
  return lf_crc32(b.data(), static_cast<std::uint32_t>(b.size()), 0);
}

}  // namespace

int main() {
  std::string json = "{\"blobs\": [\n";
  Rng rng(2024);
  bool first = true;
  for (const FrameCase& c : frame_cases()) {
    lf_show show{};
    const int rc = lf_show_open(&show, c.blob.data(), static_cast<std::uint32_t>(c.blob.size()), c.flags);
    char head[512];
    std::snprintf(
        head, sizeof head,
        "%s{\"name\": \"%s\", \"flags\": %u, \"open\": %d, \"info\": [%u, %u, %u, %u, %u, %u, %u, %u], "
        "\"frames\": [",
        first ? "" : ",\n", c.name.c_str(), c.flags, rc, lf_show_pixel_count(&show),
        lf_show_duration_ms(&show), lf_show_build_id(&show), lf_show_show_id(&show), lf_show_fps_hint(&show),
        lf_show_min_column_rate_hz(&show), lf_show_clip_count(&show), lf_show_max_cols_per_rev(&show));
    first = false;
    json += head;
    if (rc == LF_OK) {
      std::vector<std::uint64_t> scratch((lf_scratch_size(show.pixel_count) + 7) / 8 + 1);
      std::vector<std::uint16_t> f16(3u * show.pixel_count);
      std::vector<std::uint8_t> f8(3u * show.pixel_count);
      bool first_frame = true;
      for (std::int64_t t : times_for(&show, rng)) {
        lf_render16(&show, t, f16.data(), scratch.data());
        const std::uint32_t c16 = engine::frame_crc32(f16);
        lf_render8(&show, t, f8.data(), scratch.data());
        const std::uint32_t c8 = bytes_crc(f8);
        const lf_inputs in{static_cast<std::uint32_t>((t / 7) & 0xFFFF), 1, {0, 0, 0}};
        lf_render16_ex(&show, t, &in, f16.data(), scratch.data());
        const std::uint32_t cex = engine::frame_crc32(f16);
        char row[128];
        std::snprintf(row, sizeof row, "%s[\"%" PRId64 "\", %u, %u, %u]", first_frame ? "" : ", ", t, c16, c8,
                      cex);
        first_frame = false;
        json += row;
      }
    }
    json += "], \"b64\": \"" + crypto::base64_encode(c.blob) + "\"}";
  }
  json += "\n]}\n";
  std::fwrite(json.data(), 1, json.size(), stdout);
  return 0;
}
