// The header and section table of an LFSB render blob, as the bundle reader checks them before
// anything trusts a blob. This parser looks at the 64-byte header and the table only; section
// contents are the render engine's to validate. Pure functions; safe on any thread.
#pragma once

#include "base/variant_error.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace bundle {

inline constexpr std::size_t kLfsbHeaderSize = 64;
inline constexpr std::size_t kLfsbSectionEntrySize = 12;

// Section type numbers.
enum class LfsbSectionType : std::uint16_t {
  Layers = 1,
  Clips = 2,
  Params = 3,
  Curves = 4,
  Patterns = 5,
  Pictures = 6,
  Palettes = 7,
  Master = 8,
  Meta = 9,
  Scripts = 10,
};

// One entry of the section table; `offset` counts from the start of the blob.
struct LfsbSection {
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
  std::uint16_t type = 0;
  std::uint16_t flags = 0;
  friend bool operator==(const LfsbSection&, const LfsbSection&) = default;
};

// The header fields as stored, and every section entry in table order.
struct LfsbHeader {
  std::vector<LfsbSection> sections;
  std::uint32_t total_size = 0;
  std::uint32_t crc32 = 0;
  std::uint32_t show_id = 0;
  std::uint32_t build_id = 0;
  std::uint32_t duration_ms = 0;
  std::uint32_t clip_count = 0;
  std::uint32_t section_table_offset = 0;
  std::uint32_t max_clip_len_ms = 0;
  std::uint16_t version = 0;
  std::uint16_t header_size = 0;
  std::uint16_t pixel_count = 0;
  std::uint16_t layer_count = 0;
  std::uint16_t section_count = 0;
  std::uint16_t flags = 0;
  std::uint16_t fps_hint = 0;
  std::uint16_t device_slot = 0;
  std::uint16_t min_column_rate_hz = 0;
  friend bool operator==(const LfsbHeader&, const LfsbHeader&) = default;
};

// Why a blob's header was refused. `text()` is shown to users inside the bundle reader's error.
struct LfsbErrorKinds {
  struct FileTooSmall {
    std::size_t length;
  };
  struct BadMagic {};
  struct UnsupportedVersion {
    std::uint16_t version;
  };
  struct BadHeaderSize {
    std::uint16_t header_size;
  };
  struct SizeMismatch {
    std::uint32_t total_size;
    std::size_t length;
  };
  struct CrcMismatch {
    std::uint32_t stored;
    std::uint32_t computed;
  };
  struct InvalidField {
    std::string_view field;
  };  // "pixel_count" or "layer_count"
  struct SectionTableOutOfBounds {};
  struct SectionOutOfBounds {
    std::uint16_t type;
  };
  struct RequiredSectionMissing {
    std::uint16_t type;
  };
};
struct LfsbError
    : LfsbErrorKinds,
      base::VariantError<LfsbError, LfsbErrorKinds::FileTooSmall, LfsbErrorKinds::BadMagic,
                         LfsbErrorKinds::UnsupportedVersion, LfsbErrorKinds::BadHeaderSize,
                         LfsbErrorKinds::SizeMismatch, LfsbErrorKinds::CrcMismatch,
                         LfsbErrorKinds::InvalidField, LfsbErrorKinds::SectionTableOutOfBounds,
                         LfsbErrorKinds::SectionOutOfBounds, LfsbErrorKinds::RequiredSectionMissing> {
  using VariantError::VariantError;
  std::string text() const;
};

// Checks `blob` as one whole render blob: size, magic, version, header size, total size, the
// CRC-32 when `check_crc` is set, pixel and layer counts, the bounds and alignment of the table
// and of every entry, the required sections and their minimum lengths. Stops at the first fault.
// A type present twice is accepted; the first entry counts.
std::expected<LfsbHeader, LfsbError> parse_lfsb_header(std::span<const std::uint8_t> blob, bool check_crc);

// The CRC-32 a blob must carry: over the whole of `blob` with bytes 12..15 taken as zero.
// `blob` must hold at least 16 bytes.
std::uint32_t lfsb_crc32(std::span<const std::uint8_t> blob);

}  // namespace bundle
