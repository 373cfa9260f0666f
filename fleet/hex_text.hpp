// Hexadecimal digits of outside input decoded with the messages the user sees for a bad one
// ("Odd number of digits", "Invalid character 'x' at position 3"). Pure; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fleet {

// Decodes `hex` (either case) into `out`, which must hold exactly hex.size() / 2 bytes; the first
// failure's message otherwise.
std::expected<void, std::string> decode_hex_text(std::string_view hex, std::span<std::uint8_t> out);
// The same into a new buffer of the decoded length.
std::expected<std::vector<std::uint8_t>, std::string> decode_hex_text(std::string_view hex);

}  // namespace fleet
