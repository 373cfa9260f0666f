/*
 * Serialises a show description into a binary blob and offers helpers to read, patch and reseal
 * one. write_blob encodes each kind of content into its own byte buffer, then lays out a 64-byte
 * header, a table of 12-byte section entries and the section data, and fills in the header once
 * the sizes are known. Sealing comes last because it hashes the finished bytes; a blob patched
 * afterwards with put16 or put32 needs seal_blob again to have matching checksums. Override fields
 * in the description can make the header, records or table disagree with the real data.
 */
#include "engine/testing/blob_writer.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "base/endian.hpp"
#include "engine/lf_engine.h"

namespace engine::testing {
namespace {

// Growing byte buffer that writes integers least significant byte first, whatever the host's byte
// order.
class Out {
 public:
  std::vector<std::uint8_t> bytes;
  void u8(std::uint8_t v) { bytes.push_back(v); }
  void u16(std::uint16_t v) {
    u8(static_cast<std::uint8_t>(v));
    u8(static_cast<std::uint8_t>(v >> 8));
  }
  void u32(std::uint32_t v) {
    u16(static_cast<std::uint16_t>(v));
    u16(static_cast<std::uint16_t>(v >> 16));
  }
  void raw(std::span<const std::uint8_t> b) { bytes.insert(bytes.end(), b.begin(), b.end()); }
  void pad4() {
    while (bytes.size() % 4 != 0) u8(0);
  }
};

// A table section: u32 count, u32 offsets[count], each entry padded to 4 bytes.
std::vector<std::uint8_t> table_section(const std::vector<std::vector<std::uint8_t>>& entries) {
  Out head;
  head.u32(static_cast<std::uint32_t>(entries.size()));
  // Offsets count from the start of the section, so the first entry follows the count and the
  // offset list. Entries of 5 and 3 bytes start at 12 and 20, and the section is 24 bytes long.
  std::uint32_t at = 4 + 4 * static_cast<std::uint32_t>(entries.size());
  at = (at + 3) & ~3u;
  Out body;
  for (const auto& e : entries) {
    // Must be written before the entry is appended, while the body's size is still this entry's
    // start.
    head.u32(at + static_cast<std::uint32_t>(body.bytes.size()));
    body.raw(e);
    body.pad4();
  }
  head.pad4();
  head.raw(body.bytes);
  return head.bytes;
}

struct Section {
  std::uint16_t type;
  std::vector<std::uint8_t> data;
};

}  // namespace

void put16(std::vector<std::uint8_t>& blob, std::size_t offset, std::uint16_t value) {
  // Comparing the remaining size instead of offset + 2 keeps a huge offset from wrapping past the
  // check.
  if (offset > blob.size() || blob.size() - offset < 2) throw std::out_of_range("put16 past the blob's end");
  base::store_le(std::span(blob).subspan(offset, 2), value);
}

void put32(std::vector<std::uint8_t>& blob, std::size_t offset, std::uint32_t value) {
  if (offset > blob.size() || blob.size() - offset < 4) throw std::out_of_range("put32 past the blob's end");
  base::store_le(std::span(blob).subspan(offset, 4), value);
}

std::uint16_t get16(std::span<const std::uint8_t> blob, std::size_t offset) {
  return base::load_le<std::uint16_t>(blob, offset);
}

std::uint32_t get32(std::span<const std::uint8_t> blob, std::size_t offset) {
  return base::load_le<std::uint32_t>(blob, offset);
}

std::uint32_t blob_crc32(std::span<const std::uint8_t> blob) {
  const std::uint32_t total = get32(blob, 8);
  // The lower bound keeps total - 16 below from wrapping; the upper one keeps the read inside the
  // blob.
  if (total < 16 || total > blob.size()) throw std::invalid_argument("blob_crc32: bad total_size");
  static constexpr std::uint8_t kZero[4] = {};
  std::uint32_t crc = lf_crc32(blob.data(), 12, 0);
  // Four zero bytes replace the stored CRC at offset 12, so the blob can stay const and the result
  // does not depend on the old CRC.
  crc = lf_crc32(kZero, 4, crc);
  return lf_crc32(blob.data() + 16, total - 16, crc);
}

void seal_blob(std::vector<std::uint8_t>& blob) {
  const std::uint32_t total = get32(blob, 8);
  if (total < 64 || total > blob.size()) throw std::invalid_argument("seal_blob: bad total_size");
  // The order matters. The hash at 20 is taken with both fields zero; the CRC is then taken with
  // the hash in place and its own field still zero, the same bytes that blob_crc32 covers.
  put32(blob, 12, 0);
  put32(blob, 20, 0);
  put32(blob, 20, lf_fnv1a32(blob.data(), total));
  put32(blob, 12, lf_crc32(blob.data(), total, 0));
}

std::optional<std::size_t> section_entry(std::span<const std::uint8_t> blob, std::uint16_t type) {
  const std::uint32_t count = get16(blob, 36);
  const std::uint32_t table = get32(blob, 40);
  for (std::uint32_t i = 0; i < count; ++i) {
    // Gives the position of the table entry, not of the section's data, so a caller can patch the
    // type, offset or length. The first entry of a type wins, and the search ends at an entry that
    // would run past the blob.
    const std::size_t e = table + 12u * i;
    if (e + 12 > blob.size()) break;
    if (get16(blob, e) == type) return e;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> section_offset(std::span<const std::uint8_t> blob, std::uint16_t type) {
  const auto e = section_entry(blob, type);
  if (!e) return std::nullopt;
  return get32(blob, *e + 4);
}

std::vector<std::uint8_t> write_blob(const BlobDesc& spec) {
  std::vector<Section> sections;
  auto omitted = [&spec](std::uint16_t type) {
    return std::find(spec.omit_sections.begin(), spec.omit_sections.end(), type) != spec.omit_sections.end();
  };
  // Omission applies to the sections built here; extra_sections do not pass through this filter.
  auto add = [&](std::uint16_t type, std::vector<std::uint8_t> data) {
    if (!omitted(type)) sections.push_back(Section{type, std::move(data)});
  };

  Out layers;
  for (const auto& l : spec.layers) {
    layers.u8(l.blend);
    layers.u8(l.flags);
    layers.u16(l.static_opacity);
    layers.u32(l.opacity_curve);
  }
  Out clips;
  Out params;
  std::uint32_t param_index = 0;
  for (const auto& c : spec.clips) {
    clips.u32(c.start_ms);
    clips.u32(c.end_ms);
    clips.u16(c.effect_id);
    clips.u8(c.layer);
    clips.u8(c.flags);
    clips.u16(c.px_start);
    clips.u16(c.px_len);
    clips.u16(c.fade_in_ms);
    clips.u16(c.fade_out_ms);
    // By default a clip points at its own run of records: clips with 2 and 3 parameters get
    // indexes 0 and 2. An override changes the written field, while the running index still
    // advances by the real number.
    clips.u32(c.params_index.value_or(param_index));
    clips.u16(c.param_count.value_or(static_cast<std::uint16_t>(c.params.size())));
    clips.u16(c.static_opacity);
    clips.u32(c.opacity_curve);
    param_index += static_cast<std::uint32_t>(c.params.size());
  }
  auto write_param = [&params](const ParamDesc& p) {
    params.u8(p.id);
    params.u8(p.kind);
    params.u16(0);
    params.u32(static_cast<std::uint32_t>(p.value));
  };
  // Must visit the clips in the same order as the loop above, or the indexes written there point
  // at the wrong records.
  for (const auto& c : spec.clips) {
    for (const auto& p : c.params) write_param(p);
  }
  // These follow the last clip's records, so no default index and count reach them.
  for (const auto& p : spec.extra_params) write_param(p);

  std::vector<std::vector<std::uint8_t>> entries;
  for (const auto& curve : spec.curves) {
    Out e;
    // A curve entry is a 4-byte head and 12 bytes a point: time at 0, value at 4, shape at 8, then
    // three zero bytes. The curve reader in services.cpp uses these same positions.
    e.u16(static_cast<std::uint16_t>(curve.size()));
    e.u16(0);
    for (const auto& p : curve) {
      e.u32(p.t_ms);
      e.u32(static_cast<std::uint32_t>(p.value));
      e.u8(p.shape);
      e.u8(0);
      e.u8(0);
      e.u8(0);
    }
    entries.push_back(e.bytes);
  }
  const auto curves = table_section(entries);
  entries.clear();
  for (const auto& pattern : spec.patterns) {
    Out e;
    // The count is in pixels, three bytes each; leftover bytes are still written but not counted.
    e.u16(static_cast<std::uint16_t>(pattern.rgb.size() / 3));
    e.u8(pattern.format);
    e.u8(0);
    e.raw(pattern.rgb);
    entries.push_back(e.bytes);
  }
  const auto patterns = table_section(entries);
  entries.clear();
  for (const auto& picture : spec.pictures) {
    Out e;
    e.u16(picture.width);
    e.u16(picture.height);
    e.u8(picture.format);
    e.u8(picture.flags);
    e.u16(0);
    e.raw(picture.rgb);
    entries.push_back(e.bytes);
  }
  const auto pictures = table_section(entries);
  entries.clear();
  for (const auto& palette : spec.palettes) {
    Out e;
    // The count is a single byte, so 256 stops would be written as 0. A stop is position, red,
    // green, blue, as palette_sample reads it.
    e.u8(static_cast<std::uint8_t>(palette.size()));
    e.u8(0);
    e.u8(0);
    e.u8(0);
    for (const auto& s : palette) {
      e.u8(s.pos);
      e.u8(s.r);
      e.u8(s.g);
      e.u8(s.b);
    }
    entries.push_back(e.bytes);
  }
  const auto palettes = table_section(entries);
  const auto scripts = table_section(spec.scripts);
  Out master;
  master.u32(spec.master_curve);
  master.u16(spec.master_brightness);
  master.u16(0);

  // Call order sets the order in the table and in the file, so scripts (10) come before master
  // (8). Pictures, palettes, scripts and meta are left out when empty, while the other sections
  // are written even with no records.
  add(1, layers.bytes);
  add(2, clips.bytes);
  add(3, params.bytes);
  add(4, curves);
  add(5, patterns);
  if (!spec.pictures.empty()) add(6, pictures);
  if (!spec.palettes.empty()) add(7, palettes);
  if (!spec.scripts.empty()) add(10, scripts);
  add(8, master.bytes);
  if (!spec.meta.empty()) add(9, std::vector<std::uint8_t>(spec.meta.begin(), spec.meta.end()));

  const std::size_t entry_count = sections.size() + spec.extra_sections.size();
  Out blob;
  // Space for the header and the whole table is reserved first, because the data offsets depend on
  // it: with 6 entries the data starts at 64 + 72 = 136. The entry count must equal the number of
  // entries pushed below.
  blob.bytes.resize(64 + 12 * entry_count, 0);
  blob.pad4();
  struct Entry {
    std::uint16_t type;
    std::uint32_t offset;
    std::uint32_t length;
  };
  std::vector<Entry> table;
  for (const auto& s : sections) {
    // The offset is taken before the data is appended, and the length leaves out the padding that
    // follows.
    table.push_back(Entry{s.type, static_cast<std::uint32_t>(blob.bytes.size()),
                          static_cast<std::uint32_t>(s.data.size())});
    blob.raw(s.data);
    blob.pad4();
  }
  for (const auto& s : spec.extra_sections) {
    // An explicit offset adds a table entry alone: the data is not written, though its size still
    // serves as the default length. The entry may thus overlap another section or point outside
    // the blob.
    if (s.offset) {
      table.push_back(Entry{s.type, *s.offset, s.length.value_or(static_cast<std::uint32_t>(s.data.size()))});
      continue;
    }
    table.push_back(Entry{s.type, static_cast<std::uint32_t>(blob.bytes.size()),
                          s.length.value_or(static_cast<std::uint32_t>(s.data.size()))});
    blob.raw(s.data);
    blob.pad4();
  }

  std::uint32_t max_end = 0;
  std::uint32_t max_len = 0;
  for (const auto& c : spec.clips) {
    max_end = std::max(max_end, c.end_ms);
    // A clip that ends at or before its start is skipped, since the unsigned difference would wrap
    // to a huge length.
    if (c.end_ms > c.start_ms) max_len = std::max(max_len, c.end_ms - c.start_ms);
  }
  auto& b = blob.bytes;
  b[0] = 'L';
  b[1] = 'F';
  b[2] = 'S';
  b[3] = 'B';
  put16(b, 4, 1);
  put16(b, 6, 64);
  // seal_blob reads this size to know how many bytes to hash, so it must be set before sealing.
  put32(b, 8, static_cast<std::uint32_t>(b.size()));
  put32(b, 16,
        lf_fnv1a32(reinterpret_cast<const std::uint8_t*>(spec.project_id.data()),
                   static_cast<std::uint32_t>(spec.project_id.size())));
  put32(b, 24, spec.duration_ms.value_or(max_end));
  put16(b, 28, spec.pixel_count);
  put16(b, 30, static_cast<std::uint16_t>(spec.layers.size()));
  put32(b, 32, static_cast<std::uint32_t>(spec.clips.size()));
  put16(b, 36, static_cast<std::uint16_t>(entry_count));
  put16(b, 38, spec.flags);
  put32(b, 40, 64);
  put16(b, 44, spec.fps_hint);
  put16(b, 46, spec.device_slot);
  put32(b, 48, max_len);
  put16(b, 52, spec.min_column_rate_hz);
  // Fills the space reserved at offset 64; entry 2, for example, lies at 88.
  for (std::size_t i = 0; i < table.size(); ++i) {
    const std::size_t e = 64 + 12 * i;
    put16(b, e, table[i].type);
    put16(b, e + 2, 0);
    put32(b, e + 4, table[i].offset);
    put32(b, e + 8, table[i].length);
  }
  seal_blob(b);
  return b;
}

RawSection raw_section(std::uint16_t type, std::vector<std::uint8_t> data) {
  RawSection r;
  r.type = type;
  r.data = std::move(data);
  return r;
}

// Describes a table entry without data of its own, placed exactly where the caller says.
RawSection raw_entry(std::uint16_t type, std::uint32_t offset, std::uint32_t length) {
  RawSection r;
  r.type = type;
  r.offset = offset;
  r.length = length;
  return r;
}

ParamDesc color_param(std::uint32_t rgb) {
  // Id 1 is kParamColor, and kind 0 marks a plain value where kind 1 would name a curve.
  return ParamDesc{1, 0, static_cast<std::int32_t>(rgb)};
}

ClipDesc solid_clip(std::uint32_t start_ms, std::uint32_t end_ms, std::uint32_t rgb, std::uint8_t layer) {
  ClipDesc c;
  c.start_ms = start_ms;
  c.end_ms = end_ms;
  // Fields not set here, such as fades and opacity, keep the defaults of ClipDesc.
  c.effect_id = 1;
  c.layer = layer;
  c.params = {color_param(rgb)};
  return c;
}

PatternDesc pattern_of(std::span<const std::uint32_t> pixels) {
  PatternDesc p;
  for (std::uint32_t px : pixels) {
    // Splits 0x00RRGGBB into red, green, blue bytes; the top byte is dropped, and the format stays
    // at its default.
    p.rgb.push_back(static_cast<std::uint8_t>(px >> 16));
    p.rgb.push_back(static_cast<std::uint8_t>(px >> 8));
    p.rgb.push_back(static_cast<std::uint8_t>(px));
  }
  return p;
}

}  // namespace engine::testing
