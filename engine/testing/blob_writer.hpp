// Test fixture builder for LFSB render blobs: describe a show as plain structs, get the blob's bytes
// the way the show compiler writes them (sections in compiler order, 4-byte aligned, build_id and then
// crc32 filled in). Tests craft broken blobs by patching the bytes afterwards (put16/put32, the
// section table helpers) and, where the CRC matters, resealing them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace engine::testing {

inline constexpr std::uint32_t kNone = 0xFFFFFFFF;

struct ParamDesc {
  std::uint8_t id = 0;
  std::uint8_t kind = 0;  // 0 constant, 1 curve index
  std::int32_t value = 0;
};

struct LayerDesc {
  std::uint8_t blend = 0;
  std::uint8_t flags = 0;
  std::uint16_t static_opacity = 65535;
  std::uint32_t opacity_curve = kNone;
};

struct ClipDesc {
  std::uint32_t start_ms = 0;
  std::uint32_t end_ms = 1000;
  std::uint16_t effect_id = 1;
  std::uint8_t layer = 0;
  std::uint8_t flags = 0;
  std::uint16_t px_start = 0;
  std::uint16_t px_len = 0;
  std::uint16_t fade_in_ms = 0;
  std::uint16_t fade_out_ms = 0;
  std::uint16_t static_opacity = 65535;
  std::uint32_t opacity_curve = kNone;
  // Written to PARAMS in clip order; params_index and param_count follow unless overridden.
  std::vector<ParamDesc> params;
  std::optional<std::uint32_t> params_index;
  std::optional<std::uint16_t> param_count;
};

struct CurvePoint {
  std::uint32_t t_ms = 0;
  std::int32_t value = 0;
  std::uint8_t shape = 1;  // 0 hold, 1 linear, 2 smooth, 3 ease-in, 4 ease-out
};

struct PatternDesc {
  std::vector<std::uint8_t> rgb;  // 3 bytes a pixel
  std::uint8_t format = 0;
};

struct PictureDesc {
  std::uint16_t width = 1;
  std::uint16_t height = 1;
  std::uint8_t flags = 0;
  std::uint8_t format = 0;
  std::vector<std::uint8_t> rgb;  // width x height x 3, column-major
};

struct PaletteStop {
  std::uint8_t pos = 0;
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
};

// An additional section-table entry: its bytes are placed after the regular sections, or, with
// `offset` given, nothing is placed and the entry says `offset` and `length` as given.
struct RawSection {
  std::uint16_t type = 0;
  std::vector<std::uint8_t> data;
  std::optional<std::uint32_t> offset;
  std::optional<std::uint32_t> length;
};

struct BlobDesc {
  std::uint16_t pixel_count = 16;
  std::vector<LayerDesc> layers{LayerDesc{}};
  std::vector<ClipDesc> clips;
  std::vector<ParamDesc> extra_params;  // after the clips' parameters, used by no clip
  std::vector<std::vector<CurvePoint>> curves;
  std::vector<PatternDesc> patterns;
  std::vector<PictureDesc> pictures;               // PICTURES written only when not empty
  std::vector<std::vector<PaletteStop>> palettes;  // PALETTES written only when not empty
  std::vector<std::vector<std::uint8_t>> scripts;  // SCRIPTS written only when not empty
  std::uint32_t master_curve = kNone;
  std::uint16_t master_brightness = 65535;
  std::string meta = R"({"format":"lfsb-meta"})";  // META written only when not empty
  std::vector<RawSection> extra_sections;
  std::vector<std::uint16_t> omit_sections;  // section types left out of the table
  std::string project_id = "test-project";   // show_id = FNV-1a 32 of it
  std::optional<std::uint32_t> duration_ms;  // default: the largest end_ms
  std::uint16_t fps_hint = 100;
  std::uint16_t device_slot = 0;
  std::uint16_t flags = 0;
  std::uint16_t min_column_rate_hz = 0;
};

// The blob's bytes, sealed (build_id, then crc32).
std::vector<std::uint8_t> write_blob(const BlobDesc& spec);

// Recomputes build_id and then crc32 over the header's total_size bytes, after bytes were patched.
void seal_blob(std::vector<std::uint8_t>& blob);

// CRC-32 of the first total_size bytes with bytes 12..15 taken as zero.
std::uint32_t blob_crc32(std::span<const std::uint8_t> blob);

void put16(std::vector<std::uint8_t>& blob, std::size_t offset, std::uint16_t value);
void put32(std::vector<std::uint8_t>& blob, std::size_t offset, std::uint32_t value);
std::uint16_t get16(std::span<const std::uint8_t> blob, std::size_t offset);
std::uint32_t get32(std::span<const std::uint8_t> blob, std::size_t offset);

// Byte offset of the first section-table entry of `type` (the entry's u16 type field); the section's
// own offset and length are at +4 and +8. Empty when there is none.
std::optional<std::size_t> section_entry(std::span<const std::uint8_t> blob, std::uint16_t type);

// The section's offset from the start of the blob (first entry of `type`).
std::optional<std::uint32_t> section_offset(std::span<const std::uint8_t> blob, std::uint16_t type);

// Convenience constructors.
RawSection raw_section(std::uint16_t type, std::vector<std::uint8_t> data);
RawSection raw_entry(std::uint16_t type, std::uint32_t offset, std::uint32_t length);
ParamDesc color_param(std::uint32_t rgb);
ClipDesc solid_clip(std::uint32_t start_ms, std::uint32_t end_ms, std::uint32_t rgb, std::uint8_t layer = 0);
PatternDesc pattern_of(std::span<const std::uint32_t> pixels);  // 0x00RRGGBB a pixel

}  // namespace engine::testing
