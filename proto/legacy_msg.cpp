/*
 * Turns the text of one datagram into a LegacyMessage and back. parse_legacy_message checks the
 * encoding and trims, then parse_legacy_text picks the form by prefix or shape and returns none
 * for anything it does not know, which becomes the single error. fmt_legacy_message goes the other
 * way by visiting the variant.
 */
#include "proto/legacy_msg.hpp"

#include "base/overloaded.hpp"
#include "base/utf8.hpp"

#include <charconv>
#include <optional>
#include <string_view>

namespace proto {

namespace {

using base::Overloaded;

bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// One or more decimal digits that fit in a u64.
std::optional<std::uint64_t> parse_digits(std::string_view s) {
  if (!all_digits(s)) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // 18446744073709551615 is the largest value read; one more sets ec to out of range and gives
  // none.
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return value;
}

std::optional<LegacyMessage> parse_legacy_text(std::string_view text) {
  if (text.empty() || text.size() > 256) return std::nullopt;
  // substr(2) throws on a one-character text such as "7", hence the length test.
  const std::string_view rest = text.size() >= 2 ? text.substr(2) : std::string_view{};
  if (text.starts_with("P/"))
    return parse_digits(rest).transform([](auto v) { return LegacyMessage(LegacyMessage::P{v}); });
  if (text.starts_with("C/"))
    return parse_digits(rest).transform([](auto v) { return LegacyMessage(LegacyMessage::C{v}); });
  if (text.starts_with("S/")) {
    // The first slash after the prefix splits: "S/a/b/c" gives "a" and "b/c", "S//" gives two
    // empty strings, and "S/a" gives none.
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    return LegacyMessage::S{std::string(rest.substr(0, slash)), std::string(rest.substr(slash + 1))};
  }
  // The colon tells a MAC from a number of 17 digits, which goes on to parse_digits.
  if (text.size() == 17 && text[2] == ':') {
    return parse_mac(text).transform(
        [](const MacAddress& mac) { return LegacyMessage(LegacyMessage::Mac{mac}); });
  }
  return parse_digits(text).transform([](auto v) { return LegacyMessage(LegacyMessage::Number{v}); });
}

}  // namespace

std::expected<LegacyMessage, DecodeError> parse_legacy_message(std::span<const std::uint8_t> bytes) {
  // Checked on the raw bytes first, so that trimming works on whole characters.
  if (!base::is_valid_utf8(bytes)) return std::unexpected(DecodeError::LegacyUnrecognised{});
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  auto message = parse_legacy_text(base::trim_unicode_whitespace(text, /*also_nul=*/true));
  if (!message) return std::unexpected(DecodeError::LegacyUnrecognised{});
  return std::move(*message);
}

std::string fmt_legacy_message(const LegacyMessage& message) {
  using L = LegacyMessage;
  return std::visit(Overloaded{
                        [](const L::Number& m) { return std::to_string(m.value); },
                        [](const L::P& m) { return "P/" + std::to_string(m.value); },
                        [](const L::C& m) { return "C/" + std::to_string(m.value); },
                        [](const L::S& m) { return "S/" + m.first + "/" + m.second; },
                        [](const L::Mac& m) { return format_mac(m.mac); },
                    },
                    message.value);
}

}  // namespace proto
