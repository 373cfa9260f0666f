// The plugin's two flags as the Core and the page use them: show mode follows a show the Core
// starts and stops through its platform hook; keep-screen-on is what was written last, by the
// settings or by the page; and many threads reading and writing them while the Core switches show
// mode (clean under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/core.hpp"
#include "core/session.hpp"
#include "core/tests/core_fixture.hpp"
#include "core/transport_ops.hpp"
#include "mobile-plugin/desktop_answers.hpp"
#include "mobile-plugin/platform_hook.hpp"
#include "mobile-plugin/tests/plugin_rig.hpp"

namespace mobile_plugin {
namespace {

using commands::testing::Answered;
using nlohmann::json;

// A Core whose platform hook is the plugin's, with a controller in memory and an open session.
struct ShowRig {
  core::testing::CoreRig parts;
  std::shared_ptr<core::Core> core;

  explicit ShowRig(std::shared_ptr<LfMobile> plugin) {
    core = std::make_shared<core::Core>(core::default_core_options("/nonexistent-plugin-rig"), parts.sink,
                                        make_platform_hook(std::move(plugin)));
    core->controller = parts.make_controller();
    auto session = std::make_shared<core::ShowSession>();
    session->entry.name = "Alpha";
    session->show = std::make_shared<library::LoadedShow>();
    session->audio = std::make_shared<core::SessionClock>(
        core::SessionClock{audio::AudioPlayer::silent(std::nullopt, *parts.mono), {}});
    core::SlotAssignment slot;
    slot.mac = "02:00:00:00:00:01";
    session->assignments.push_back(slot);
    std::lock_guard lock(core->session_mutex);
    core->session = std::move(session);
  }
};

bool show_mode_of(testing::PluginRig& rig) {
  const Answered a = rig.call("platform_status");
  return a.value.at("showMode").get<bool>();
}

TEST(PluginState, ShowModeFollowsAShowStartingAndStopping) {
  testing::PluginRig rig;
  ShowRig show(rig.plugin);
  EXPECT_FALSE(show_mode_of(rig));
  ASSERT_TRUE(core::core_transport_play(*show.core, std::nullopt, 0));
  EXPECT_TRUE(show_mode_of(rig));
  (void)core::core_transport_stop(*show.core);
  EXPECT_FALSE(show_mode_of(rig));
  EXPECT_EQ(show.core->platform->host_battery(), std::nullopt);
}

TEST(PluginState, KeepScreenOnIsWhatWasWrittenLast) {
  testing::PluginRig rig;
  const auto keep = [&] { return rig.call("platform_status").value.at("keepScreenOn").get<bool>(); };
  EXPECT_FALSE(keep());
  rig.plugin->set_keep_screen_on(true);  // the settings' value at start
  EXPECT_TRUE(keep());
  EXPECT_EQ(rig.call("set_keep_screen_on", {{"value", false}}).text, "null");
  EXPECT_FALSE(keep());
  rig.plugin->set_keep_screen_on(true);  // the next settings save
  EXPECT_TRUE(keep());
}

TEST(PluginState, ManyThreadsUseTheFlagsWhileTheCoreSwitchesShowMode) {
  testing::PluginRig rig;
  ShowRig show(rig.plugin);
  std::atomic<bool> done{false};
  std::jthread core_thread([&] {
    while (!done.load()) {
      (void)core::core_transport_play(*show.core, std::nullopt, 0);
      (void)core::core_transport_stop(*show.core);
    }
  });
  std::vector<std::jthread> pages;
  std::atomic<int> bad{0};
  for (int t = 0; t < 4; ++t) {
    pages.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        const Answered set = rig.call("set_keep_screen_on", {{"value", (i + t) % 2 == 0}});
        const Answered status = rig.call("platform_status");
        rig.plugin->set_keep_screen_on(i % 3 == 0);  // a settings save meanwhile
        const PlatformStatus direct = desktop_platform_status(*rig.plugin);
        if (set.text != "null" || !status.value.at("showMode").is_boolean() ||
            !status.value.at("keepScreenOn").is_boolean() || direct.platform != "windows")
          ++bad;
      }
    });
  }
  pages.clear();  // joins
  done = true;
  core_thread.join();
  EXPECT_EQ(bad.load(), 0);
  rig.plugin->set_keep_screen_on(false);
  (void)core::core_transport_stop(*show.core);
  EXPECT_FALSE(desktop_platform_status(*rig.plugin).keep_screen_on);
  EXPECT_FALSE(desktop_platform_status(*rig.plugin).show_mode);
}

}  // namespace
}  // namespace mobile_plugin
