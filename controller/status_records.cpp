/*
 * Turns the controller's internal state into the views that are written out as named fields. One
 * half consists of descriptions that pair each view member with its written key and, where the
 * default form does not fit, a codec; the other half fills the playback and device views from a
 * transport snapshot or a device record. Special values that mean "not known" are mostly turned
 * into empty optionals while filling, so the writing side need not know them. The enumeration name
 * tables serve both the type description and the writer, which keeps the two in agreement. Nothing
 * here takes a lock or keeps changing state, so the caller must hand in data that does not change
 * during the call.
 */
#include "controller/status_records.hpp"

#include <fmt/format.h>

#include <array>
#include <cstddef>
#include <string_view>

namespace controller {

namespace {

// The table is a template argument, so each instance is a plain function without parameters whose
// address can go into a records::Type.
template <const auto& Names>
records::Enumeration names_of() {
  return {Names};
}

// An enumeration written as one of its names; these views are only ever written.
template <class E, std::size_t N>
struct NameCodec {
  // Refuses whatever the input is: it fills in the error and leaves the enumeration argument
  // untouched. It is here so that the codecs derived from NameCodec have a read to go with their
  // write.
  static bool read(const records::Cursor& value, E&, records::ReadError& error) {
    error = value.invalid_type("a written-only value");
    return false;
  }
};

// The tables are indexed by the enumerator's numeric value, so their order is part of the output:
// inserting or moving a name changes what existing values are written as.
constexpr std::array<std::string_view, 4> kTransportStates = {"stop", "play", "pause", "live"};
constexpr std::array<std::string_view, 7> kDeviceStates = {"idle", "armed", "playing", "paused",
                                                           "live", "ota",   "error"};
constexpr std::array<std::string_view, 3> kSources = {"hello", "mdns", "manual"};
// Indexed by the raw render mode from the HELLO extension. No codec refers to this table, because
// device_row_of may also write "unknown", which is not among these names.
constexpr std::array<std::string_view, 8> kRenderModes = {"idle",   "waiting_sync", "armed", "show",
                                                          "frozen", "ended",        "live",  "wrong_show"};

struct TransportStateText : NameCodec<proto::TransportState, 4> {
  static records::Type type() {
    return {.kind = records::TypeKind::enumeration, .enumeration = &names_of<kTransportStates>};
  }
  static void write(records::Writer& out, proto::TransportState v) {
    // The mask keeps the index inside the table and relies on it having exactly four entries; a
    // fifth name would need a different bound.
    out.string(kTransportStates[static_cast<std::size_t>(v) & 3]);
  }
};
struct DeviceStateText : NameCodec<proto::DeviceState, 7> {
  static records::Type type() {
    return {.kind = records::TypeKind::enumeration, .enumeration = &names_of<kDeviceStates>};
  }
  static void write(records::Writer& out, proto::DeviceState v) {
    const auto i = static_cast<std::size_t>(v);
    // A value of 7 or more has no entry and is written as "error", so the output stays within the
    // names that type() announces.
    out.string(i < kDeviceStates.size() ? kDeviceStates[i] : "error");
  }
};
struct SourceText : NameCodec<controller::DeviceSource, 3> {
  static records::Type type() {
    return {.kind = records::TypeKind::enumeration, .enumeration = &names_of<kSources>};
  }
  static void write(records::Writer& out, controller::DeviceSource v) {
    const auto i = static_cast<std::size_t>(v);
    // A value past the last entry falls back to "hello", again one of the announced names.
    out.string(i < kSources.size() ? kSources[i] : "hello");
  }
};

// Codes 0 to 2 have a text; any other code gives no value, so the row's charging field stays empty
// instead of showing a guess.
std::optional<std::string> charging_text(std::uint8_t code) {
  switch (code) {
    case 0:
      return "no";
    case 1:
      return "charging";
    case 2:
      return "full";
    default:
      return std::nullopt;
  }
}

}  // namespace

// Both ids go through Hex32, while showId uses the default form of its member type, unlike the
// showId of the playback and device views.
records::Record describe_record(records::Tag<ControllerSession>) {
  using R = ControllerSession;
  static constexpr records::Field kFields[] = {
      records::field<&R::controller_id, records::Hex32>("controllerId"),
      records::field<&R::session_id, records::Hex32>("sessionId"),
      records::field<&R::devices>("devices"),
      records::field<&R::running>("running"),
      records::field<&R::show_id>("showId"),
  };
  return {"ControllerSession", kFields};
}

// The key strings are what readers of the output see, so a member can be renamed freely but its
// key cannot.
records::Record describe_record(records::Tag<ControllerStatus>) {
  using R = ControllerStatus;
  static constexpr records::Field kFields[] = {
      records::field<&R::controller_id, records::Hex32>("controllerId"),
      records::field<&R::owning>("owning"),
      records::field<&R::passive>("passive"),
      records::field<&R::session_id, records::Hex32>("sessionId"),
      records::field<&R::takeover>("takeover"),
      records::field<&R::devices_following>("devicesFollowing"),
      records::field<&R::foreign>("foreign"),
      records::field<&R::priority>("priority"),
      records::field<&R::persistent>("persistent"),
  };
  return {"ControllerStatus", kFields};
}

records::Record describe_record(records::Tag<PlaybackState>) {
  using R = PlaybackState;
  // The state needs its codec to appear as a name, and the show id goes through Hex32.
  static constexpr records::Field kFields[] = {
      records::field<&R::state, TransportStateText>("state"),
      records::field<&R::show_id, records::Hex32>("showId"),
      records::field<&R::show_time_ms>("showTimeMs"),
      records::field<&R::duration_ms>("durationMs"),
      records::field<&R::loop_start_ms>("loopStartMs"),
      records::field<&R::loop_end_ms>("loopEndMs"),
      records::field<&R::blackout>("blackout"),
      records::field<&R::brightness>("brightness"),
      records::field<&R::epoch>("epoch"),
      records::field<&R::starts_in_ms>("startsInMs"),
      records::field<&R::clock_stalled>("clockStalled"),
  };
  return {"PlaybackState", kFields};
}

records::Record describe_record(records::Tag<DeviceRow>) {
  using R = DeviceRow;
  // Source and state are enumerations with codecs. Charging and renderMode are already text when
  // the row is filled, so they take the default form.
  static constexpr records::Field kFields[] = {
      records::field<&R::mac>("mac"),
      records::field<&R::name>("name"),
      records::field<&R::ip>("ip"),
      records::field<&R::http_port>("httpPort"),
      records::field<&R::online>("online"),
      records::field<&R::source, SourceText>("source"),
      records::field<&R::fw>("fw"),
      records::field<&R::fw_build>("fwBuild"),
      records::field<&R::hw_rev>("hwRev"),
      records::field<&R::profile_id>("profileId"),
      records::field<&R::pixel_count>("pixelCount"),
      records::field<&R::state, DeviceStateText>("state"),
      records::field<&R::battery_pct>("batteryPct"),
      records::field<&R::battery_mv>("batteryMv"),
      records::field<&R::charging>("charging"),
      records::field<&R::rssi>("rssi"),
      records::field<&R::show_id, records::Hex32>("showId"),
      records::field<&R::show_build_id, records::Hex32>("showBuildId"),
      records::field<&R::show_time_ms>("showTimeMs"),
      records::field<&R::sync_err_us>("syncErrUs"),
      records::field<&R::temp_c>("tempC"),
      records::field<&R::uptime_s>("uptimeS"),
      records::field<&R::free_show_bytes>("freeShowBytes"),
      records::field<&R::last_seen_ms>("lastSeenMs"),
      records::field<&R::owner_id, records::Hex32>("ownerId"),
      records::field<&R::freewheel>("freewheel"),
      records::field<&R::foreign_controller, records::Hex32>("foreignController"),
      records::field<&R::render_mode>("renderMode"),
      records::field<&R::staged>("staged"),
  };
  return {"DeviceRow", kFields};
}

// Builds the view from one snapshot, so position, state and epoch belong to the same moment. Loop
// bounds and the lead-in time keep their defaults unless their conditions hold.
PlaybackState playback_state_of(const controller::TransportSnapshot& s) {
  PlaybackState view;
  view.state = s.state;
  view.show_id = s.show_id;
  // Converted to double before dividing, so fractions of a millisecond survive: 1500 µs becomes
  // 1.5.
  view.show_time_ms = static_cast<double>(s.position_us) / 1000.0;
  view.duration_ms = s.duration_ms;
  if (s.loop_region) {
    // Both bounds are set together or not at all.
    view.loop_start_ms = s.loop_region->start_ms;
    view.loop_end_ms = s.loop_region->end_ms;
  }
  view.blackout = s.blackout;
  // Scales the 16-bit master to the range 0 to 1: 65535 gives exactly 1.0 and 0 gives 0.0.
  view.brightness = static_cast<double>(s.master) / 65535.0;
  view.epoch = s.epoch;
  // During a lead-in the position counts up towards the start position, which a play keeps as
  // its pause position.
  if (s.state == proto::TransportState::play && s.position_us < s.pause_pos_us) {
    // With a start position of 10,000,000 µs and a current position of 8,500,000 µs this gives
    // 1500.0 ms. Once the position reaches the start, the condition fails and the field stays
    // unset.
    view.starts_in_ms = static_cast<double>(s.pause_pos_us - s.position_us) / 1000.0;
  }
  view.clock_stalled = s.clock_stalled;
  return view;
}

// Fills the row in two stages: the address and presence fields come from the record in every case,
// the rest from the HELLO if there is one. The info argument matters only while no HELLO has
// arrived.
DeviceRow device_row_of(const controller::DeviceRecord& record, const DeviceInfoTexts* info) {
  DeviceRow row;
  row.mac = record.mac_text;
  row.ip = record.ip.to_string();
  row.http_port = record.http_port;
  row.online = record.online;
  row.source = record.source;
  row.last_seen_ms = record.age_ms;
  if (!record.hello) {
    DeviceInfoTexts advert{
        record.txt_name, record.txt_fw, record.txt_profile,
        record.txt_pixels ? std::optional<std::uint32_t>(*record.txt_pixels) : std::nullopt};
    // The choice is for the whole set, not per field: when info is given, a text missing from it
    // is not filled in from the advertised one.
    const DeviceInfoTexts& from = info != nullptr ? *info : advert;
    row.name = from.name.value_or("");
    row.fw = from.fw;
    if (from.profile_id && !from.profile_id->empty()) row.profile_id = from.profile_id;
    row.pixel_count = from.pixel_count;
    // Leaves early, so state, battery, show and extension fields keep the row's defaults for a
    // prop known only by its advert or info.
    return row;
  }
  const controller::HelloBody& h = *record.hello;
  row.name = h.name;
  // Unpacks one byte per part from bit 16 downwards and ignores the top byte: 0x00010203 becomes
  // "1.2.3".
  row.fw =
      fmt::format("{}.{}.{}", (h.fw_version >> 16) & 0xFF, (h.fw_version >> 8) & 0xFF, h.fw_version & 0xFF);
  if (!h.fw_build.empty()) row.fw_build = h.fw_build;
  row.hw_rev = h.hw_rev;
  if (!h.profile_id.empty()) row.profile_id = h.profile_id;
  row.pixel_count = h.pixel_count;
  row.state = h.state;
  // The unknown marker must not reach the row as if it were a percentage; the voltage and signal
  // strength below use 0 in the same way.
  if (h.battery_pct != proto::kBatteryUnknown) row.battery_pct = h.battery_pct;
  if (h.battery_mv != 0) row.battery_mv = h.battery_mv;
  row.charging = charging_text(h.charging);
  if (h.rssi != 0) row.rssi = h.rssi;
  // The build id decides for both fields, so a show id is passed on only together with a non-zero
  // build id.
  if (h.show_build_id != 0) {
    row.show_id = h.show_id;
    row.show_build_id = h.show_build_id;
  }
  row.show_time_ms = h.show_time_ms;
  // The not-synced marker leaves the field empty, whereas a real error of 0 µs is kept.
  if (h.sync_err_us != proto::kSyncErrNotSynced) row.sync_err_us = h.sync_err_us;
  if (const double t = h.temp_dC / 10.0; t > 0) row.temp_c = t;
  row.uptime_s = h.uptime_s;
  row.free_show_bytes = h.free_show_bytes;
  // Without the extension these fields keep their defaults, so a reader can tell "not reported"
  // from a reported false only where the member's default differs.
  if (h.ext) {
    if (h.ext->owner_id != 0) row.owner_id = h.ext->owner_id;
    row.freewheel = (h.ext->flags & proto::kExtFreewheel) != 0;
    // The foreign id is taken on the strength of the flag alone, not of its value.
    if ((h.ext->flags & proto::kExtForeign) != 0) row.foreign_controller = h.ext->foreign_id;
    row.staged = (h.ext->flags & proto::kExtStaged) != 0;
    // Modes 0 to 7 have names; 8 and above become "unknown".
    row.render_mode =
        h.ext->render_mode < kRenderModes.size() ? std::string(kRenderModes[h.ext->render_mode]) : "unknown";
  }
  return row;
}

}  // namespace controller
