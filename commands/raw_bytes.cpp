/*
 * Reads the file bytes, file name and title that a call carries in its body and headers. Header
 * values pass a character check first and are decoded only afterwards, so a decoded name may hold
 * characters the raw header may not.
 */
#include "commands/raw_bytes.hpp"

#include <cstdint>

#include "base/hex.hpp"
#include "base/utf8.hpp"
#include "crypto/base64.hpp"
#include "net/url.hpp"

namespace commands {

std::expected<Bytes, core::AppError> decode_raw_or_b64_body(const Body& body) {
  if (const Bytes* raw = std::get_if<Bytes>(&body)) return *raw;
  const auto& value = std::get<nlohmann::json>(body);
  if (value.is_object()) {
    auto it = value.find("b64");
    // A missing "b64", or one that is not a string, falls through to the general error below; only
    // a string that fails to decode gets the base64 one.
    if (it != value.end() && it->is_string()) {
      auto bytes = crypto::base64_decode(it->get_ref<const std::string&>());
      if (!bytes) return std::unexpected(core::AppError::other("invalid base64 body"));
      return std::move(*bytes);
    }
  }
  return std::unexpected(core::AppError::other("expected raw bytes or { b64 }"));
}

std::string decode_file_name_header(std::string_view text) {
  const std::string bytes = net::percent_decode_lenient(text);
  std::string name;
  base::append_utf8_lossy(name, bytes);
  // The cut comes after decoding, so an escaped separator counts too: "shows%2Fa.txt" gives
  // "a.txt", and "shows/" gives an empty name.
  const auto cut = name.find_last_of("/:");
  return cut == std::string::npos ? name : name.substr(cut + 1);
}

std::optional<std::string_view> usable_header(const Call& call, std::string_view name) {
  auto value = call.header(name);
  if (!value) return std::nullopt;
  for (char c : *value) {
    const auto b = static_cast<unsigned char>(c);
    // A raw UTF-8 byte such as 0xC3 is above 0x7E and rejects the whole value; such characters
    // have to arrive percent-encoded.
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return std::nullopt;
  }
  return value;
}

std::string file_name_from_headers(const Call& call, std::string_view fallback) {
  if (auto header = usable_header(call, kNameHeader)) {
    std::string name = decode_file_name_header(*header);
    // The decoder does not cut at a backslash, so "a\b.txt" arrives here whole and yields the
    // fallback.
    if (!name.empty() && name.find_first_of("/\\") == std::string::npos) return name;
  }
  return std::string(fallback);
}

std::optional<std::string> read_title_header(const Call& call) {
  auto header = usable_header(call, kTitleHeader);
  if (!header) return std::nullopt;
  // Unlike the file name, an empty decoded title is returned as an empty string, not as none.
  return decode_file_name_header(*header);
}

}  // namespace commands
