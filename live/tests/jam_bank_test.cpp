/*
 * Checks how a show manifest becomes a jam bank and how the bank becomes the engine's
 * configuration. Manifest text is parsed into show metadata, and build_jam_scene_bank takes its
 * scenes from the jam section if that has some, else from the markers, else from equal sections of
 * the show. Most results are compared as complete JSON text or as an error kind with its text, so
 * a changed default or key order shows up here. jam_config_from_bank is the second stage: it
 * validates the bank and resolves the MAC texts to device addresses.
 */
#include "live/jam_bank.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace live {
namespace {

// A jam section of the wrong type has to pass through here without an error, because the tests
// expect build_jam_scene_bank to report it.
library::ShowMeta meta_of(const std::string& manifest) {
  return library::parse_show_manifest_meta(nlohmann::json::parse(manifest));
}

// The written form of a scene the bank derives from a row.
std::string derived(int n, const std::string& name, const std::string& color, int start, int end, int bars) {
  // The comparison is by text, so the key order and the null energy count. n is the row's number
  // from 0, including rows that were skipped.
  return "{\"id\":\"m" + std::to_string(n) + "\",\"name\":\"" + name + "\",\"color\":\"" + color +
         "\",\"startMs\":" + std::to_string(start) + ",\"endMs\":" + std::to_string(end) +
         ",\"bars\":" + std::to_string(bars) +
         ",\"follow\":\"none\",\"followAfter\":0,\"lanes\":[],\"energy\":null}";
}

// The defaults are what a show without a tempo gets: 120 bpm in 4/4. The bpm is passed as text
// because the writer prints a whole number as 120.0.
std::string derived_bank(const std::string& source, const std::string& scenes,
                         const std::string& bpm = "120.0", int beats = 4) {
  return "{\"source\":\"" + source + "\",\"bpm\":" + bpm + ",\"beatsPerBar\":" + std::to_string(beats) +
         ",\"quantize\":\"bar\",\"dipMs\":0,\"resyncLoops\":true,\"lanes\":[],\"scenes\":[" + scenes + "]}";
}

struct BankCase {
  const char* what;
  std::string manifest;
  std::uint64_t duration_ms;
  std::string expected;  // the bank's text, or the error's text
  std::optional<JamBankError::Kind> error{};
};

// The assertions that stop do so by returning from this helper, so the caller's loop still goes on
// to the remaining cases.
void check(const BankCase& c, std::span<const JamSlotAssignment> slots = {}) {
  const auto bank = build_jam_scene_bank(meta_of(c.manifest), c.duration_ms, slots);
  if (c.error) {
    ASSERT_FALSE(bank) << c.what;
    EXPECT_EQ(bank.error().kind, *c.error) << c.what;
    EXPECT_EQ(bank.error().text, c.expected) << c.what;
  } else {
    ASSERT_TRUE(bank) << c.what << ": " << bank.error().text;
    EXPECT_EQ(write_jam_bank_json(*bank), c.expected) << c.what;
  }
}

// At 120 bpm in 4/4 a bar lasts 2000 ms, and 90 bpm in 3/4 gives the same length. Rows are ordered
// by time before they are numbered, and a row shorter than half a bar, 1000 ms, yields no scene.
// If no row is left, the result is the error kJamShowTooShort.
TEST(JamSceneBank, DerivedFromMarkersOrSections) {
  const auto other = JamBankError::Kind::other;
  // A marker without a colour gets #ffe119, but a colour that is present and does not start with #
  // is replaced from the palette by row number, as with "red" in row 1. The marker at 4900 ms
  // snaps back to 4000 and gets 3 bars up to 10000. The 50 s marker spans 25 bars and is cut to
  // 16, so it ends at 2000 + 16 x 2000 = 34000. On the 90 bpm grid the last section has 3500 ms
  // left: it counts as 2 bars but still ends with the show at 20000.
  const BankCase cases[] = {
      {"three markers; a colour not starting with # takes the palette; no label names by number",
       R"({"markers": [{"t": 8000, "label": "verse", "color": "red"}, {"t": 0, "label": "intro", "color": "#ff0000"},
                       {"t": 16000}]})",
       20000,
       derived_bank("markers", derived(0, "intro", "#ff0000", 0, 8000, 4) + "," +
                                   derived(1, "verse", "#f76b15", 8000, 16000, 4) + "," +
                                   derived(2, "Scene 3", "#ffe119", 16000, 20000, 2))},
      {"a 900 ms row is skipped and keeps its number",
       R"({"markers": [{"t": 0, "label": "a"}, {"t": 4000, "label": "b"}, {"t": 4900, "label": "c", "color": ""}]})",
       10000,
       derived_bank("markers", derived(0, "a", "#ffe119", 0, 4000, 2) + "," +
                                   derived(2, "c", "#ffc53d", 4000, 10000, 3))},
      {"50 s become 16 bars; 1300 ms snaps to 2000 ms",
       R"({"markers": [{"t": 1300, "endT": 51300, "label": "long", "color": "blue"}]})", 60000,
       derived_bank("markers", derived(0, "long", "#e5484d", 2000, 34000, 16))},
      {"a 100 s show without markers: seven sections", R"({})", 100000,
       derived_bank("sections", derived(0, "1", "#e5484d", 0, 16000, 8) + "," +
                                    derived(1, "2", "#f76b15", 16000, 32000, 8) + "," +
                                    derived(2, "3", "#ffc53d", 32000, 48000, 8) + "," +
                                    derived(3, "4", "#46a758", 48000, 64000, 8) + "," +
                                    derived(4, "5", "#12a594", 64000, 80000, 8) + "," +
                                    derived(5, "6", "#0090ff", 80000, 96000, 8) + "," +
                                    derived(6, "7", "#6e56cf", 96000, 100000, 2))},
      {"sections on the show's grid: 90 bpm in 3/4 from 500 ms",
       R"({"tempo": {"bpm": 90, "beatsPerBar": 3, "offsetMs": 500}})", 20000,
       derived_bank(
           "sections",
           derived(0, "1", "#e5484d", 500, 16500, 8) + "," + derived(1, "2", "#f76b15", 16500, 20000, 2),
           "90.0", 3)},
      {"lanes without scenes: derived, without lanes",
       R"({"jam": {"lanes": [{"id": "l", "slots": [1]}], "scenes": []}})", 10000,
       derived_bank("sections", derived(0, "1", "#e5484d", 0, 10000, 5))},
      {"duration 0 without markers", R"({})", 0, std::string(kJamShowTooShort), other},
      {"every region under half a bar", R"({"markers": [{"t": 0}, {"t": 999}]})", 1500,
       std::string(kJamShowTooShort), other},
      {"half a bar is enough", R"({})", 1000,
       derived_bank("sections", derived(0, "1", "#e5484d", 0, 1000, 1))},
  };
  for (const BankCase& c : cases) check(c);
}

// A malformed jam section is an error and does not fall back to markers or sections. An explicit
// null counts as malformed, unlike a missing key. The text names the type found and the type
// expected.
TEST(JamSceneBank, JamSectionThatIsNoRecordFails) {
  const auto invalid = JamBankError::Kind::invalid_show;
  const BankCase cases[] = {
      {"a text", R"({"jam": "x"})", 10000,
       R"(manifest.jam: invalid type: string "x", expected struct ManifestJam)", invalid},
      {"null", R"({"jam": null})", 10000, "manifest.jam: invalid type: null, expected struct ManifestJam",
       invalid},
      {"a null dipMs", R"({"jam": {"dipMs": null, "scenes": [{}]}})", 10000,
       "manifest.jam: invalid type: null, expected u32", invalid},
      {"a number as follow", R"({"jam": {"scenes": [{"follow": 3}]}})", 10000,
       "manifest.jam: invalid type: integer `3`, expected string or map", invalid},
  };
  for (const BankCase& c : cases) check(c);
}

TEST(JamSceneBank, FromTheManifestSection) {
  // The section's own values win over the show's 90 bpm. On the way into the bank "1/4" becomes
  // beat, dipMs 5000 is cut to 2000, and lanes with an empty or missing id are left out. A follow
  // may be a map such as {"next": null}, while a null follow means none.
  const std::string manifest = R"({"tempo": {"bpm": 90}, "jam": {
      "bpm": 128, "beatsPerBar": 3, "quantize": "1/4", "dipMs": 5000, "resyncLoops": false, "version": 2,
      "lanes": [{"id": "left", "name": "Left", "color": "#111111", "slots": [1, 2, 5]},
                {"id": "", "name": "nameless", "slots": [1]},
                {"name": "no id"},
                {"id": "right", "name": "Right", "slots": [3], "deviceIds": ["x"]}],
      "scenes": [{"id": "s1", "name": "One", "color": "#222222", "startMs": 0, "endMs": 4000, "bars": 2,
                  "follow": {"next": null}, "followAfter": 2, "lanes": ["left"], "energy": 0.5},
                 {"id": "s2", "startMs": 4000, "endMs": 8000, "bars": 1, "follow": null}]}})";
  // Slot 1 is assigned twice and the first MAC wins. Slots 2 and 3 have no MAC and add nothing, so
  // lane right ends up with an empty list. The text of slot 5 is copied into the bank unparsed; it
  // is dropped only when the engine's configuration is made.
  const JamSlotAssignment slots[] = {{1, "02:00:00:00:00:01"},
                                     {2, std::nullopt},
                                     {1, "02:00:00:00:00:09"},
                                     {3, std::nullopt},
                                     {5, "not a mac"}};
  const std::string bank_text =
      R"({"source":"manifest","bpm":128.0,"beatsPerBar":3,"quantize":"beat","dipMs":2000,"resyncLoops":false,)"
      R"("lanes":[{"id":"left","name":"Left","color":"#111111","slots":[1,2,5],"macs":["02:00:00:00:00:01","not a mac"]},)"
      R"({"id":"right","name":"Right","color":"","slots":[3],"macs":[]}],)"
      R"("scenes":[{"id":"s1","name":"One","color":"#222222","startMs":0,"endMs":4000,"bars":2,"follow":"next",)"
      R"("followAfter":2,"lanes":["left"],"energy":0.5},)"
      R"({"id":"s2","name":"","color":"","startMs":4000,"endMs":8000,"bars":1,"follow":"none","followAfter":0,)"
      R"("lanes":[],"energy":null}]})";
  check({"full section", manifest, 60000, bank_text}, slots);

  // Into the engine: the lane without props and the MAC that does not parse are left out.
  const auto bank = *build_jam_scene_bank(meta_of(manifest), 60000, slots);
  const auto config = jam_config_from_bank(bank, 0xabcd, 60000);
  ASSERT_TRUE(config) << config.error().text;
  ASSERT_EQ(config->lanes.size(), 1u);
  EXPECT_EQ(config->lanes[0].id, "left");
  EXPECT_EQ(config->lanes[0].name, "Left");
  EXPECT_EQ(config->lanes[0].devices, (std::vector<proto::MacAddress>{{0x02, 0, 0, 0, 0, 0x01}}));
  ASSERT_EQ(config->scenes.size(), 2u);
  EXPECT_EQ(config->scenes[0].follow, FollowAction::next);
  EXPECT_EQ(config->scenes[0].followAfter, 2u);
  EXPECT_EQ(config->scenes[0].lanes, (std::vector<std::string>{"left"}));
  EXPECT_EQ(config->scenes[1].startMs, 4000u);
  EXPECT_EQ(config->bpm, 128);
  EXPECT_EQ(config->beatsPerBar, 3u);
  EXPECT_EQ(config->dipMs, 2000u);
  EXPECT_FALSE(config->resyncLoops);
  // The manifest sets neither a strobe rate nor a seed, so these are the configuration's defaults.
  // A seed of 0 makes new_jam_engine draw one itself.
  EXPECT_EQ(config->strobe_rate, 4.0);
  EXPECT_EQ(config->seed, 0u);
  EXPECT_EQ(config->show_id, 0xabcdu);
  EXPECT_EQ(config->show_duration_ms, 60000u);
}

TEST(JamSceneBank, SectionTempoFallsBackToTheShow) {
  struct Case {
    std::string manifest;
    double bpm;
    std::uint32_t beats;
    bool resync;
  };
  // A tempo or beat count in the section counts only when it is above zero: 0 and -5 bpm both give
  // way to the show's 90, while 7 beats are kept beside it. With no value in either place the
  // result is 120 bpm in 4/4. A missing resyncLoops means true.
  const Case cases[] = {
      {R"({"jam": {"scenes": [{}]}})", 120, 4, true},
      {R"({"tempo": {"bpm": 90, "beatsPerBar": 3}, "jam": {"bpm": 0, "beatsPerBar": 0, "scenes": [{}]}})", 90,
       3, true},
      {R"({"tempo": {"bpm": 90}, "jam": {"bpm": -5, "beatsPerBar": 7, "resyncLoops": true, "scenes": [{}]}})",
       90, 7, true},
      {R"({"jam": [null, null, "2", 100, false, [], [["a", "A", "#333333", 0, 1000, 1]]]})", 120, 4, false},
  };
  for (const Case& c : cases) {
    // The duration is 0, which fails for derived scenes but not for scenes listed in the section.
    const auto bank = build_jam_scene_bank(meta_of(c.manifest), 0, {});
    ASSERT_TRUE(bank) << c.manifest << ": " << bank.error().text;
    EXPECT_EQ(bank->source, JamBankSource::manifest) << c.manifest;
    EXPECT_EQ(bank->bpm, c.bpm) << c.manifest;
    EXPECT_EQ(bank->beatsPerBar, c.beats) << c.manifest;
    EXPECT_EQ(bank->resyncLoops, c.resync) << c.manifest;
  }
  // The array form reads by position.
  const auto bank = *build_jam_scene_bank(
      meta_of(R"({"jam": [null, null, "2", 100, false, [], [["a", "A", "#333333", 0, 1000, 1]]]})"), 0, {});
  // The positions are bpm, beatsPerBar, quantize, dipMs, resyncLoops, lanes and scenes. The scene
  // array stops after bars, so follow, followAfter, lanes and energy keep their defaults.
  EXPECT_EQ(bank.quantize, Quantize::two_bars);
  EXPECT_EQ(bank.dipMs, 100u);
  EXPECT_EQ(bank.scenes,
            (std::vector<ManifestScene>{{"a", "A", "#333333", 0, 1000, 1, FollowAction::none, 0, {}, {}}}));
}

TEST(JamSceneBank, QuantizeTexts) {
  struct Case {
    std::optional<std::string> text;
    Quantize bank;
  };
  // Matching is exact and case-sensitive; "Bar" gives bar only because unknown texts fall back to
  // it, just as "8" and the empty text do.
  const Case cases[] = {
      {"none", Quantize::none},       {"off", Quantize::none},       {"0", Quantize::none},
      {"beat", Quantize::beat},       {"1/4", Quantize::beat},       {"bar", Quantize::bar},
      {"1", Quantize::bar},           {"2bars", Quantize::two_bars}, {"2", Quantize::two_bars},
      {"4bars", Quantize::four_bars}, {"4", Quantize::four_bars},    {"Bar", Quantize::bar},
      {"8", Quantize::bar},           {"", Quantize::bar},           {std::nullopt, Quantize::bar},
  };
  for (const Case& c : cases) {
    // A case without text leaves the key out altogether, as a null might be treated differently.
    const std::string quantize = c.text ? "\"quantize\": \"" + *c.text + "\", " : "";
    const auto bank = build_jam_scene_bank(meta_of(R"({"jam": {)" + quantize + R"("scenes": [{}]}})"), 0, {});
    ASSERT_TRUE(bank);
    EXPECT_EQ(bank->quantize, c.bank) << c.text.value_or("(absent)");
  }
  EXPECT_EQ(parse_quantize("1"), Quantize::bar);
  EXPECT_EQ(parse_quantize("1/4"), Quantize::beat);
  // parse_quantize itself reports an unknown text as no value; the fallback to bar is made when
  // the bank is built.
  EXPECT_EQ(parse_quantize("bars"), std::nullopt);
}

TEST(JamConfigFromBank, ValidationAndErrorTexts) {
  JamBank bank;
  bank.scenes = {{"ok", "", "", 0, 1000, 1, FollowAction::none, 0, {}, {}},
                 {"x", "", "", 1000, 2000, 0, FollowAction::none, 0, {}, {}}};
  // Duration 0 turns off the check against the show end, so the 0 bars of the second scene are
  // what fails.
  EXPECT_EQ(jam_config_from_bank(bank, 1, 0).error(),
            (JamBankError{JamBankError::Kind::other, "invalid jam bank: scene x has 0 bars"}));
  bank.scenes.pop_back();
  EXPECT_TRUE(jam_config_from_bank(bank, 1, 1));
  bank.scenes[0].startMs = 500;
  // A scene must start strictly before the show end, so a start at 500 in a 500 ms show is
  // refused.
  EXPECT_EQ(jam_config_from_bank(bank, 1, 500).error().text,
            "invalid jam bank: scene ok starts after the show end");
  bank.bpm = 0;
  // The duration is 0 again because scenes are checked before the tempo; with 500 the scene's
  // error would hide this one.
  EXPECT_EQ(jam_config_from_bank(bank, 1, 0).error().text, "invalid jam bank: bpm");

  struct Case {
    JamError error;
    std::string text;
  };
  // Only the invalid kind gets the "invalid jam bank" prefix. The engine's error kinds all end up
  // as the bank kind other.
  const Case cases[] = {
      {{JamError::Kind::unknown_scene, "drop"}, "unknown scene drop"},
      {{JamError::Kind::unknown_lane, "left"}, "unknown lane left"},
      {{JamError::Kind::invalid, "bpm"}, "invalid jam bank: bpm"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(jam_bank_error_text(c.error), (JamBankError{JamBankError::Kind::other, c.text}));
  }
}

}  // namespace
}  // namespace live
