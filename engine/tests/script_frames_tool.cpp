// Prints render blobs with script clips and the frames the native engine gives for them, as JSON on
// standard output, in the format that tests/wasm_frames.mjs reads and compares in the WebAssembly
// module:
//   {"blobs": [{"name", "b64", "flags", "open", "info": [...], "frames": [[t, crc16, crc8, crc16_ex], ...]}]}
// crc16 is the CRC-32 of the 16-bit frame as little-endian words, crc8 that of the 8-bit frame, crc16_ex
// that of the 16-bit frame with an input record carrying the valid angle (t / 7) & 0xFFFF.
//
// The blobs: one hand-written script per group of instructions and built-ins, then random valid
// scripts in random shows (palettes, controls, tempo, mirrored and reversed clips, several layers).
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/engine_show.hpp"
#include "engine/lf_engine.h"
#include "engine/script_bytecode.hpp"
#include "engine/testing/blob_writer.hpp"
#include "engine/testing/script_writer.hpp"
#include "engine/testing/tool_support.hpp"

namespace {

using namespace engine::testing;

struct Case {
  std::string name;
  std::vector<std::uint8_t> blob;
};

std::vector<std::vector<PaletteStop>> two_palettes() {
  return {{PaletteStop{0, 255, 0, 0}, PaletteStop{128, 0, 255, 0}, PaletteStop{255, 0, 0, 255}},
          {PaletteStop{30, 10, 20, 30}, PaletteStop{30, 200, 100, 0}, PaletteStop{220, 0, 90, 250}}};
}

// Hand-written scripts, each painting with values computed from the inputs.
std::vector<Case> written_cases() {
  std::vector<Case> out;
  auto add = [&out](const char* name, ScriptCode& code, std::uint16_t frame_entry,
                    std::vector<ParamDesc> params) {
    ScriptDesc s;
    s.globals = 4;
    s.locals = 4;
    s.controls = {q(0.5), q(-2), 12345};
    s.code = code.code();
    s.frame_entry = frame_entry;
    BlobDesc b = script_show(write_script(s), 60, std::move(params), 8000);
    b.palettes = two_palettes();
    b.curves = {{CurvePoint{0, 0, 1}, CurvePoint{8000, q(3), 2}}};
    out.push_back({name, write_blob(b)});
  };
  {  // HSV of position, time and sine waves
    ScriptCode c;
    c.input(kInPos)
        .input(kInTime)
        .op(kOpAdd)
        .input(kInTime)
        .call(kFnSin)
        .call(kFnWave)
        .input(kInPos)
        .call(kFnCos)
        .call(kFnAbs)
        .call(kFnHsv)
        .end();
    add("hsv-waves", c, kScriptNoFrameEntry, {});
  }
  {  // RGB of arithmetic on the inputs, with DIV and MOD by values that reach 0
    ScriptCode c;
    c.input(kInIndex).input(kInTime).op(kOpMul).input(kInPos).pushs(1).op(kOpSub).op(kOpDiv);
    c.input(kInIndex).input(kInProgress).op(kOpMod).push(20000).op(kOpMul);
    c.input(kInBeats).call(kFnFrac).call(kFnSmooth);
    c.call(kFnRgb).end();
    add("rgb-arithmetic", c, kScriptNoFrameEntry, {ParamDesc{32, 0, q(133)}});
  }
  {  // PALETTE over slots -2..3 by pixel, sampled along the strip and in time
    ScriptCode c;
    c.input(kInIndex)
        .push(q(6))
        .op(kOpMod)
        .pushs(2)
        .op(kOpSub)
        .input(kInPos)
        .input(kInTime)
        .op(kOpAdd)
        .call(kFnPalette)
        .end();
    add("palette-slots", c, kScriptNoFrameEntry,
        {ParamDesc{4, 0, 1}, ParamDesc{4, 0, 0}, ParamDesc{4, 1, 0}});
  }
  {  // PAINT with noise and random levels; controls and the seed
    ScriptCode c;
    c.ctrl(2).input(kInSeed).op(kOpAdd).input(kInIndex).call(kFnRand).op(kOpMul);
    c.input(kInIndex).input(kInTime).call(kFnNoise).ctrl(0).op(kOpAdd).call(kFnPaint).end();
    add("paint-noise", c, kScriptNoFrameEntry, {ParamDesc{19, 0, 99}, ParamDesc{64, 1, 0}});
  }
  {  // Loops, globals from the frame entry, comparisons, SEL and budgets
    ScriptCode c;
    const auto top = c.mark();
    const auto done = c.label();
    c.load(4)
        .pushs(1)
        .op(kOpAdd)
        .op(kOpDup)
        .store(4)
        .input(kInIndex)
        .pushs(4)
        .op(kOpMod)
        .op(kOpLe)
        .op(kOpNot)
        .jz(top);
    c.load(4).load(0).op(kOpGt).load(1).input(kInPos).op(kOpLt).op(kOpOr).jz(done);
    c.load(4)
        .push(q(0.1))
        .op(kOpMul)
        .call(kFnTriangle)
        .load(0)
        .call(kFnFloor)
        .load(1)
        .call(kFnCeil)
        .call(kFnClamp)
        .pushs(1)
        .input(kInAngle)
        .call(kFnSqrt)
        .call(kFnRound)
        .op(kOpSel)
        .input(kInPos)
        .input(kInAngle)
        .call(kFnMix)
        .pushs(1)
        .load(2)
        .call(kFnHsv);
    c.bind(done).end();
    const std::uint16_t frame = c.here();
    c.input(kInTime).call(kFnTriangle).store(0).input(kInBeats).pushs(1).call(kFnSquare).store(1);
    c.input(kInDuration).input(kInShowTime).call(kFnMin).input(kInCount).call(kFnMax).store(2).end();
    add("loops-and-globals", c, frame, {});
  }
  return out;
}

// A random show around random scripts.
Case random_case(std::uint64_t seed) {
  Rng rng(seed);
  auto draw = [&rng](std::uint32_t bound) { return rng.below(bound); };
  BlobDesc b;
  b.pixel_count = static_cast<std::uint16_t>(1 + rng.below(seed % 8 == 0 ? 300 : 48));
  b.project_id = "script-random-" + std::to_string(seed);
  b.palettes = two_palettes();
  b.curves = {{CurvePoint{0, -3, 1}, CurvePoint{3000, 5, 1}},
              {CurvePoint{0, q(-1), 2}, CurvePoint{2500, q(4), 1}, CurvePoint{6000, q(1), 0}}};
  b.layers = {LayerDesc{}, LayerDesc{static_cast<std::uint8_t>(rng.below(6)), 0, 50000, LF_NONE}};
  const std::uint32_t scripts = 1 + rng.below(3);
  for (std::uint32_t i = 0; i < scripts; ++i) b.scripts.push_back(write_script(random_script(draw)));
  b.clips.push_back(solid_clip(0, 6000, static_cast<std::uint32_t>(rng.next() & 0xFFFFFF)));
  const std::uint32_t clips = 1 + rng.below(3);
  for (std::uint32_t i = 0; i < clips; ++i) {
    ClipDesc c;
    c.start_ms = rng.below(2000);
    c.end_ms = c.start_ms + 1 + rng.below(5000);
    c.effect_id = 18;
    c.layer = static_cast<std::uint8_t>(rng.below(2));
    c.flags = static_cast<std::uint8_t>(rng.below(4));  // reverse, mirror
    c.px_start = static_cast<std::uint16_t>(rng.below(b.pixel_count));
    c.px_len = static_cast<std::uint16_t>(rng.below(b.pixel_count - c.px_start + 1u));
    c.fade_in_ms = static_cast<std::uint16_t>(rng.below(2) * rng.below(1500));
    c.params.push_back(ParamDesc{34, 0, static_cast<std::int32_t>(rng.below(scripts))});
    const std::uint32_t extras = rng.below(8);
    for (std::uint32_t k = 0; k < extras; ++k) {
      switch (rng.below(6)) {
        case 0:
          c.params.push_back(ParamDesc{4, 0, static_cast<std::int32_t>(rng.below(2))});
          break;
        case 1:
          c.params.push_back(ParamDesc{4, 1, 0});  // a curve-valued palette index, also out of range
          break;
        case 2:
          c.params.push_back(ParamDesc{static_cast<std::uint8_t>(64 + rng.below(5)),
                                       static_cast<std::uint8_t>(rng.below(2)),
                                       static_cast<std::int32_t>(rng.below(2))});
          break;
        case 3:
          c.params.push_back(ParamDesc{32, 0, static_cast<std::int32_t>(rng.next())});
          break;
        case 4:
          c.params.push_back(ParamDesc{33, 1, 1});
          break;
        default:
          c.params.push_back(ParamDesc{19, 0, static_cast<std::int32_t>(rng.next())});
          break;
      }
    }
    b.clips.push_back(c);
  }
  std::stable_sort(b.clips.begin(), b.clips.end(), [](const ClipDesc& x, const ClipDesc& y) {
    return x.start_ms != y.start_ms ? x.start_ms < y.start_ms : x.layer < y.layer;
  });
  return {"script-random-" + std::to_string(seed), write_blob(b)};
}

std::vector<std::int64_t> times_for(std::uint32_t duration_ms, Rng& rng) {
  std::vector<std::int64_t> t = {0, 1, 999'999, 1'000'000};
  for (int k = 0; k < 24; ++k) t.push_back(static_cast<std::int64_t>(rng.below((duration_ms + 200) * 1000)));
  return t;
}

}  // namespace

int main() {
  std::vector<Case> cases = written_cases();
  for (std::uint64_t seed = 1; seed <= 48; ++seed) cases.push_back(random_case(seed));

  Rng rng(77);
  std::string json = "{\"blobs\": [\n";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    lf_show show{};
    const int rc =
        lf_show_open(&show, c.blob.data(), static_cast<std::uint32_t>(c.blob.size()), LF_OPEN_VERIFY_CRC);
    if (rc != LF_OK) {
      std::fprintf(stderr, "%s does not open (%d)\n", c.name.c_str(), rc);
      return 1;
    }
    char head[512];
    std::snprintf(head, sizeof head,
                  "%s{\"name\": \"%s\", \"flags\": 1, \"open\": 0, \"info\": [%u, %u, %u, %u, %u, %u, %u, "
                  "%u], \"frames\": [",
                  i == 0 ? "" : ",\n", c.name.c_str(), lf_show_pixel_count(&show), lf_show_duration_ms(&show),
                  lf_show_build_id(&show), lf_show_show_id(&show), lf_show_fps_hint(&show),
                  lf_show_min_column_rate_hz(&show), lf_show_clip_count(&show),
                  lf_show_max_cols_per_rev(&show));
    json += head;
    std::vector<std::uint64_t> scratch((lf_scratch_size(show.pixel_count) + 7) / 8 + 1);
    std::vector<std::uint16_t> f16(3u * show.pixel_count);
    std::vector<std::uint8_t> f8(3u * show.pixel_count);
    bool first = true;
    for (std::int64_t t : times_for(show.duration_ms, rng)) {
      lf_render16(&show, t, f16.data(), scratch.data());
      const std::uint32_t c16 = engine::frame_crc32(f16);
      lf_render8(&show, t, f8.data(), scratch.data());
      const std::uint32_t c8 = lf_crc32(f8.data(), static_cast<std::uint32_t>(f8.size()), 0);
      const lf_inputs in{static_cast<std::uint32_t>((t / 7) & 0xFFFF), 1, {0, 0, 0}};
      lf_render16_ex(&show, t, &in, f16.data(), scratch.data());
      const std::uint32_t cex = engine::frame_crc32(f16);
      char row[128];
      std::snprintf(row, sizeof row, "%s[\"%" PRId64 "\", %u, %u, %u]", first ? "" : ", ", t, c16, c8, cex);
      first = false;
      json += row;
    }
    json += "], \"b64\": \"" + crypto::base64_encode(c.blob) + "\"}";
  }
  json += "\n]}\n";
  std::fwrite(json.data(), 1, json.size(), stdout);
  return 0;
}
