#include "commands/raw_bytes.hpp"

#include <array>
#include <cstdint>

#include "base/utf8.hpp"

namespace commands {

namespace {

constexpr std::int8_t kSkip = -2;
constexpr std::int8_t kBad = -1;

constexpr std::array<std::int8_t, 256> base64_table() {
  std::array<std::int8_t, 256> t{};
  t.fill(kBad);
  std::int8_t v = 0;
  for (char c = 'A'; c <= 'Z'; ++c) t[static_cast<unsigned char>(c)] = v++;
  for (char c = 'a'; c <= 'z'; ++c) t[static_cast<unsigned char>(c)] = v++;
  for (char c = '0'; c <= '9'; ++c) t[static_cast<unsigned char>(c)] = v++;
  t['+'] = v++;
  t['/'] = v;
  for (char c : {'\t', '\n', '\f', '\r', ' ', '='}) t[static_cast<unsigned char>(c)] = kSkip;
  return t;
}
constexpr auto kBase64 = base64_table();

std::optional<Bytes> decode_base64(std::string_view text) {
  Bytes out;
  out.reserve(text.size() / 4 * 3 + 3);
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    const std::int8_t v = kBase64[static_cast<unsigned char>(c)];
    if (v == kSkip) continue;
    if (v == kBad) return std::nullopt;
    bits = ((bits << 6) | static_cast<std::uint32_t>(v)) & 0xFFFFFFU;
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<std::uint8_t>((bits >> count) & 0xFFU));
    }
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::expected<Bytes, core::AppError> decode_raw_or_b64_body(const Body& body) {
  if (const Bytes* raw = std::get_if<Bytes>(&body)) return *raw;
  const auto& value = std::get<nlohmann::json>(body);
  if (value.is_object()) {
    auto it = value.find("b64");
    if (it != value.end() && it->is_string()) {
      auto bytes = decode_base64(it->get_ref<const std::string&>());
      if (!bytes) return std::unexpected(core::AppError::other("invalid base64 body"));
      return std::move(*bytes);
    }
  }
  return std::unexpected(core::AppError::other("expected raw bytes or { b64 }"));
}

std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes.push_back(static_cast<char>((hi << 4) | lo));
        i += 2;
        continue;
      }
    }
    bytes.push_back(text[i]);
  }
  return bytes;
}

std::string decode_file_name_header(std::string_view text) {
  const std::string bytes = percent_decode(text);
  std::string name;
  base::append_utf8_lossy(name, bytes);
  const auto cut = name.find_last_of("/:");
  return cut == std::string::npos ? name : name.substr(cut + 1);
}

std::optional<std::string_view> usable_header(const Call& call, std::string_view name) {
  auto value = call.header(name);
  if (!value) return std::nullopt;
  for (char c : *value) {
    const auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return std::nullopt;
  }
  return value;
}

std::string file_name_from_headers(const Call& call, std::string_view fallback) {
  if (auto header = usable_header(call, kNameHeader)) {
    std::string name = decode_file_name_header(*header);
    if (!name.empty() && name.find_first_of("/\\") == std::string::npos) return name;
  }
  return std::string(fallback);
}

std::optional<std::string> read_title_header(const Call& call) {
  auto header = usable_header(call, kTitleHeader);
  if (!header) return std::nullopt;
  return decode_file_name_header(*header);
}

}  // namespace commands
