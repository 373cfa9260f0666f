// Firmware version texts read as (major, minor, patch): "v3.2.1", "3.2", "3.2.0+sim",
// "3.2.0-rc1". Pure; any thread.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

namespace fleet {

struct VersionTriple {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;
  friend auto operator<=>(const VersionTriple&, const VersionTriple&) = default;
};

// Trimmed, every leading "v"/"V" dropped, cut before the first blank, "+" or "-", split at ".":
// the first piece must be decimal digits within 32 bits (else none); a second or third piece that
// is missing, empty, not all digits or too large counts as 0; further pieces are ignored.
std::optional<VersionTriple> parse_version(std::string_view text);

}  // namespace fleet
