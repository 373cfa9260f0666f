/*
 * Tells the records toolkit how the plugin's answers and its shared argument records look as JSON.
 * Each overload is chosen by its tag type and returns the record's name with a table that binds
 * members to keys. The table fixes the key text the page sees, so renaming a C++ member is
 * harmless while changing a quoted key changes the page's API. The commands' handlers fill or read
 * these structs and never touch JSON themselves.
 */
#include "mobile-plugin/plugin_records.hpp"

namespace mobile_plugin {

// The map becomes an object nested under `states`, not keys of the answer itself.
records::Record describe_record(records::Tag<PermissionStatus>) {
  static constexpr records::Field kFields[] = {records::field<&PermissionStatus::states>("states")};
  return {"PermissionStatus", kFields};
}

records::Record describe_record(records::Tag<NotifyStatus>) {
  using R = NotifyStatus;
  static constexpr records::Field kFields[] = {
      records::field<&R::supported>("supported"),
      records::field<&R::permission>("permission"),
      records::field<&R::enabled>("enabled"),
      records::field<&R::scheduled>("scheduled"),
  };
  return {"NotifyStatus", kFields};
}

records::Record describe_record(records::Tag<ScheduleResult>) {
  static constexpr records::Field kFields[] = {records::field<&ScheduleResult::scheduled>("scheduled")};
  return {"ScheduleResult", kFields};
}

records::Record describe_record(records::Tag<ShareResult>) {
  static constexpr records::Field kFields[] = {records::field<&ShareResult::shared>("shared")};
  return {"ShareResult", kFields};
}

records::Record describe_record(records::Tag<ReviewStatus>) {
  static constexpr records::Field kFields[] = {records::field<&ReviewStatus::available>("available")};
  return {"ReviewStatus", kFields};
}

// The first two keys are written even when false. The rest appear only when they hold a value: a
// staleness of 0 days is written as 0, while none leaves the key out.
records::Record describe_record(records::Tag<AppUpdateStatus>) {
  using R = AppUpdateStatus;
  static constexpr records::Field kFields[] = {
      records::field<&R::supported>("supported"),
      records::field<&R::available>("available"),
      records::field<&R::version_code>("versionCode").omitted_when_none(),
      records::field<&R::staleness_days>("stalenessDays").omitted_when_none(),
      records::field<&R::immediate_allowed>("immediateAllowed").omitted_when_none(),
      records::field<&R::flexible_allowed>("flexibleAllowed").omitted_when_none(),
  };
  return {"AppUpdateStatus", kFields};
}

// Only `keyboard` can be missing; an inset of zero is still written, as 0.0.
records::Record describe_record(records::Tag<SafeAreaInsets>) {
  using R = SafeAreaInsets;
  static constexpr records::Field kFields[] = {
      records::field<&R::top>("top"),
      records::field<&R::bottom>("bottom"),
      records::field<&R::left>("left"),
      records::field<&R::right>("right"),
      records::field<&R::keyboard>("keyboard").omitted_when_none(),
  };
  return {"SafeAreaInsets", kFields};
}

// None of the eight optional members is marked omitted_when_none, so the page gets all 18 keys
// each time and reads null as not known. Adding that mark to one would turn its null into a
// missing key.
records::Record describe_record(records::Tag<PlatformStatus>) {
  using R = PlatformStatus;
  static constexpr records::Field kFields[] = {
      records::field<&R::platform>("platform"),
      records::field<&R::os_version>("osVersion"),
      records::field<&R::show_mode>("showMode"),
      records::field<&R::multicast_lock>("multicastLock"),
      records::field<&R::wifi_lock>("wifiLock"),
      records::field<&R::wake_lock>("wakeLock"),
      records::field<&R::battery_exempt>("batteryExempt"),
      records::field<&R::keep_screen_on>("keepScreenOn"),
      records::field<&R::audio_session>("audioSession"),
      records::field<&R::wifi_ssid>("wifiSsid"),
      records::field<&R::wifi_bound>("wifiBound"),
      records::field<&R::dnd>("dnd"),
      records::field<&R::screen_lock_secure>("screenLockSecure"),
      records::field<&R::power_save>("powerSave"),
      records::field<&R::phone_battery_pct>("phoneBatteryPct"),
      records::field<&R::phone_charging>("phoneCharging"),
      records::field<&R::audio_route>("audioRoute"),
      records::field<&R::media_volume_pct>("mediaVolumePct"),
  };
  return {"PlatformStatus", kFields};
}

// Has no command of its own: rows reach the page as the elements of `devices` in MidiStatus.
records::Record describe_record(records::Tag<MidiDeviceRow>) {
  using R = MidiDeviceRow;
  static constexpr records::Field kFields[] = {
      records::field<&R::id>("id"),
      records::field<&R::name>("name"),
      records::field<&R::manufacturer>("manufacturer"),
      records::field<&R::product>("product"),
      records::field<&R::outputs>("outputs"),
      records::field<&R::transport>("transport"),
  };
  return {"MidiDeviceRow", kFields};
}

// A default value is written with `supported` false, an empty `devices` array and `openId` null.
records::Record describe_record(records::Tag<MidiStatus>) {
  using R = MidiStatus;
  static constexpr records::Field kFields[] = {
      records::field<&R::supported>("supported"),
      records::field<&R::devices>("devices"),
      records::field<&R::open_id>("openId"),
  };
  return {"MidiStatus", kFields};
}

// Being required says nothing about the value: an empty id or a past time is read without
// complaint and is dropped later by normalize_reminders.
records::Record describe_record(records::Tag<Reminder>) {
  using R = Reminder;
  static constexpr records::Field kFields[] = {
      records::required<&R::id>("id"),       records::required<&R::at_ms>("atMs"),
      records::required<&R::title>("title"), records::required<&R::body>("body"),
      records::field<&R::url>("url"),
  };
  return {"Reminder", kFields};
}

// An empty `text` counts as given; the mail link then simply has no body. A missing `email` is
// accepted here too, and the share answers false without starting anything.
records::Record describe_record(records::Tag<ShareRequest>) {
  using R = ShareRequest;
  static constexpr records::Field kFields[] = {
      records::required<&R::text>("text"),
      records::field<&R::subject>("subject"),
      records::field<&R::email>("email"),
      records::field<&R::title>("title"),
  };
  return {"ShareRequest", kFields};
}

}  // namespace mobile_plugin
