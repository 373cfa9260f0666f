/*
 * Encodes by looking up each four-bit half in a sixteen-character table, and decodes pairs of
 * digits into a buffer whose size the caller has fixed.
 */
#include "base/hex.hpp"

namespace base {
namespace {

const char* digits_of(HexCase letters) {
  return letters == HexCase::lower ? "0123456789abcdef" : "0123456789ABCDEF";
}

}  // namespace

void append_hex(std::span<const std::uint8_t> bytes, std::string& out, HexCase letters) {
  const char* digits = digits_of(letters);
  out.reserve(out.size() + 2 * bytes.size());
  for (const std::uint8_t b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0x0F]);
  }
}

std::string to_hex(std::span<const std::uint8_t> bytes, HexCase letters) {
  std::string out;
  append_hex(bytes, out, letters);
  return out;
}

std::string hex_number(std::uint64_t value, int digits) {
  const char* table = digits_of(HexCase::lower);
  std::string out(static_cast<std::size_t>(digits), '0');
  // Fills from the right, so the lowest four bits land last and digits beyond the width are
  // dropped: 0x12345 at width 4 gives 2345.
  for (std::size_t i = out.size(); i-- > 0;) {
    out[i] = table[value & 0x0F];
    value >>= 4;
  }
  return out;
}

bool parse_hex_bytes(std::string_view hex, std::span<std::uint8_t> out) {
  // Keeps both indexes below inside the text; an odd length fails here too.
  if (hex.size() != out.size() * 2) return false;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int high = hex_digit(hex[2 * i]);
    const int low = hex_digit(hex[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    out[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return true;
}

}  // namespace base
