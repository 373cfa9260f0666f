#include "shell/shell.hpp"

#include <algorithm>

#include "commands/args.hpp"
#include "commands/dispatch.hpp"
#include "runtime/runtime.hpp"

namespace shell {

using nlohmann::json;

Shell::Shell(ShellConfig config)
    : config_(std::move(config)),
      assets_(config_.files),
      plugins_(std::make_unique<PluginHost>(PluginEnvironment{std::string(kVersion), std::string(kIdentifier),
                                                              "2.0.0", config_.directory, config_.deep_link,
                                                              nullptr})) {}

Shell::~Shell() {
  close();
}

void Shell::set_window(WindowOps* window) {
  plugins_ =
      std::make_unique<PluginHost>(PluginEnvironment{std::string(kVersion), std::string(kIdentifier), "2.0.0",
                                                     config_.directory, config_.deep_link, window});
}

void Shell::invoke(commands::Call call) {
  if (auto plugin = parse_plugin_command(call.command)) {
    if (plugin->plugin == "lf-mobile") {
      // The companion plugin answers through its own dispatcher, which this build does not hold.
      return call.answer->reject(json("plugin lf-mobile is not available in this build: " + plugin->command));
    }
    if (!plugin_command_allowed(*plugin)) return call.answer->reject(json(plugin_refusal_text(*plugin)));
    return plugins_->call(*plugin, call);
  }
  commands::DispatchContext context{*this, state_, *config_.runtime};
  if (!commands::dispatch_invoke(context, call)) {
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

void Shell::request_exit(int code) {
  ui_.post([this, code] {
    if (config_.exit) config_.exit(code);
  });
}

void Shell::emit(std::string_view event, const nlohmann::json& payload) {
  std::string item = json::array({event, payload}).dump(-1, ' ', false, json::error_handler_t::replace);
  std::lock_guard lock(events_mutex_);
  pending_events_.push_back(std::move(item));
  if (flush_posted_) return;
  flush_posted_ = true;
  ui_.post([this] { flush_events(); });
}

void Shell::flush_events() {
  std::vector<std::string> batch;
  {
    std::lock_guard lock(events_mutex_);
    batch.swap(pending_events_);
    flush_posted_ = false;
  }
  if (batch.empty()) return;
  std::string text = "[";
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (i) text += ',';
    text += batch[i];
  }
  text += ']';
  for (EventTarget* target : std::vector<EventTarget*>(targets_)) target->deliver(text);
}

void Shell::close() {
  ui_.close();
  targets_.clear();
}

}  // namespace shell
