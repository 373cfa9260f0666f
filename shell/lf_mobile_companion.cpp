/*
 * Adapts the desktop companion plugin to the CompanionPlugin interface the shell calls.
 * setup_lf_mobile() builds the plugin from the command line and wraps it in an adapter, which
 * passes calls on together with the runtime. Plugin, adapter and show-mode hook are shared
 * objects, but the runtime is held by reference and must outlive the adapter.
 */
#include "shell/lf_mobile_companion.hpp"

#include "mobile-plugin/desktop_answers.hpp"
#include "mobile-plugin/open_files.hpp"
#include "mobile-plugin/platform_hook.hpp"
#include "mobile-plugin/plugin_commands.hpp"
#include "records/record.hpp"

namespace shell {

namespace {

class LfMobileCompanion final : public CompanionPlugin {
 public:
  // hook_ is built from plugin_, not from the moved-from parameter, so plugin_ must stay declared
  // before hook_.
  LfMobileCompanion(std::shared_ptr<mobile_plugin::LfMobile> plugin, runtime::Runtime& rt)
      : plugin_(std::move(plugin)), rt_(rt), hook_(mobile_plugin::make_platform_hook(plugin_)) {}

  bool invoke(commands::Call& call, std::string_view command) override {
    return mobile_plugin::dispatch_mobile_plugin_command(plugin_, rt_, call, command);
  }
  nlohmann::json platform_status() const override {
    // Goes through compact JSON text to turn the plugin's record into a nlohmann value.
    return nlohmann::json::parse(records::to_compact(mobile_plugin::desktop_platform_status(*plugin_)));
  }
  void set_keep_screen_on(bool on) override { plugin_->set_keep_screen_on(on); }
  bool share_file(const std::string& path, std::string_view mime,
                  const std::optional<std::string>& title) const override {
    return mobile_plugin::plugin_share_file(path, mime, title);
  }
  std::shared_ptr<core::ShowModeHook> show_mode_hook() override { return hook_; }

 private:
  std::shared_ptr<mobile_plugin::LfMobile> plugin_;
  runtime::Runtime& rt_;
  std::shared_ptr<core::ShowModeHook> hook_;
};

}  // namespace

std::shared_ptr<CompanionPlugin> setup_lf_mobile(commands::AppHandle& app, runtime::Runtime& runtime,
                                                 std::span<const std::string> argv) {
  return std::make_shared<LfMobileCompanion>(mobile_plugin::collect_open_files_from_args(app, argv), runtime);
}

}  // namespace shell
