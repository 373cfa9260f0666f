/*
 * Gives the settings records their written keys and brings settings into the form show control
 * works with. Normalising works on its own copy and checks the rate before adjusting the other
 * values, so a caller gets either an error or a fully adjusted record.
 */
#include "live/showctl_settings.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "live/showctl_timecode.hpp"

namespace live {

records::Record describe_record(records::Tag<OscConfig>) {
  using R = OscConfig;
  static constexpr records::Field kFields[] = {
      records::field<&R::enabled>("enabled"),
      records::field<&R::port>("port"),
      records::field<&R::feedback>("feedback"),
  };
  return {"OscConfig", kFields};
}

records::Record describe_record(records::Tag<ShowCtlSettings>) {
  using R = ShowCtlSettings;
  static constexpr records::Field kFields[] = {
      records::field<&R::timecode_out>("timecodeOut"),
      records::field<&R::timecode_target>("timecodeTarget"),
      records::field<&R::timecode_fps>("timecodeFps"),
      records::field<&R::timecode_offset_ms>("timecodeOffsetMs"),
      records::field<&R::chase>("chase"),
      records::field<&R::chase_port>("chasePort"),
      records::field<&R::chase_freewheel_ms>("chaseFreewheelMs"),
      records::field<&R::chase_on_loss>("chaseOnLoss"),
      records::field<&R::osc>("osc"),
      records::field<&R::dmx>("dmx"),
      records::field<&R::dmx_host>("dmxHost"),
  };
  return {"ShowCtlSettings", kFields};
}

std::expected<ShowCtlSettings, LiveError> normalize_showctl_settings(ShowCtlSettings settings) {
  // An absent fps passes. An accepted one keeps its exact value: 25.005 stays 25.005, and
  // timecode_rate maps it to the 25 rate again on use.
  if (settings.timecode_fps && !timecode_rate(*settings.timecode_fps))
    return std::unexpected(
        live_other(fmt::format("unsupported timecode fps {} (24, 25, 29.97, 30)", *settings.timecode_fps)));
  settings.chase_freewheel_ms = std::min<std::uint32_t>(settings.chase_freewheel_ms, 60000);
  if (settings.chase_port == 0) settings.chase_port = 6454;
  // Unlike the DMX host below, a target of only spaces stays as an empty text.
  settings.timecode_target = std::string(base::trim_unicode_whitespace(settings.timecode_target));
  if (settings.dmx_host) {
    std::string trimmed(base::trim_unicode_whitespace(*settings.dmx_host));
    // The text is tested before it is moved from; a host of only spaces becomes none.
    settings.dmx_host = trimmed.empty() ? std::nullopt : std::optional(std::move(trimmed));
  }
  if (settings.dmx == Source::on) settings.dmx = Source::bundle;
  return settings;
}

}  // namespace live
