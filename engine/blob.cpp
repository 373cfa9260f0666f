/*
 * Reads records and table entries straight from the bytes of an opened show. Fixed-size records
 * are found at section offset plus index times record size and are copied into structs, with no
 * check of the index. Table entries go through one shared lookup that checks the index, and come
 * back as views pointing into the blob, so a view must not outlive those bytes.
 */
#include "engine/blob.hpp"

#include "engine/fixed.hpp"

LayerRecord lf_decode_layer(const uint8_t* p) {
  return LayerRecord{p[0], p[1], lf_rd16(p + 2), lf_rd32(p + 4)};
}

// The fields fill the 32-byte record without a gap, so a new field changes kClipRecordSize and the
// blob format.
ClipRecord lf_decode_clip(const uint8_t* p) {
  ClipRecord c{};
  c.start_ms = lf_rd32(p + 0);
  c.end_ms = lf_rd32(p + 4);
  c.effect_id = lf_rd16(p + 8);
  c.layer = p[10];
  c.flags = p[11];
  c.px_start = lf_rd16(p + 12);
  c.px_len = lf_rd16(p + 14);
  c.fade_in_ms = lf_rd16(p + 16);
  c.fade_out_ms = lf_rd16(p + 18);
  c.params_index = lf_rd32(p + 20);
  c.param_count = lf_rd16(p + 24);
  c.static_opacity = lf_rd16(p + 26);
  c.opacity_curve = lf_rd32(p + 28);
  return c;
}

// Bytes 2 and 3 are skipped; the signed value starts at byte 4.
ParamRecord lf_decode_param(const uint8_t* p) {
  return ParamRecord{p[0], p[1], lf_rdi32(p + 4)};
}

LayerRecord lf_layer_at(const lf_show* show, uint32_t index) {
  return lf_decode_layer(show->data + show->off_layers + index * kLayerRecordSize);
}

ClipRecord lf_clip_at(const lf_show* show, uint32_t index) {
  return lf_decode_clip(show->data + show->off_clips + index * kClipRecordSize);
}

ParamRecord lf_param_at(const lf_show* show, uint32_t index) {
  return lf_decode_param(show->data + show->off_params + index * kParamRecordSize);
}

MasterRecord lf_master(const lf_show* show) {
  const uint8_t* p = show->data + show->off_master;
  return MasterRecord{lf_rd32(p), lf_rd16(p + 4)};
}

namespace {

// A table section (u32 count, u32 offsets[count], entries) of an opened show.
struct Table {
  const uint8_t* base;
  uint32_t count;
};

// A null show, an unlisted type or an absent section gives a count of 0, which makes every later
// lookup miss.
Table table(const lf_show* show, uint16_t type) {
  if (show == nullptr || show->data == nullptr) return Table{nullptr, 0};
  uint32_t off = 0;
  uint32_t len = 0;
  switch (type) {
    case kSectionCurves:
      off = show->off_curves, len = show->len_curves;
      break;
    case kSectionPatterns:
      off = show->off_patterns, len = show->len_patterns;
      break;
    case kSectionPictures:
      off = show->off_pictures, len = show->len_pictures;
      break;
    case kSectionPalettes:
      off = show->off_palettes, len = show->len_palettes;
      break;
    default:
      break;
  }
  // Offset 0 marks an absent section, and fewer than 4 bytes cannot hold the count.
  if (off == 0 || len < 4) return Table{nullptr, 0};
  const uint8_t* base = show->data + off;
  return Table{base, lf_rd32(base)};
}

// Start of entry `index` of the table; nullptr when the index is not below the count.
const uint8_t* entry(Table t, uint32_t index) {
  if (index >= t.count) return nullptr;
  // Entry offsets count from the start of the table, not of the blob. The offset of entry 2 is
  // read at byte 4 + 4 * 2 = 12.
  return t.base + lf_rd32(t.base + 4 + 4 * index);
}

}  // namespace

uint32_t lf_curve_count(const lf_show* show) {
  return table(show, kSectionCurves).count;
}
uint32_t lf_pattern_count(const lf_show* show) {
  return table(show, kSectionPatterns).count;
}
uint32_t lf_picture_count(const lf_show* show) {
  return table(show, kSectionPictures).count;
}
uint32_t lf_palette_count(const lf_show* show) {
  return table(show, kSectionPalettes).count;
}

bool lf_curve(const lf_show* show, uint32_t index, CurveView* out) {
  const uint8_t* p = entry(table(show, kSectionCurves), index);
  if (p == nullptr) return false;
  *out = CurveView{p + 4, lf_rd16(p)};
  return true;
}

bool lf_pattern(const lf_show* show, uint32_t index, PatternView* out) {
  const uint8_t* p = entry(table(show, kSectionPatterns), index);
  if (p == nullptr) return false;
  *out = PatternView{p + 4, lf_rd16(p)};
  return true;
}

// Width is at byte 0, height at byte 2 and the flags at byte 5; the pixels start after an 8-byte
// entry header.
bool lf_picture(const lf_show* show, uint32_t index, PictureView* out) {
  const uint8_t* p = entry(table(show, kSectionPictures), index);
  if (p == nullptr) return false;
  *out = PictureView{p + 8, lf_rd16(p), lf_rd16(p + 2), p[5]};
  return true;
}

bool lf_palette(const lf_show* show, uint32_t index, PaletteView* out) {
  const uint8_t* p = entry(table(show, kSectionPalettes), index);
  if (p == nullptr) return false;
  *out = PaletteView{p + 4, p[0]};
  return true;
}

// Walks the section table that the header describes, with its entry count at byte 36 and its
// offset at byte 40. Outputs are written only on a match.
bool lf_find_section(const lf_show* show, uint16_t type, uint32_t* offset, uint32_t* length) {
  if (show == nullptr || show->data == nullptr) return false;
  const uint8_t* d = show->data;
  const uint32_t count = lf_rd16(d + 36);
  const uint32_t table_off = lf_rd32(d + 40);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = d + table_off + i * kSectionEntrySize;
    if (lf_rd16(e) == type) {
      *offset = lf_rd32(e + 4);
      *length = lf_rd32(e + 8);
      return true;
    }
  }
  return false;
}
