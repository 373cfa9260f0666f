// The companion plugin's fixed desktop answers: permissions not required, no reminders, no MIDI
// input, no review or update, no insets, and the platform record over the plugin's state. Pure
// functions (platform status reads the state's flags); any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mobile-plugin/lf_mobile.hpp"
#include "mobile-plugin/plugin_records.hpp"

namespace base {
class WallClock;
}

namespace mobile_plugin {

// The most reminders a schedule keeps.
inline constexpr std::size_t kMaxReminders = 32;

// bluetooth, localNetwork, nearbyWifi and notifications, each "not-required" (whatever was asked).
PermissionStatus desktop_permission_states();

// Reminders cannot be scheduled here: unsupported, "not-required", disabled, none scheduled.
NotifyStatus desktop_notify_status();

// The list a schedule would hand to the platform: of the reminders with an id, a finite due time
// strictly after `wall`'s now (in milliseconds) and, among those sharing an id, the one given
// last, the kMaxReminders earliest, sorted by due time (of a tie, the one given last first).
std::vector<Reminder> normalize_reminders(std::vector<Reminder> reminders, const base::WallClock& wall);

// The platform record: "windows" (the front end's name for the desktop build), an empty OS
// version, the two flags from `plugin`, and nothing of a phone.
PlatformStatus desktop_platform_status(const LfMobile& plugin);

// No MIDI input on the desktop: unsupported, no devices, none open.
MidiStatus desktop_midi_status();

// The platform's share sheet for a file the program has written: the desktop has none, so the
// file is not shared (false).
bool plugin_share_file(const std::string& path, std::string_view mime,
                       const std::optional<std::string>& title);

}  // namespace mobile_plugin
