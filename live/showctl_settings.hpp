// The show-control settings: the `showctl` section of gig.json and the `settings` argument of
// showctl_set. Plain records declared to the records toolkit, so their readers (object and array
// form, exact enum spellings, a repeated key fails) and written forms follow from the declaration.
// What the values do is show control's; this header only fixes the record. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <expected>

#include "live/showctl_error.hpp"
#include "records/record.hpp"

namespace live {

// Where an output's setting comes from: the open show bundle, or forced on or off.
enum class Source : std::uint8_t { bundle, on, off };
// What the show does when followed timecode is lost.
enum class OnLoss : std::uint8_t { continue_, stop, pause };

inline records::Enumeration describe_enum(records::Tag<Source>) {
  static constexpr std::string_view kNames[] = {"bundle", "on", "off"};
  return {kNames};
}
inline records::Enumeration describe_enum(records::Tag<OnLoss>) {
  static constexpr std::string_view kNames[] = {"continue", "stop", "pause"};
  return {kNames};
}

// The OSC listener and its status feedback targets ("ip:port" texts, checked by showctl_set only).
struct OscConfig {
  bool enabled = false;
  std::uint16_t port = 9000;
  std::vector<std::string> feedback;
  friend bool operator==(const OscConfig&, const OscConfig&) = default;
};

// The eleven keys in written order; the member initialisers are the defaults.
struct ShowCtlSettings {
  Source timecode_out = Source::bundle;
  std::string timecode_target = "255.255.255.255";
  std::optional<double> timecode_fps;              // none: the show's own rate
  std::optional<std::int64_t> timecode_offset_ms;  // none: the show's own start timecode
  Source chase = Source::bundle;
  std::uint16_t chase_port = 6454;
  std::uint32_t chase_freewheel_ms = 8000;
  OnLoss chase_on_loss = OnLoss::continue_;
  OscConfig osc;
  Source dmx = Source::bundle;
  std::optional<std::string> dmx_host;  // none: the bundle's own node address
  friend bool operator==(const ShowCtlSettings&, const ShowCtlSettings&) = default;
};

records::Record describe_record(records::Tag<OscConfig>);
records::Record describe_record(records::Tag<ShowCtlSettings>);

// The settings as show control uses them: an fps more than 0.01 from each of 24, 25, 29.97 and 30
// fails ("unsupported timecode fps 23.976 (24, 25, 29.97, 30)"); the freewheel time is capped at
// 60000 ms; chase port 0 becomes 6454; the timecode target is trimmed; the DMX host is trimmed and
// none when empty; a forced-on DMX source becomes bundle (the bundle decides whether DMX runs).
// Everything else, `osc` included, passes unchanged. Pure.
std::expected<ShowCtlSettings, LiveError> normalize_showctl_settings(ShowCtlSettings settings);

}  // namespace live
