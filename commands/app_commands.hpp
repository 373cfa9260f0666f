// The application commands: app_info, app_exit, app_exit_needs_confirmation, and the close hook
// of the main window. All run on the UI thread.
#pragma once

#include <nlohmann/json.hpp>

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "commands/call.hpp"
#include "commands/command_args.hpp"
#include "core/settings.hpp"

namespace commands {

inline constexpr std::string_view kSelftestGolden = "ok 70d00249";

// What app_info answers: the program and the platform it runs on.
struct AppInfo {
  std::string version;
  std::string platform;
  bool mobile = false;
  std::string data_dir;
  bool native_ble = false;
  std::string firmware_version;
  std::vector<std::string> firmware_boards;
  std::string selftest_golden;
};
records::Record describe_record(records::Tag<AppInfo>);

// The AppInfo record as compact JSON text (keys in their fixed order).
std::string app_info_body(const AppHandle& app, const CoreApi& core);

// "keep" or "stop": asks the Core, marks the exit as confirmed and asks the shell to exit with 0.
// Any other mode: the unknown-mode text, and nothing changes.
std::expected<void, std::string> app_exit_body(AppHandle& app, CoreApi& core, std::string_view mode);

// Process-wide: set once by a successful app_exit; a confirmed exit is never refused.
bool exit_confirmed();
void reset_exit_confirmed_for_test();

// The close request of the main window: true lets it close. While a show runs (and the exit is
// not confirmed) the close is refused and lf://close-requested is sent with null.
bool on_window_close_requested(AppHandle& app, const ManagedState& state);

namespace glue {
Written<AppInfo> app_info(AppHandle& app, CoreApi& core, const NoArgs& args);
std::expected<void, std::string> app_exit(AppHandle& app, CoreApi& core, const ModeArgs& args);
bool app_exit_needs_confirmation(AppHandle& app, CoreApi& core, const NoArgs& args);
Written<core::Settings> settings_get(AppHandle& app, CoreApi& core, const NoArgs& args);
}  // namespace glue

}  // namespace commands
