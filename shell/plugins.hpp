// The plugin commands the front end may call ("plugin:<plugin>|<command>"): the fixed permission
// set of the main window, and their answers on this machine's facilities (GLib paths, GTK dialogs
// and window, the deep link the program was started with, the companion plugin's desktop
// answers). Every other plugin command is refused before anything runs.
//
// UI thread only.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "commands/call.hpp"

namespace shell {

// "plugin:fs|write_file" -> {"fs", "write_file"}; none when the name is not a plugin command.
struct PluginCommand {
  std::string plugin;
  std::string command;
};
std::optional<PluginCommand> parse_plugin_command(std::string_view name);

// True when the main window's permission set holds the command.
bool plugin_command_allowed(const PluginCommand& command);
// The refusal text of a command outside the permission set.
std::string plugin_refusal_text(const PluginCommand& command);
// The refusal of a call to a plugin the shell does not hold.
std::string unknown_plugin_text(std::string_view plugin);

// What the window plugin reads and changes; the GTK window implements it.
class WindowOps {
 public:
  virtual ~WindowOps() = default;
  virtual nlohmann::json query(std::string_view command) = 0;  // null: not answered here
  virtual void set_fullscreen(bool on) = 0;
  // Modal dialogs; `done` is called once on the UI thread.
  virtual void open_dialog(const nlohmann::json& options, std::function<void(nlohmann::json)> done) = 0;
  virtual void save_dialog(const nlohmann::json& options, std::function<void(nlohmann::json)> done) = 0;
  virtual void message_dialog(const nlohmann::json& options, std::function<void(nlohmann::json)> done) = 0;
};

struct PluginEnvironment {
  std::string version;
  std::string identifier;
  std::string shell_version;  // the shell's own version query
  std::function<std::optional<std::filesystem::path>(std::string_view)> directory;  // "data", "cache", ...
  std::optional<std::string> deep_link;  // the lumaforge: link the program was started with
  WindowOps* window = nullptr;           // null in the loopback door
};

class PluginHost {
 public:
  explicit PluginHost(PluginEnvironment environment) : env_(std::move(environment)) {}

  // Answers the call (which must be allowed). UI thread.
  void call(const PluginCommand& command, const commands::Call& call);

  // The one file the page may write: the path the user chose in the last save dialog.
  const std::optional<std::filesystem::path>& save_target() const { return save_target_; }

 private:
  PluginEnvironment env_;
  std::optional<std::filesystem::path> save_target_;
};

}  // namespace shell
