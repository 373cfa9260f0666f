// The plugin's commands on a runtime of their own, with a recording application, a fake wall
// clock and a launcher that records the links it is handed.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "commands/tests/fakes.hpp"
#include "mobile-plugin/open_files.hpp"
#include "mobile-plugin/plugin_commands.hpp"
#include "runtime/runtime.hpp"

namespace mobile_plugin::testing {

struct PluginRig {
  base::FakeWallClock wall;
  commands::testing::FakeApp app;
  std::mutex launched_mutex;
  std::vector<std::string> launched;  // guarded
  bool launch_result = true;
  runtime::Runtime rt{2};
  std::shared_ptr<LfMobile> plugin;

  explicit PluginRig(std::vector<std::string> argv = {"lf-stagehand"}) {
    PluginEnv env;
    env.wall = &wall;
    env.launch = [this](const std::string& uri) {
      std::lock_guard lock(launched_mutex);
      launched.push_back(uri);
      return launch_result;
    };
    plugin = collect_open_files_from_args(app, argv, std::move(env));
  }
  ~PluginRig() { rt.stop(); }

  // The call's answer (the command's name without the prefix).
  commands::testing::Answered call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    auto answer = std::make_shared<commands::testing::RecordingAnswer>();
    commands::Call c{std::string(kCommandPrefix) + name, std::move(args), {}, answer};
    EXPECT_TRUE(dispatch_mobile_plugin_command(plugin, rt, c, name)) << name;
    auto got = answer->wait();
    EXPECT_TRUE(got) << name;
    EXPECT_EQ(answer->count(), 1) << name;
    return got.value_or(
        commands::testing::Answered{commands::testing::Answered::How::error, "no answer", {}, {}, {}});
  }

  std::vector<std::string> links() {
    std::lock_guard lock(launched_mutex);
    return launched;
  }
};

}  // namespace mobile_plugin::testing
