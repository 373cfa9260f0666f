// Typed access to the records of an opened blob. Every function here expects an `lf_show` filled by
// a successful `lf_show_open`, which has already checked every record, table and reference; lookups
// by an index that comes from render-time values (curve-valued parameters) are still checked against
// the table's count and report "missing" instead of reading outside the blob.
#pragma once

#include <stdint.h>

#include "engine/lf_engine.h"

// Section type numbers of the section table.
enum : uint16_t {
  kSectionLayers = 1,
  kSectionClips = 2,
  kSectionParams = 3,
  kSectionCurves = 4,
  kSectionPatterns = 5,
  kSectionPictures = 6,
  kSectionPalettes = 7,
  kSectionMaster = 8,
  kSectionMeta = 9,
  kSectionScripts = 10,
};

inline constexpr uint32_t kHeaderMinSize = 64;
inline constexpr uint32_t kSectionEntrySize = 12;
inline constexpr uint32_t kLayerRecordSize = 8;
inline constexpr uint32_t kClipRecordSize = 32;
inline constexpr uint32_t kParamRecordSize = 8;
inline constexpr uint32_t kMasterRecordSize = 8;
inline constexpr uint32_t kCurvePointSize = 12;

// Clip flags.
inline constexpr uint8_t kClipReverse = 1;
inline constexpr uint8_t kClipMirror = 2;
inline constexpr uint8_t kClipMuted = 4;
// Layer flags.
inline constexpr uint8_t kLayerMuted = 1;

struct LayerRecord {
  uint8_t blend;
  uint8_t flags;
  uint16_t static_opacity;
  uint32_t opacity_curve;
};

struct ClipRecord {
  uint32_t start_ms;
  uint32_t end_ms;
  uint16_t effect_id;
  uint8_t layer;
  uint8_t flags;
  uint16_t px_start;
  uint16_t px_len;
  uint16_t fade_in_ms;
  uint16_t fade_out_ms;
  uint32_t params_index;
  uint16_t param_count;
  uint16_t static_opacity;
  uint32_t opacity_curve;
};

struct ParamRecord {
  uint8_t param_id;
  uint8_t kind;  // 0 constant, 1 curve index
  int32_t value;
};

struct MasterRecord {
  uint32_t brightness_curve;
  uint16_t static_brightness;
};

// A PATTERNS entry: `length` pixels of RGB888 at `rgb`.
struct PatternView {
  const uint8_t* rgb;
  uint32_t length;
};

// A PICTURES entry: `width` columns of `height` RGB888 pixels, column-major at `rgb`.
struct PictureView {
  const uint8_t* rgb;
  uint32_t width;
  uint32_t height;
  uint8_t flags;
};

// A PALETTES entry: `stop_count` stops of 4 bytes (pos, r, g, b) at `stops`.
struct PaletteView {
  const uint8_t* stops;
  uint32_t stop_count;
};

// A CURVES entry: `point_count` points of 12 bytes (t_ms, value, shape, pad) at `points`.
struct CurveView {
  const uint8_t* points;
  uint32_t point_count;
};

// Decoders of raw records (no bounds checks; the caller points at a whole record).
LayerRecord lf_decode_layer(const uint8_t* p);
ClipRecord lf_decode_clip(const uint8_t* p);
ParamRecord lf_decode_param(const uint8_t* p);

// Records of an opened show by index (index < the record count).
LayerRecord lf_layer_at(const lf_show* show, uint32_t index);
ClipRecord lf_clip_at(const lf_show* show, uint32_t index);
ParamRecord lf_param_at(const lf_show* show, uint32_t index);
MasterRecord lf_master(const lf_show* show);

// Entry counts of the table sections; 0 when the section is absent or empty.
uint32_t lf_curve_count(const lf_show* show);
uint32_t lf_pattern_count(const lf_show* show);
uint32_t lf_picture_count(const lf_show* show);
uint32_t lf_palette_count(const lf_show* show);

// Table entries by index; false (and the view untouched) when the index is not below the count.
bool lf_curve(const lf_show* show, uint32_t index, CurveView* out);
bool lf_pattern(const lf_show* show, uint32_t index, PatternView* out);
bool lf_picture(const lf_show* show, uint32_t index, PictureView* out);
bool lf_palette(const lf_show* show, uint32_t index, PaletteView* out);

// The first section-table entry of `type` in a blob that opened: its offset and length from the start
// of the blob; false when there is none. Used for sections that `lf_show` does not record (SCRIPTS).
bool lf_find_section(const lf_show* show, uint16_t type, uint32_t* offset, uint32_t* length);
