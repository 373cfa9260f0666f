/*
 * Builds a list of named LFSB blobs for checking that opening and rendering agree: crowded shows,
 * pseudo-random shows, bit-damaged copies, blobs edited to be refused, and one with an extra byte.
 * frame_cases drives the work: crowded_desc or random_desc describes a show, write_blob turns it
 * into sealed bytes, and the later groups patch copies of those bytes. Those groups find their
 * sources by position in the output, so the order of the first 43 entries matters. Each random
 * show draws from a single Rng passed by reference through the helpers, so adding or removing a
 * draw changes what is drawn after it.
 */
#include "engine/testing/frame_cases.hpp"

#include <algorithm>
#include <string>

#include "engine/lf_engine.h"
#include "engine/testing/blob_writer.hpp"
#include "engine/testing/tool_support.hpp"

namespace engine::testing {

namespace {

std::vector<std::uint8_t> random_rgb(Rng& rng, std::size_t pixels) {
  std::vector<std::uint8_t> v(pixels * 3);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng.next());
  return v;
}

// Any value a parameter of this id can validly hold, constant or curve-valued.
ParamDesc random_param(Rng& rng, const BlobDesc& s) {
  // Repeated ids are weights: colour (1) holds three of the 35 slots, most other ids one. Ids 32,
  // 33, 64 and 70 have no name in effect_fixture.hpp. The elements are single bytes, which is why
  // sizeof can serve as the element count below.
  static constexpr std::uint8_t kIds[] = {1,  1,  1,  2,  2,  3,  4,  4,  10, 11, 12, 13,
                                          14, 15, 16, 17, 18, 19, 20, 21, 21, 22, 23, 24,
                                          25, 26, 27, 28, 29, 30, 31, 32, 33, 64, 70};
  ParamDesc p;
  p.id = kIds[rng.range(0, sizeof(kIds) - 1)];
  // A curve-valued parameter holds a curve index, whatever its id. This return comes before the
  // switch, so ids 2 to 4 can be curve-valued even when their own table is empty.
  if (!s.curves.empty() && rng.chance(15)) {
    p.kind = 1;
    p.value = static_cast<std::int32_t>(rng.range(0, static_cast<std::int64_t>(s.curves.size()) - 1));
    return p;
  }
  switch (p.id) {
    case 2:
      // An index into an empty table could not be valid, so ids 2, 3 and 4 each fall back to a
      // constant colour parameter, which refers to nothing.
      if (s.patterns.empty()) return ParamDesc{1, 0, 0xFF8800};
      p.value = static_cast<std::int32_t>(rng.range(0, static_cast<std::int64_t>(s.patterns.size()) - 1));
      break;
    case 3:
      if (s.pictures.empty()) return ParamDesc{1, 0, 0x00FF88};
      p.value = static_cast<std::int32_t>(rng.range(0, static_cast<std::int64_t>(s.pictures.size()) - 1));
      break;
    case 4:
      if (s.palettes.empty()) return ParamDesc{1, 0, 0x8800FF};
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
      // These ids take plain whole numbers rather than Q16.16, so the usual range is 0 to 16. The
      // other draws are cut to 32 bits and may come out negative or huge.
      p.value = static_cast<std::int32_t>(rng.chance(80) ? rng.range(0, 16)
                                                         : static_cast<std::int64_t>(rng.next()));
      break;
    default:
      // The remaining ids are mostly drawn as Q16.16 between -4.0 and 40.0, where 65536 is 1.0;
      // the rest can be any signed 32-bit value.
      p.value = static_cast<std::int32_t>(
          rng.chance(70) ? rng.range(-4 * 65536, 40 * 65536)
                         : static_cast<std::int64_t>(static_cast<std::int32_t>(rng.next())));
      break;
  }
  return p;
}

// Fills curves, patterns, pictures and palettes before layers and clips, because the latter refer
// to them by index and the index ranges come from the table sizes. pixel_count must be at least 1,
// since picture heights are drawn from 1 up to it and pixel starts up to pixel_count - 1.
BlobDesc random_desc(std::uint64_t seed, std::uint16_t pixel_count, std::uint32_t max_clips) {
  Rng rng(seed);
  BlobDesc s;
  s.pixel_count = pixel_count;
  s.project_id = "random-" + std::to_string(seed);
  const int curves = static_cast<int>(rng.range(0, 6));
  for (int i = 0; i < curves; ++i) {
    std::vector<CurvePoint> pts;
    std::uint32_t t = static_cast<std::uint32_t>(rng.range(0, 2000));
    const int n = static_cast<int>(rng.range(1, 6));
    for (int k = 0; k < n; ++k) {
      // Curves can also drive opacity, so the common range runs past both ends of 0 to 65535.
      pts.push_back(
          CurvePoint{t,
                     static_cast<std::int32_t>(rng.chance(80) ? rng.range(-20000, 90000)
                                                              : static_cast<std::int32_t>(rng.next())),
                     static_cast<std::uint8_t>(rng.range(0, 5))});
      // Times never go backwards, but a step of 0 gives two points at the same time.
      t += static_cast<std::uint32_t>(rng.range(0, 3000));
    }
    s.curves.push_back(pts);
  }
  const int patterns = static_cast<int>(rng.range(0, 4));
  // Lengths run from an empty pattern to one three pixels longer than the strip.
  for (int i = 0; i < patterns; ++i)
    s.patterns.push_back(
        PatternDesc{random_rgb(rng, static_cast<std::size_t>(rng.range(0, pixel_count + 3)))});
  if (rng.chance(40)) {
    const int pictures = static_cast<int>(rng.range(1, 2));
    for (int i = 0; i < pictures; ++i) {
      PictureDesc p;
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
      // The sum is made in int and capped before narrowing, so positions never wrap: 240 + 40
      // gives 255, not 24. Stops may share a position.
      pos = static_cast<std::uint8_t>(std::min<int>(255, pos + static_cast<int>(rng.range(0, 40))));
    }
    s.palettes.push_back(stops);
  }
  // Yields kNone or the index of an existing curve, so it may only be called once the curves are
  // in place.
  auto curve_ref = [&]() -> std::uint32_t {
    if (s.curves.empty() || !rng.chance(25)) return kNone;
    return static_cast<std::uint32_t>(rng.range(0, static_cast<std::int64_t>(s.curves.size()) - 1));
  };
  const int layers = static_cast<int>(rng.range(1, 8));
  // BlobDesc starts with one default layer; without the clear there would be one more layer than
  // the clips' layer draw covers.
  s.layers.clear();
  for (int i = 0; i < layers; ++i) {
    LayerDesc l;
    l.blend = static_cast<std::uint8_t>(rng.range(0, 7));
    l.flags = rng.chance(8) ? 1 : 0;
    l.static_opacity = static_cast<std::uint16_t>(rng.chance(60) ? 65535 : rng.range(0, 65535));
    l.opacity_curve = curve_ref();
    s.layers.push_back(l);
  }
  const std::uint32_t clips = static_cast<std::uint32_t>(rng.range(0, max_clips));
  std::uint32_t start = 0;
  for (std::uint32_t i = 0; i < clips; ++i) {
    ClipDesc c;
    start += static_cast<std::uint32_t>(rng.range(0, 400));
    c.start_ms = start;
    // At least 1 ms is added, so no clip is empty, while the start step above may be 0 and give
    // several clips the same start.
    c.end_ms = start + static_cast<std::uint32_t>(rng.range(1, 6000));
    c.effect_id = static_cast<std::uint16_t>(rng.chance(60) ? rng.range(1, 2) : rng.range(0, 19));
    c.layer = static_cast<std::uint8_t>(rng.range(0, layers - 1));
    c.flags = static_cast<std::uint8_t>(rng.range(0, 7) & (rng.chance(20) ? 7 : 3));
    c.px_start = static_cast<std::uint16_t>(rng.chance(50) ? 0 : rng.range(0, pixel_count - 1));
    // The length is bounded by what remains after px_start, so the span stays on the strip: with
    // 16 pixels and a start of 10 it is at most 6.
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
  std::stable_sort(s.clips.begin(), s.clips.end(), [](const ClipDesc& a, const ClipDesc& b) {
    // Starts were generated in ascending order, so only clips with equal starts can move, and the
    // stable sort keeps generation order within a layer.
    return a.start_ms != b.start_ms ? a.start_ms < b.start_ms : a.layer < b.layer;
  });
  s.master_brightness = static_cast<std::uint16_t>(rng.chance(50) ? 65535 : rng.range(0, 65535));
  s.master_curve = curve_ref();
  return s;
}

// Many clips on few pixels, all active at once for a while: both the sorted and the layer path.
BlobDesc crowded_desc(std::uint32_t clips) {
  BlobDesc s;
  s.pixel_count = 24;
  s.project_id = "crowded";
  s.layers.clear();
  for (int i = 0; i < 6; ++i) s.layers.push_back(LayerDesc{static_cast<std::uint8_t>(i), 0, 50000, kNone});
  for (std::uint32_t i = 0; i < clips; ++i) {
    // Every clip starts at 1000 and the ends are staggered by 10 ms, so all overlap until 5000;
    // with 64 clips the last ends at 5630. Since 7 leaves remainder 1 modulo 6, clip i lands on
    // layer i % 6.
    ClipDesc c = solid_clip(1000, 5000 + 10 * i, 0x102030u * (i + 1) & 0xFFFFFF,
                            static_cast<std::uint8_t>((i * 7) % 6));
    c.px_start = static_cast<std::uint16_t>(i % 20);
    c.fade_in_ms = static_cast<std::uint16_t>(i * 13 % 700);
    s.clips.push_back(c);
  }
  // All starts are equal here, so this groups the clips by layer and keeps index order inside
  // each.
  std::stable_sort(s.clips.begin(), s.clips.end(), [](const ClipDesc& a, const ClipDesc& b) {
    return a.start_ms != b.start_ms ? a.start_ms < b.start_ms : a.layer < b.layer;
  });
  return s;
}

}  // namespace

// Entries 0 to 2 are crowded, 3 to 42 are seeds 1 to 40, 43 to 82 damaged, 83 to 90 refused and 91
// has the trailing byte. Inserting a case near the front shifts the sources used by the later
// groups.
std::vector<FrameCase> frame_cases() {
  std::vector<FrameCase> out;
  out.push_back({"crowded-64", write_blob(crowded_desc(64))});
  out.push_back({"crowded-65", write_blob(crowded_desc(65))});
  out.push_back({"crowded-200", write_blob(crowded_desc(200))});
  for (std::uint64_t seed = 1; seed <= 40; ++seed) {
    // Seed 7 gets a long strip; the others get 1 to 160 pixels, for example 38 for seed 1 and 26
    // for seed 5.
    const std::uint16_t pixels = static_cast<std::uint16_t>(seed == 7 ? 4096 : 1 + (seed * 37) % 160);
    out.push_back(
        {"random-" + std::to_string(seed), write_blob(random_desc(seed, pixels, seed % 5 == 0 ? 120 : 40))});
  }
  // Damaged copies: the open result must agree too, and whatever opens must render alike.
  Rng rng(99);
  for (int i = 0; i < 40; ++i) {
    // A copy, not a reference: the source entry must stay intact, and the push_back below may
    // reallocate the list.
    std::vector<std::uint8_t> b = out[static_cast<std::size_t>(3 + i % 40)].blob;
    const int flips = static_cast<int>(rng.range(1, 4));
    for (int k = 0; k < flips; ++k)
      b[static_cast<std::size_t>(rng.range(0, static_cast<std::int64_t>(b.size()) - 1))] ^=
          static_cast<std::uint8_t>(1u << rng.range(0, 7));
    const bool reseal = rng.chance(70);
    // A flip may have hit the size field at offset 8, and seal_blob works over that many bytes, so
    // sealing waits for a value that covers the 64-byte header and fits the buffer. Resealing
    // keeps a stale CRC from masking how the damaged field itself is handled.
    if (reseal && get32(b, 8) >= 64 && get32(b, 8) <= b.size()) seal_blob(b);
    out.push_back({"damaged-" + std::to_string(i), b, reseal ? LF_OPEN_VERIFY_CRC : 0u});
  }
  // One refused blob for each failure code that bytes can produce.
  struct Refusal {
    const char* name;
    void (*edit)(std::vector<std::uint8_t>&);
  };
  // The edits dereference section_entry and section_offset directly, so the blob they are applied
  // to must contain sections of types 1 and 2.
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
    // Sealing makes the CRC match the edited bytes, leaving the edit as the only reason to refuse.
    // The CRC case is left out because sealing would undo its flipped bit, and the 63-byte case
    // because its header's size exceeds the buffer.
    if (std::string(r.name) != "refused-crc" && b.size() >= 64) seal_blob(b);
    out.push_back({r.name, b});
  }
  // Uses the show of seed 2. The header's total size is unchanged and the CRC covers only that
  // many bytes, so the stored CRC still matches with the extra byte present.
  std::vector<std::uint8_t> tail = out[4].blob;
  tail.push_back(0xAB);
  out.push_back({"trailing-byte", tail});
  return out;
}

}  // namespace engine::testing
