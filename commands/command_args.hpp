// The argument records of the program's commands, one per shape of arguments, each key in the
// order the command reads it. Read by read_args (args.hpp): a member that is not optional must be
// given and not null; an optional one may be absent or null; `required` on an optional member
// means the key must be present, null included.
#pragma once

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/glue.hpp"
#include "records/record.hpp"

namespace commands {

struct MacArgs {
  std::string mac;
};
struct IdArgs {
  std::string id;
};
struct TimeoutArgs {  // ble_scan
  std::optional<std::uint32_t> timeout_ms;
};
struct SlotArgs {
  // The 0 is only a starting value: the key is required, so a call without it is refused rather
  // than run for slot 0.
  std::uint32_t slot = 0;
};
struct MappingSetArgs {
  std::uint32_t slot = 0;
  std::optional<std::string> mac;  // passed on as given: none, "auto" or a MAC text
};
// An empty list is not the same as none: {"slots": []} reads as a present list with no entries.
struct PreflightArgs {
  std::optional<bool> force;
  std::optional<std::vector<std::uint32_t>> slots;  // none: every slot
};
struct ModeArgs {
  std::string mode;
};
struct HexArgs {
  std::string hex;
};
// hex may be left out or null while mac may not; net_device_key_set passes a missing hex on as
// none.
struct MacHexArgs {
  std::string mac;
  std::optional<std::string> hex;
};
struct RenameArgs {  // library_rename, device_rename
  std::string id;
  std::string name;
};
struct DeviceRenameArgs {
  std::string mac;
  std::string name;
};
struct DeviceTestArgs {
  std::string mac;
  std::uint8_t mode = 0;
};
struct FlashArgs {
  std::vector<std::string> macs;
  std::uint32_t duration_ms = 0;
  std::uint32_t color = 0;
};
// Sixteen bits cover the whole port range, 0 to 65535. Without httpPort the member stays none, so
// no default port is filled in at this level.
struct AddIpArgs {
  std::string ip;
  std::optional<std::uint16_t> http_port;
};
struct PathArgs {
  std::string path;
};
struct UrlArgs {
  std::string url;
};
// Each key is optional on its own: {"countdownS": 3} gives a countdown of 3 and no starting
// position, and core_transport_play receives both just as they were read.
struct PlayArgs {
  std::optional<double> from_ms;
  std::optional<std::uint32_t> countdown_s;
};
struct SeekArgs {
  double ms = 0;
};
// The record accepts one end alone: {"startMs": 1000} reads well, and transport_loop then treats
// it as a request to clear the loop.
struct LoopArgs {
  std::optional<std::uint32_t> start_ms;
  std::optional<std::uint32_t> end_ms;
};
struct ValueArgs {
  double value = 0;
};
struct OnArgs {
  bool on = false;
};
struct KeyArgs {
  std::string key;
};
// The one record here whose optional member must still be present: {"key": "a"} is refused, while
// {"key": "a", "value": null} is accepted and removes the key.
struct KeyValueArgs {
  std::string key;
  std::optional<Raw> value;  // present; null removes
};
struct PermissionsArgs {
  std::string id;
  Raw permissions;
};

// Found by argument-dependent lookup: the Tag carries MacArgs, which brings this namespace into
// the search, so each overload has to stay in the namespace of its record. kFields is static so
// that it outlives the call and a Record may refer to it. A member added to a record needs an
// entry here too, or it is not filled from the call.
inline records::Record describe_record(records::Tag<MacArgs>) {
  static constexpr records::Field kFields[] = {records::required<&MacArgs::mac>("mac")};
  return {"MacArgs", kFields};
}
inline records::Record describe_record(records::Tag<IdArgs>) {
  static constexpr records::Field kFields[] = {records::required<&IdArgs::id>("id")};
  return {"IdArgs", kFields};
}
// The text is the key the caller sends and the member pointer is where its value goes, so
// timeoutMs fills timeout_ms. Renaming the member is harmless; changing the text changes what
// callers must send.
inline records::Record describe_record(records::Tag<TimeoutArgs>) {
  static constexpr records::Field kFields[] = {records::field<&TimeoutArgs::timeout_ms>("timeoutMs")};
  return {"TimeoutArgs", kFields};
}
inline records::Record describe_record(records::Tag<SlotArgs>) {
  static constexpr records::Field kFields[] = {records::required<&SlotArgs::slot>("slot")};
  return {"SlotArgs", kFields};
}
inline records::Record describe_record(records::Tag<MappingSetArgs>) {
  static constexpr records::Field kFields[] = {records::required<&MappingSetArgs::slot>("slot"),
                                               records::field<&MappingSetArgs::mac>("mac")};
  return {"MappingSetArgs", kFields};
}
inline records::Record describe_record(records::Tag<PreflightArgs>) {
  static constexpr records::Field kFields[] = {records::field<&PreflightArgs::force>("force"),
                                               records::field<&PreflightArgs::slots>("slots")};
  return {"PreflightArgs", kFields};
}
inline records::Record describe_record(records::Tag<ModeArgs>) {
  static constexpr records::Field kFields[] = {records::required<&ModeArgs::mode>("mode")};
  return {"ModeArgs", kFields};
}
inline records::Record describe_record(records::Tag<HexArgs>) {
  static constexpr records::Field kFields[] = {records::required<&HexArgs::hex>("hex")};
  return {"HexArgs", kFields};
}
inline records::Record describe_record(records::Tag<MacHexArgs>) {
  static constexpr records::Field kFields[] = {records::required<&MacHexArgs::mac>("mac"),
                                               records::field<&MacHexArgs::hex>("hex")};
  return {"MacHexArgs", kFields};
}
inline records::Record describe_record(records::Tag<RenameArgs>) {
  static constexpr records::Field kFields[] = {records::required<&RenameArgs::id>("id"),
                                               records::required<&RenameArgs::name>("name")};
  return {"RenameArgs", kFields};
}
inline records::Record describe_record(records::Tag<DeviceRenameArgs>) {
  static constexpr records::Field kFields[] = {records::required<&DeviceRenameArgs::mac>("mac"),
                                               records::required<&DeviceRenameArgs::name>("name")};
  return {"DeviceRenameArgs", kFields};
}
inline records::Record describe_record(records::Tag<DeviceTestArgs>) {
  static constexpr records::Field kFields[] = {records::required<&DeviceTestArgs::mac>("mac"),
                                               records::required<&DeviceTestArgs::mode>("mode")};
  return {"DeviceTestArgs", kFields};
}
inline records::Record describe_record(records::Tag<FlashArgs>) {
  static constexpr records::Field kFields[] = {records::required<&FlashArgs::macs>("macs"),
                                               records::required<&FlashArgs::duration_ms>("durationMs"),
                                               records::required<&FlashArgs::color>("color")};
  return {"FlashArgs", kFields};
}
inline records::Record describe_record(records::Tag<AddIpArgs>) {
  static constexpr records::Field kFields[] = {records::required<&AddIpArgs::ip>("ip"),
                                               records::field<&AddIpArgs::http_port>("httpPort")};
  return {"AddIpArgs", kFields};
}
inline records::Record describe_record(records::Tag<PathArgs>) {
  static constexpr records::Field kFields[] = {records::required<&PathArgs::path>("path")};
  return {"PathArgs", kFields};
}
inline records::Record describe_record(records::Tag<UrlArgs>) {
  static constexpr records::Field kFields[] = {records::required<&UrlArgs::url>("url")};
  return {"UrlArgs", kFields};
}
inline records::Record describe_record(records::Tag<PlayArgs>) {
  static constexpr records::Field kFields[] = {records::field<&PlayArgs::from_ms>("fromMs"),
                                               records::field<&PlayArgs::countdown_s>("countdownS")};
  return {"PlayArgs", kFields};
}
inline records::Record describe_record(records::Tag<SeekArgs>) {
  static constexpr records::Field kFields[] = {records::required<&SeekArgs::ms>("ms")};
  return {"SeekArgs", kFields};
}
inline records::Record describe_record(records::Tag<LoopArgs>) {
  static constexpr records::Field kFields[] = {records::field<&LoopArgs::start_ms>("startMs"),
                                               records::field<&LoopArgs::end_ms>("endMs")};
  return {"LoopArgs", kFields};
}
inline records::Record describe_record(records::Tag<ValueArgs>) {
  static constexpr records::Field kFields[] = {records::required<&ValueArgs::value>("value")};
  return {"ValueArgs", kFields};
}
inline records::Record describe_record(records::Tag<OnArgs>) {
  static constexpr records::Field kFields[] = {records::required<&OnArgs::on>("on")};
  return {"OnArgs", kFields};
}
inline records::Record describe_record(records::Tag<KeyArgs>) {
  static constexpr records::Field kFields[] = {records::required<&KeyArgs::key>("key")};
  return {"KeyArgs", kFields};
}
// With field instead of required for value, a call that merely forgot it would be accepted and
// read as a removal.
inline records::Record describe_record(records::Tag<KeyValueArgs>) {
  static constexpr records::Field kFields[] = {records::required<&KeyValueArgs::key>("key"),
                                               records::required<&KeyValueArgs::value>("value")};
  return {"KeyValueArgs", kFields};
}
inline records::Record describe_record(records::Tag<PermissionsArgs>) {
  static constexpr records::Field kFields[] = {
      records::required<&PermissionsArgs::id>("id"),
      records::required<&PermissionsArgs::permissions>("permissions")};
  return {"PermissionsArgs", kFields};
}

// A key name as a template argument.
template <std::size_t N>
struct ArgKey {
  // N counts the closing null: "id" gives N = 3, and view returns the first 2 characters. The
  // array is public because a class type used as a template argument must have only public
  // members.
  char text[N]{};
  // Being implicit lets a plain literal stand in the argument list, as in LaterArgs<"id", "name">,
  // with N worked out for each key.
  constexpr ArgKey(const char (&s)[N]) { std::copy_n(s, N, text); }  // NOLINT: implicit by design
  constexpr std::string_view view() const { return {text, N - 1}; }
};

// The arguments of a command not built yet, by their keys: any value or none, taken as given,
// until the command declares their records.
template <ArgKey... Keys>
struct LaterArgs {
  // All four members exist however many keys are named; with two keys, c and d have no field and
  // stay none.
  std::optional<Raw> a, b, c, d;
};

// Turns a key's position into the member that holds it: 0 is a, 1 is b, 2 is c. Every higher index
// gives d, which is right only for 3, so the limit of four keys in describe_record keeps two keys
// from sharing d.
template <class L, std::size_t I>
constexpr auto later_member() {
  if constexpr (I == 0)
    return &L::a;
  else if constexpr (I == 1)
    return &L::b;
  else if constexpr (I == 2)
    return &L::c;
  else
    return &L::d;
}

template <class L, ArgKey... Keys, std::size_t... I>
constexpr std::array<records::Field, sizeof...(Keys)> later_fields(std::index_sequence<I...>) {
  return {records::field<later_member<L, I>()>(Keys.view())...};
}

template <ArgKey... Keys>
records::Record describe_record(records::Tag<LaterArgs<Keys...>>) {
  // A fifth key would need a fifth member, another branch in later_member and a higher limit here.
  static_assert(sizeof...(Keys) <= 4, "at most four keys");
  using L = LaterArgs<Keys...>;
  static constexpr std::array<records::Field, sizeof...(Keys)> kFields =
      later_fields<L, Keys...>(std::make_index_sequence<sizeof...(Keys)>{});
  // Each set of keys has its own field table but reports this same name, so the name does not tell
  // two of them apart.
  return {"LaterArgs", kFields};
}

}  // namespace commands
