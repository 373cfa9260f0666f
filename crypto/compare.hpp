// Comparison of secrets (tags, tokens) in time that does not depend on where they differ.
#pragma once

#include <cstdint>
#include <span>

namespace crypto {

// True when both spans hold the same bytes. Different lengths compare unequal at once: lengths
// of tags and tokens are public.
bool constant_time_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

}  // namespace crypto
