// The application commands: app_info, app_exit, app_exit_needs_confirmation, and the close hook
// of the main window. All run on the UI thread.
#pragma once

#include <nlohmann/json.hpp>

#include <expected>
#include <string>
#include <string_view>

#include "commands/call.hpp"

namespace commands {

inline constexpr std::string_view kSelftestGolden = "ok 70d00249";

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

}  // namespace commands
