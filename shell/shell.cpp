/*
 * Routes page calls and gathers events from many threads into batches for the UI thread. invoke()
 * looks for a plugin name first, then uses the configured handler or the built-in dispatch, and
 * rejects a call that neither takes. emit() queues under events_mutex_ and keeps at most one flush
 * waiting in ui_; flush_events() empties the queue and hands the batch to the targets. close()
 * shuts the queue and forgets the targets, and the destructor calls it.
 */
#include "shell/shell.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <utility>

#include <spdlog/spdlog.h>

#include "base/hex.hpp"
#include "crypto/random.hpp"

#include "commands/args.hpp"
#include "commands/dispatch.hpp"
#include "runtime/runtime.hpp"

namespace shell {

using nlohmann::json;

std::string random_token() {
  std::array<std::uint8_t, 32> bytes{};
  if (!crypto::random_bytes(bytes)) throw std::runtime_error("no secure random source");
  return base::to_hex(bytes);
}

// The later members read config_, not the moved-from parameter, which works because config_ is
// declared before them.
Shell::Shell(ShellConfig config)
    : config_(std::move(config)),
      assets_(config_.files),
      plugins_(std::make_unique<PluginHost>(PluginEnvironment{std::string(kVersion), std::string(kIdentifier),
                                                              "2.0.0", config_.directory, config_.deep_link,
                                                              nullptr})) {}

Shell::~Shell() {
  close();
}

// The window is part of the host's environment, so a new host is built. The old host's
// save_target() goes with it.
void Shell::set_window(WindowOps* window) {
  plugins_ =
      std::make_unique<PluginHost>(PluginEnvironment{std::string(kVersion), std::string(kIdentifier), "2.0.0",
                                                     config_.directory, config_.deep_link, window});
}

void Shell::invoke(commands::Call call) {
  if (auto plugin = parse_plugin_command(call.command)) {
    if (plugin->plugin == kCompanionPluginName) {
      // The companion plugin answers through its own command table; a name it does not hold is
      // an unknown command.
      if (!companion_) return call.answer->reject(json(unknown_plugin_text(plugin->plugin)));
      if (companion_->invoke(call, plugin->command)) return;
      return call.answer->reject(json(commands::not_found_text(plugin->command)));
    }
    // PluginHost::call() expects an allowed command, so this check must stay ahead of it.
    if (!plugin_command_allowed(*plugin)) return call.answer->reject(json(plugin_refusal_text(*plugin)));
    return plugins_->call(*plugin, call);
  }
  bool handled = false;
  if (config_.command_handler) {
    handled = config_.command_handler(call);
  } else {
    // Without a command_handler, config_.runtime must be set, as it is dereferenced here.
    commands::DispatchContext context{*this, state_, *config_.runtime};
    handled = commands::dispatch_invoke(context, call);
  }
  if (!handled) {
    call.answer->reject(json(commands::not_found_text(call.command)));
  }
}

void Shell::add_event_target(EventTarget* target) {
  targets_.push_back(target);
}

void Shell::remove_event_target(EventTarget* target) {
  std::erase(targets_, target);
}

std::optional<std::filesystem::path> Shell::data_dir() const {
  return config_.data_dir ? config_.data_dir() : std::nullopt;
}

nlohmann::json Shell::platform_status() const {
  return companion_ ? companion_->platform_status() : nlohmann::json();
}

void Shell::set_keep_screen_on(bool on) {
  if (companion_) companion_->set_keep_screen_on(on);
}

bool Shell::platform_share_file(const std::string& path, std::string_view mime,
                                const std::optional<std::string>& title) const {
  return companion_ && companion_->share_file(path, mime, title);
}

void Shell::request_exit(int code) {
  ui_.post([this, code] {
    if (config_.exit) config_.exit(code);
  });
}

void Shell::emit(std::string_view event, const nlohmann::json& payload) {
  // Serialised before the lock is taken, so a large payload does not hold up other threads. The
  // replace handler substitutes invalid UTF-8, where the default one would throw.
  std::string item = json::array({event, payload}).dump(-1, ' ', false, json::error_handler_t::replace);
  std::lock_guard lock(events_mutex_);
  if (!pending_events_.push({std::string(event), std::move(item)}))
    dropped_events_ += pending_events_.drop_oldest_plain();
  if (flush_posted_) return;
  flush_posted_ = true;
  ui_.post([this] { flush_events(); });
}

void Shell::flush_events() {
  std::vector<QueuedEvent> batch;
  std::size_t dropped = 0;
  {
    // The flag is cleared in the same locked step that takes the events. Cleared later, it could
    // leave an event queued in between with no flush posted for it.
    std::lock_guard lock(events_mutex_);
    batch = pending_events_.take();
    dropped = std::exchange(dropped_events_, 0);
    flush_posted_ = false;
  }
  if (dropped) spdlog::warn("{} events were dropped while the main loop was busy", dropped);
  if (batch.empty()) return;
  // Runs without the lock, so a target may call emit(). The copy keeps the loop valid if deliver()
  // changes targets_.
  for (EventTarget* target : std::vector<EventTarget*>(targets_)) target->deliver(batch);
}

void Shell::close() {
  ui_.close();
  targets_.clear();
}

}  // namespace shell
