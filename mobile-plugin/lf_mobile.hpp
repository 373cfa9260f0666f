// The companion plugin's state, one per application: the show-mode and keep-screen-on flags and
// the show files named on the command line that the page has not taken yet.
//
// The flags are single bytes read and written without a lock (relaxed atomics): the Core writes
// show mode from its transport and status tasks, the settings and the page write keep-screen-on,
// and a reader sees the old or the new value. Nothing here is kept across a restart: both flags
// start false. The pending list has its own mutex (a leaf: nothing else is locked under it).
//
// Made by collect_open_files_from_args (open_files.hpp) while the program starts; the application
// handle must outlive it (the shell owns both and drops the plugin first). Every member may be
// called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace base {
class WallClock;
}
namespace commands {
class AppHandle;
}

namespace mobile_plugin {

// What the commands take from outside: the wall clock reminders are due on, and how a link is
// opened with the desktop's default handler (true when one started). Defaults: the system clock
// and GIO (mailto_share.hpp). Both must outlive the plugin state.
struct PluginEnv {
  const base::WallClock* wall = nullptr;               // null: the system wall clock
  std::function<bool(const std::string& uri)> launch;  // empty: launch_with_default_handler
};

// Paths in the order they were added, each text once (exact, case-sensitive).
class PendingOpenFiles {
 public:
  // Appends `path` unless the list holds it; true when appended.
  bool add(std::string_view path);
  // The whole list, leaving it empty.
  std::vector<std::string> take();

 private:
  std::mutex mutex_;
  std::vector<std::string> paths_;  // guarded
};

class LfMobile {
 public:
  explicit LfMobile(commands::AppHandle& app, PluginEnv env = {}) : app_(app), env_(std::move(env)) {}
  LfMobile(const LfMobile&) = delete;
  LfMobile& operator=(const LfMobile&) = delete;

  commands::AppHandle& app() const { return app_; }
  const PluginEnv& env() const { return env_; }

  void set_show_mode(bool on) { show_mode_.store(on ? 1 : 0, std::memory_order_relaxed); }
  bool show_mode() const { return show_mode_.load(std::memory_order_relaxed) != 0; }
  void set_keep_screen_on(bool on) { keep_screen_on_.store(on ? 1 : 0, std::memory_order_relaxed); }
  bool keep_screen_on() const { return keep_screen_on_.load(std::memory_order_relaxed) != 0; }

  PendingOpenFiles& pending_open_files() { return pending_; }

 private:
  commands::AppHandle& app_;
  const PluginEnv env_;
  std::atomic<std::uint8_t> show_mode_{0};
  std::atomic<std::uint8_t> keep_screen_on_{0};
  PendingOpenFiles pending_;
};

}  // namespace mobile_plugin
