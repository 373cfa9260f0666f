// The network-key, firmware-list, profile-status and diagnostics commands through the dispatcher
// against a Core with an in-memory credential store.
#include <gtest/gtest.h>

#include "commands/tests/command_rig.hpp"

namespace commands {
namespace {

using nlohmann::json;
using testing::Answered;
using testing::CommandRig;
using testing::error_of;
using testing::prop_mac;

// Calls commands by name through a CommandRig and checks either the parsed value or the exact JSON
// text of the answer. Steps within a test share one rig and build on each other: a key is set,
// then read back through reveal, status or the per-prop list, then replaced or cleared. Firmware
// and profile data are written straight into the Core, so those tests cover only how the commands
// turn that state into JSON. A refused key comes back as an AppError object, a missing argument as
// a plain string.
const std::string kHex = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

TEST(KeyCommands, SetRevealGenerateClear) {
  CommandRig rig;
  EXPECT_EQ(rig.call("net_key_reveal").text, "null");

  struct Case {
    const char* name;
    json hex;
    // An error row compares only the answer's value; an accepted row must also answer an object.
    json error;  // null: accepted
  } cases[] = {
      {"63 digits", kHex.substr(1),
       error_of(core::AppError::other("network key must be 64 hex characters (got 63)"))},
      {"a g", "g" + kHex.substr(1),
       error_of(core::AppError::other("network key contains a non-hex character"))},
      {"blanks around", "  " + kHex + "\n", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Answered a = rig.call("net_key_set", json{{"hex", c.hex}});
    if (c.error.is_null()) {
      ASSERT_EQ(a.how, Answered::How::value) << a.value.dump();
      EXPECT_TRUE(a.value.is_object());
    } else {
      EXPECT_EQ(a.value, c.error);
    }
  }
  // The accepted row carried leading blanks and a trailing newline, so equality with the bare
  // digits shows they were trimmed before storing.
  EXPECT_EQ(rig.call("net_key_reveal").value, kHex);
  EXPECT_TRUE(rig.events().wait_for("lf://net"));

  Answered status = rig.call("net_status");
  ASSERT_EQ(status.how, Answered::How::value);
  EXPECT_EQ(status.value["localPort"], rig.core().controller->local_port());
  EXPECT_TRUE(status.value["portConflict"].is_null());
  // Setting the same key again leaves the key as it is and yields the key status object to compare
  // with.
  EXPECT_EQ(status.value["key"], rig.call("net_key_set", json{{"hex", kHex}}).value);

  Answered generated = rig.call("net_key_generate");
  ASSERT_EQ(generated.how, Answered::How::value);
  const json revealed = rig.call("net_key_reveal").value;
  ASSERT_TRUE(revealed.is_string());
  EXPECT_EQ(revealed.get<std::string>().size(), 64U);
  EXPECT_NE(revealed, kHex);

  EXPECT_EQ(rig.call("net_key_clear").how, Answered::How::value);
  EXPECT_EQ(rig.call("net_key_reveal").text, "null");
  EXPECT_EQ(rig.call("net_key_set", json::object()).value,
            "command `net_key_set` is missing the required key `hex`");
}

TEST(KeyCommands, PerPropEntries) {
  CommandRig rig;
  // The network key has to be in place first, because a later row offers this same key for prop 3
  // and expects no entry from it.
  ASSERT_EQ(rig.call("net_key_set", json{{"hex", kHex}}).how, Answered::How::value);
  const std::string own = std::string(64, 'a');
  struct Case {
    const char* name;
    const char* command;
    json body;
    // An object is the expected error, an array the exact list, and null a success whose answer is
    // only compared with net_device_keys.
    json rows;  // or the error
  } cases[] = {
      {"no key for prop 1",
       "net_device_key_set",
       {{"mac", "02-00-00-00-00-01"}, {"hex", nullptr}},
       json::array({{{"mac", prop_mac(1)}, {"kind", "none"}, {"fingerprint", nullptr}}})},
      {"own key for prop 2, split over lines",
       "net_device_key_set",
       {{"mac", prop_mac(2)}, {"hex", own.substr(0, 32) + "\n " + own.substr(32)}},
       nullptr},
      {"the network key itself is no entry",
       "net_device_key_set",
       {{"mac", prop_mac(3)}, {"hex", kHex}},
       nullptr},
      {"bad MAC",
       "net_device_key_clear",
       {{"mac", "nope"}},
       error_of(core::AppError::unknown_device("nope"))},
      {"clear prop 1", "net_device_key_clear", {{"mac", prop_mac(1)}}, nullptr},
  };
  // The rows run in order on one rig: the last one clears the entry that the first one made.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Answered a = rig.call(c.command, c.body);
    if (c.rows.is_object()) {
      EXPECT_EQ(a.value, c.rows);
      continue;
    }
    ASSERT_EQ(a.how, Answered::How::value) << a.value.dump();
    if (c.rows.is_array()) {
      EXPECT_EQ(a.value, c.rows);
    }
    EXPECT_EQ(a.value, rig.call("net_device_keys").value);
  }
  Answered rows = rig.call("net_device_keys");
  // Prop 1 was cleared and prop 3 never got an entry, which leaves prop 2 alone.
  ASSERT_EQ(rows.value.size(), 1U) << rows.value.dump();
  EXPECT_EQ(rows.value[0]["mac"], prop_mac(2));
  EXPECT_EQ(rows.value[0]["kind"], "key");
  EXPECT_EQ(rows.value[0]["fingerprint"].get<std::string>().size(), 8U);
}

TEST(KeyCommands, FirmwareImagesAndProfileStatuses) {
  CommandRig rig;
  EXPECT_EQ(rig.call("firmware_images").text, "[]");
  EXPECT_EQ(rig.call("profile_statuses").text, "[]");
  core::LoadedFirmware firmware;
  firmware.manifest.version = "1.4.2";
  // The first image names no env, so its board name is shown there; `signed` follows from whether
  // a signature file is given.
  firmware.manifest.images = {
      {"s3_v2", "a.bin", "00", 1024, {}, std::nullopt, std::string("a.sig"), true},
      {"s3_devkit", "b.bin", "11", 77, {}, std::string("devkit-debug"), std::nullopt, false},
  };
  rig.core().firmware = firmware;
  EXPECT_EQ(
      rig.call("firmware_images").text,
      R"([{"board":"s3_v2","env":"s3_v2","size":1024,"signed":true,"enforcesSignature":true},)"
      R"({"board":"s3_devkit","env":"devkit-debug","size":77,"signed":false,"enforcesSignature":false}])");
  {
    // Prop 2 is inserted before prop 1 while the expected text lists prop 1 first: the order comes
    // from the MAC. The braces release the mutex before the command runs.
    std::lock_guard lock(rig.core().profiles_mutex);
    rig.core().profiles[prop_mac(2)] = {prop_mac(2), "fan-v1", "failed", std::string("timeout")};
    rig.core().profiles[prop_mac(1)] = {prop_mac(1), "poi-v3", "pushed", std::nullopt};
  }
  EXPECT_EQ(rig.call("profile_statuses").text,
            R"([{"mac":"02:00:00:00:00:01","profileId":"poi-v3","state":"pushed","error":null},)"
            R"({"mac":"02:00:00:00:00:02","profileId":"fan-v1","state":"failed","error":"timeout"}])");
}

TEST(KeyCommands, DiagnosticsCarriesThePlatformRecord) {
  CommandRig rig;
  rig.add_prop(1);
  Answered a = rig.call("diagnostics");
  ASSERT_EQ(a.how, Answered::How::value);
  // Checked before the null test, because operator[] on a non-const json object inserts null for
  // an absent key.
  EXPECT_TRUE(a.value.contains("platform"));
  EXPECT_TRUE(a.value["platform"].is_null());
  EXPECT_EQ(a.value["devicesKnown"], 1);
  EXPECT_EQ(a.value["localPort"], rig.core().controller->local_port());
  EXPECT_TRUE(a.value["player"].is_null());
}

}  // namespace
}  // namespace commands
