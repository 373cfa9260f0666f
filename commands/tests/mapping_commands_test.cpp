// The mapping and preparation commands through the dispatcher: their argument errors with the
// shell's exact texts, what mapping_set does with each kind of `mac`, which rows preflight_run
// answers for a slot selection, and that a failed mapping save leaves the session as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "bundle/testing/bundle_builder.hpp"
#include "commands/tests/command_rig.hpp"
#include "crypto/base64.hpp"

namespace commands {
namespace {

using nlohmann::json;
using testing::Answered;
using testing::CommandRig;
using testing::error_of;

// A show of three slots with no props on the network.
struct MappingCommandRig : CommandRig {
  // The library's id for the imported show, needed by open() and for reading the stored mapping.
  // It stays empty if the import gives none.
  std::string id;
  // Imports the show but does not open it, so a test can first check what the commands answer
  // while no show is open.
  MappingCommandRig() {
    const Bytes bundle = bundle::testing::ShowFixture()
                             .device({.slot = 0, .name = "left poi"})
                             .device({.slot = 1, .name = "right poi"})
                             .device({.slot = 2, .name = "fan"})
                             .build();
    Answered imported = call("library_import_bytes", json{{"b64", crypto::base64_encode(bundle)}});
    // EXPECT instead of ASSERT, because GoogleTest's ASSERT macros return from the function and
    // cannot be used in a constructor.
    EXPECT_EQ(imported.how, Answered::How::value) << imported.value.dump();
    id = imported.value.value("id", "");
  }
  // A failing ASSERT leaves only this function; the calling test goes on.
  void open() {
    Answered opened = call("show_open", json{{"id", id}});
    ASSERT_EQ(opened.how, Answered::How::value) << opened.value.dump();
  }
  // Picks the row by position, which equals the slot number here since the fixture's slots are 0,
  // 1 and 2.
  json slot_row(const Answered& a, std::size_t slot) { return a.value["slots"][slot]; }
};

// Builds the plain string that the dispatcher answers when an argument is present but unreadable.
// Errors raised by the operation itself are AppError objects instead.
std::string invalid(const char* command, const char* key, const char* message) {
  return std::string("invalid argument `") + key + "` for command `" + command + "`: " + message;
}

TEST(MappingCommands, ArgumentErrorsCarryTheShellsTexts) {
  MappingCommandRig rig;
  // The show is open, so a bad argument cannot be hidden behind the error for having no show.
  rig.open();
  struct Case {
    const char* command;
    json body;
    std::string text;
  };
  // The slot reader goes by JSON type as well as range: 3.0 is refused although it is a whole
  // number, and 4294967296 is one more than the largest unsigned 32-bit value. A null slot counts
  // as missing, with the same text as an absent one. For a list such as [-1] the message names the
  // offending element, while the key stays `slots`.
  const Case cases[] = {
      {"mapping_set",
       {{"slot", -1}},
       invalid("mapping_set", "slot", "invalid value: -1, expected an unsigned 32-bit integer")},
      {"mapping_set",
       {{"slot", 1.5}},
       invalid("mapping_set", "slot", "invalid value: 1.5, expected an unsigned 32-bit integer")},
      {"mapping_set",
       {{"slot", "1"}},
       invalid("mapping_set", "slot", "invalid type: a string, expected an unsigned 32-bit integer")},
      {"mapping_set", json::object(), "command `mapping_set` is missing the required key `slot`"},
      {"mapping_set",
       {{"slot", 0}, {"mac", 5}},
       invalid("mapping_set", "mac", "invalid value: 5, expected a string")},
      {"mapping_confirm_profile",
       {{"slot", -1}},
       invalid("mapping_confirm_profile", "slot", "invalid value: -1, expected an unsigned 32-bit integer")},
      {"mapping_confirm_profile",
       {{"slot", 1.5}},
       invalid("mapping_confirm_profile", "slot", "invalid value: 1.5, expected an unsigned 32-bit integer")},
      {"mapping_confirm_profile",
       {{"slot", "1"}},
       invalid("mapping_confirm_profile", "slot",
               "invalid type: a string, expected an unsigned 32-bit integer")},
      {"mapping_confirm_profile",
       {{"slot", 3.0}},
       invalid("mapping_confirm_profile", "slot", "invalid value: 3.0, expected an unsigned 32-bit integer")},
      {"mapping_confirm_profile",
       {{"slot", 4294967296}},
       invalid("mapping_confirm_profile", "slot",
               "invalid value: 4294967296, expected an unsigned 32-bit integer")},
      {"mapping_confirm_profile", json::object(),
       "command `mapping_confirm_profile` is missing the required key `slot`"},
      {"mapping_confirm_profile",
       {{"slot", nullptr}},
       "command `mapping_confirm_profile` is missing the required key `slot`"},
      {"preflight_run",
       {{"force", "true"}},
       invalid("preflight_run", "force", "invalid type: a string, expected a boolean")},
      {"preflight_run",
       {{"slots", {-1}}},
       invalid("preflight_run", "slots", "invalid value: -1, expected an unsigned 32-bit integer")},
      {"preflight_run",
       {{"slots", {1.5}}},
       invalid("preflight_run", "slots", "invalid value: 1.5, expected an unsigned 32-bit integer")},
      {"preflight_run",
       {{"slots", 2}},
       invalid("preflight_run", "slots", "invalid value: 2, expected a sequence")},
      {"transport_play",
       {{"countdownS", 2.5}},
       invalid("transport_play", "countdownS", "invalid value: 2.5, expected an unsigned 32-bit integer")},
      {"transport_loop",
       {{"startMs", 2000.5}},
       invalid("transport_loop", "startMs", "invalid value: 2000.5, expected an unsigned 32-bit integer")},
      {"transport_seek",
       {{"ms", "10"}},
       invalid("transport_seek", "ms", "invalid type: a string, expected a number")},
      {"ui_store_set", {{"key", "prefs"}}, "command `ui_store_set` is missing the required key `value`"},
  };
  // Both the kind of answer and the text are checked, and the request body is printed on failure
  // because many rows share a command name.
  for (const Case& c : cases) {
    const Answered a = rig.call(c.command, c.body);
    EXPECT_EQ(a.how, Answered::How::error) << c.command << " " << c.body.dump();
    EXPECT_EQ(a.value, c.text) << c.command << " " << c.body.dump();
  }
  // A bytes payload has no keys to look up, so it gets a message of its own rather than the one
  // for a missing key.
  EXPECT_EQ(rig.call("mapping_confirm_profile", Bytes{1, 2, 3}).value,
            "command `mapping_confirm_profile` received a bytes payload where a value for the key `slot` was "
            "expected");
  // A valid slot with a key the command does not know gets past the readers to the operation.
  EXPECT_EQ(rig.call("mapping_confirm_profile", json{{"slot", 2}, {"extra", true}}).value,
            error_of(core::AppError::other("slot 2 has no device assigned")));
}

TEST(MappingCommands, OperationErrorsAreAppErrorObjects) {
  MappingCommandRig rig;
  struct Case {
    const char* command;
    json body;
    core::AppError error;
  };
  // These must run before open(): the same mapping_set on slot 0 succeeds once a show is open.
  const Case closed[] = {
      {"mapping_set", {{"slot", 0}}, core::AppError::no_show()},
      {"mapping_reset", json::object(), core::AppError::no_show()},
      {"mapping_confirm_profile", {{"slot", 0}}, core::AppError::no_show()},
      {"preflight_run", json::object(), core::AppError::no_show()},
  };
  for (const Case& c : closed) EXPECT_EQ(rig.call(c.command, c.body).value, error_of(c.error)) << c.command;
  rig.open();
  // Only lower-case "auto" is the keyword; "AUTO" is read as a MAC and refused. A loop whose end
  // equals its start is refused too, so the end has to be strictly later.
  const Case open[] = {
      {"mapping_set", {{"slot", 0}, {"mac", "aa:bb"}}, core::AppError::unknown_device("aa:bb")},
      {"mapping_set", {{"slot", 0}, {"mac", "AUTO"}}, core::AppError::unknown_device("AUTO")},
      {"mapping_confirm_profile", {{"slot", 1}}, core::AppError::other("slot 1 has no device assigned")},
      {"transport_loop",
       {{"startMs", 2000}, {"endMs", 2000}},
       core::AppError::other("loop end must be after loop start")},
  };
  for (const Case& c : open) {
    const Answered a = rig.call(c.command, c.body);
    EXPECT_EQ(a.value, error_of(c.error)) << c.command << " " << c.body.dump();
  }
  // The error carries the text as the caller sent it, so the shell can name the device it was
  // asked for.
  EXPECT_EQ(rig.call("mapping_set", json{{"slot", 0}, {"mac", "aa:bb"}}).value["params"]["device"], "aa:bb");
}

TEST(MappingCommands, MappingSetByKindOfMac) {
  MappingCommandRig rig;
  rig.open();
  struct Step {
    const char* label;
    json body;
    json mac;  // slot 0's mac afterwards
    const char* reason;
  };
  // The steps run in order on one session. Dashes, dots and surrounding blanks are accepted in a
  // MAC, and the answer shows it in upper case with colons. With no props on the network, "auto"
  // finds nothing to assign, so its row looks just like that of a slot emptied by null; the stored
  // mapping checked after the loop is where an emptied slot shows.
  const Step steps[] = {
      {"a MAC in dashes", {{"slot", 0}, {"mac", "aa-bb-cc-dd-ee-ff"}}, "AA:BB:CC:DD:EE:FF", "manual"},
      {"null leaves the slot empty", {{"slot", 0}, {"mac", nullptr}}, nullptr, "unassigned"},
      {"auto gives it back", {{"slot", 0}, {"mac", "auto"}}, nullptr, "unassigned"},
      {"a MAC again", {{"slot", 0}, {"mac", " aa.bb.cc.dd.ee.ff "}}, "AA:BB:CC:DD:EE:FF", "manual"},
      {"absent leaves the slot empty, an unknown key is ignored",
       {{"slot", 0}, {"extra", 1}},
       nullptr,
       "unassigned"},
  };
  for (const Step& s : steps) {
    const Answered a = rig.call("mapping_set", s.body);
    ASSERT_EQ(a.how, Answered::How::value) << s.label << " " << a.value.dump();
    EXPECT_EQ(rig.slot_row(a, 0)["mac"], s.mac) << s.label;
    EXPECT_EQ(rig.slot_row(a, 0)["reason"], s.reason) << s.label;
    // The answer to mapping_set is the whole session, equal to what a separate session_get reads
    // afterwards.
    EXPECT_EQ(rig.call("session_get").value, a.value) << s.label;
  }
  const auto stored = rig.core().library->load_show_mapping(rig.id);
  // The last step left out `mac`, and that is stored as an explicit entry with no device. An
  // emptied slot is thus a choice kept on disk, unlike a slot that has no entry.
  EXPECT_EQ(stored, (library::SlotMapping{{0, std::nullopt}}));
  const Answered reset = rig.call("mapping_reset");
  ASSERT_EQ(reset.how, Answered::How::value);
  // Reset drops the entries themselves, including the explicitly empty one.
  EXPECT_TRUE(rig.core().library->load_show_mapping(rig.id).empty());
}

TEST(MappingCommands, AFailedSaveLeavesTheSessionUnchanged) {
  MappingCommandRig rig;
  rig.open();
  // Slot 1 is assigned while saving still works, so there is an earlier choice that the failed
  // saves below could damage.
  ASSERT_EQ(rig.call("mapping_set", json{{"slot", 1}, {"mac", "02:00:00:00:00:09"}}).how,
            Answered::How::value);
  const json before = rig.call("session_get").value;
  const auto folder = rig.core().library->mappings_folder();
  // The folder has to go first, since a file cannot be created under the name of an existing
  // directory.
  std::filesystem::remove_all(folder);
  {
    std::ofstream block(folder);  // a file where the folder was: the write cannot succeed
  }
  // One body would add an entry for slot 0, the other would give slot 1 back to automatic
  // assignment. Both have to be undone, or not applied, when the save fails.
  for (const json& body :
       {json{{"slot", 0}, {"mac", "02:00:00:00:00:01"}}, json{{"slot", 1}, {"mac", "auto"}}}) {
    const Answered failed = rig.call("mapping_set", body);
    ASSERT_EQ(failed.how, Answered::How::error) << body.dump();
    EXPECT_EQ(failed.value["code"], "io") << body.dump();
    EXPECT_EQ(rig.call("session_get").value, before) << body.dump();
  }
  EXPECT_EQ(rig.call("mapping_reset").value["code"], "io");
  // Works the assignments out again from what the Core holds. A change kept in memory after a
  // failed save, but not yet visible in the session, would surface here.
  core::resolve_slot_assignments(rig.core());
  EXPECT_EQ(rig.call("session_get").value, before);
}

TEST(MappingCommands, PreflightRowsForTheSelectedSlots) {
  MappingCommandRig rig;
  rig.open();
  // The row expected for a slot without a device; the loop below replaces only its slot number.
  const json no_device = {{"slot", 0},         {"mac", nullptr}, {"profile", nullptr},
                          {"uploaded", false}, {"ok", false},    {"error", "no device assigned"}};
  struct Case {
    const char* label;
    json body;
    std::vector<std::uint32_t> rows;
    std::uint32_t failed;
  };
  // A null or absent `slots` selects the whole show, while an empty list selects nothing. Rows
  // come back in slot order whatever the request's order, so [2, 0] gives 0 and 2. A slot outside
  // the show is dropped without an error: [7, 1] gives one row, for slot 1.
  const Case cases[] = {
      {"all slots", json::object(), {0, 1, 2}, 3},
      {"null is all slots", {{"slots", nullptr}, {"force", nullptr}}, {0, 1, 2}, 3},
      {"slot 0 first", {{"slots", {2, 0}}, {"force", false}}, {0, 2}, 2},
      {"a slot the show lacks", {{"slots", {7, 1}}, {"force", true}}, {1}, 1},
      {"no slot", {{"slots", json::array()}}, {}, 0},
  };
  for (const Case& c : cases) {
    const Answered a = rig.call("preflight_run", c.body);
    ASSERT_EQ(a.how, Answered::How::value) << c.label << " " << a.value.dump();
    // Has to stop the test on a mismatch, because the loop below indexes the answer by the
    // expected count.
    ASSERT_EQ(a.value["slots"].size(), c.rows.size()) << c.label;
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
      json want = no_device;
      want["slot"] = c.rows[i];
      EXPECT_EQ(a.value["slots"][i], want) << c.label;
    }
    EXPECT_EQ(a.value["uploaded"], 0) << c.label;
    // No slot has a device, so each selected row counts as failed, and none as uploaded or
    // skipped.
    EXPECT_EQ(a.value["failed"], c.failed) << c.label;
    EXPECT_EQ(a.value["skipped"], 0) << c.label;
    // The duration differs from run to run, so only its type is checked.
    EXPECT_TRUE(a.value["durationMs"].is_number_unsigned()) << c.label;
  }
}

}  // namespace
}  // namespace commands
