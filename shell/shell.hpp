// The shell: what the window and the loopback door share. It routes every invoke of the page
// (the companion plugin's commands to the plugin it was handed, other plugin commands through the
// permission set, program commands to dispatch_invoke, anything else refused with the not-found
// text), and delivers events from any thread to every page, in the order they were emitted,
// through the GTK main loop.
//
// Owned by run_app (or a test), which also owns the runtime; the runtime must be stopped before
// the Shell is destroyed, so that no async command answers into a destroyed Shell.
//
// Threads: invoke() and the event targets run on the UI thread (the thread that runs the default
// GLib main context); emit() and the AppHandle members may be called from any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_id.hpp"
#include "commands/call.hpp"
#include "shell/assets.hpp"
#include "shell/companion.hpp"
#include "shell/event_queue.hpp"
#include "shell/plugins.hpp"
#include "shell/ui_queue.hpp"

namespace runtime {
class Runtime;
}

namespace shell {

inline constexpr std::string_view kProductName = "Lumaforge Stagehand";
inline constexpr std::string_view kVersion = "3.5.0";
inline constexpr std::string_view kIdentifier = base::kAppId;

// A page that receives events (the web view, one loopback WebSocket). UI thread.
class EventTarget {
 public:
  virtual ~EventTarget() = default;
  // The events emitted since the last delivery, in emission order (superseded states left out
  // when the main loop fell behind, see EventQueue); batch_json gives the page's form.
  virtual void deliver(const std::vector<QueuedEvent>& batch) = 0;
};

struct ShellConfig {
  std::span<const EmbeddedFile> files;
  runtime::Runtime* runtime = nullptr;
  std::function<std::optional<std::filesystem::path>()> data_dir;  // the path service
  std::function<std::optional<std::filesystem::path>(std::string_view)> directory;
  std::optional<std::string> deep_link;
  std::function<void(int)> exit;  // ends the main loop with the code; UI thread
  // The program's command handler; unset: dispatch_invoke. It answers the call and returns true,
  // or returns false and leaves it unanswered (the shell then answers "not found").
  std::function<bool(commands::Call&)> command_handler;
};

class Shell final : public commands::AppHandle {
 public:
  explicit Shell(ShellConfig config);
  ~Shell() override;
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  const AssetTable& assets() const { return assets_; }
  commands::ManagedState& state() { return state_; }
  UiQueue& ui() { return ui_; }
  void set_window(WindowOps* window);
  // The companion plugin; set once on the UI thread before the first invoke and before any
  // command or the Core can reach it. Without one, its calls are refused and the application
  // handle answers no platform record.
  void set_companion(std::shared_ptr<CompanionPlugin> plugin) { companion_ = std::move(plugin); }
  CompanionPlugin* companion() const { return companion_.get(); }

  // UI thread: answers the call exactly once, now or later.
  void invoke(commands::Call call);

  void add_event_target(EventTarget* target);
  void remove_event_target(EventTarget* target);

  // AppHandle
  std::string version() const override { return std::string(kVersion); }
  std::optional<std::filesystem::path> data_dir() const override;
  void request_exit(int code) override;
  void emit(std::string_view event, const nlohmann::json& payload) override;
  nlohmann::json platform_status() const override;
  void set_keep_screen_on(bool on) override;
  bool platform_share_file(const std::string& path, std::string_view mime,
                           const std::optional<std::string>& title) const override;

  // Ends event delivery and posting (UI thread, before the loop stops).
  void close();

 private:
  void flush_events();

  ShellConfig config_;
  AssetTable assets_;
  commands::ManagedState state_;
  UiQueue ui_;
  std::unique_ptr<PluginHost> plugins_;
  std::shared_ptr<CompanionPlugin> companion_;
  std::vector<EventTarget*> targets_;  // UI thread

  // Events wait here for the main loop; when it is busy, superseded states are dropped and the
  // oldest plain events beyond the queue's bound too (counted, and logged with the next flush).
  std::mutex events_mutex_;
  EventQueue pending_events_;       // guarded
  std::size_t dropped_events_ = 0;  // guarded
  bool flush_posted_ = false;       // guarded
};

// A fresh random key as 64 hexadecimal digits (the invoke key, the loopback token).
std::string random_token();

}  // namespace shell
