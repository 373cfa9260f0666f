/*
 * Pins down how the settings record is written to its file, read back and held to its ranges. Most
 * cases put a text into a temp folder, load it and compare the result with a record that starts
 * from the defaults and changes a few fields. Two ways of reading are kept apart: loading the file
 * falls back key by key and sets the faulty file aside, while a command's argument is refused
 * whole for a single fault. Loading does not apply the ranges; sanitize_settings does that as a
 * step of its own. The saturating casts are checked separately at the ends of the integer types.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/saturate.hpp"
#include "core/settings.hpp"
#include "net/testing/temp_dir.hpp"
#include "records/record.hpp"

namespace core {
namespace {

using net::testing::TempDir;

// The exact bytes of a saved default record: the order of the keys, the indent of two spaces, null
// for unset values, 1.0 with its decimal and no newline at the end. A change to any of these
// alters the file format.
constexpr const char* kDefaultFile =
    "{\n"
    "  \"language\": \"cs\",\n"
    "  \"interfaceIp\": null,\n"
    "  \"broadcast\": true,\n"
    "  \"mdns\": true,\n"
    "  \"latencyOffsetMs\": 0,\n"
    "  \"keepScreenOn\": true,\n"
    "  \"countdownS\": 3,\n"
    "  \"audioOutput\": null,\n"
    "  \"playAudio\": true,\n"
    "  \"volume\": 1.0,\n"
    "  \"legacyBridge\": false,\n"
    "  \"uploadConcurrency\": 8,\n"
    "  \"showNetwork\": \"default\"\n"
    "}";

// An unreadable file gives a marker text instead of ending the test, so the comparison at the call
// fails and shows why.
std::string read_all(const std::filesystem::path& path) {
  auto text = base::read_file(path);
  return text ? *text : std::string("<unreadable>");
}

// ASSERT_TRUE needs a function that returns void, and on failure it leaves only this helper, not
// the test that called it.
void write_all(const std::filesystem::path& path, const std::string& text) {
  ASSERT_TRUE(records::write_json_atomic(path, std::string_view(text)));
}

TEST(SettingsFile, DefaultRecordIsWrittenByteForByte) {
  TempDir dir;
  const auto path = dir / "settings.json";
  ASSERT_TRUE(save_settings(default_settings(), path));
  EXPECT_EQ(read_all(path), kDefaultFile);
  // The compact form has the same keys in the same order and differs only in its white space.
  EXPECT_EQ(records::to_compact(default_settings()),
            R"({"language":"cs","interfaceIp":null,"broadcast":true,"mdns":true,"latencyOffsetMs":0,)"
            R"("keepScreenOn":true,"countdownS":3,"audioOutput":null,"playAudio":true,"volume":1.0,)"
            R"("legacyBridge":false,"uploadConcurrency":8,"showNetwork":"default"})");
}

TEST(SettingsFile, SavedRecordReadsBackUnchanged) {
  TempDir dir;
  const auto path = dir / "settings.json";
  // Values that are easy to damage on the way: quotes that need escaping, a float with no exact
  // binary form, a negative number and a letter outside ASCII.
  Settings s;
  s.language = "en";
  s.interface_ip = "10.1.2.3";
  s.audio_output = "USB Audio \"Pro\"";
  s.volume = 0.3F;
  s.latency_offset_ms = -1999;
  s.show_network = "Bühne";
  ASSERT_TRUE(save_settings(s, path));
  const auto loaded = load_settings(path);
  EXPECT_EQ(loaded.settings, s);
  EXPECT_TRUE(loaded.warnings.empty());
  // A clean load must not leave a copy aside; that is kept for files with a fault.
  EXPECT_FALSE(std::filesystem::exists(dir / "settings.json.bad"));
}

TEST(SettingsFile, SaveIntoAFolderThatCannotBeCreatedIsAnIoError) {
  TempDir dir;
  // A plain file stands where the folder would have to be, so it cannot be created whatever the
  // permissions are.
  write_all(dir / "blocker", "x");
  auto saved = save_settings(default_settings(), dir / "blocker" / "settings.json");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind, AppError::Kind::io);
}

// A file as written, and what load_settings makes of it.
struct LoadCase {
  const char* name;
  const char* text;  // null: no file
  // The whole record is compared, so a case also checks that the fields it does not name keep
  // their defaults.
  Settings expected;
  std::size_t bad_keys;  // warnings about single keys or the whole file (the copy aside not counted)
};

// Builds an expected record from the defaults, so a case states only what differs from them.
Settings with(auto change) {
  Settings s;
  change(s);
  return s;
}

TEST(SettingsFile, LoadKeepsEveryGoodKeyAndFallsBackKeyByKey) {
  // A wrong type costs only its own key, while a text that is no valid JSON or no record at all
  // gives the defaults with a single fault. Unknown keys are skipped without a warning.
  const LoadCase cases[] = {
      {"no file", nullptr, Settings{}, 0},
      {"empty object", "{}", Settings{}, 0},
      {"only volume", R"({"volume": 0.25})", with([](Settings& s) { s.volume = 0.25F; }), 0},
      {"only language", R"({"language":"en"})", with([](Settings& s) { s.language = "en"; }), 0},
      {"unknown key skipped", R"({"colour":"red","mdns":false})", with([](Settings& s) { s.mdns = false; }),
       0},
      {"empty interface text stays text", R"({"interfaceIp":""})",
       with([](Settings& s) { s.interface_ip = ""; }), 0},
      {"unsanitised values read as given", R"({"countdownS":25,"latencyOffsetMs":5000,"language":"de"})",
       with([](Settings& s) {
         // Read as they stand although out of range: sanitising would make the 25 a 10, the 5000 a
         // 2000 and "de" a "cs".
         s.countdown_s = 25;
         s.latency_offset_ms = 5000;
         s.language = "de";
       }),
       0},
      {"array of three", R"(["en", "10.0.0.2", false])", with([](Settings& s) {
         // An array is read by position in the order of the record's keys, so three elements fill
         // language, interfaceIp and broadcast, and the rest keep their defaults.
         s.language = "en";
         s.interface_ip = "10.0.0.2";
         s.broadcast = false;
       }),
       0},
      {"text volume, other keys kept", R"({"mdns":false,"volume":"loud","countdownS":5})",
       with([](Settings& s) {
         // The bad volume stands between two good keys, which shows that reading goes on after the
         // fault.
         s.mdns = false;
         s.countdown_s = 5;
       }),
       1},
      {"null volume", R"({"volume":null,"playAudio":false})", with([](Settings& s) { s.play_audio = false; }),
       1},
      {"fraction countdown", R"({"countdownS":3.0,"broadcast":false})",
       with([](Settings& s) { s.broadcast = false; }), 1},
      {"negative countdown", R"({"countdownS":-1})", Settings{}, 1},
      {"latency beyond i32", R"({"latencyOffsetMs":3000000000,"keepScreenOn":false})",
       with([](Settings& s) { s.keep_screen_on = false; }), 1},
      {"null bool", R"({"legacyBridge":null,"uploadConcurrency":4})",
       with([](Settings& s) { s.upload_concurrency = 4; }), 1},
      {"two bad keys", R"({"mdns":1,"showNetwork":7,"language":"en"})",
       with([](Settings& s) { s.language = "en"; }), 2},
      {"key given twice keeps the first", R"({"countdownS":4,"countdownS":6})",
       with([](Settings& s) { s.countdown_s = 4; }), 1},
      {"fourteen elements", R"(["en",null,true,true,0,true,3,null,true,1.0,false,8,"x",1])",
       with([](Settings& s) {
         // The record has thirteen fields. The fourteenth element is one fault, but the thirteen
         // before it are kept.
         s.language = "en";
         s.show_network = "x";
       }),
       1},
      {"truncated file", R"({"language":"en","mdns":fal)", Settings{}, 1},
      {"second value after the object", "{} {}", Settings{}, 1},
      {"not an object", "42", Settings{}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, since a copy set aside by an earlier one would upset the check
    // on the .bad file.
    TempDir dir;
    const auto path = dir / "settings.json";
    // Without a text no file is written, and a missing file has to load as the defaults without a
    // warning.
    if (c.text != nullptr) write_all(path, c.text);
    const auto loaded = load_settings(path);
    EXPECT_EQ(loaded.settings, c.expected);
    const auto bad = dir / "settings.json.bad";
    if (c.bad_keys == 0) {
      EXPECT_TRUE(loaded.warnings.empty());
      EXPECT_FALSE(std::filesystem::exists(bad));
    } else {
      // One line per fault and one saying where the old file went.
      EXPECT_EQ(loaded.warnings.size(), c.bad_keys + 1);
      EXPECT_EQ(read_all(bad), c.text) << "the file as it was is kept aside";
      EXPECT_EQ(read_all(path), c.text) << "loading never rewrites the file";
    }
  }
}

// The settings command's argument is read whole from a JSON value: any fault refuses it.
TEST(SettingsValue, CommandArgumentReadsWholeOrNotAtAll) {
  struct Case {
    const char* json;
    // nullopt means that the read has to fail as a whole.
    std::optional<Settings> expected;
  };
  const Case cases[] = {
      {R"({})", Settings{}},
      {R"({"language":"en","extra":1})", with([](Settings& s) { s.language = "en"; })},
      {R"(["en",null,false])", with([](Settings& s) {
         // A short array is accepted here as well, but the one of fourteen elements is refused,
         // where the file loader keeps its first thirteen.
         s.language = "en";
         s.broadcast = false;
       })},
      {R"({"volume":null})", std::nullopt},
      {R"({"countdownS":3.0})", std::nullopt},
      {R"(["en",null,true,true,0,true,3,null,true,1.0,false,8,"x",1])", std::nullopt},
      {R"("en")", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    // The text is parsed before it is read as a record, so these cases test wrong shapes and
    // types, not broken syntax.
    auto read = records::read_value<Settings>(nlohmann::json::parse(c.json));
    ASSERT_EQ(read.has_value(), c.expected.has_value());
    if (read) {
      EXPECT_EQ(*read, *c.expected);
    }
  }
}

TEST(SettingsFile, WarningNamesTheBadKey) {
  TempDir dir;
  const auto path = dir / "settings.json";
  write_all(path, "{\n  \"volume\": \"loud\"\n}");
  const auto loaded = load_settings(path);
  // Asserted first, as both warnings are then read by index.
  ASSERT_EQ(loaded.warnings.size(), 2U);
  EXPECT_EQ(
      loaded.warnings[0],
      "settings: `volume` is not valid (invalid type: string \"loud\", expected f32 at line 2 column 18); "
      "using its default");
  EXPECT_EQ(loaded.warnings[1], "settings: the file as it was is kept as settings.json.bad");
}

TEST(SettingsSanitise, HoldsEveryValueToItsRange) {
  struct Case {
    const char* name;
    // Plain function pointers, which work because the lambdas capture nothing. in prepares the
    // record to sanitise and out the expected one, each starting from the defaults.
    void (*in)(Settings&);
    void (*out)(Settings&);
  };
  // The cases show a countdown of at most 10, a latency within 2000 either way, 1 to 32 uploads
  // and a volume from 0 to 1. The network name is trimmed, cut to 64 bytes without splitting a
  // UTF-8 character, and becomes "default" when nothing is left. A language other than an exact
  // "en" falls back to "cs". A NaN volume becomes 0 here, though output_gain takes one as 1.
  const Case cases[] = {
      {"defaults unchanged", [](Settings&) {}, [](Settings&) {}},
      {"countdown 60", [](Settings& s) { s.countdown_s = 60; }, [](Settings& s) { s.countdown_s = 10; }},
      {"countdown 0", [](Settings& s) { s.countdown_s = 0; }, [](Settings& s) { s.countdown_s = 0; }},
      {"latency -5000", [](Settings& s) { s.latency_offset_ms = -5000; },
       [](Settings& s) { s.latency_offset_ms = -2000; }},
      {"latency 2500", [](Settings& s) { s.latency_offset_ms = 2500; },
       [](Settings& s) { s.latency_offset_ms = 2000; }},
      {"uploads 0", [](Settings& s) { s.upload_concurrency = 0; },
       [](Settings& s) { s.upload_concurrency = 1; }},
      {"uploads 100", [](Settings& s) { s.upload_concurrency = 100; },
       [](Settings& s) { s.upload_concurrency = 32; }},
      {"volume 1.5", [](Settings& s) { s.volume = 1.5F; }, [](Settings& s) { s.volume = 1.0F; }},
      {"volume -0.5", [](Settings& s) { s.volume = -0.5F; }, [](Settings& s) { s.volume = 0.0F; }},
      {"volume NaN", [](Settings& s) { s.volume = std::numeric_limits<float>::quiet_NaN(); },
       [](Settings& s) { s.volume = 0.0F; }},
      {"volume infinite", [](Settings& s) { s.volume = std::numeric_limits<float>::infinity(); },
       [](Settings& s) { s.volume = 1.0F; }},
      {"network trimmed", [](Settings& s) { s.show_network = "  \tstage A \n"; },
       [](Settings& s) { s.show_network = "stage A"; }},
      {"network of spaces", [](Settings& s) { s.show_network = "   "; },
       [](Settings& s) { s.show_network = "default"; }},
      {"network empty", [](Settings& s) { s.show_network = ""; },
       [](Settings& s) { s.show_network = "default"; }},
      {"network of 70 ASCII bytes", [](Settings& s) { s.show_network = std::string(70, 'n'); },
       [](Settings& s) { s.show_network = std::string(64, 'n'); }},
      // 63 ASCII bytes then "é" (2 bytes): the 65th byte falls inside it, so it goes.
      {"cut inside a two-byte character",
       [](Settings& s) { s.show_network = std::string(63, 'a') + "\xC3\xA9xyz"; },
       [](Settings& s) { s.show_network = std::string(63, 'a'); }},
      // 62 ASCII bytes then a 4-byte emoji: bytes 63..66, cut back to 62.
      {"cut inside a four-byte character",
       [](Settings& s) { s.show_network = std::string(62, 'a') + "\xF0\x9F\x8E\xAD" + "b"; },
       [](Settings& s) { s.show_network = std::string(62, 'a'); }},
      {"character ending at byte 64 kept",
       [](Settings& s) { s.show_network = std::string(62, 'a') + "\xC3\xA9z"; },
       [](Settings& s) { s.show_network = std::string(62, 'a') + "\xC3\xA9"; }},
      {"language EN", [](Settings& s) { s.language = "EN"; }, [](Settings& s) { s.language = "cs"; }},
      {"language de", [](Settings& s) { s.language = "de"; }, [](Settings& s) { s.language = "cs"; }},
      {"language en", [](Settings& s) { s.language = "en"; }, [](Settings& s) { s.language = "en"; }},
      {"language ' en'", [](Settings& s) { s.language = " en"; }, [](Settings& s) { s.language = "cs"; }},
      {"interface and output untouched",
       [](Settings& s) {
         // These two are passed on as given: neither the blanks around the name nor the empty text
         // is touched.
         s.interface_ip = " host name ";
         s.audio_output = "";
       },
       [](Settings& s) {
         s.interface_ip = " host name ";
         s.audio_output = "";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Settings in;
    c.in(in);
    Settings expected;
    c.out(expected);
    // Whole records are compared, so a rule that changed some other field as well would be
    // noticed.
    EXPECT_EQ(sanitize_settings(in), expected);
  }
}

// Converting a floating value outside the target's range with a plain cast is undefined in C++.
// These checks hold the helper to a defined result for each such value.
TEST(SaturatingCast, EndsOfTheRangeAndNaN) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // NaN lies at neither end of the range, so it gets a fixed result of 0.
  EXPECT_EQ(saturating_cast<std::uint16_t>(kNaN), 0);
  EXPECT_EQ(saturating_cast<std::int32_t>(kNaN), 0);
  // 98302.5 is above the largest 16-bit value and is held to it.
  EXPECT_EQ(saturating_cast<std::uint16_t>(65535.0 * 1.5), 65535);
  EXPECT_EQ(saturating_cast<std::uint16_t>(-3.0), 0);
  EXPECT_EQ(saturating_cast<std::uint16_t>(kInf), 65535);
  EXPECT_EQ(saturating_cast<std::uint16_t>(-kInf), 0);
  // Inside the range the fraction is cut off, not rounded: 1234.9 gives 1234, and -7.9 further
  // down gives -7.
  EXPECT_EQ(saturating_cast<std::uint16_t>(1234.9), 1234);
  EXPECT_EQ(saturating_cast<std::int32_t>(-2.5e10), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(saturating_cast<std::int32_t>(2.5e10), std::numeric_limits<std::int32_t>::max());
  // Just above the limits of 64 bits, about 9.22e18 signed and 1.84e19 unsigned. A double cannot
  // hold either maximum exactly, which makes these ends the easiest to get wrong.
  EXPECT_EQ(saturating_cast<std::int64_t>(9.3e18), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(saturating_cast<std::uint64_t>(1.9e19), std::numeric_limits<std::uint64_t>::max());
  // The source may be a float as well: 3.0e9 is above the 32-bit maximum of 2147483647.
  EXPECT_EQ(saturating_cast<std::int32_t>(3.0e9F), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(saturating_cast<std::int8_t>(-7.9F), -7);
}

}  // namespace
}  // namespace core
