// The settings and legacy-bridge commands through the dispatcher: the shell's texts for arguments
// that are missing or of the wrong type, the stored record as the answer, and the bridge's
// commands while it is off.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "commands/core_adapter.hpp"
#include "commands/dispatch.hpp"
#include "commands/tests/fakes.hpp"
#include "core/settings.hpp"
#include "core/tests/core_fixture.hpp"
#include "net/testing/temp_dir.hpp"
#include "runtime/runtime.hpp"

namespace commands {
namespace {

using nlohmann::json;
using testing::Answered;

// Stands in for the app shell so that a test can see whether the keep-screen-on switch was
// touched. Only this one call is overridden.
class KeepScreenApp : public testing::FakeApp {
 public:
  // Each call is appended, so a test can check how often it came as well as its value.
  void set_keep_screen_on(bool on) override { keep_screen_on.push_back(on); }
  std::vector<bool> keep_screen_on;
};

// Member order matters: the context takes the app, the state and the runtime that stand above it,
// and members are destroyed in reverse, so those outlive it.
struct SettingsCommandRig {
  net::testing::TempDir dir;
  runtime::Runtime rt{2};
  core::testing::CoreRig rig{core::default_core_options(dir / "data")};
  KeepScreenApp app;
  ManagedState state;
  DispatchContext context{app, state, rt};

  SettingsCommandRig() {
    // The same folder that the core's options name.
    std::filesystem::create_directories(dir / "data");
    // Set before the core is wrapped and stored, so that each command meets a core that already
    // has its runtime.
    rig.core->loop_runtime = &rt;
    state.store_core(core_api(rig.core));
  }

  Answered call(std::string name, json body) {
    return testing::invoke_and_wait(context, std::move(name), std::move(body));
  }
};

TEST(SettingsCommands, ArgumentsThatDoNotReadGetTheShellsTexts) {
  SettingsCommandRig r;
  struct Case {
    const char* command;
    json body;
    std::string rejection;
  } cases[] = {
      {"settings_set", json::object(), "command `settings_set` is missing the required key `settings`"},
      {"settings_set", json{{"settings", 3}},
       "invalid argument `settings` for command `settings_set`: invalid type: integer `3`, expected struct "
       "Settings"},
      {"settings_set", json{{"settings", {{"volume", "x"}}}},
       "invalid argument `settings` for command `settings_set`: invalid type: string \"x\", expected f32"},
      {"legacy_upgrade", json::object(), "command `legacy_upgrade` is missing the required key `ip`"},
      {"legacy_upgrade", json{{"ip", 5}},
       "invalid argument `ip` for command `legacy_upgrade`: invalid value: 5, expected a string"},
  };
  // These answers are compared as bare strings, not as an object with a code and a message, which
  // is how a command's own errors look.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.dump());
    const Answered a = r.call(c.command, c.body);
    ASSERT_EQ(a.how, Answered::How::error);
    EXPECT_EQ(a.value, c.rejection);
  }
  // Nothing was stored.
  EXPECT_FALSE(std::filesystem::exists(r.rig.core->settings_path));
  // A rejected argument must stop the command before it reaches the shell as well as before it
  // writes the file.
  EXPECT_TRUE(r.app.keep_screen_on.empty());
}

// The answer is the record as it was stored, not as it was sent: 1.5 is held to 1.0 and the spaces
// around "default" are cut off.
TEST(SettingsCommands, SettingsSetAnswersTheStoredSanitisedRecord) {
  SettingsCommandRig r;
  const Answered a =
      r.call("settings_set",
             json{{"settings", {{"volume", 1.5}, {"keepScreenOn", false}, {"showNetwork", "  default "}}}});
  ASSERT_EQ(a.how, Answered::How::value) << a.value.dump();
  EXPECT_EQ(a.value["volume"], 1.0);
  EXPECT_EQ(a.value["showNetwork"], "default");
  EXPECT_EQ(a.value["language"], "cs");  // left out: the default
  // Only keepScreenOn differs from a default record, because the corrected volume and network
  // equal the defaults. The whole text can therefore be compared with one changed field.
  core::Settings expected;
  expected.keep_screen_on = false;
  EXPECT_EQ(a.text, records::to_compact(expected));
  // Read back from disk, so the file must hold the same record as the answer.
  EXPECT_EQ(core::load_settings(r.rig.core->settings_path).settings, expected);
  // Exactly one call, with the value just stored.
  EXPECT_EQ(r.app.keep_screen_on, std::vector<bool>{false});
}

TEST(SettingsCommands, LegacyCommandsWhileTheBridgeIsOff) {
  SettingsCommandRig r;
  // Listing is no error while the bridge is off; it answers an empty list.
  const Answered rows = r.call("legacy_devices", json::object());
  ASSERT_EQ(rows.how, Answered::How::value);
  EXPECT_EQ(rows.text, "[]");
  struct Case {
    const char* ip;
    std::string message;
  } cases[] = {
      {"10.0.0.1", "legacy bridge is off (Settings)"},
      {"fe80::1", "legacy bridge is off (Settings)"},
      {"192.168.4.1:80", "invalid IP 192.168.4.1:80"},
      {" 10.0.0.1", "invalid IP  10.0.0.1"},
      {"[::1]", "invalid IP [::1]"},
      {"prop.local", "invalid IP prop.local"},
  };
  // The address is checked before the switch. A plain IPv4 or IPv6 address gets as far as the
  // "off" message, while a port, brackets, a host name or a leading space gives "invalid IP". The
  // text repeats the input unchanged, hence the two spaces in the case with the leading space.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ip);
    const Answered a = r.call("legacy_upgrade", json{{"ip", c.ip}});
    ASSERT_EQ(a.how, Answered::How::error);
    EXPECT_EQ(a.value["code"], "other");
    EXPECT_EQ(a.value["message"], c.message);
  }
}

}  // namespace
}  // namespace commands
