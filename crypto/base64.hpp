// Base64 text (the standard alphabet of RFC 4648: "A".."Z", "a".."z", "0".."9", "+", "/") over
// OpenSSL's block coder. Pure functions, safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace crypto {

// The bytes as base64 text with "=" padding, no line breaks.
std::string base64_encode(std::span<const std::uint8_t> bytes);

// The bytes of base64 text, read leniently: tab, line feed, form feed, carriage return, space and
// "=" are skipped wherever they stand (padding is neither required nor counted); the 6-bit values
// of the other characters are joined most significant bit first, and the bits left over at the
// end (fewer than 8) are dropped, so one character after the last full group adds nothing. None
// when any other character stands in the text (the URL-safe "-" and "_" included).
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace crypto
