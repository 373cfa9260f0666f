/*
 * Forwards the Core's show-mode switch to the plugin state through a class private to this source;
 * callers get only the Core's interface, and the plugin state lives at least as long as the hook
 * does.
 */
#include "mobile-plugin/platform_hook.hpp"

#include "core/core.hpp"

namespace mobile_plugin {

namespace {

class DesktopPlatformHook final : public core::ShowModeHook {
 public:
  explicit DesktopPlatformHook(std::shared_ptr<LfMobile> plugin) : plugin_(std::move(plugin)) {}

  void set_show_mode(bool on, std::string_view /*title*/, std::string_view /*detail*/) override {
    plugin_->set_show_mode(on);
  }
  std::optional<std::pair<std::uint8_t, bool>> host_battery() override { return std::nullopt; }

 private:
  std::shared_ptr<LfMobile> plugin_;
};

}  // namespace

std::shared_ptr<core::ShowModeHook> make_platform_hook(std::shared_ptr<LfMobile> plugin) {
  return std::make_shared<DesktopPlatformHook>(std::move(plugin));
}

}  // namespace mobile_plugin
