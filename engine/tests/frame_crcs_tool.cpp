// Prints a set of render blobs and the frames that the native engine gives for them, as JSON on
// standard output, for the WebAssembly comparison (tests/wasm_frames.mjs):
//   {"blobs": [{"name", "b64", "flags", "open", "info": {...}, "frames": [[t, crc16, crc8, crc16_ex], ...]}]}
// t is the show time in microseconds as a decimal text (it may exceed 2^53); crc16 is the CRC-32 of
// the 16-bit frame as little-endian words, crc8 that of the 8-bit frame, crc16_ex that of the 16-bit
// frame rendered with an input record carrying a valid angle.
//
// With --corpus <folder> it instead writes the smaller blobs there, one file each, as fuzz seeds.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/engine_show.hpp"
#include "engine/lf_engine.h"
#include "engine/testing/blob_writer.hpp"
#include "engine/tests/tool_support.hpp"

namespace {

using namespace engine::testing;

struct Case {
  std::string name;
  std::vector<std::uint8_t> blob;
  std::uint32_t flags = LF_OPEN_VERIFY_CRC;
};

std::vector<std::uint8_t> random_rgb(Rng& rng, std::size_t pixels) {
  std::vector<std::uint8_t> v(pixels * 3);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng.next());
  return v;
}

// Any value a parameter of this id can validly hold, constant or curve-valued.
ParamSpec random_param(Rng& rng, const BlobSpec& s) {
  static constexpr std::uint8_t kIds[] = {1,  1,  1,  2,  2,  3,  4,  4,  10, 11, 12, 13,
                                          14, 15, 16, 17, 18, 19, 20, 21, 21, 22, 23, 24,
                                          25, 26, 27, 28, 29, 30, 31, 32, 33, 64, 70};
  ParamSpec p;
  p.id = kIds[rng.range(0, sizeof(kIds) - 1)];
  if (!s.curves.empty() && rng.chance(15)) {
    p.kind = 1;
    p.value = static_cast<std::int32_t>(rng.range(0, static_cast<std::int64_t>(s.curves.size()) - 1));
    return p;
  }
  switch (p.id) {
    case 2:
      if (s.patterns.empty()) return ParamSpec{1, 0, 0xFF8800};
      p.value = static_cast<std::int32_t>(rng.range(0, static_cast<std::int64_t>(s.patterns.size()) - 1));
      break;
    case 3:
      if (s.pictures.empty()) return ParamSpec{1, 0, 0x00FF88};
      p.value = static_cast<std::int32_t>(rng.range(0, static_cast<std::int64_t>(s.pictures.size()) - 1));
      break;
    case 4:
      if (s.palettes.empty()) return ParamSpec{1, 0, 0x8800FF};
      p.value = static_cast<std::int32_t>(rng.range(0, static_cast<std::int64_t>(s.palettes.size()) - 1));
      break;
    case 1:
      p.value = static_cast<std::int32_t>(rng.next() & 0xFFFFFF);
      break;
    case 14:
    case 18:
    case 19:
    case 20:
    case 24:
    case 30:
      p.value = static_cast<std::int32_t>(rng.chance(80) ? rng.range(0, 16)
                                                         : static_cast<std::int64_t>(rng.next()));
      break;
    default:
      p.value = static_cast<std::int32_t>(
          rng.chance(70) ? rng.range(-4 * 65536, 40 * 65536)
                         : static_cast<std::int64_t>(static_cast<std::int32_t>(rng.next())));
      break;
  }
  return p;
}

BlobSpec random_spec(std::uint64_t seed, std::uint16_t pixel_count, std::uint32_t max_clips) {
  Rng rng(seed);
  BlobSpec s;
  s.pixel_count = pixel_count;
  s.project_id = "random-" + std::to_string(seed);
  const int curves = static_cast<int>(rng.range(0, 6));
  for (int i = 0; i < curves; ++i) {
    std::vector<CurvePoint> pts;
    std::uint32_t t = static_cast<std::uint32_t>(rng.range(0, 2000));
    const int n = static_cast<int>(rng.range(1, 6));
    for (int k = 0; k < n; ++k) {
      pts.push_back(
          CurvePoint{t,
                     static_cast<std::int32_t>(rng.chance(80) ? rng.range(-20000, 90000)
                                                              : static_cast<std::int32_t>(rng.next())),
                     static_cast<std::uint8_t>(rng.range(0, 5))});
      t += static_cast<std::uint32_t>(rng.range(0, 3000));
    }
    s.curves.push_back(pts);
  }
  const int patterns = static_cast<int>(rng.range(0, 4));
  for (int i = 0; i < patterns; ++i)
    s.patterns.push_back(
        PatternSpec{random_rgb(rng, static_cast<std::size_t>(rng.range(0, pixel_count + 3)))});
  if (rng.chance(40)) {
    const int pictures = static_cast<int>(rng.range(1, 2));
    for (int i = 0; i < pictures; ++i) {
      PictureSpec p;
      p.width = static_cast<std::uint16_t>(rng.range(1, 12));
      p.height = static_cast<std::uint16_t>(rng.range(1, pixel_count));
      p.rgb = random_rgb(rng, static_cast<std::size_t>(p.width) * p.height);
      s.pictures.push_back(p);
    }
  }
  const int palettes = static_cast<int>(rng.range(0, 3));
  for (int i = 0; i < palettes; ++i) {
    std::vector<PaletteStop> stops;
    const int n = static_cast<int>(rng.range(2, 16));
    std::uint8_t pos = static_cast<std::uint8_t>(rng.range(0, 40));
    for (int k = 0; k < n; ++k) {
      stops.push_back(PaletteStop{pos, static_cast<std::uint8_t>(rng.next()),
                                  static_cast<std::uint8_t>(rng.next()),
                                  static_cast<std::uint8_t>(rng.next())});
      pos = static_cast<std::uint8_t>(std::min<int>(255, pos + static_cast<int>(rng.range(0, 40))));
    }
    s.palettes.push_back(stops);
  }
  auto curve_ref = [&]() -> std::uint32_t {
    if (s.curves.empty() || !rng.chance(25)) return kNone;
    return static_cast<std::uint32_t>(rng.range(0, static_cast<std::int64_t>(s.curves.size()) - 1));
  };
  const int layers = static_cast<int>(rng.range(1, 8));
  s.layers.clear();
  for (int i = 0; i < layers; ++i) {
    LayerSpec l;
    l.blend = static_cast<std::uint8_t>(rng.range(0, 7));
    l.flags = rng.chance(8) ? 1 : 0;
    l.static_opacity = static_cast<std::uint16_t>(rng.chance(60) ? 65535 : rng.range(0, 65535));
    l.opacity_curve = curve_ref();
    s.layers.push_back(l);
  }
  const std::uint32_t clips = static_cast<std::uint32_t>(rng.range(0, max_clips));
  std::uint32_t start = 0;
  for (std::uint32_t i = 0; i < clips; ++i) {
    ClipSpec c;
    start += static_cast<std::uint32_t>(rng.range(0, 400));
    c.start_ms = start;
    c.end_ms = start + static_cast<std::uint32_t>(rng.range(1, 6000));
    c.effect_id = static_cast<std::uint16_t>(rng.chance(60) ? rng.range(1, 2) : rng.range(0, 19));
    c.layer = static_cast<std::uint8_t>(rng.range(0, layers - 1));
    c.flags = static_cast<std::uint8_t>(rng.range(0, 7) & (rng.chance(20) ? 7 : 3));
    c.px_start = static_cast<std::uint16_t>(rng.chance(50) ? 0 : rng.range(0, pixel_count - 1));
    c.px_len = static_cast<std::uint16_t>(rng.chance(40) ? 0 : rng.range(0, pixel_count - c.px_start));
    c.fade_in_ms = static_cast<std::uint16_t>(rng.chance(30) ? rng.range(1, 3000) : 0);
    c.fade_out_ms = static_cast<std::uint16_t>(rng.chance(30) ? rng.range(1, 3000) : 0);
    c.static_opacity = static_cast<std::uint16_t>(rng.chance(60) ? 65535 : rng.range(0, 65535));
    c.opacity_curve = curve_ref();
    const int params = static_cast<int>(rng.range(0, 5));
    for (int k = 0; k < params; ++k) c.params.push_back(random_param(rng, s));
    s.clips.push_back(c);
  }
  // Sorted by start, ties by layer.
  std::stable_sort(s.clips.begin(), s.clips.end(), [](const ClipSpec& a, const ClipSpec& b) {
    return a.start_ms != b.start_ms ? a.start_ms < b.start_ms : a.layer < b.layer;
  });
  s.master_brightness = static_cast<std::uint16_t>(rng.chance(50) ? 65535 : rng.range(0, 65535));
  s.master_curve = curve_ref();
  return s;
}

// Many clips on few pixels, all active at once for a while: both the sorted and the layer path.
BlobSpec crowded_spec(std::uint32_t clips) {
  BlobSpec s;
  s.pixel_count = 24;
  s.project_id = "crowded";
  s.layers.clear();
  for (int i = 0; i < 6; ++i) s.layers.push_back(LayerSpec{static_cast<std::uint8_t>(i), 0, 50000, kNone});
  for (std::uint32_t i = 0; i < clips; ++i) {
    ClipSpec c = solid_clip(1000, 5000 + 10 * i, 0x102030u * (i + 1) & 0xFFFFFF,
                            static_cast<std::uint8_t>((i * 7) % 6));
    c.px_start = static_cast<std::uint16_t>(i % 20);
    c.fade_in_ms = static_cast<std::uint16_t>(i * 13 % 700);
    s.clips.push_back(c);
  }
  std::stable_sort(s.clips.begin(), s.clips.end(), [](const ClipSpec& a, const ClipSpec& b) {
    return a.start_ms != b.start_ms ? a.start_ms < b.start_ms : a.layer < b.layer;
  });
  return s;
}

std::vector<Case> cases() {
  std::vector<Case> out;
  out.push_back({"crowded-64", write_blob(crowded_spec(64))});
  out.push_back({"crowded-65", write_blob(crowded_spec(65))});
  out.push_back({"crowded-200", write_blob(crowded_spec(200))});
  for (std::uint64_t seed = 1; seed <= 40; ++seed) {
    const std::uint16_t pixels = static_cast<std::uint16_t>(seed == 7 ? 4096 : 1 + (seed * 37) % 160);
    out.push_back(
        {"random-" + std::to_string(seed), write_blob(random_spec(seed, pixels, seed % 5 == 0 ? 120 : 40))});
  }
  // Damaged copies: the open result must agree too, and whatever opens must render alike.
  Rng rng(99);
  for (int i = 0; i < 40; ++i) {
    std::vector<std::uint8_t> b = out[static_cast<std::size_t>(3 + i % 40)].blob;
    const int flips = static_cast<int>(rng.range(1, 4));
    for (int k = 0; k < flips; ++k)
      b[static_cast<std::size_t>(rng.range(0, static_cast<std::int64_t>(b.size()) - 1))] ^=
          static_cast<std::uint8_t>(1u << rng.range(0, 7));
    const bool reseal = rng.chance(70);
    if (reseal && get32(b, 8) >= 64 && get32(b, 8) <= b.size()) seal_blob(b);
    out.push_back({"damaged-" + std::to_string(i), b, reseal ? LF_OPEN_VERIFY_CRC : 0u});
  }
  // One refused blob for each failure code that bytes can produce.
  struct Refusal {
    const char* name;
    void (*edit)(std::vector<std::uint8_t>&);
  };
  static const Refusal kRefusals[] = {
      {"refused-size", [](std::vector<std::uint8_t>& b) { b.resize(63); }},
      {"refused-magic", [](std::vector<std::uint8_t>& b) { b[0] = 'X'; }},
      {"refused-version", [](std::vector<std::uint8_t>& b) { put16(b, 4, 2); }},
      {"refused-header", [](std::vector<std::uint8_t>& b) { put16(b, 28, 0); }},
      {"refused-bounds", [](std::vector<std::uint8_t>& b) { put16(b, *section_entry(b, 1), 2); }},
      {"refused-missing", [](std::vector<std::uint8_t>& b) { put16(b, *section_entry(b, 1), 42); }},
      {"refused-crc", [](std::vector<std::uint8_t>& b) { b[12] ^= 1; }},
      {"refused-content", [](std::vector<std::uint8_t>& b) { put32(b, *section_offset(b, 2) + 4, 0); }},
  };
  for (const Refusal& r : kRefusals) {
    std::vector<std::uint8_t> b = out[0].blob;
    r.edit(b);
    if (std::string(r.name) != "refused-crc" && b.size() >= 64) seal_blob(b);
    out.push_back({r.name, b});
  }
  std::vector<std::uint8_t> tail = out[4].blob;
  tail.push_back(0xAB);
  out.push_back({"trailing-byte", tail});
  return out;
}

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

int write_corpus(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  int written = 0;
  for (const Case& c : cases()) {
    // A dozen small seeds: both ordering paths, a few random shows, damaged copies, a trailing byte.
    static const char* const kSeeds[] = {"crowded-64", "crowded-65", "random-1",  "random-2",
                                         "random-3",   "random-4",   "random-6",  "random-8",
                                         "damaged-0",  "damaged-1",  "damaged-2", "trailing-byte"};
    if (std::find(std::begin(kSeeds), std::end(kSeeds), c.name) == std::end(kSeeds) || c.blob.size() > 8192)
      continue;
    std::ofstream f(dir / (c.name + ".lfsb"), std::ios::binary);
    f.write(reinterpret_cast<const char*>(c.blob.data()), static_cast<std::streamsize>(c.blob.size()));
    ++written;
  }
  std::fprintf(stderr, "wrote %d seeds to %s\n", written, dir.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--corpus") == 0) return write_corpus(argv[2]);
  std::string json = "{\"blobs\": [\n";
  Rng rng(2024);
  bool first = true;
  for (const Case& c : cases()) {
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
    json += "], \"b64\": \"" + base64(c.blob) + "\"}";
  }
  json += "\n]}\n";
  std::fwrite(json.data(), 1, json.size(), stdout);
  return 0;
}
