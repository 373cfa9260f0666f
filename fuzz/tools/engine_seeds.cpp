// Seeds of the engine's fuzz targets: render blobs for lf_show_open and the renderers, and
// Lumascript scripts for the verifier and the stack machine.
#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <utility>

#include "base/hash.hpp"
#include "engine/testing/blob_writer.hpp"
#include "engine/testing/effect_cases.hpp"
#include "engine/testing/frame_cases.hpp"
#include "engine/testing/script_writer.hpp"
#include "fuzz/tools/seeds.hpp"

namespace fuzz_seeds {

namespace {

template <std::size_t N>
bool listed(const char* const (&names)[N], const std::string& name) {
  return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

}  // namespace

Seeds engine_open_render_seeds() {
  std::vector<Seed> out;
  // Both ordering paths, a few random shows, damaged copies, a trailing byte; small ones only.
  static const char* const kFrameSeeds[] = {"crowded-64", "crowded-65", "random-1",  "random-2",
                                            "random-3",   "random-4",   "random-6",  "random-8",
                                            "damaged-0",  "damaged-1",  "damaged-2", "trailing-byte"};
  for (const engine::testing::FrameCase& c : engine::testing::frame_cases()) {
    if (listed(kFrameSeeds, c.name) && c.blob.size() <= 8192) out.push_back({c.name + ".lfsb", c.blob});
  }
  // One show of each kind of effect arithmetic: scrolling, pulses, tails, sparkles, pictures, palettes.
  static const char* const kEffectSeeds[] = {"scroll-smooth", "pulse-mode1",         "chase-tails",
                                             "sparkle-dense", "picture-polar",       "picture-angle-once",
                                             "noise-palette", "level-centre-palette"};
  for (const engine::testing::effects::EffectCase& c : engine::testing::effects::effect_cases()) {
    if (listed(kEffectSeeds, c.name))
      out.push_back({"effect-" + c.name + ".lfsb", engine::testing::write_blob(c.spec)});
  }
  return out;
}

Seeds script_vm_seeds() {
  std::vector<Seed> out;
  // An odd first byte: the rest steers the generator of valid scripts; seeded bytes of a few lengths.
  for (std::uint64_t n : {16u, 64u, 256u, 1024u, 2048u}) {
    Bytes bytes = {0x01};
    base::SplitMix64 rng(n);
    while (bytes.size() < n + 1) bytes.push_back(static_cast<std::uint8_t>(rng.next() >> 56));
    out.push_back({"gen-" + std::to_string(n), bytes});
  }
  // An even first byte, then a script blob: two globals, one local, the default budgets, and code
  // that ends at once, loops on itself, jumps before its start, runs a frame entry, reads a palette,
  // or is shorter than its header says.
  const auto raw = [&out](const char* name, Bytes code, std::vector<std::int32_t> controls = {},
                          std::uint16_t frame_entry = kScriptNoFrameEntry,
                          std::optional<std::uint16_t> code_len = std::nullopt) {
    engine::testing::ScriptDesc script;
    script.globals = 2;
    script.locals = 1;
    script.controls = std::move(controls);
    script.code = std::move(code);
    script.frame_entry = frame_entry;
    script.code_len = code_len;
    Bytes bytes = {0x00};
    const Bytes written = engine::testing::write_script(script);
    bytes.insert(bytes.end(), written.begin(), written.end());
    out.push_back({name, bytes});
  };
  raw("raw-bad-jump", {0x01, 0x00, 0x00, 0x00, 0x00, 0x08, 0x20, 0xF9, 0xFF, 0x00});
  raw("raw-end", {0x00});
  raw("raw-frame-hsv", {0x05, 0x00, 0x02, 0x01, 0x03, 0x00, 0x30, 0x20, 0x00, 0x05, 0x03, 0x04, 0x00, 0x00},
      {0x10000}, 9);
  raw("raw-loop", {0x20, 0xFD, 0xFF});
  raw("raw-palette",
      {0x01, 0x00, 0x00, 0xFF, 0xFF, 0x05, 0x02, 0x30, 0x22, 0x05, 0x00, 0x21, 0xF2, 0xFF, 0x00});
  raw("raw-truncated", {0x01}, {}, kScriptNoFrameEntry, 3);
  return out;
}

}  // namespace fuzz_seeds
