// Hexadecimal text: bytes to lower-case (or upper-case) digits, fixed-width numbers, and the
// digit and byte-string parsers. Pure functions, safe on any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/ascii.hpp"

namespace base {

enum class HexCase : std::uint8_t { lower, upper };

// Two digits per byte, first byte first, appended to `out`.
void append_hex(std::span<const std::uint8_t> bytes, std::string& out, HexCase letters = HexCase::lower);
// The same as a new string.
std::string to_hex(std::span<const std::uint8_t> bytes, HexCase letters = HexCase::lower);

// The low `digits` hexadecimal digits of `value`, most significant first, zero-padded, lower case
// (`digits` at most 16).
std::string hex_number(std::uint64_t value, int digits);

// A 32-bit id as the eight lower-case digits it is shown and stored as.
inline std::string hex8(std::uint32_t value) {
  return hex_number(value, 8);
}

// The digit `c` as 0..15, or -1 when `c` is not a hexadecimal digit (either case).
constexpr int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// True when `a` and `b` are the same hexadecimal text but for the case of its letters, as two
// digests (SHA-256 texts from a manifest, a prop, our own hash) are compared. Only ASCII letters
// fold, whatever the locale: a byte outside ASCII matches only itself.
constexpr bool hex_text_equal(std::string_view a, std::string_view b) {
  return ascii_iequals(a, b);
}

// Reads exactly out.size() bytes from 2 * out.size() digits (either case). False, with `out` in
// an unspecified state, when the length differs or a character is not a digit.
bool parse_hex_bytes(std::string_view hex, std::span<std::uint8_t> out);

}  // namespace base
