// A prop's radio mode and its texts, as the props' /api/info and /api/radio replies give it. A
// declared enumeration: read from its name or from an object whose one key is the name, written as
// the name. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "records/record.hpp"

namespace controller {

enum class RadioMode : std::uint8_t { Wifi, Espnow, Showbox };
inline records::Enumeration describe_enum(records::Tag<RadioMode>) {
  static constexpr std::string_view kNames[] = {"wifi", "espnow", "showbox"};
  return {kNames};
}

// "wifi", "espnow", "showbox".
std::string_view radio_mode_text(RadioMode mode);

// A prop's radio mode from its /api/info reply: the text at "radio" → "mode", exactly one of the
// three texts above (case matters); none for anything else.
std::optional<RadioMode> radio_mode_of_info(const nlohmann::json& info);

}  // namespace controller
