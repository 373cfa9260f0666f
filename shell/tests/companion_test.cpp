// The companion plugin's calls through Shell::invoke, as the page makes them: every one of the 21
// commands with its exact JSON text, an unknown command, argument errors answered with the shell's
// texts before the command runs, a shell without the plugin, and the application handle's view of
// the plugin (platform record, keep-screen-on flag, file share).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "commands/tests/fakes.hpp"
#include "runtime/runtime.hpp"
#include "shell/lf_mobile_companion.hpp"
#include "shell/shell.hpp"

namespace shell {
namespace {

using commands::testing::Answered;
using commands::testing::RecordingAnswer;
using nlohmann::json;

// Replies are compared as text, so key order and spacing count. This one holds only while
// keepScreenOn is false.
constexpr const char* kPlatformOff =
    R"({"platform":"windows","osVersion":"","showMode":false,"multicastLock":false,"wifiLock":false,)"
    R"("wakeLock":false,"batteryExempt":true,"keepScreenOn":false,"audioSession":"n/a","wifiSsid":null,)"
    R"("wifiBound":false,"dnd":null,"screenLockSecure":null,"powerSave":null,"phoneBatteryPct":null,)"
    R"("phoneCharging":null,"audioRoute":null,"mediaVolumePct":null})";
// Shared by check_permissions and request_permissions: asking for a permission changes nothing in
// the reply.
constexpr const char* kPermissions =
    R"({"states":{"bluetooth":"not-required","localNetwork":"not-required","nearbyWifi":"not-required",)"
    R"("notifications":"not-required"}})";
// Expected from both notify_status and notify_request, so a request leaves the status as it was.
constexpr const char* kNotify =
    R"({"supported":false,"permission":"not-required","enabled":false,"scheduled":0})";
// Also the answer to midi_open: openId stays null even when id 7 was asked for.
constexpr const char* kMidi = R"({"supported":false,"devices":[],"openId":null})";

// A shell with its own runtime, for plugin calls only. The empty ShellConfig has neither a handler
// nor a runtime pointer, and Shell::invoke() dereferences that pointer for commands that are not
// plugin commands.
struct ShellRig {
  runtime::Runtime rt{2};
  Shell shell{ShellConfig{}};

  // The plugin is handed over here, before a test can make its first call. Passing false leaves
  // the shell without a companion.
  explicit ShellRig(bool with_plugin = true) {
    if (with_plugin)
      shell.set_companion(setup_lf_mobile(shell, rt, std::vector<std::string>{"lf-stagehand"}));
  }
  // The destructor body runs before the members are destroyed, so the runtime stops while the
  // shell still exists, as Shell requires.
  ~ShellRig() { rt.stop(); }

  // Sends the call as the page would and waits for the recorded answer, since a command may answer
  // later. If none arrives, the test is marked as failed and an error answer is returned, so the
  // caller's comparisons can go on without an empty optional.
  Answered invoke(const std::string& command, json args = json::object()) {
    auto answer = std::make_shared<RecordingAnswer>();
    shell.invoke(commands::Call{command, std::move(args), {}, answer});
    auto got = answer->wait();
    EXPECT_TRUE(got) << command;
    return got.value_or(Answered{Answered::How::error, "no answer", {}, {}, {}});
  }
};

// All rows share one rig, so their order matters. set_keep_screen_on comes last because it changes
// the state that the platform_status row expects to be off. Some commands have two rows to cover
// null or optional arguments, such as share with an empty email and with a null subject.
TEST(CompanionThroughTheShell, EveryCommandAnswersItsDesktopText) {
  ShellRig rig;
  // Used twice in one notify_schedule call: two complete reminders with the same id are accepted,
  // and the reply still counts 0 scheduled.
  const json future_reminder = {
      {"id", "r1"}, {"atMs", 4.0e12}, {"title", "Soundcheck"}, {"body", "Stage A"}, {"url", nullptr}};
  struct Case {
    const char* command;
    json args;
    const char* text;
  } cases[] = {
      {"check_permissions", json::object(), kPermissions},
      {"request_permissions", {{"permissions", {"bluetooth"}}}, kPermissions},
      {"request_permissions", {{"permissions", nullptr}}, kPermissions},
      {"request_battery_exemption", json::object(), "true"},
      {"open_app_settings", json::object(), "null"},
      {"open_system_settings", {{"page", "wifi"}}, "null"},
      {"move_to_background", json::object(), "null"},
      {"open_store_page", json::object(), "null"},
      {"haptic", {{"kind", "success"}}, "null"},
      {"take_pending_open_files", json::object(), "[]"},
      {"platform_status", json::object(), kPlatformOff},
      {"request_review", json::object(), R"({"available":false})"},
      {"check_app_update", json::object(), R"({"supported":false,"available":false})"},
      {"safe_area_insets", json::object(), R"({"top":0.0,"bottom":0.0,"left":0.0,"right":0.0})"},
      {"share", {{"text", "a b"}, {"email", ""}}, R"({"shared":false})"},
      {"share", {{"text", "a b"}, {"subject", nullptr}}, R"({"shared":false})"},
      {"notify_status", json::object(), kNotify},
      {"notify_request", json::object(), kNotify},
      {"notify_schedule", {{"reminders", {future_reminder, future_reminder}}}, R"({"scheduled":0})"},
      {"notify_cancel_all", json::object(), R"({"scheduled":0})"},
      {"midi_devices", json::object(), kMidi},
      {"midi_open", {{"id", 7}}, kMidi},
      {"midi_open", {{"id", nullptr}}, kMidi},
      {"set_keep_screen_on", {{"value", true}}, "null"},
  };
  // Collects distinct names, so the 24 rows count as 21 commands. A command dropped from the table
  // shows up in the size check below.
  std::set<std::string> seen;
  for (const Case& c : cases) {
    const Answered a = rig.invoke(std::string("plugin:lf-mobile|") + c.command, c.args);
    EXPECT_EQ(a.how, Answered::How::value) << c.command << ": " << a.value;
    EXPECT_EQ(a.text, c.text) << c.command;
    seen.insert(c.command);
  }
  EXPECT_EQ(seen.size(), 21u);
  // The flag the last call set.
  EXPECT_EQ(rig.invoke("plugin:lf-mobile|platform_status").value.at("keepScreenOn"), true);
}

// Two kinds of refusal meet here. A name the companion does not hold gets the not-found text with
// the bare command, so "plugin:lf-mobile|Haptic" reports `Haptic`; matching is case-sensitive. A
// known name with bad arguments gets a text naming the command and the key, and for a reminder
// also the missing field inside it.
TEST(CompanionThroughTheShell, UnknownCommandsAndBadArgumentsAreRefusedWithTheShellsTexts) {
  ShellRig rig;
  struct Case {
    const char* command;
    json args;
    const char* error;
  } cases[] = {
      {"plugin:lf-mobile|vibrate", json::object(), "command `vibrate` not found"},
      {"plugin:lf-mobile|Haptic", json::object(), "command `Haptic` not found"},
      {"plugin:lf-mobile|open_system_settings", json::object(),
       "command `open_system_settings` is missing the required key `page`"},
      {"plugin:lf-mobile|open_system_settings",
       {{"page", 3}},
       "invalid argument `page` for command `open_system_settings`: invalid value: 3, expected a string"},
      {"plugin:lf-mobile|notify_schedule",
       {{"reminders", {{{"id", "r1"}, {"atMs", 4.0e12}, {"title", "Soundcheck"}}}}},
       "invalid argument `reminders` for command `notify_schedule`: missing field `body`"},
      {"plugin:lf-mobile|notify_schedule", json::object(),
       "command `notify_schedule` is missing the required key `reminders`"},
      {"plugin:lf-mobile|set_keep_screen_on",
       {{"value", "yes"}},
       "invalid argument `value` for command `set_keep_screen_on`: invalid type: a string, expected a "
       "boolean"},
      {"plugin:lf-mobile|share", {{"email", "a@b.c"}}, "command `share` is missing the required key `text`"},
      {"plugin:lf-mobile|haptic", json::object(), "command `haptic` is missing the required key `kind`"},
  };
  // An error answer carries its text in value, whereas the successful replies above are compared
  // through text.
  for (const Case& c : cases) {
    const Answered a = rig.invoke(c.command, c.args);
    EXPECT_EQ(a.how, Answered::How::error) << c.command;
    EXPECT_EQ(a.value, c.error) << c.command;
  }
  // The refused set_keep_screen_on did not run.
  EXPECT_EQ(rig.invoke("plugin:lf-mobile|platform_status").value.at("keepScreenOn"), false);
}

// The refusal names the plugin, not the command, because the shell stops before it looks at the
// command.
TEST(CompanionThroughTheShell, AShellWithoutThePluginRefusesItsCalls) {
  ShellRig rig(false);
  const Answered a = rig.invoke("plugin:lf-mobile|platform_status");
  EXPECT_EQ(a.how, Answered::How::error);
  EXPECT_EQ(a.value, "plugin lf-mobile not found");
  // The application handle has no way to report a missing plugin, so it gives neutral results: a
  // null record, a setter that does nothing and a share that returns false.
  EXPECT_TRUE(rig.shell.platform_status().is_null());
  rig.shell.set_keep_screen_on(true);
  EXPECT_FALSE(rig.shell.platform_share_file("/tmp/x", "text/plain", std::nullopt));
}

// The page and the application handle must see one state. The flag is set through the handle and
// cleared through a page call, and the handle reads it back after each step.
TEST(CompanionThroughTheShell, TheApplicationHandleReachesThePluginsState) {
  ShellRig rig;
  commands::AppHandle& app = rig.shell;
  // Compared as parsed JSON here, so key order does not matter, unlike in the text comparison of
  // the page's reply.
  EXPECT_EQ(app.platform_status(), json::parse(kPlatformOff));
  app.set_keep_screen_on(true);
  EXPECT_EQ(app.platform_status().at("keepScreenOn"), true);
  EXPECT_EQ(rig.invoke("plugin:lf-mobile|set_keep_screen_on", {{"value", false}}).text, "null");
  EXPECT_EQ(app.platform_status().at("keepScreenOn"), false);
  // The desktop companion shares no files, so false comes back even with a plugin present and a
  // title given.
  EXPECT_FALSE(app.platform_share_file("/tmp/share/set.lfshow", "application/zip", "Set"));
}

}  // namespace
}  // namespace shell
