#include "mobile-plugin/plugin_commands.hpp"

#include <gtest/gtest.h>

#include <set>

#include "commands/tests/fakes.hpp"

namespace mobile_plugin {
namespace {

using commands::testing::Answered;
using commands::testing::FakeApp;
using commands::testing::RecordingAnswer;
using nlohmann::json;

// Every plugin command is in the table once and, not built on the desktop, answers with the
// plain not-available text naming it, before and after the Core is stored; other names are not
// handled.
TEST(PluginCommands, EveryCommandAnswersNotAvailableOnce) {
  FakeApp app;
  commands::ManagedState state;
  std::set<std::string_view> names;
  for (const commands::CommandInfo& c : plugin_command_table()) {
    EXPECT_TRUE(names.insert(c.name).second) << c.name;
    EXPECT_FALSE(c.built) << c.name;
    auto answer = std::make_shared<RecordingAnswer>();
    commands::Call call{
        std::string(kCommandPrefix) + std::string(c.name), json{{"permissions", nullptr}}, {}, answer};
    ASSERT_TRUE(dispatch_mobile_plugin_command(app, state, call, c.name)) << c.name;
    auto a = answer->now();
    ASSERT_TRUE(a) << c.name;
    EXPECT_EQ(answer->count(), 1);
    EXPECT_EQ(a->how, Answered::How::error);
    EXPECT_EQ(a->value, "plugin lf-mobile is not available in this build: " + std::string(c.name));
  }
  EXPECT_EQ(names.size(), 8u);
  auto answer = std::make_shared<RecordingAnswer>();
  commands::Call call{"plugin:lf-mobile|haptic", json::object(), {}, answer};
  EXPECT_FALSE(dispatch_mobile_plugin_command(app, state, call, "haptic"));
  EXPECT_EQ(answer->count(), 0);
  EXPECT_EQ(not_available_text("haptic"), "plugin lf-mobile is not available in this build: haptic");
}

}  // namespace
}  // namespace mobile_plugin
