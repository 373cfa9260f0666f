// The records of a prop's radio settings: what GET and PUT /api/radio answer, the body of the PUT,
// the `change` argument of device_radio_set and the two views the radio commands answer. Replies
// are read from their JSON value (object by key, array by position; unknown keys ignored; a key
// given twice in the text counts with its later value). Plain values; pure; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "controller/radio_mode.hpp"
#include "records/record.hpp"

namespace provision {

// The reply to GET /api/radio; every key optional.
struct RadioSettings {
  controller::RadioMode mode = controller::RadioMode::Wifi;  // stored; takes effect after a reboot
  std::uint8_t channel = 1;
  std::uint16_t group = 0;  // 0: any group
  bool espnow_up = false;   // ESP-NOW runs now
  bool hub = false;         // the prop is a show box
  friend bool operator==(const RadioSettings&, const RadioSettings&) = default;
};
records::Record describe_record(records::Tag<RadioSettings>);

// The reply to PUT /api/radio; both keys optional.
struct RadioPutResult {
  bool ok = false;
  bool reboot_required = false;  // the stored settings differ from those in effect
  friend bool operator==(const RadioPutResult&, const RadioPutResult&) = default;
};
records::Record describe_record(records::Tag<RadioPutResult>);

// A checked change as the PUT /api/radio body carries it: none leaves the setting as it is. The
// mode is never Showbox and a channel is 1..13 (validate_radio_change makes sure).
struct RadioWriteSettings {
  std::optional<controller::RadioMode> mode;
  std::optional<std::uint8_t> channel;
  std::optional<std::uint16_t> group;
  friend bool operator==(const RadioWriteSettings&, const RadioWriteSettings&) = default;
};
records::Record describe_record(records::Tag<RadioWriteSettings>);

// The `change` argument of device_radio_set. In object form each key may be left out (none); the
// array form needs all three elements. A null keeps the setting.
struct RadioChange {
  std::optional<std::string> mode;
  std::optional<std::uint8_t> channel;
  std::optional<std::uint16_t> group;
  friend bool operator==(const RadioChange&, const RadioChange&) = default;
};
records::Record describe_record(records::Tag<RadioChange>);

// The answer of device_radio_get.
struct RadioStatusView {
  bool supported = false;  // false: the prop has no radio settings, the rest are the defaults
  controller::RadioMode mode = controller::RadioMode::Wifi;
  std::uint8_t channel = 1;
  std::uint16_t group = 0;
  bool espnow_up = false;
  bool hub = false;
  friend bool operator==(const RadioStatusView&, const RadioStatusView&) = default;
};
records::Record describe_record(records::Tag<RadioStatusView>);

// The answer of device_radio_set.
struct RadioPutView {
  bool reboot_required = false;  // the prop's reply
  bool rebooted = false;         // a reboot was sent by this call and the prop accepted it
  friend bool operator==(const RadioPutView&, const RadioPutView&) = default;
};
records::Record describe_record(records::Tag<RadioPutView>);

// The reply readers: the record, or the reader's text ("invalid type: null, expected struct
// RadioPutResult", ...).
std::expected<RadioSettings, std::string> deserialize_radio_settings_value(const nlohmann::json& value);
std::expected<RadioPutResult, std::string> deserialize_radio_put_result_value(const nlohmann::json& value);

// The PUT /api/radio body: "channel", "group", "mode", each its value or null, in that order.
std::string serialize_radio_settings_value(const RadioWriteSettings& settings);

// The `change` argument from its JSON value.
std::expected<RadioChange, records::ReadError> radio_change_from_value(const nlohmann::json& value);

// The views as compact JSON text, keys in declared order.
std::string radio_status_to_json(const RadioStatusView& view);
std::string radio_put_result_to_json(const RadioPutView& view);

}  // namespace provision
