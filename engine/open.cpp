// lf_show_open: the complete validation of a blob, and the small getters of the flat interface.
// Opening checks every structure once, so that rendering can index the blob without further checks.
// Every count and bound is unsigned and computed without overflow (64-bit where a product can exceed
// 32 bits).
#include "engine/blob.hpp"
#include "engine/effect_params.hpp"
#include "engine/effects.hpp"
#include "engine/fixed.hpp"
#include "engine/lf_engine.h"
#include "engine/script.hpp"

namespace {

// Where one section lies, counted from the start of the blob. `seen` tells an absent section from
// one that is present with length 0.
struct Section {
  bool seen;
  uint32_t offset;
  uint32_t length;
};

// Bytes available at offset `o` of a section of `len` bytes; false when fewer than `head` remain.
bool room(uint32_t len, uint32_t o, uint32_t head, uint32_t* left) {
  // The offset is compared first so that len - o cannot wrap. With len 10 and head 4, offset 6
  // passes with 0 bytes left and offset 7 fails.
  if (o > len || len - o < head) return false;
  *left = len - o - head;
  return true;
}

// Count of a table section (CURVES, PATTERNS, PICTURES, PALETTES); LF_ERR_BOUNDS when the offset
// array does not fit. An empty section has count 0.
int32_t table_count(const uint8_t* data, const Section& s, uint32_t* count) {
  *count = 0;
  if (!s.seen || s.length == 0) return LF_OK;
  if (s.length < 4) return LF_ERR_BOUNDS;
  const uint32_t n = lf_rd32(data + s.offset);
  // The product is taken in 64 bits: in 32 bits a count of 0x40000000 would give 0 and pass. Only
  // the offset array is covered here; the entries it points to are left to entries_valid.
  if (4ull * n > s.length - 4) return LF_ERR_BOUNDS;
  *count = n;
  return LF_OK;
}

// Offset (within the section) of entry i of a table section whose offset array has been checked.
uint32_t table_entry(const uint8_t* data, const Section& s, uint32_t i) {
  // The 4 skips the count word. The caller keeps i below the count that table_count accepted, or
  // the read leaves the section.
  return lf_rd32(data + s.offset + 4 + 4 * i);
}

// Runs `check(entry, bytes_left_behind_head)` on every entry of a table section whose offset array
// has been checked; false when an entry has fewer than `head` bytes or fails its check.
template <typename Check>
bool entries_valid(const uint8_t* data, const Section& s, uint32_t count, uint32_t head, Check check) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t o = table_entry(data, s, i);
    uint32_t left = 0;
    // Each entry is measured against the end of the section, not against the next entry, so
    // entries may stand in any order and even share bytes.
    if (!room(s.length, o, head, &left)) return false;
    if (!check(data + s.offset + o, left)) return false;
  }
  return true;
}

// A curve needs at least one point, and the first word of its points must not decrease; equal
// neighbours are accepted. The points start behind the 4-byte head.
bool curve_valid(const uint8_t* c, uint32_t left) {
  const uint32_t points = lf_rd16(c);
  if (points == 0 || kCurvePointSize * points > left) return false;
  for (uint32_t k = 1; k < points; ++k) {
    if (lf_rd32(c + 4 + kCurvePointSize * k) < lf_rd32(c + 4 + kCurvePointSize * (k - 1))) return false;
  }
  return true;
}

// Three bytes a pixel behind the head. A pattern of length 0 passes, unlike a picture without
// width or height.
bool pattern_valid(const uint8_t* p, uint32_t left) {
  return p[2] == 0 && 3u * lf_rd16(p) <= left;
}

// The sizes are widened because 3 * 65535 * 65535 does not fit in 32 bits.
bool picture_valid(const uint8_t* p, uint32_t left) {
  const uint64_t width = lf_rd16(p);
  const uint64_t height = lf_rd16(p + 2);
  return width != 0 && height != 0 && p[4] == 0 && 3 * width * height <= left;
}

// Takes 2 to 16 stops of 4 bytes each, whose first bytes must not decrease.
bool palette_valid(const uint8_t* p, uint32_t left) {
  const uint32_t stops = p[0];
  if (stops < 2 || stops > 16 || 4 * stops > left) return false;
  for (uint32_t k = 1; k < stops; ++k) {
    if (p[4 + 4 * k] < p[4 + 4 * (k - 1)]) return false;
  }
  return true;
}

bool curve_ref_valid(uint32_t ref, uint32_t curve_count) {
  return ref == LF_NONE || ref < curve_count;
}

}  // namespace

// Checks run in order of dependence: header, section table, table sections, and last the
// references that need the tables' counts. The view is built in a local and copied to `show` just
// before success, so a failure on the way leaves the cleared struct.
extern "C" int32_t lf_show_open(lf_show* show, const uint8_t* data, uint32_t size, uint32_t flags) {
  if (show == nullptr || data == nullptr) return LF_ERR_NULL;
  *show = lf_show{};

  // Header.
  if (size < kHeaderMinSize) return LF_ERR_SIZE;
  if (data[0] != 'L' || data[1] != 'F' || data[2] != 'S' || data[3] != 'B') return LF_ERR_MAGIC;
  if (lf_rd16(data + 4) != 1) return LF_ERR_VERSION;
  const uint32_t header_size = lf_rd16(data + 6);
  if (header_size < kHeaderMinSize) return LF_ERR_HEADER;
  const uint32_t total = lf_rd32(data + 8);
  // From here on `total` is the limit, not `size`: bytes of the buffer beyond it are ignored.
  if (total < header_size || total > size) return LF_ERR_SIZE;

  // The stored CRC lies at bytes 12 to 15, within the range it covers, so the sum is taken in
  // three parts with four zero bytes in its place.
  if ((flags & LF_OPEN_VERIFY_CRC) != 0) {
    static constexpr uint8_t kZero[4] = {0, 0, 0, 0};
    uint32_t crc = lf_crc32(data, 12, 0);
    crc = lf_crc32(kZero, 4, crc);
    crc = lf_crc32(data + 16, total - 16, crc);
    if (crc != lf_rd32(data + 12)) return LF_ERR_CRC;
  }

  const uint32_t pixel_count = lf_rd16(data + 28);
  const uint32_t layer_count = lf_rd16(data + 30);
  // These limits also make the later casts to 16 bits lossless and keep the scratch within 12 *
  // 4096 = 49152 bytes.
  if (pixel_count < 1 || pixel_count > 4096 || layer_count < 1 || layer_count > 64) return LF_ERR_HEADER;
  const uint32_t clip_count = lf_rd32(data + 32);

  // Section table.
  const uint32_t section_count = lf_rd16(data + 36);
  const uint32_t table_off = lf_rd32(data + 40);
  // table_off > total has to be tested before total - table_off is formed, as the unsigned
  // difference would wrap.
  if (table_off < header_size || table_off > total || kSectionEntrySize * section_count > total - table_off) {
    return LF_ERR_BOUNDS;
  }
  // Indexed by section type; slot 0 stays empty because types start at 1.
  Section sections[11] = {};
  for (uint32_t i = 0; i < section_count; ++i) {
    const uint8_t* e = data + table_off + kSectionEntrySize * i;
    const uint32_t type = lf_rd16(e);
    // An unknown type is skipped without a look at its offset or length, so it does not fail the
    // open.
    if (type < 1 || type > 10) continue;
    const uint32_t offset = lf_rd32(e + 4);
    const uint32_t length = lf_rd32(e + 8);
    // A repeated type is an error, so the order of the table never decides which section counts.
    if (sections[type].seen) return LF_ERR_BOUNDS;
    // No section may start inside the header, which leaves offset 0 free to mean absent in
    // lf_show.
    if (offset > total || length > total - offset || offset < header_size) return LF_ERR_BOUNDS;
    sections[type] = Section{true, offset, length};
  }
  constexpr uint16_t kRequired[] = {kSectionLayers, kSectionClips,    kSectionParams,
                                    kSectionCurves, kSectionPatterns, kSectionMaster};
  // Being listed is enough here: PARAMS, CURVES and PATTERNS may have length 0. The least lengths
  // of LAYERS, CLIPS and MASTER are tested below.
  for (uint16_t type : kRequired) {
    if (!sections[type].seen) return LF_ERR_MISSING;
  }
  const Section& layers = sections[kSectionLayers];
  const Section& clips = sections[kSectionClips];
  const Section& params = sections[kSectionParams];
  const Section& curves = sections[kSectionCurves];
  const Section& patterns = sections[kSectionPatterns];
  const Section& pictures = sections[kSectionPictures];
  const Section& palettes = sections[kSectionPalettes];
  const Section& master = sections[kSectionMaster];
  const Section& scripts = sections[kSectionScripts];
  // clip_count can be any 32-bit value, so its product needs 64 bits, while layer_count is at most
  // 64. Longer sections are accepted.
  if (layers.length < kLayerRecordSize * layer_count ||
      clips.length < static_cast<uint64_t>(kClipRecordSize) * clip_count ||
      master.length < kMasterRecordSize) {
    return LF_ERR_BOUNDS;
  }

  // Table sections.
  uint32_t curve_count = 0;
  uint32_t pattern_count = 0;
  uint32_t picture_count = 0;
  uint32_t palette_count = 0;
  // An absent PICTURES or PALETTES section gets count 0 here, so a constant parameter that refers
  // to it fails later.
  int32_t rc = table_count(data, curves, &curve_count);
  if (rc == LF_OK) rc = table_count(data, patterns, &pattern_count);
  if (rc == LF_OK) rc = table_count(data, pictures, &picture_count);
  if (rc == LF_OK) rc = table_count(data, palettes, &palette_count);
  if (rc != LF_OK) return rc;
  // The heads are 4 bytes, or 8 for pictures. The checkers read only within the head until they
  // have compared the entry's size with the bytes left.
  if (!entries_valid(data, curves, curve_count, 4, curve_valid) ||
      !entries_valid(data, patterns, pattern_count, 4, pattern_valid) ||
      !entries_valid(data, pictures, picture_count, 8, picture_valid) ||
      !entries_valid(data, palettes, palette_count, 4, palette_valid)) {
    return LF_ERR_CONTENT;
  }
  uint32_t script_count = 0;
  // Without a SCRIPTS section the count stays 0, and a script parameter is then rejected.
  if (scripts.seen) {
    rc = lf_parse_scripts(data + scripts.offset, scripts.length, &script_count);
    if (rc != LF_OK) return rc;
  }

  // Curve references of the layers and the master.
  for (uint32_t i = 0; i < layer_count; ++i) {
    const LayerRecord l = lf_decode_layer(data + layers.offset + kLayerRecordSize * i);
    if (!curve_ref_valid(l.opacity_curve, curve_count)) return LF_ERR_CONTENT;
  }
  if (!curve_ref_valid(lf_rd32(data + master.offset), curve_count)) return LF_ERR_CONTENT;

  // Parameters: every record of the section, used or not.
  const uint32_t param_count = params.length / kParamRecordSize;
  for (uint32_t i = 0; i < param_count; ++i) {
    const ParamRecord p = lf_decode_param(data + params.offset + kParamRecordSize * i);
    // Read as unsigned, a negative value fails the same test as one that is too large: -1 becomes
    // 4294967295, which is below no 32-bit count.
    const uint32_t v = static_cast<uint32_t>(p.value);
    bool ok = true;
    // The order of the tests matters. A script must be a constant, so it comes before the curve
    // case. For kind 1 the value is a curve index whatever the parameter, so a curve-valued
    // PATTERN has its curve reference checked but not the indices its points hold.
    if (p.kind > 1) {
      ok = false;
    } else if (p.param_id == kParamScript) {
      ok = p.kind == 0 && v < script_count;
    } else if (p.kind == 1) {
      ok = v < curve_count;
    } else if (p.param_id == kParamPattern) {
      ok = v < pattern_count;
    } else if (p.param_id == kParamPicture) {
      ok = v < picture_count;
    } else if (p.param_id == kParamPalette) {
      ok = v < palette_count;
    }
    if (!ok) return LF_ERR_CONTENT;
  }

  // Clips, in file order.
  uint32_t max_len = 0;
  ClipRecord prev{};
  for (uint32_t i = 0; i < clip_count; ++i) {
    const ClipRecord c = lf_decode_clip(data + clips.offset + kClipRecordSize * i);
    // Empty clips are refused, which also keeps end_ms - start_ms below from wrapping.
    if (c.end_ms <= c.start_ms || c.layer >= layer_count) return LF_ERR_CONTENT;
    // Clips are sorted by start and then by layer, and ties are allowed: after start 100 on layer
    // 1, start 100 on layer 2 passes and on layer 0 fails.
    if (i > 0 && (c.start_ms < prev.start_ms || (c.start_ms == prev.start_ms && c.layer < prev.layer))) {
      return LF_ERR_CONTENT;
    }
    // With 100 pixels, start 90 and length 10 pass and length 11 fails. A length of 0 is accepted.
    if (c.px_start >= pixel_count || static_cast<uint32_t>(c.px_start) + c.px_len > pixel_count) {
      return LF_ERR_CONTENT;
    }
    // The first test keeps the subtraction from wrapping. An index equal to param_count is valid
    // for a clip without parameters.
    if (c.params_index > param_count || c.param_count > param_count - c.params_index) return LF_ERR_CONTENT;
    if (!curve_ref_valid(c.opacity_curve, curve_count)) return LF_ERR_CONTENT;
    max_len = lf_max(max_len, c.end_ms - c.start_ms);
    prev = c;
  }

  lf_show s{};
  s.data = data;
  s.size = total;
  s.show_id = lf_rd32(data + 16);
  s.build_id = lf_rd32(data + 20);
  s.duration_ms = lf_rd32(data + 24);
  s.clip_count = clip_count;
  s.max_clip_len_ms = max_len;
  s.pixel_count = static_cast<uint16_t>(pixel_count);
  s.layer_count = static_cast<uint16_t>(layer_count);
  s.flags = lf_rd16(data + 38);
  s.fps_hint = lf_rd16(data + 44);
  s.device_slot = lf_rd16(data + 46);
  s.min_column_rate_hz = lf_rd16(data + 52);
  s.off_layers = layers.offset;
  s.off_clips = clips.offset;
  s.off_params = params.offset;
  s.off_curves = curves.length != 0 ? curves.offset : 0;
  s.off_patterns = patterns.length != 0 ? patterns.offset : 0;
  s.off_pictures = pictures.seen && pictures.length != 0 ? pictures.offset : 0;
  s.off_palettes = palettes.seen && palettes.length != 0 ? palettes.offset : 0;
  s.off_master = master.offset;
  // META is held to its bounds only; its content is not examined.
  s.off_meta = sections[kSectionMeta].seen ? sections[kSectionMeta].offset : 0;
  s.len_params = params.length;
  s.len_curves = curves.length;
  s.len_patterns = patterns.length;
  s.len_pictures = pictures.length;
  s.len_palettes = palettes.length;
  s.len_meta = sections[kSectionMeta].length;
  *show = s;
  return LF_OK;
}

extern "C" uint32_t lf_show_pixel_count(const lf_show* show) {
  return show ? show->pixel_count : 0;
}
extern "C" uint32_t lf_show_duration_ms(const lf_show* show) {
  return show ? show->duration_ms : 0;
}
extern "C" uint32_t lf_show_build_id(const lf_show* show) {
  return show ? show->build_id : 0;
}
extern "C" uint32_t lf_show_show_id(const lf_show* show) {
  return show ? show->show_id : 0;
}
extern "C" uint32_t lf_show_fps_hint(const lf_show* show) {
  return show ? show->fps_hint : 0;
}
extern "C" uint32_t lf_show_min_column_rate_hz(const lf_show* show) {
  return show ? show->min_column_rate_hz : 0;
}
extern "C" uint32_t lf_show_clip_count(const lf_show* show) {
  return show ? show->clip_count : 0;
}

extern "C" uint32_t lf_show_sizeof(void) {
  return sizeof(lf_show);
}
extern "C" uint32_t lf_inputs_sizeof(void) {
  return sizeof(lf_inputs);
}
extern "C" uint32_t lf_scratch_size(uint32_t pixel_count) {
  // Saturates instead of wrapping for counts far beyond any show (more than 357,913,941 pixels).
  return pixel_count > 0xFFFFFFFFu / 12 ? 0xFFFFFFFFu : 12 * pixel_count;
}
extern "C" const char* lf_engine_version(void) {
  return "3.5.0";
}
extern "C" uint32_t lf_engine_features(void) {
  return kScriptEngineFeatures;
}

namespace {

constexpr uint32_t kPictureModeAngleBits = 2 | 4;  // ANGLE, POLAR

// Widens before negating, because the magnitude of -2147483648 does not fit in 32 bits.
int64_t magnitude(int32_t v) {
  return v < 0 ? -static_cast<int64_t>(v) : v;
}

// Over the values a parameter record can take (its constant, or every point of its curve): whether
// any of them selects an angle-locked picture mode, and the largest magnitude among them.
struct ParamRange {
  bool any_angle;
  int64_t max_magnitude;
};

ParamRange param_range(const lf_show* show, const ParamRecord& p) {
  ParamRange r{false, 0};
  auto take = [&r](int32_t v) {
    // A bit test, not a comparison: mode 5 (1 | 4) counts as angle-locked, mode 1 does not.
    r.any_angle = r.any_angle || (static_cast<uint32_t>(v) & kPictureModeAngleBits) != 0;
    r.max_magnitude = lf_max(r.max_magnitude, magnitude(v));
  };
  if (p.kind == 0) {
    take(p.value);
    return r;
  }
  CurveView c{};
  // A curve that cannot be found leaves the range at no angle mode and magnitude 0.
  if (!lf_curve(show, static_cast<uint32_t>(p.value), &c)) return r;
  // The value follows the 4-byte word that curve_valid keeps in order. Points of 0, 3 and -5 give
  // any_angle true, as 3 contains bit 2, and a magnitude of 5.
  for (uint32_t k = 0; k < c.point_count; ++k) take(lf_rdi32(c.points + kCurvePointSize * k + 4));
  return r;
}

}  // namespace

// Curve-valued MODE and COLUMNS_PER_REV records are judged by every point of their curve (a curve
// never leaves the range of its points), so the result bounds what the clip can ask for at any time.
extern "C" uint32_t lf_show_max_cols_per_rev(const lf_show* show) {
  if (show == nullptr || show->data == nullptr) return 0;
  int64_t best = 0;
  for (uint32_t i = 0; i < show->clip_count; ++i) {
    const ClipRecord c = lf_clip_at(show, i);
    if (c.effect_id != kEffectPicture) continue;
    bool mode_seen = false;
    bool cpr_seen = false;
    bool angle = false;
    int64_t cpr = 0;
    int64_t widest = 0;
    for (uint32_t k = 0; k < c.param_count; ++k) {
      const ParamRecord p = lf_param_at(show, c.params_index + k);
      // The first MODE and the first COLUMNS_PER_REV record decide and repeats are passed over,
      // matching picture_by_angle, which reads record 0 of COLUMNS_PER_REV.
      if (p.param_id == kParamMode && !mode_seen) {
        mode_seen = true;
        angle = param_range(show, p).any_angle;
      } else if (p.param_id == kParamColumnsPerRev && !cpr_seen) {
        cpr_seen = true;
        cpr = param_range(show, p).max_magnitude;
      } else if (p.param_id == kParamPicture) {
        // All PICTURE records count, because a clip moves through them as it plays.
        PictureView pic{};
        if (p.kind == 0) {
          if (lf_picture(show, static_cast<uint32_t>(p.value), &pic))
            widest = lf_max<int64_t>(widest, pic.width);
        } else {
          // A curve can lead to different indices over time, so the widest picture of the whole
          // show serves as the bound.
          for (uint32_t j = 0; j < lf_picture_count(show); ++j) {
            if (lf_picture(show, j, &pic)) widest = lf_max<int64_t>(widest, pic.width);
          }
        }
      }
    }
    // Without a MODE record `angle` is still false: such a clip plays by time and sets no limit.
    if (!angle) continue;
    // picture_by_angle spreads a picture's own width over one turn when COLUMNS_PER_REV is absent,
    // so the widest picture stands in, scaled to Q16.16. An explicit 0 is kept as 0.
    const int64_t q16 = cpr_seen ? cpr : widest * 65536;
    // Rounds up to whole columns: 360.25 is 23609344 in Q16.16 and gives 361.
    best = lf_max(best, (q16 + 65535) >> 16);
  }
  return static_cast<uint32_t>(lf_min<int64_t>(best, 0xFFFFFFFF));
}
