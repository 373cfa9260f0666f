// Reads a `.lfshow` file with the library's bundle reader and answers questions about its slots
// with the native render engine, for the front end's comparisons with its own writer and readers.
//
//   bundle_show_tool FILE
//
// The first line on standard output is one JSON object: {"ok": false, "error": text} when the
// reader refuses the file (exit status 1), else {"ok": true, "devices": [...]} with, per slot, the
// header fields, the blob's SHA-256 and the engine's open result (with the CRC-32 check). Then each
// line read from standard input is answered by one line:
//   frame SLOT T_US [ANGLE_Q16]   -> the CRC-32 of the 16-bit frame (little-endian words), with an
//                                    input record carrying the angle when one is given
//   curve SLOT INDEX T_US         -> the engine's value of that blob curve at that time
// An unknown slot or a slot the engine did not open answers "error".
#include <cinttypes>
#include <cstdio>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bundle/show_bundle.hpp"
#include "bundle/testing/bundle_builder.hpp"
#include "engine/engine_show.hpp"
#include "engine/lf_engine.h"
#include "engine/services.hpp"

namespace {

struct OpenSlot {
  std::shared_ptr<const std::vector<std::uint8_t>> blob;
  std::vector<std::uint8_t> show_bytes;
  int rc = 0;
  lf_show* show() { return reinterpret_cast<lf_show*>(show_bytes.data()); }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE.lfshow\n", argv[0]);
    return 2;
  }
  auto bundle = bundle::read_show_bundle_file(argv[1]);
  if (!bundle) {
    std::printf("{\"ok\": false, \"error\": %s}\n",
                bundle::testing::json_string(bundle.error().text()).c_str());
    return 1;
  }
  std::map<std::uint32_t, OpenSlot> slots;
  std::string out = "{\"ok\": true, \"devices\": [";
  bool first = true;
  for (const auto& [slot, device] : bundle->devices) {
    OpenSlot& s = slots[slot];
    s.blob = device.blob;
    s.show_bytes.assign(lf_show_sizeof(), 0);
    s.rc = lf_show_open(s.show(), s.blob->data(), static_cast<std::uint32_t>(s.blob->size()), 1);
    const bundle::LfsbHeader& h = device.header;
    char row[768];
    std::snprintf(
        row, sizeof row,
        "%s{\"slot\": %u, \"file\": %s, \"sha256\": \"%s\", \"open\": %d, \"totalSize\": %u, "
        "\"crc32\": %u, \"showId\": %u, \"buildId\": %u, \"durationMs\": %u, \"pixelCount\": %u, "
        "\"layerCount\": %u, \"clipCount\": %u, \"sectionCount\": %u, \"flags\": %u, \"fpsHint\": %u, "
        "\"deviceSlot\": %u, \"maxClipLenMs\": %u, \"minColumnRateHz\": %u, \"maxColsPerRev\": %u}",
        first ? "" : ", ", slot, bundle::testing::json_string(device.entry.file).c_str(),
        device.sha256.c_str(), s.rc, h.total_size, h.crc32, h.show_id, h.build_id, h.duration_ms,
        h.pixel_count, h.layer_count, h.clip_count, h.section_count, h.flags, h.fps_hint, h.device_slot,
        h.max_clip_len_ms, h.min_column_rate_hz, s.rc == 0 ? lf_show_max_cols_per_rev(s.show()) : 0u);
    first = false;
    out += row;
  }
  out += "]}\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);

  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string op;
    std::uint32_t slot = 0;
    in >> op >> slot;
    auto found = slots.find(slot);
    if (!in || found == slots.end() || found->second.rc != 0) {
      std::puts("error");
      continue;
    }
    lf_show* show = found->second.show();
    if (op == "frame") {
      std::int64_t t = 0;
      in >> t;
      std::uint32_t angle = 0;
      const bool with_angle = static_cast<bool>(in >> angle);
      std::vector<std::uint64_t> scratch((lf_scratch_size(show->pixel_count) + 7) / 8 + 1);
      std::vector<std::uint16_t> frame(3u * show->pixel_count);
      const lf_inputs inputs{angle, 1, {0, 0, 0}};
      lf_render16_ex(show, t, with_angle ? &inputs : nullptr, frame.data(), scratch.data());
      std::printf("%u\n", engine::frame_crc32(frame));
    } else if (op == "curve") {
      std::uint32_t index = 0;
      std::int64_t t = 0;
      in >> index >> t;
      std::printf("%d\n", lf_curve_eval(show, index, t, 0));
    } else {
      std::puts("error");
    }
  }
  return 0;
}
