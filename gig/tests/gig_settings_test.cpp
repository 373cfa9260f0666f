// gig.json and its records: what each reader accepts, the whole-file fallback, the written key
// order, and the controller-id file.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "gig/controller_id.hpp"
#include "gig/gig_settings.hpp"
#include "gig/gig_state.hpp"
#include "gig/tests/gig_fixture.hpp"

namespace gig {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// An empty `read` is a refusal of the whole text, while `{}` and `[]` read well and give the
// defaults.
struct PermissionsCase {
  const char* text;
  std::optional<RemotePermissions> read;  // none: the read fails
  bool as_value = true;                   // a JSON value reads the same (a value cannot hold a key twice)
};

TEST(RemotePermissions, ReadsObjectAndArrayFormsWithDefaults) {
  // The array form follows the field order transport, setlist, blackout, brightness, and fields it
  // leaves out keep their defaults of true, true, true, false. So `[false]` becomes false, true,
  // true, false, while a fifth element is refused. An unknown key is skipped whatever its value,
  // but null or a number in place of a boolean is refused.
  const PermissionsCase cases[] = {
      {R"({"brightness":true})", RemotePermissions{true, true, true, true}},
      {R"([false])", RemotePermissions{false, true, true, false}},
      {R"({})", RemotePermissions{}},
      {R"([])", RemotePermissions{}},
      {R"([true,false,true,true])", RemotePermissions{true, false, true, true}},
      {R"([true,true,true,true,true])", std::nullopt},
      {R"({"transport":null})", std::nullopt},
      {R"(null)", std::nullopt},
      {R"([1])", std::nullopt},
      {R"({"setlist":false,"setlist":true})", std::nullopt, false},
      {R"({"other":5,"blackout":false})", RemotePermissions{true, true, false, false}},
  };
  for (const auto& c : cases) {
    const auto read = records::read_text<RemotePermissions>(c.text);
    if (c.read) {
      ASSERT_TRUE(read) << c.text << ": " << read.error().message();
      EXPECT_EQ(*read, *c.read) << c.text;
    } else {
      EXPECT_FALSE(read) << c.text;
    }
    // A command argument is a JSON value: the same rules.
    if (auto value = records::parse_json(c.text); value && c.as_value) {
      // Compares just whether both readers accept the input; the field values were checked on the
      // text form above.
      EXPECT_EQ(records::read_value<RemotePermissions>(*value).has_value(), c.read.has_value()) << c.text;
    }
  }
}

// `hold` has three outcomes: the text reads as true, reads as false, or is refused.
struct SafetyCase {
  const char* text;
  std::optional<bool> hold;  // none: refused
};

TEST(SetlistSafety, ReadsObjectAndArrayForms) {
  const SafetyCase cases[] = {
      {R"({})", true},
      {R"([])", true},
      {R"([false])", false},
      {R"([true,true])", std::nullopt},
      {R"({"holdOnFailedPrepare":false,"more":1})", false},
      {R"({"holdOnFailedPrepare":true,"holdOnFailedPrepare":false})", std::nullopt},
      {R"("yes")", std::nullopt},
      {R"(3)", std::nullopt},
      {R"({"holdOnFailedPrepare":0})", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto read = records::read_text<SetlistSafety>(c.text);
    // Stops the test when the two disagree, so `c.hold` is sure to hold a value wherever it is
    // dereferenced below.
    ASSERT_EQ(read.has_value(), c.hold.has_value()) << c.text;
    if (read) {
      EXPECT_EQ(read->hold_on_failed_prepare, *c.hold) << c.text;
    }
  }
  // Writing uses the object form, even though a one-element array is accepted on reading.
  EXPECT_EQ(records::to_compact(SetlistSafety{false}), R"({"holdOnFailedPrepare":false})");
}

struct RemoteCase {
  const char* text;
  bool reads;
};

TEST(RemoteHostSettings, ReadsItsWidthsAndForms) {
  // The port has to fit 16 unsigned bits, so 65536, -1 and 1.5 are refused. Port 0 passes, since
  // the reader checks the width and not whether the number is useful. The section has four fields,
  // which makes the fifth element of the long array one too many; the `[]` inside it is a valid
  // array form of the permissions.
  const RemoteCase cases[] = {
      {R"({"port":65536})", false},
      {R"({"port":-1})", false},
      {R"({"port":1.5})", false},
      {R"({"port":0})", true},
      {R"([true])", true},
      {R"([true,"n",1,[],5])", false},
      {R"({"name":null})", false},
      {R"({"defaultPermissions":[false]})", true},
      {R"({"defaultPermissions":"all"})", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(records::read_text<RemoteHostSettings>(c.text).has_value(), c.reads) << c.text;
  // The first element is `enabled`. The name, port and permissions that the array leaves out take
  // their defaults.
  const auto one = records::read_text<RemoteHostSettings>(R"([true])");
  ASSERT_TRUE(one);
  EXPECT_EQ(*one, (RemoteHostSettings{true, "Lumaforge Stagehand", 45470, {}}));
}

TEST(GigFile, WritesEverySectionAndKeyInOrder) {
  const std::string text = gig_file_text(GigSettings{});
  // The comparison is exact, so a new key, another order, a changed default or a different indent
  // shows up here. Values that are not set are written as null instead of being left out, and the
  // text ends at the closing brace without a newline.
  EXPECT_EQ(text, R"({
  "showctl": {
    "timecodeOut": "bundle",
    "timecodeTarget": "255.255.255.255",
    "timecodeFps": null,
    "timecodeOffsetMs": null,
    "chase": "bundle",
    "chasePort": 6454,
    "chaseFreewheelMs": 8000,
    "chaseOnLoss": "continue",
    "osc": {
      "enabled": false,
      "port": 9000,
      "feedback": []
    },
    "dmx": "bundle",
    "dmxHost": null
  },
  "remote": {
    "enabled": false,
    "name": "Lumaforge Stagehand",
    "port": 45470,
    "defaultPermissions": {
      "transport": true,
      "setlist": true,
      "blackout": true,
      "brightness": false
    }
  },
  "setlist": {
    "holdOnFailedPrepare": true
  }
})");
  // Reading the text back proves that those nulls are accepted for the optional fields, although
  // null is refused for a plain one such as the remote name.
  const auto back = read_gig_file_text(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, GigSettings{});
}

// The stored 25 is a JSON integer that reads into a floating-point field, so it comes back as
// 25.0. A file edited by hand can therefore change its text on the next write without changing its
// meaning.
TEST(GigFile, AWholeFpsIsWrittenBackWithAFraction) {
  auto read = read_gig_file_text(R"({"showctl":{"timecodeFps":25}})");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->showctl.timecode_fps, 25.0);
  EXPECT_NE(gig_file_text(*read).find(R"("timecodeFps": 25.0,)"), std::string::npos);
}

// What load_gig_settings makes of a gig.json: `defaults` when the whole file falls back.
struct GigFileCase {
  // `defaults` alone does not mean a failed read: `{}` reads well and also equals the defaults.
  // `kept_aside` is what marks a failure.
  const char* name;
  const char* text;
  bool defaults;
  bool kept_aside;  // a copy as gig.json.bad
};

TEST(GigFile, LoadFallsBackForTheWholeFileAndKeepsItAside) {
  // One bad value discards the good ones too: the file with chasePort 70000 also has a valid
  // remote port of 1, and that port is dropped with it. Values of the right type are not checked
  // further, so a freewheel of 90000 is kept as stored. The array form takes the sections in the
  // order showctl, remote, setlist, so a fourth element is refused.
  const GigFileCase cases[] = {
      {"empty object", R"({})", true, false},
      {"empty setlist section", R"({"setlist":{}})", true, false},
      {"not JSON", R"(not json)", true, true},
      {"chasePort out of range", R"({"showctl":{"chasePort":70000},"remote":{"port":1}})", true, true},
      {"setlist a boolean", R"({"remote":{"port":1},"setlist":true})", true, true},
      {"ON spelled in capitals", R"({"showctl":{"timecodeOut":"ON"}})", true, true},
      {"repeated key", R"({"setlist":{"holdOnFailedPrepare":false},"setlist":{}})", true, true},
      {"timecodeOffsetMs a fraction", R"({"showctl":{"timecodeOffsetMs":1.5}})", true, true},
      {"unchecked values read as stored", R"({"showctl":{"dmx":"on","chaseFreewheelMs":90000}})", false,
       false},
      {"array form", R"([{}, [true], [false]])", false, false},
      {"array form too long", R"([{}, {}, {}, {}])", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder per case, so that a gig.json.bad from an earlier case cannot be taken for
    // this one's.
    TempDir dir;
    write_file(dir / "gig.json", c.text);
    const auto state = load_gig_settings(dir.path(), {});
    const GigSettings s = gig_settings_snapshot(*state);
    EXPECT_EQ(s == GigSettings{}, c.defaults);
    EXPECT_EQ(read_file(dir / "gig.json"), c.text) << "the file is left as it was";
    EXPECT_EQ(std::filesystem::exists(dir / "gig.json.bad"), c.kept_aside);
    if (c.kept_aside) {
      EXPECT_EQ(read_file(dir / "gig.json.bad"), c.text);
      // The cause comes first and the note about the kept copy second. The size must be checked
      // before the two entries are read.
      ASSERT_EQ(state->load_warnings.size(), 2u);
      // Only the start is compared, because the reader's own error text follows inside the
      // parentheses.
      EXPECT_TRUE(state->load_warnings[0].starts_with("gig settings: gig.json does not read ("))
          << state->load_warnings[0];
      EXPECT_EQ(state->load_warnings[1], "gig settings: the file as it was is kept as gig.json.bad");
    } else {
      EXPECT_TRUE(state->load_warnings.empty());
    }
  }
}

TEST(GigFile, ADirectoryInPlaceOfTheFileIsMovedAside) {
  TempDir dir;
  // A folder cannot be copied aside as a text file is, so it is moved with its contents. That also
  // frees the name gig.json, whereas an unreadable file stays in place beside its copy.
  std::filesystem::create_directories(dir / "gig.json" / "inner");
  const auto state = load_gig_settings(dir.path(), {});
  EXPECT_EQ(gig_settings_snapshot(*state), GigSettings{});
  EXPECT_TRUE(std::filesystem::is_directory(dir / "gig.json.bad" / "inner"));
  EXPECT_FALSE(std::filesystem::exists(dir / "gig.json"));
  ASSERT_EQ(state->load_warnings.size(), 2u);
  EXPECT_EQ(state->load_warnings[1], "gig settings: the file is moved aside as gig.json.bad");
}

// The two pointers are separate because the id used can differ from the stored text: outer blanks
// and a newline are trimmed from the id but stay in the file.
struct ControllerIdCase {
  const char* name;
  const char* stored;  // null: no file
  const char* used;    // null: a new 16-digit lower-case id, written to the file
};

TEST(ControllerId, KeepsValidIdsAndReplacesTheRest) {
  // These sit on either side of the upper limit of 64 digits, as the 7 and 8 digit cases do for
  // the lower one. The table keeps pointers into both strings, so they must outlive it.
  const std::string hex64(64, 'a');
  const std::string hex65(65, 'b');
  const ControllerIdCase cases[] = {
      {"no file", nullptr, nullptr},
      {"8 digits and a newline", "0123abcd\n", "0123abcd"},
      {"7 digits", "0123abc", nullptr},
      {"a non-hex character", "0123abcg", nullptr},
      {"16 upper-case digits", "0123456789ABCDEF", "0123456789ABCDEF"},
      {"64 digits", hex64.c_str(), hex64.c_str()},
      {"65 digits", hex65.c_str(), nullptr},
      {"surrounding spaces", "  deadbeef  ", "deadbeef"},
      {"empty", "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.stored) write_file(dir / "controller-id", c.stored);
    const std::string id = load_controller_id(dir.path());
    if (c.used) {
      EXPECT_EQ(id, c.used);
      EXPECT_EQ(read_file(dir / "controller-id"), c.stored) << "a valid file is not rewritten";
    } else {
      // Checked before the characters, since an empty id would pass the test of its digits below.
      ASSERT_EQ(id.size(), 16u);
      EXPECT_TRUE(
          std::all_of(id.begin(), id.end(), [](char ch) { return std::isxdigit(ch) && !std::isupper(ch); }));
      EXPECT_EQ(read_file(dir / "controller-id"), id);
      // Without the write, a second load would make up another id, and the controller would change
      // its identity at the next start.
      EXPECT_EQ(load_controller_id(dir.path()), id) << "the next start reads the same id";
    }
  }
}

}  // namespace
}  // namespace gig
