// MAC addresses: the one canonical text form and the lenient reader.
//
// Props are identified by their 6-byte MAC address (first byte first). The program stores, compares
// and shows the canonical text "02:11:22:AA:BB:CC" (upper-case pairs joined by colons, 17
// characters); every `mac` argument is read with parse_mac, so a MAC given in any accepted spelling
// names the same prop. Pure functions, safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace proto {

using MacAddress = std::array<std::uint8_t, 6>;

// The canonical text: six upper-case two-digit hexadecimal pairs joined by ":".
std::string format_mac(std::span<const std::uint8_t, 6> mac);

// Leading and trailing Unicode white space is dropped, then every ":", "-" and "." wherever it
// stands; the rest must be exactly 12 hexadecimal digits (either case), read in pairs, high nibble
// first. Anything else (a blank inside, 11 or 13 digits, a letter past f, non-ASCII) gives none.
std::optional<MacAddress> parse_mac(std::string_view text);

// A copy of the text without any ":", "-" or "." characters; every other character is kept.
std::string strip_mac_separators(std::string_view text);

}  // namespace proto
