// Reading device-profile documents (JSON values) for profile sync: how many pixels a profile
// describes, and whether the profile a prop holds must be replaced by the one a show wants.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace propapi {

// Equality of JSON values by kind and content: numbers are equal only within one kind
// (non-negative integer, negative integer, floating point) and by value, so 1 and 1.0 differ;
// objects compare their key sets and members, whatever their order.
bool json_equal(const nlohmann::json& a, const nlohmann::json& b);

// The first that applies: `pixels.count`; `pixelCount`; the sum of the `count` of the objects in
// `strips` when above 0. Only non-negative integers count; otherwise none.
std::optional<std::uint64_t> profile_pixel_count(const nlohmann::json& profile);

// True when the `wanted` profile must be sent to a prop that reports `info_profile_id` and
// `info_pixel_count` and holds `current` (none: its profile could not be read).
bool profile_differs(std::string_view info_profile_id, std::uint32_t info_pixel_count,
                     const nlohmann::json* current, const nlohmann::json& wanted);

}  // namespace propapi
