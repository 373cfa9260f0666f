// The effect frame cases for comparisons outside the native test.
//   (no arguments)     JSON on standard output for the WebAssembly test (tests/wasm_effect_frames.mjs):
//                      {"times": ["t", ...], "cases": [{"name", "hex", "angles": [a, ...]}, ...]}, the blobs
//                      as hexadecimal text and the input angle used with each time.
//   --table            the frame table as this build renders it, in the format of effect_frames.txt; used to
//                      freeze the table again after an intended change of an effect.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/hex.hpp"
#include "engine/testing/effect_cases.hpp"

namespace {

using namespace engine::testing::effects;

int print_json() {
  std::string json = "{\"times\": [";
  const auto& times = effect_case_times();
  for (std::size_t i = 0; i < times.size(); ++i)
    json += (i ? ", \"" : "\"") + std::to_string(times[i]) + "\"";
  json += "], \"angles\": [";
  for (std::size_t i = 0; i < times.size(); ++i)
    json += (i ? ", " : "") + std::to_string(effect_case_angle(times[i]));
  json += "], \"cases\": [\n";
  bool first = true;
  for (const EffectCase& c : effect_cases()) {
    json += std::string(first ? "" : ",\n") + "{\"name\": \"" + c.name + "\", \"hex\": \"" +
            base::to_hex(engine::testing::write_blob(c.spec)) + "\"}";
    first = false;
  }
  json += "\n]}\n";
  std::fwrite(json.data(), 1, json.size(), stdout);
  return 0;
}

int print_table() {
  std::printf(
      "# Frame CRC-32s of the effect cases (engine/testing/effect_cases.hpp), as rendered by this engine\n");
  std::printf("# when frozen: case, show time in µs, frame without inputs, frame with the input angle.\n");
  for (const FrameRow& r : render_frame_rows()) {
    std::printf("%s %" PRId64 " %08x %08x\n", r.name.c_str(), r.t, r.crc16, r.crc16_angle);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 1) return print_json();
  if (argc == 2 && std::strcmp(argv[1], "--table") == 0) return print_table();
  std::fprintf(stderr, "usage: %s [--table]\n", argv[0]);
  return 2;
}
