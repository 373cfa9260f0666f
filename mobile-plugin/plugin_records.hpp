// The companion plugin's records: what its commands answer (objects written key by key in the
// declared order; the optional keys of AppUpdateStatus and SafeAreaInsets are left out when none,
// every other none is null; a double is written with ".0" when whole and as null when not finite)
// and the two argument records it reads (Reminder, ShareRequest). Declared to the records toolkit
// in plugin_records.cpp. Plain values; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "records/record.hpp"

namespace mobile_plugin {

// Permission kind -> state text, keys in byte order.
struct PermissionStatus {
  std::map<std::string, std::string> states;
};

struct NotifyStatus {
  bool supported = false;
  std::string permission;
  bool enabled = false;
  std::uint32_t scheduled = 0;
};

struct ScheduleResult {
  std::uint32_t scheduled = 0;
};

struct ShareResult {
  bool shared = false;
};

struct ReviewStatus {
  bool available = false;
};

struct AppUpdateStatus {
  bool supported = false;
  bool available = false;
  std::optional<std::int64_t> version_code;  // each optional key is left out when none
  std::optional<std::int64_t> staleness_days;
  std::optional<bool> immediate_allowed;
  std::optional<bool> flexible_allowed;
};

struct SafeAreaInsets {
  double top = 0;  // CSS pixels
  double bottom = 0;
  double left = 0;
  double right = 0;
  std::optional<double> keyboard;  // left out when none
};

struct PlatformStatus {
  std::string platform;
  std::string os_version;
  bool show_mode = false;
  bool multicast_lock = false;
  bool wifi_lock = false;
  bool wake_lock = false;
  bool battery_exempt = false;
  bool keep_screen_on = false;
  std::string audio_session;
  std::optional<std::string> wifi_ssid;
  bool wifi_bound = false;
  std::optional<std::string> dnd;
  std::optional<bool> screen_lock_secure;
  std::optional<bool> power_save;
  std::optional<std::uint8_t> phone_battery_pct;
  std::optional<bool> phone_charging;
  std::optional<std::string> audio_route;
  std::optional<std::uint8_t> media_volume_pct;
};

struct MidiDeviceRow {
  std::int64_t id = 0;
  std::string name;
  std::string manufacturer;
  std::string product;
  std::uint32_t outputs = 0;
  std::string transport;
};

struct MidiStatus {
  bool supported = false;
  std::vector<MidiDeviceRow> devices;
  std::optional<std::int64_t> open_id;  // always written, null when none
};

// One element of notify_schedule's `reminders`: every key but `url` must be given.
struct Reminder {
  std::string id;
  double at_ms = 0;  // due time, milliseconds since 1970
  std::string title;
  std::string body;
  std::optional<std::string> url;
};

// The arguments of share: `text` must be given; the others may be absent or null.
struct ShareRequest {
  std::string text;
  std::optional<std::string> subject;
  std::optional<std::string> email;
  std::optional<std::string> title;
};

records::Record describe_record(records::Tag<PermissionStatus>);
records::Record describe_record(records::Tag<NotifyStatus>);
records::Record describe_record(records::Tag<ScheduleResult>);
records::Record describe_record(records::Tag<ShareResult>);
records::Record describe_record(records::Tag<ReviewStatus>);
records::Record describe_record(records::Tag<AppUpdateStatus>);
records::Record describe_record(records::Tag<SafeAreaInsets>);
records::Record describe_record(records::Tag<PlatformStatus>);
records::Record describe_record(records::Tag<MidiDeviceRow>);
records::Record describe_record(records::Tag<MidiStatus>);
records::Record describe_record(records::Tag<Reminder>);
records::Record describe_record(records::Tag<ShareRequest>);

}  // namespace mobile_plugin
