/*
 * Ties the members of the radio records to their JSON keys, then reads and writes the records
 * through those tables. The records exchanged with the prop use snake_case keys, while the two
 * views use camelCase ones such as "espnowUp", so a view needs its own table even where the
 * members match. Prop replies go through read_reply_record, which keeps only the error's text; the
 * command argument keeps the whole ReadError.
 */
#include "provision/radio_records.hpp"

#include <nlohmann/json.hpp>

#include "provision/reply_record.hpp"

namespace provision {

records::Record describe_record(records::Tag<RadioSettings>) {
  using R = RadioSettings;
  // The order here is also the order of elements in a reply given as an array, so moving an entry
  // changes which member a value lands in.
  static constexpr records::Field kFields[] = {
      records::field<&R::mode>("mode"),   records::field<&R::channel>("channel"),
      records::field<&R::group>("group"), records::field<&R::espnow_up>("espnow_up"),
      records::field<&R::hub>("hub"),
  };
  return {"RadioSettings", kFields};
}

records::Record describe_record(records::Tag<RadioPutResult>) {
  using R = RadioPutResult;
  static constexpr records::Field kFields[] = {
      records::field<&R::ok>("ok"),
      records::field<&R::reboot_required>("reboot_required"),
  };
  return {"RadioPutResult", kFields};
}

records::Record describe_record(records::Tag<RadioWriteSettings>) {
  using R = RadioWriteSettings;
  static constexpr records::Field kFields[] = {
      records::field<&R::mode>("mode"),
      records::field<&R::channel>("channel"),
      records::field<&R::group>("group"),
  };
  return {"RadioWriteSettings", kFields};
}

records::Record describe_record(records::Tag<RadioChange>) {
  using R = RadioChange;
  // With omittable, {"channel":6} reads as channel 6 with mode and group none.
  static constexpr records::Field kFields[] = {
      records::omittable<&R::mode>("mode"),
      records::omittable<&R::channel>("channel"),
      records::omittable<&R::group>("group"),
  };
  return {"RadioChange", kFields};
}

records::Record describe_record(records::Tag<RadioStatusView>) {
  using R = RadioStatusView;
  static constexpr records::Field kFields[] = {
      records::field<&R::supported>("supported"), records::field<&R::mode>("mode"),
      records::field<&R::channel>("channel"),     records::field<&R::group>("group"),
      records::field<&R::espnow_up>("espnowUp"),  records::field<&R::hub>("hub"),
  };
  return {"RadioStatusView", kFields};
}

records::Record describe_record(records::Tag<RadioPutView>) {
  using R = RadioPutView;
  static constexpr records::Field kFields[] = {
      records::field<&R::reboot_required>("rebootRequired"),
      records::field<&R::rebooted>("rebooted"),
  };
  return {"RadioPutView", kFields};
}

std::expected<RadioSettings, std::string> deserialize_radio_settings_value(const nlohmann::json& value) {
  return read_reply_record<RadioSettings>(value);
}

std::expected<RadioPutResult, std::string> deserialize_radio_put_result_value(const nlohmann::json& value) {
  return read_reply_record<RadioPutResult>(value);
}

std::string serialize_radio_settings_value(const RadioWriteSettings& settings) {
  // The detour through a JSON value sorts the keys: channel 6 alone gives
  // {"channel":6,"group":null,"mode":null}, although mode is declared first.
  return records::dump_compact(records::to_value(settings));
}

std::expected<RadioChange, records::ReadError> radio_change_from_value(const nlohmann::json& value) {
  return records::read_value<RadioChange>(value);
}

std::string radio_status_to_json(const RadioStatusView& view) {
  return records::to_compact(view);
}

std::string radio_put_result_to_json(const RadioPutView& view) {
  return records::to_compact(view);
}

}  // namespace provision
