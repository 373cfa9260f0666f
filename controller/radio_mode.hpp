// A prop's radio mode and its texts, as the props' /api/info reply gives it. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace controller {

enum class RadioMode : std::uint8_t { Wifi, Espnow, Showbox };

// "wifi", "espnow", "showbox".
std::string_view radio_mode_text(RadioMode mode);

// A prop's radio mode from its /api/info reply: the text at "radio" → "mode", exactly one of the
// three texts above (case matters); none for anything else.
std::optional<RadioMode> radio_mode_of_info(const nlohmann::json& info);

}  // namespace controller
