// Device profiles of a simulated prop: the built-in profile a new prop starts with, the shape check
// a pushed profile must pass (with its exact error texts) and the LED chip description derived from
// a profile. Pure functions on JSON documents; any thread. Applying a profile to a prop is
// apply_sim_profile in sim/device.hpp.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace sim {

// The built-in profile for `profile_id` and `pixel_count` pixels (one APA102 strip on spi0).
nlohmann::json build_builtin_sim_profile(std::string_view profile_id, std::uint16_t pixel_count);

// The pixel count of a well-shaped profile, or the first failure's text.
std::expected<std::uint16_t, std::string> check_profile_shape(const nlohmann::json& profile);

// The LED chip description of `profile` (null: no profile, every default) for `pixel_count` pixels.
nlohmann::json parse_led_chip_config(const nlohmann::json& profile, std::uint16_t pixel_count);

// `start` raised to the largest offset + count of the object entries of `strips` (members that are
// not non-negative integers count 0; entries that are not objects contribute nothing).
std::uint64_t max_strip_end(const nlohmann::json& strips, std::uint64_t start);

// default_master of a profile: round(power.defaultMasterBrightness x 65535) when that is a number in
// 0..1, else 65535.
std::uint16_t profile_default_master(const nlohmann::json& profile);

}  // namespace sim
