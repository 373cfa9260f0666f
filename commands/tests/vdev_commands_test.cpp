// The virtual-prop commands through the dispatcher: what each answers while the prop is stopped
// and while it runs, their argument errors with the shell's texts, and the frame feed as a raw
// body. The prop runs on real sockets in the test's own network namespace.
#include <gtest/gtest.h>

#include "base/endian.hpp"
#include "commands/core_adapter.hpp"
#include "commands/dispatch.hpp"
#include "commands/tests/fakes.hpp"
#include "core/app_error.hpp"
#include "core/tests/vdev_rig.hpp"

namespace commands {
namespace {

using nlohmann::json;
using testing::Answered;

// Members are built in declaration order, and context is made from app, state and the runtime
// inside vdev, so it has to stay last.
struct VdevCommandRig {
  core::testing::VdevRig vdev;
  testing::FakeApp app;
  ManagedState state;
  DispatchContext context{app, state, vdev.rt};

  // Commands reach the core through state, so it is stored before the first call can be made.
  VdevCommandRig() { state.store_core(core_api(vdev.core)); }

  Answered call(std::string name, json body) {
    return testing::invoke_and_wait(context, std::move(name), std::move(body));
  }
};

// The rejection a command gives for a plain core error, as opposed to the bare strings used for
// argument errors.
json app_error(std::string text) {
  return core::serialize_app_error(core::AppError::other(std::move(text)));
}

// The rows share one rig and run in order, so each starts from the state the earlier ones left.
// Moving or removing a row can change what later rows should expect.
TEST(VdevCommands, TheFamilyTable) {
  VdevCommandRig rig;
  // Selects which checks a row gets, and so which of the optional fields below are read.
  enum What { null_value, status, bytes, error };
  struct Case {
    const char* command;
    json args;
    What what;
    json error = nullptr;   // for `error`: the rejection
    std::size_t size = 0;   // for `bytes`: the body's length
    std::string name = "";  // for `status`: the name answered
  };
  // The rename while stopped answers null but is remembered: "  Hoop " is trimmed, and the first
  // start, which gives no name, answers "Hoop". An options array is read by position, so its first
  // element is the name. An unknown key such as "colour" is ignored. A null name counts as
  // missing, while a null aheadMs or options counts as not given. 7 and 289 lie just outside the
  // pixel range. A frame of 72 pixels is 8 + 72 * 3 = 224 bytes, and a stopped prop gives an empty
  // body.
  const Case cases[] = {
      // stopped
      {"vdev_get", json::object(), null_value},
      {"vdev_frame", json::object(), bytes, nullptr, 0},
      {"vdev_frame", {{"aheadMs", 16.7}}, bytes, nullptr, 0},
      {"vdev_stop", json::object(), null_value},
      {"vdev_rename", {{"name", "  Hoop "}}, null_value},
      // argument errors, before anything runs
      {"vdev_rename", json::object(), error, "command `vdev_rename` is missing the required key `name`"},
      {"vdev_rename", {{"name", nullptr}}, error, "command `vdev_rename` is missing the required key `name`"},
      {"vdev_rename",
       {{"name", 5}},
       error,
       "invalid argument `name` for command `vdev_rename`: invalid value: 5, expected a string"},
      {"vdev_rename", {{"name", " \t "}}, error, app_error("the name must not be empty")},
      {"vdev_frame",
       {{"aheadMs", "5"}},
       error,
       "invalid argument `aheadMs` for command `vdev_frame`: invalid type: a string, expected a number"},
      {"vdev_start",
       {{"options", 3}},
       error,
       "invalid argument `options` for command `vdev_start`: invalid type: integer `3`, expected struct "
       "VdevStartOptions"},
      {"vdev_start",
       {{"options", {{"pixels", 72.0}}}},
       error,
       "invalid argument `options` for command `vdev_start`: invalid type: floating point `72.0`, expected "
       "u16"},
      {"vdev_start", {{"options", {{"pixels", 7}}}}, error, app_error("pixel count must be 8\u2013288")},
      {"vdev_start", {{"options", {{"pixels", 289}}}}, error, app_error("pixel count must be 8\u2013288")},
      // running
      {"vdev_start", {{"options", {{"pixels", 72}, {"colour", "red"}}}}, status, nullptr, 0, "Hoop"},
      {"vdev_start", {{"options", json::array({"Stage left"})}}, status, nullptr, 0, "Stage left"},
      {"vdev_start", {{"options", nullptr}}, status, nullptr, 0, "Stage left"},
      {"vdev_start", json::object(), status, nullptr, 0, "Stage left"},
      {"vdev_get", json::object(), status, nullptr, 0, "Stage left"},
      {"vdev_rename", {{"name", "Hoop"}}, status, nullptr, 0, "Hoop"},
      {"vdev_frame", json::object(), bytes, nullptr, 224},
      {"vdev_frame", {{"aheadMs", nullptr}}, bytes, nullptr, 224},
      {"vdev_frame", {{"aheadMs", 1000}}, bytes, nullptr, 224},
      {"vdev_stop", json::object(), null_value},
      {"vdev_get", json::object(), null_value},
  };
  for (const Case& c : cases) {
    // Names the command and its arguments on failure, since several rows use the same command.
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    const Answered a = rig.call(c.command, c.args);
    switch (c.what) {
      case null_value:
        EXPECT_EQ(a.how, Answered::How::value);
        // Compares the serialized text, so an empty answer would not pass for null.
        EXPECT_EQ(a.text, "null");
        break;
      case status:
        // An ASSERT leaves the test here, because the field lookups below need a status object.
        ASSERT_EQ(a.how, Answered::How::value) << a.value.dump();
        // Checked on the raw text because it fixes the order of the keys; the parsed json value
        // sorts them and would hide a change.
        EXPECT_TRUE(a.text.starts_with(R"({"running":true,"mac":")")) << a.text;
        EXPECT_EQ(a.value["name"], c.name);
        // Just the first successful start asks for 72 pixels. The later starts and the rename must
        // leave that count alone.
        EXPECT_EQ(a.value["pixels"], 72);
        EXPECT_EQ(a.value["profileId"], "lf.stick.phone");
        break;
      case bytes:
        EXPECT_EQ(a.how, Answered::How::bytes);
        EXPECT_EQ(a.bytes.size(), c.size);
        break;
      case error:
        EXPECT_EQ(a.how, Answered::How::error);
        EXPECT_EQ(a.value, c.error);
        break;
    }
  }
  // Argument errors saved nothing: the file holds the names of the calls that ran.
  EXPECT_NE(rig.vdev.file_text().find("\"name\": \"Hoop\""), std::string::npos);
}

// Checks the content of a frame at a known playing position; the table above looks at lengths
// only.
TEST(VdevCommands, TheFrameIsARawBodyOfThePlayingProp) {
  VdevCommandRig rig;
  ASSERT_EQ(rig.call("vdev_start", {{"options", {{"pixels", 144}}}}).how, Answered::How::value);
  // Given in microseconds, while the frame reports milliseconds: 1'500'000 is 1500 ms.
  rig.vdev.play_at(1'500'000);
  const Answered a = rig.call("vdev_frame", {{"aheadMs", 250}});
  ASSERT_EQ(a.how, Answered::How::bytes);
  // An 8-byte header, then three bytes for each of the 144 pixels.
  ASSERT_EQ(a.bytes.size(), 8u + 432u);
  EXPECT_EQ(a.bytes[0], 1);
  EXPECT_EQ(a.bytes[1], 2);
  // The header is little-endian: the pixel count as 16 bits at offset 2, the position as signed 32
  // bits at offset 4.
  EXPECT_EQ(base::load_le<std::uint16_t>(a.bytes, 2), 144);
  // The playing position plus the requested lead: 1500 + 250 = 1750 ms.
  EXPECT_EQ(base::load_le<std::int32_t>(a.bytes, 4), 1750);
}

}  // namespace
}  // namespace commands
