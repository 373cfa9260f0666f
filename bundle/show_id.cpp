/*
 * Reads a show id from a JSON value according to its kind and turns each rejection into one of two
 * error texts. read_show_id holds the rules and leaves the digits of a text to parse_u32_digits;
 * LenientShowId wraps the same reader in the form a field codec needs.
 */
#include "bundle/show_id.hpp"

#include <charconv>
#include <string_view>
#include <utility>

#include "base/utf8.hpp"

namespace bundle {

namespace {

using Kind = records::Cursor::Kind;

// Digits of `base` that fit in a u32, after at most one "+".
bool parse_u32_digits(std::string_view text, int base, std::uint32_t& out) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  std::uint32_t value = 0;
  // from_chars takes no "+" itself and stops at the first character that is not a digit, so the
  // end check is what rejects "12a"; 4294967296 fails through `ec`.
  const auto r = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (r.ec != std::errc{} || r.ptr != text.data() + text.size()) return false;
  out = value;
  return true;
}

}  // namespace

std::expected<std::uint32_t, records::ReadError> read_show_id(const records::Cursor& value) {
  switch (value.kind()) {
    case Kind::unsigned_integer: {
      const std::uint64_t u = value.unsigned_integer();
      if (u <= 0xFFFFFFFFu) return static_cast<std::uint32_t>(u);
      return std::unexpected(value.error("show_id out of range"));
    }
    case Kind::negative_integer:
    case Kind::floating:
      return std::unexpected(value.error("show_id out of range"));
    case Kind::string: {
      const std::string_view text = base::trim_unicode_whitespace(value.string());
      std::uint32_t out = 0;
      // The prefix goes before the "+" is looked for: "0x+1F" reads as 31, "+0x1F" fails.
      const bool hex = text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
      if (hex ? parse_u32_digits(text.substr(2), 16, out) : parse_u32_digits(text, 10, out)) return out;
      return std::unexpected(value.error("show_id must be a u32"));
    }
    default:
      return std::unexpected(value.error("show_id must be a u32"));
  }
}

bool LenientShowId::read(const records::Cursor& value, std::uint32_t& out, records::ReadError& error) {
  auto id = read_show_id(value);
  if (!id) {
    // `out` is not touched on failure.
    error = std::move(id.error());
    return false;
  }
  out = *id;
  return true;
}

void LenientShowId::write(records::Writer& out, std::uint32_t value) {
  out.unsigned_integer(value);
}

}  // namespace bundle
