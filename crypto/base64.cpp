#include "crypto/base64.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>

namespace crypto {
namespace {

// Characters per call to OpenSSL: a multiple of 4 (whole groups) and of 3 bytes' worth, so that a
// text of any length is coded in calls whose sizes fit an int.
constexpr std::size_t kDecodeChunk = 64 * 1024;
constexpr std::size_t kEncodeChunk = 48 * 1024;

constexpr bool is_base64_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

constexpr bool is_skipped(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == '=';
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::array<unsigned char, kEncodeChunk / 3 * 4 + 1> block;
  for (std::size_t at = 0; at < bytes.size(); at += kEncodeChunk) {
    const auto piece = bytes.subspan(at, std::min(kEncodeChunk, bytes.size() - at));
    const int n = EVP_EncodeBlock(block.data(), piece.data(), static_cast<int>(piece.size()));
    out.append(reinterpret_cast<const char*>(block.data()), static_cast<std::size_t>(n));
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3 + 3);
  std::array<unsigned char, kDecodeChunk> group;
  std::size_t have = 0;
  // Decodes the `have` characters in `group` (whole groups, the last `pads` of them "=").
  const auto flush = [&](std::size_t pads) {
    const std::size_t at = out.size();
    out.resize(at + have / 4 * 3);
    const int n = EVP_DecodeBlock(out.data() + at, group.data(), static_cast<int>(have));
    have = 0;
    if (n < 0) return false;
    out.resize(at + static_cast<std::size_t>(n) - pads);
    return true;
  };
  for (const char c : text) {
    if (is_skipped(c)) continue;
    if (!is_base64_char(c)) return std::nullopt;
    group[have++] = static_cast<unsigned char>(c);
    if (have == group.size() && !flush(0)) return std::nullopt;
  }
  // The last partial group: one character holds no whole byte; two or three are padded to four.
  std::size_t pads = 0;
  if (have % 4 == 1) {
    --have;
  } else if (have % 4 != 0) {
    pads = 4 - have % 4;
    for (std::size_t i = 0; i < pads; ++i) group[have++] = '=';
  }
  if (have > 0 && !flush(pads)) return std::nullopt;
  return out;
}

}  // namespace crypto
