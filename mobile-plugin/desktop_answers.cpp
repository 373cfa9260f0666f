/*
 * Gives the plugin's answers on the desktop, nearly all of them constants. Only the platform
 * status reads live plugin state, and only normalize_reminders computes something: it filters,
 * removes duplicates, sorts and then cuts the list, in that order.
 */
#include "mobile-plugin/desktop_answers.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "base/clock.hpp"

namespace mobile_plugin {

namespace {
constexpr std::string_view kNotRequired = "not-required";
}  // namespace

PermissionStatus desktop_permission_states() {
  PermissionStatus status;
  for (std::string_view kind : {"localNetwork", "nearbyWifi", "bluetooth", "notifications"})
    status.states.emplace(kind, kNotRequired);
  return status;
}

NotifyStatus desktop_notify_status() {
  return NotifyStatus{false, std::string(kNotRequired), false, 0};
}

std::vector<Reminder> normalize_reminders(std::vector<Reminder> reminders, const base::WallClock& wall) {
  const double now_ms = static_cast<double>(wall.now_us()) / 1000.0;
  std::vector<Reminder> kept;
  std::set<std::string, std::less<>> ids;
  // From the last given to the first, so that the last of one id is the one kept.
  for (auto it = reminders.rbegin(); it != reminders.rend(); ++it) {
    if (it->id.empty() || !std::isfinite(it->at_ms) || !(it->at_ms > now_ms)) continue;
    // The id is recorded only once the entry has passed the checks above, so a later entry already
    // past due does not displace an earlier valid one with the same id.
    if (!ids.insert(it->id).second) continue;
    kept.push_back(std::move(*it));
  }
  // Entries were gathered in reverse, and the stable sort keeps that order for ties: a then b,
  // both due at 500, come out as b, a.
  std::ranges::stable_sort(
      kept, [](const Reminder& a, const Reminder& b) { return std::strong_order(a.at_ms, b.at_ms) < 0; });
  // Cut after sorting, so the latest due times are the ones dropped.
  if (kept.size() > kMaxReminders) kept.resize(kMaxReminders);
  return kept;
}

PlatformStatus desktop_platform_status(const LfMobile& plugin) {
  PlatformStatus status;
  status.platform = "windows";
  status.os_version = "";
  status.show_mode = plugin.show_mode();
  status.battery_exempt = true;
  status.keep_screen_on = plugin.keep_screen_on();
  status.audio_session = "n/a";
  return status;
}

MidiStatus desktop_midi_status() {
  return MidiStatus{};
}

bool plugin_share_file(const std::string& /*path*/, std::string_view /*mime*/,
                       const std::optional<std::string>& /*title*/) {
  return false;
}

}  // namespace mobile_plugin
