/*
 * Tells the records toolkit how the network status structs map to JSON: each function ties struct
 * members to their key strings and returns the table under a type name. The tables are static, so
 * they outlive the call that hands them out.
 */
#include "fleet/net_status_records.hpp"

namespace controller {

records::Enumeration describe_enum(records::Tag<KeyBackend>) {
  // Only names are listed, without enumerator values, so their order has to follow that of
  // KeyBackend.
  static constexpr std::string_view kNames[] = {"os_keychain", "app_data_file"};
  return {kNames};
}

records::Record describe_record(records::Tag<NetworkKeyStatus>) {
  using R = NetworkKeyStatus;
  // Keys are spelled out apart from the members: renaming a member leaves the JSON unchanged,
  // editing a string does not.
  static constexpr records::Field kFields[] = {
      records::field<&R::network>("network"),
      records::field<&R::key_set>("keySet"),
      records::field<&R::fingerprint>("fingerprint"),
      records::field<&R::backend>("backend"),
      records::field<&R::preferred_backend>("preferredBackend"),
      records::field<&R::warning>("warning"),
  };
  return {"NetworkKeyStatus", kFields};
}

records::Record describe_record(records::Tag<PortConflict>) {
  using R = PortConflict;
  static constexpr records::Field kFields[] = {
      records::field<&R::port>("port"),
      records::field<&R::message>("message"),
      records::field<&R::owner_name>("ownerName"),
      records::field<&R::owner_pid>("ownerPid"),
      records::field<&R::fallback_port>("fallbackPort"),
  };
  return {"PortConflict", kFields};
}

records::Record describe_record(records::Tag<PortStatus>) {
  using R = PortStatus;
  static constexpr records::Field kFields[] = {
      records::field<&R::local_port>("localPort"),
      records::field<&R::port_conflict>("portConflict"),
      records::field<&R::key>("key"),
  };
  return {"PortStatus", kFields};
}

}  // namespace controller

namespace fleet {

records::Record describe_record(records::Tag<DeviceKeyRow>) {
  using R = DeviceKeyRow;
  // A "none" row has no fingerprint, so that key is then null.
  static constexpr records::Field kFields[] = {
      records::field<&R::mac>("mac"),
      records::field<&R::kind>("kind"),
      records::field<&R::fingerprint>("fingerprint"),
  };
  return {"DeviceKeyRow", kFields};
}

}  // namespace fleet
