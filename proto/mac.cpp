/*
 * Writes and reads the text form of a 6-byte address; is_mac_separator decides for both the reader
 * and the stripper which characters are skipped.
 */
#include "proto/mac.hpp"

#include "base/hex.hpp"
#include "base/utf8.hpp"

namespace proto {

namespace {

bool is_mac_separator(char c) {
  return c == ':' || c == '-' || c == '.';
}

}  // namespace

std::string format_mac(std::span<const std::uint8_t, 6> mac) {
  std::string out;
  out.reserve(17);
  for (std::size_t i = 0; i < mac.size(); ++i) {
    if (i != 0) out.push_back(':');
    base::append_hex(mac.subspan(i, 1), out, base::HexCase::upper);
  }
  return out;
}

std::optional<MacAddress> parse_mac(std::string_view text) {
  // Same result as reading strip_mac_separators(trimmed text), without building the copy.
  MacAddress mac{};
  std::size_t digits = 0;
  for (const char c : base::trim_unicode_whitespace(text)) {
    if (is_mac_separator(c)) continue;
    const int v = base::hex_digit(c);
    // A 13th digit has to stop here, since mac[digits / 2] would then index past the sixth byte.
    if (v < 0 || digits == 12) return std::nullopt;
    auto& byte = mac[digits / 2];
    // An even digit sets the high nibble and an odd one fills the low: "A5" makes the byte 0xA0,
    // then 0xA5.
    byte = static_cast<std::uint8_t>(digits % 2 == 0 ? v << 4 : byte | v);
    ++digits;
  }
  if (digits != 12) return std::nullopt;
  return mac;
}

std::string strip_mac_separators(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (!is_mac_separator(c)) out.push_back(c);
  }
  return out;
}

}  // namespace proto
