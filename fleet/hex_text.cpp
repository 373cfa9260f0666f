/*
 * Turns hexadecimal text into bytes, in a caller's buffer or a new vector; both ways go through
 * the same checks.
 */
#include "fleet/hex_text.hpp"

#include <fmt/format.h>

#include "base/hex.hpp"

namespace fleet {

std::expected<void, std::string> decode_hex_text(std::string_view hex, std::span<std::uint8_t> out) {
  if (hex.size() % 2 != 0) return std::unexpected(std::string("Odd number of digits"));
  // All characters are checked before a byte is written, so a failure leaves `out` untouched. "7f"
  // becomes 7 * 16 + 15 = 127.
  for (std::size_t i = 0; i < hex.size(); ++i) {
    if (base::hex_digit(hex[i]) < 0)
      return std::unexpected(fmt::format("Invalid character '{}' at position {}", hex[i], i));
  }
  if (out.size() != hex.size() / 2) return std::unexpected(std::string("Invalid string length"));
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::uint8_t>(base::hex_digit(hex[2 * i]) * 16 + base::hex_digit(hex[2 * i + 1]));
  }
  return {};
}

std::expected<std::vector<std::uint8_t>, std::string> decode_hex_text(std::string_view hex) {
  // An odd length is rounded down here and refused by the call below.
  std::vector<std::uint8_t> out(hex.size() / 2);
  if (auto ok = decode_hex_text(hex, out); !ok) return std::unexpected(std::move(ok.error()));
  return out;
}

}  // namespace fleet
