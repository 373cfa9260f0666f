// The plugin's dispatcher: the 21 names and nothing else, each call answered once from a task of
// the runtime (not the calling thread), and a blocking job's failure as the call's error text.
#include "mobile-plugin/plugin_commands.hpp"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <thread>

#include "mobile-plugin/tests/plugin_rig.hpp"

namespace mobile_plugin {
namespace {

using commands::testing::Answered;
using nlohmann::json;
using testing::PluginRig;

TEST(PluginCommands, TheTableHoldsTheTwentyOneNamesEachOnceAndAnswersOffTheCallingThread) {
  PluginRig rig;
  const std::set<std::string_view> expected = {"check_permissions",
                                               "request_permissions",
                                               "request_battery_exemption",
                                               "open_app_settings",
                                               "open_system_settings",
                                               "move_to_background",
                                               "open_store_page",
                                               "haptic",
                                               "set_keep_screen_on",
                                               "take_pending_open_files",
                                               "platform_status",
                                               "request_review",
                                               "check_app_update",
                                               "safe_area_insets",
                                               "share",
                                               "notify_status",
                                               "notify_request",
                                               "notify_schedule",
                                               "notify_cancel_all",
                                               "midi_devices",
                                               "midi_open"};
  std::set<std::string_view> names;
  // One object serves every command in the loop, so each name gets members meant for others and
  // must still answer with a value.
  const json args = {
      {"page", "wifi"}, {"kind", "light"}, {"value", false}, {"text", ""}, {"reminders", json::array()}};
  for (const commands::CommandInfo& c : plugin_command_table()) {
    // The second part of insert's result is false for a name already in the set. This catches a
    // name listed twice, which the comparison of sets after the loop cannot see.
    EXPECT_TRUE(names.insert(c.name).second) << c.name;
    EXPECT_TRUE(c.built) << c.name;
    EXPECT_EQ(c.kind, commands::CommandKind::async) << c.name;
    const Answered a = rig.call(std::string(c.name), args);
    EXPECT_EQ(a.how, Answered::How::value) << c.name << ": " << a.value;
    // The answer records the thread it was given on; this test's thread made the call, so an
    // answer given inside the dispatcher would show the same id.
    EXPECT_NE(a.thread, std::this_thread::get_id()) << c.name;
  }
  // Equality fails for a missing name as well as for an extra one, so a new command must be added
  // to the expected set too.
  EXPECT_EQ(names, expected);

  // Exact names only: no prefix, no other case, nothing unknown; the call stays unanswered.
  for (std::string_view name : {"Haptic", "plugin:lf-mobile|haptic", "vibrate", ""}) {
    // Built by hand because the rig's call() expects the dispatcher to accept the name and then
    // waits for an answer.
    auto answer = std::make_shared<commands::testing::RecordingAnswer>();
    commands::Call call{std::string(kCommandPrefix) + std::string(name), json::object(), {}, answer};
    // The name is passed without its prefix, so the second entry, which carries text before a bar,
    // is unknown even though "haptic" is in the table.
    EXPECT_FALSE(dispatch_mobile_plugin_command(rig.plugin, rig.rt, call, name)) << name;
    EXPECT_EQ(answer->count(), 0);
  }
}

TEST(PluginCommands, AFailingBlockingJobRejectsTheCallWithItsText) {
  PluginRig rig;
  PluginEnv env;
  // The return type is spelled out because a body that only throws would be deduced as void, which
  // does not fit a launcher that returns bool.
  env.launch = [](const std::string&) -> bool { throw std::runtime_error("the mail handler is broken"); };
  // Replaces the plugin made by the rig's constructor. call() reads rig.plugin each time, so the
  // next call already uses the throwing launcher.
  rig.plugin =
      collect_open_files_from_args(rig.app, std::vector<std::string>{"lf-stagehand"}, std::move(env));
  const Answered a = rig.call("share", {{"text", "hi"}, {"email", "a@b.cz"}});
  EXPECT_EQ(a.how, Answered::How::error);
  // The exception's text arrives unchanged, with nothing put before or after it.
  EXPECT_EQ(a.value, "the mail handler is broken");
}

}  // namespace
}  // namespace mobile_plugin
