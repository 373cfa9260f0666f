// The companion plugin as the shell reaches it: the "plugin:lf-mobile|<command>" calls, the
// platform record and the keep-screen-on flag the commands reach through the application handle,
// the share sheet for written files, and the hook through which the Core switches show mode. The
// program's entry point hands one in (shell/lf_mobile_companion.hpp); a shell without one refuses
// the plugin's calls as an unknown plugin.
//
// Threads: invoke() on the UI thread; the others from any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "commands/call.hpp"

namespace core {
class ShowModeHook;
}
namespace runtime {
class Runtime;
}

namespace shell {

inline constexpr std::string_view kCompanionPluginName = "lf-mobile";

class CompanionPlugin {
 public:
  virtual ~CompanionPlugin() = default;
  // True when `command` (the name after the bar) is one of the plugin's: it now answers `call`.
  // False: the call is untouched and unanswered.
  virtual bool invoke(commands::Call& call, std::string_view command) = 0;
  virtual nlohmann::json platform_status() const = 0;
  virtual void set_keep_screen_on(bool on) = 0;
  virtual bool share_file(const std::string& path, std::string_view mime,
                          const std::optional<std::string>& title) const = 0;
  virtual std::shared_ptr<core::ShowModeHook> show_mode_hook() = 0;
};

// The plugin's set-up, run once while the program starts, after the Shell exists and before the
// Core: over the application handle, on the runtime its commands run on, with the command line
// (the program's name first).
using CompanionSetup = std::function<std::shared_ptr<CompanionPlugin>(
    commands::AppHandle& app, runtime::Runtime& runtime, std::span<const std::string> argv)>;

}  // namespace shell
