/*
 * Turns radio modes into their texts and back, the reader comparing against the writer's own texts
 * so that both stay in step.
 */
#include "controller/radio_mode.hpp"

#include <nlohmann/json.hpp>

namespace controller {

std::string_view radio_mode_text(RadioMode mode) {
  switch (mode) {
    case RadioMode::Wifi:
      return "wifi";
    case RadioMode::Espnow:
      return "espnow";
    case RadioMode::Showbox:
      return "showbox";
  }
  // Reached only by a value outside the enumeration, such as one made by a cast.
  return "wifi";
}

std::optional<RadioMode> radio_mode_of_info(const nlohmann::json& info) {
  if (!info.is_object()) return std::nullopt;
  auto radio = info.find("radio");
  if (radio == info.end() || !radio->is_object()) return std::nullopt;
  auto mode = radio->find("mode");
  // get_ref throws on a type mismatch, so the string check must come first.
  if (mode == radio->end() || !mode->is_string()) return std::nullopt;
  const auto& text = mode->get_ref<const std::string&>();
  for (RadioMode m : {RadioMode::Showbox, RadioMode::Espnow, RadioMode::Wifi}) {
    if (text == radio_mode_text(m)) return m;
  }
  return std::nullopt;
}

}  // namespace controller
