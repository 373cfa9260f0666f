/*
 * Gathers show files named on the command line and holds them until the page takes them. Each
 * accepted path is both queued and announced by an event, and taking the list empties it in one
 * step under its lock.
 */
#include "mobile-plugin/open_files.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "base/ascii.hpp"
#include "commands/call.hpp"

namespace mobile_plugin {

bool PendingOpenFiles::add(std::string_view path) {
  std::lock_guard lock(mutex_);
  if (std::ranges::find(paths_, path) != paths_.end()) return false;
  paths_.emplace_back(path);
  return true;
}

std::vector<std::string> PendingOpenFiles::take() {
  std::lock_guard lock(mutex_);
  // A path taken here is no longer known to the list, so add accepts it again later.
  return std::exchange(paths_, {});
}

bool is_show_file_name(std::string_view text) {
  if (text.empty()) return false;
  const std::string lower = base::ascii_lower(text);
  return lower.ends_with(".lfshow") || lower.ends_with(".zip");
}

std::shared_ptr<LfMobile> collect_open_files_from_args(commands::AppHandle& app,
                                                       std::span<const std::string> argv, PluginEnv env) {
  auto plugin = std::make_shared<LfMobile>(app, std::move(env));
  // Starts at 1 because argv[0] conventionally names the program.
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    if (!is_show_file_name(arg)) continue;
    std::error_code ec;
    // Follows links: a dangling one names nothing.
    const std::filesystem::file_status st = std::filesystem::status(arg, ec);
    if (ec || !std::filesystem::exists(st)) continue;
    emit_open_file_event(*plugin, arg);
  }
  return plugin;
}

void emit_open_file_event(LfMobile& plugin, std::string_view path) {
  // Queued before the event is emitted, so a listener that answers by taking the list finds the
  // path there. The event is sent even when the path was already queued.
  plugin.pending_open_files().add(path);
  plugin.app().emit(kOpenFileEvent, nlohmann::json(std::string(path)));
}

std::vector<std::string> take_pending_open_files(LfMobile& plugin) {
  return plugin.pending_open_files().take();
}

}  // namespace mobile_plugin
