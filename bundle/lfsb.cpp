/*
 * Checks the fixed header and section table of a binary blob, copies them into a struct and words
 * each refusal. The parser returns at the first failed check, and later steps lean on earlier
 * ones: the length check covers the fixed-offset reads, the table bounds cover the entry reads,
 * and the required-section pass covers the minimum-length pass. The checksum function is separate
 * and is called by the parser only on request. No state is kept between calls.
 */
#include "bundle/lfsb.hpp"

#include "base/endian.hpp"
#include "base/hex.hpp"
#include "engine/lf_engine.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>

namespace bundle {

namespace {

using base::load_le;

LfsbError fail(LfsbError::Detail d) {
  return LfsbError{d};
}

using std::to_string;
using LE = LfsbError;

std::string describe(const LE::FileTooSmall& e) {
  return "file too small (" + to_string(e.length) + " bytes)";
}
std::string describe(const LE::BadMagic&) {
  return "bad magic";
}
std::string describe(const LE::UnsupportedVersion& e) {
  return "unsupported version " + to_string(e.version);
}
std::string describe(const LE::BadHeaderSize& e) {
  return "bad header_size " + to_string(e.header_size);
}
std::string describe(const LE::SizeMismatch& e) {
  return "total_size " + to_string(e.total_size) + " does not match file length " + to_string(e.length);
}
std::string describe(const LE::CrcMismatch& e) {
  return "crc mismatch: header " + base::hex8(e.stored) + ", computed " + base::hex8(e.computed);
}
std::string describe(const LE::InvalidField& e) {
  return "invalid header field " + std::string(e.field);
}
std::string describe(const LE::SectionTableOutOfBounds&) {
  return "section table out of bounds";
}
// Also the text for a section that lies within the blob but is shorter than its minimum length.
std::string describe(const LE::SectionOutOfBounds& e) {
  return "section " + to_string(e.type) + " out of bounds or misaligned";
}
std::string describe(const LE::RequiredSectionMissing& e) {
  return "required section " + to_string(e.type) + " missing";
}

}  // namespace

std::string LfsbError::text() const {
  return std::visit([](const auto& e) { return describe(e); }, detail);
}

std::uint32_t lfsb_crc32(std::span<const std::uint8_t> blob) {
  // zlib's CRC-32 is the engine's (reflected IEEE), computed many bytes at a time: a blob of
  // several MiB is checked at memory speed. The engine keeps its own freestanding form.
  static constexpr std::array<std::uint8_t, 4> kZero{};
  // Bytes 0 to 11 go in first, then four zero bytes in place of the stored checksum, then
  // everything from byte 16. Hashing the stored value itself would make the checksum depend on its
  // own result.
  uLong crc = ::crc32(0L, blob.data(), 12);
  crc = ::crc32(crc, kZero.data(), 4);
  // zlib takes lengths of 32 bits; a blob's size is a u32 field, but the bytes handed in need not
  // be a valid blob, so longer input is fed in pieces.
  for (auto rest = blob.subspan(16); !rest.empty();) {
    // The minimum is taken in size_t before the cast, since a cut-off 4 GiB length would become 0
    // and the loop would not advance. With pieces of 1 GiB, 2.5 GiB of input takes three rounds.
    const auto n = static_cast<uInt>(std::min<std::size_t>(rest.size(), 0x40000000u));
    crc = ::crc32(crc, rest.data(), n);
    rest = rest.subspan(n);
  }
  return static_cast<std::uint32_t>(crc);
}

std::expected<LfsbHeader, LfsbError> parse_lfsb_header(std::span<const std::uint8_t> blob, bool check_crc) {
  const std::size_t length = blob.size();
  // Covers all the fixed-offset reads below, the furthest of which ends before byte 54.
  if (length < kLfsbHeaderSize) return std::unexpected(fail(LE::FileTooSmall{length}));
  if (blob[0] != 'L' || blob[1] != 'F' || blob[2] != 'S' || blob[3] != 'B') {
    return std::unexpected(fail(LE::BadMagic{}));
  }

  LfsbHeader h;
  h.version = load_le<std::uint16_t>(blob, 4);
  h.header_size = load_le<std::uint16_t>(blob, 6);
  h.total_size = load_le<std::uint32_t>(blob, 8);
  h.crc32 = load_le<std::uint32_t>(blob, 12);
  h.show_id = load_le<std::uint32_t>(blob, 16);
  h.build_id = load_le<std::uint32_t>(blob, 20);
  h.duration_ms = load_le<std::uint32_t>(blob, 24);
  h.pixel_count = load_le<std::uint16_t>(blob, 28);
  h.layer_count = load_le<std::uint16_t>(blob, 30);
  h.clip_count = load_le<std::uint32_t>(blob, 32);
  h.section_count = load_le<std::uint16_t>(blob, 36);
  h.flags = load_le<std::uint16_t>(blob, 38);
  h.section_table_offset = load_le<std::uint32_t>(blob, 40);
  h.fps_hint = load_le<std::uint16_t>(blob, 44);
  h.device_slot = load_le<std::uint16_t>(blob, 46);
  h.max_clip_len_ms = load_le<std::uint32_t>(blob, 48);
  h.min_column_rate_hz = load_le<std::uint16_t>(blob, 52);

  if (h.version != 1) return std::unexpected(fail(LE::UnsupportedVersion{h.version}));
  if (h.header_size != kLfsbHeaderSize) return std::unexpected(fail(LE::BadHeaderSize{h.header_size}));
  // Must match exactly, so extra bytes after the blob are refused as well as a cut-off one.
  if (h.total_size != length) return std::unexpected(fail(LE::SizeMismatch{h.total_size, length}));
  // Without check_crc only this pass over the whole blob is skipped; all other checks still run.
  if (check_crc) {
    const std::uint32_t computed = lfsb_crc32(blob);
    if (computed != h.crc32) return std::unexpected(fail(LE::CrcMismatch{h.crc32, computed}));
  }
  if (h.pixel_count < 1 || h.pixel_count > 4096) {
    return std::unexpected(fail(LE::InvalidField{"pixel_count"}));
  }
  if (h.layer_count < 1 || h.layer_count > 64) {
    return std::unexpected(fail(LE::InvalidField{"layer_count"}));
  }

  // All sums below are in 64 bits, so no u32 field can wrap past a bound.
  const std::uint64_t table = h.section_table_offset;
  // Ten entries at offset 64 need 64 + 12 * 10 = 184 bytes. A count of zero passes here and is
  // refused later for its missing required sections.
  if (table < kLfsbHeaderSize || table % 4 != 0 ||
      table + kLfsbSectionEntrySize * std::uint64_t{h.section_count} > length) {
    return std::unexpected(fail(LE::SectionTableOutOfBounds{}));
  }
  h.sections.reserve(h.section_count);
  for (std::size_t i = 0; i < h.section_count; ++i) {
    const std::size_t at = table + i * kLfsbSectionEntrySize;
    LfsbSection s;
    s.type = load_le<std::uint16_t>(blob, at);
    s.flags = load_le<std::uint16_t>(blob, at + 2);
    s.offset = load_le<std::uint32_t>(blob, at + 4);
    s.length = load_le<std::uint32_t>(blob, at + 8);
    // An empty section may start right at the end: offset 200 with length 0 passes in a 200-byte
    // blob.
    if (s.offset % 4 != 0 || s.offset < kLfsbHeaderSize || std::uint64_t{s.offset} + s.length > length) {
      return std::unexpected(fail(LE::SectionOutOfBounds{s.type}));
    }
    h.sections.push_back(s);
  }

  // The pointer refers into h.sections, so the vector must not grow while one is in use. Entries
  // of unknown type stay in the list and are simply not matched.
  auto first_of = [&h](LfsbSectionType type) -> const LfsbSection* {
    for (const auto& s : h.sections) {
      if (s.type == static_cast<std::uint16_t>(type)) return &s;
    }
    return nullptr;
  };
  using T = LfsbSectionType;
  // The list order decides which type is reported when several are missing. Pictures, Palettes,
  // Meta and Scripts are not required.
  for (const T required : {T::Layers, T::Clips, T::Params, T::Curves, T::Patterns, T::Master}) {
    if (first_of(required) == nullptr) {
      return std::unexpected(fail(LE::RequiredSectionMissing{static_cast<std::uint16_t>(required)}));
    }
  }
  // The products are formed in 64 bits: 0x08000000 clips of 32 bytes make 2^32, which would wrap
  // to 0 in 32 bits and let an empty section pass.
  const struct {
    T type;
    std::uint64_t min_length;
  } kMinimumLengths[] = {
      {T::Clips, 32 * std::uint64_t{h.clip_count}},
      {T::Layers, 8 * std::uint64_t{h.layer_count}},
      {T::Master, 8},
  };
  for (const auto& m : kMinimumLengths) {
    // No null test is needed because all three types are in the required list above; a type added
    // here must be added there too, or be tested for null.
    if (first_of(m.type)->length < m.min_length) {
      return std::unexpected(fail(LE::SectionOutOfBounds{static_cast<std::uint16_t>(m.type)}));
    }
  }
  return h;
}

}  // namespace bundle
