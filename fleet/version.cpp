/*
 * Reads a version text by narrowing one string view: trim, strip the prefix, cut the suffix, then
 * take pieces between dots. The digit reader reports each bad piece as none, and the caller
 * decides whether that fails the whole text or counts as 0.
 */
#include "fleet/version.hpp"

#include "base/utf8.hpp"

namespace fleet {
namespace {

std::optional<std::uint32_t> decimal_u32(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so n is below 2^32 before the next multiplication and the 64-bit
    // value cannot wrap.
    if (n > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(n);
}

}  // namespace

std::optional<VersionTriple> parse_version(std::string_view text) {
  text = base::trim_unicode_whitespace(text);
  while (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
  if (const auto cut = text.find_first_of(" \t\r\n\f\v+-"); cut != std::string_view::npos)
    text = text.substr(0, cut);
  std::uint32_t parts[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    const auto dot = text.find('.');
    const std::string_view piece = text.substr(0, dot);
    const auto value = decimal_u32(piece);
    if (i == 0 && !value) return std::nullopt;
    parts[i] = value.value_or(0);
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return VersionTriple{parts[0], parts[1], parts[2]};
}

}  // namespace fleet
