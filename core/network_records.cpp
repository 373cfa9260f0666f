/*
 * Gives the records layer the text names for the key status values and for the fields of the key
 * results. Each function returns a static table, so a result that refers to it stays valid after
 * the call.
 */
#include "core/network_records.hpp"

namespace core {

records::Enumeration describe_enum(records::Tag<KeyStatus>) {
  static constexpr std::string_view kNames[] = {"open",        "match",  "mismatch",
                                                "unprotected", "locked", "unknown"};
  return {kNames};
}

records::Record describe_record(records::Tag<DeviceKeyStatus>) {
  using R = DeviceKeyStatus;
  // Each entry ties a member to its text name. A removed member fails to compile, but a new one
  // has to be added by hand.
  static constexpr records::Field kFields[] = {
      records::field<&R::mac>("mac"),
      records::field<&R::status>("status"),
      records::field<&R::device_key_set>("device_key_set"),
      records::field<&R::controller_key>("controller_key"),
      records::field<&R::detail>("detail"),
  };
  return {"DeviceKeyStatus", kFields};
}

records::Record describe_record(records::Tag<DeviceKeyResult>) {
  using R = DeviceKeyResult;
  static constexpr records::Field kFields[] = {
      records::field<&R::mac>("mac"),
      records::field<&R::ok>("ok"),
      records::field<&R::error>("error"),
  };
  return {"DeviceKeyResult", kFields};
}

records::Record describe_record(records::Tag<KeyRemovalResult>) {
  using R = KeyRemovalResult;
  // The text "keyForgotten" is independent of the member's name and differs in style from
  // "device_key_set" above.
  static constexpr records::Field kFields[] = {
      records::field<&R::results>("results"),
      records::field<&R::key_forgotten>("keyForgotten"),
  };
  return {"KeyRemovalResult", kFields};
}

}  // namespace core
