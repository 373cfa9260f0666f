/*
 * Tests how a show manifest's descriptive parts are read, how they are written back, and how the
 * current cue is chosen. Manifest text goes through meta_of into a ShowMeta, and the tables
 * compare its fields with the expected values. Reading is lenient: a value of the wrong kind
 * becomes absent or a default and does not fail the whole manifest. The cue tests need no manifest
 * and work on ShowInfo values built in place.
 */
#include "library/show_meta.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace library {
namespace {

// Parses the text and reads the metadata from the document's root. The document ends with this
// function, so the returned ShowMeta has to own its text and must not point into it.
ShowMeta meta_of(std::string_view text) {
  auto doc = records::TextDoc::parse(text);
  EXPECT_TRUE(doc) << text;
  return parse_show_manifest_meta(doc->root());
}

TEST(ShowMeta, MarkerTimesIdsAndDefaults) {
  struct Case {
    std::string marker;
    std::optional<Marker> expected;  // none: skipped
  };
  // "t" wins over "tMs" by being present, not by being valid: with "t" as a string the marker is
  // skipped even though "tMs" is usable. "endT" likewise goes before "endMs", but a bad end only
  // leaves the marker without one. Numbers are cut to whole values and held in range, so 1500.9
  // gives 1500, -5 gives 0 and 1e30 gives the largest 64-bit value. A label of the wrong kind
  // falls back to the default, and a colour is kept without checking that it is one.
  const std::vector<Case> cases = {
      {R"({"t": 100, "tMs": 900})", Marker{.tMs = 100}},
      {R"({"t": "100", "tMs": 900})", std::nullopt},
      {R"({"tMs": 900})", Marker{.tMs = 900}},
      {R"({"label": "x"})", std::nullopt},
      {R"({"t": -5})", Marker{.tMs = 0}},
      {R"({"t": 1500.9})", Marker{.tMs = 1500}},
      {R"({"t": 1e30})", Marker{.tMs = UINT64_MAX}},
      {R"({"t": 1, "endT": 2.7, "endMs": 9})", Marker{.tMs = 1, .endMs = 2}},
      {R"({"t": 1, "endMs": -3})", Marker{.tMs = 1, .endMs = 0}},
      {R"({"t": 1, "endT": "2"})", Marker{.tMs = 1}},
      {R"({"t": 1, "id": "", "label": 5, "color": "not a colour"})",
       Marker{.tMs = 1, .color = "not a colour"}},
      {R"({"t": 1, "id": "m1", "label": "Drop"})", Marker{.id = "m1", .tMs = 1, .label = "Drop"}},
      {R"(7)", std::nullopt},
  };
  for (const Case& c : cases) {
    const ShowMeta meta = meta_of(R"({"markers": [)" + c.marker + "]}");
    if (!c.expected) {
      EXPECT_TRUE(meta.markers.empty()) << c.marker;
    } else {
      ASSERT_EQ(meta.markers.size(), 1u) << c.marker;
      EXPECT_EQ(meta.markers[0], *c.expected) << c.marker;
    }
  }
}

TEST(ShowMeta, MarkersAreSortedStably) {
  // Two markers share the time 12000. They must keep their manifest order, b1 before b2, which an
  // unstable sort would not promise.
  const ShowMeta meta = meta_of(
      R"({"markers": [{"t": 30000, "label": "c"}, {"t": 0, "label": "a"}, {"t": 12000, "label": "b1"},
                      {"t": 12000, "label": "b2"}]})");
  std::vector<std::string> labels;
  for (const Marker& m : meta.markers) labels.push_back(m.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"a", "b1", "b2", "c"}));
}

TEST(ShowMeta, TempoAudioSlotsAndSections) {
  struct Case {
    std::string manifest;
    std::optional<double> bpm;
    std::optional<std::uint32_t> beats;
    std::optional<double> tempo_offset;
    std::int64_t audio_offset;
    double gain;
  };
  // Each member stands or falls alone. A tempo must be above zero, and beatsPerBar must be written
  // as an integer, so 4.0 is dropped. An integer beyond 32 bits keeps its low half: 4294967299
  // minus 4294967296 is 3. The audio offset is cut towards zero, -250.9 to -250, and stops at the
  // 64-bit limits when the number is too large.
  const std::vector<Case> cases = {
      {R"({"tempo": {"bpm": 128, "beatsPerBar": 4, "offsetMs": 12.5}})", 128.0, 4u, 12.5, 0, 0},
      {R"({"tempo": {"bpm": 0, "beatsPerBar": 4.0}})", std::nullopt, std::nullopt, std::nullopt, 0, 0},
      {R"({"tempo": {"bpm": -1, "beatsPerBar": -4}})", std::nullopt, std::nullopt, std::nullopt, 0, 0},
      {R"({"tempo": {"bpm": "120", "offsetMs": null}})", std::nullopt, std::nullopt, std::nullopt, 0, 0},
      {R"({"tempo": {"beatsPerBar": 4294967299}})", std::nullopt, 3u, std::nullopt, 0, 0},
      {R"({"tempo": [128], "audio": null})", std::nullopt, std::nullopt, std::nullopt, 0, 0},
      {R"({"audio": {"offsetMs": -250.9, "gainDb": -3.5}})", std::nullopt, std::nullopt, std::nullopt, -250,
       -3.5},
      {R"({"audio": {"offsetMs": 1e300}})", std::nullopt, std::nullopt, std::nullopt, INT64_MAX, 0},
      {R"({"audio": {"offsetMs": -1e300, "gainDb": "3"}})", std::nullopt, std::nullopt, std::nullopt,
       INT64_MIN, 0},
  };
  for (const Case& c : cases) {
    const ShowMeta meta = meta_of(c.manifest);
    EXPECT_EQ(meta.bpm, c.bpm) << c.manifest;
    EXPECT_EQ(meta.beatsPerBar, c.beats) << c.manifest;
    EXPECT_EQ(meta.tempoOffsetMs, c.tempo_offset) << c.manifest;
    EXPECT_EQ(meta.audioOffsetMs, c.audio_offset) << c.manifest;
    EXPECT_EQ(meta.audioGainDb, c.gain) << c.manifest;
  }

  const ShowMeta slots = meta_of(
      R"({"devices": [{"slot": 2, "hand": "L", "performer": 5}, {"slot": 1.0}, {"slot": -1}, "x",
                      {"slot": 2, "performer": "Ana"}, {"hand": "R"}],
          "createdWith": "@lf/compiler 3.0.0", "dmx": {"enabled": true}, "jam": [1]})");
  // A row needs a slot that is a non-negative integer, so 1.0, -1 and a missing slot give none. A
  // repeated slot is not merged: both rows for slot 2 stay, in manifest order. The performer 5 is
  // dropped without losing the hand beside it.
  EXPECT_EQ(slots.slotExtra, (std::vector<SlotExtra>{{2, "L", std::nullopt}, {2, std::nullopt, "Ana"}}));
  EXPECT_EQ(slots.createdWith, "@lf/compiler 3.0.0");
  EXPECT_EQ(slots.dmx, R"({"enabled":true})");
  EXPECT_EQ(slots.jam, "[1]");
  // The DMX and jam values are kept whatever their kind, so that their readers can take the
  // array form of the DMX setup and refuse the wrong ones.
  for (const char* value : {R"("x")", "null", "7", R"({"scenes":[]})", R"([1,[{"name":"fog"}]])"}) {
    EXPECT_EQ(meta_of(std::string(R"({"jam": )") + value + "}").jam, value) << value;
    EXPECT_EQ(meta_of(std::string(R"({"dmx": )") + value + "}").dmx, value) << value;
  }
  // An absent member gives no value, which differs from a member that is null: that one is kept as
  // the text "null".
  EXPECT_EQ(meta_of(R"({"markers": []})").jam, std::nullopt);
}

TEST(ShowMeta, TimecodeIsReadByItsRecordOrDropped) {
  // Members that are not given take their defaults: 25 frames per second, offset 0 and chase
  // "off".
  EXPECT_EQ(meta_of(R"({"timecode": {"artnetOut": true}})").timecode,
            (ShowTimecode{.artnetOut = true, .fps = 25, .startOffsetMs = 0, .chase = "off"}));
  // The unknown member "x" is ignored and does not spoil the record.
  EXPECT_EQ(
      meta_of(R"({"timecode": {"fps": 29.97, "startOffsetMs": -500, "chase": "mtc", "x": 1}})").timecode,
      (ShowTimecode{.artnetOut = false, .fps = 29.97, .startOffsetMs = -500, .chase = "mtc"}));
  // Unlike the tempo, the timecode is taken whole or not at all. One member of the wrong kind, a
  // fractional offset or a repeated key drops the entire record, so a half-read setup never
  // appears.
  for (const char* bad : {R"({"timecode": {"fps": "25"}})", R"({"timecode": {"startOffsetMs": 1.5}})",
                          R"({"timecode": {"chase": "off", "chase": "ltc"}})", R"({"timecode": [true]})",
                          R"({"timecode": null})"}) {
    EXPECT_EQ(meta_of(bad).timecode, std::nullopt) << bad;
  }
}

TEST(ShowMeta, ManifestThatIsNoObjectGivesAbsentValues) {
  for (const char* text : {"[1, 2]", "null", "\"x\"", "{}"}) {
    EXPECT_EQ(meta_of(text), ShowMeta{}) << text;
  }
  // The JSON-value reader sees the same.
  EXPECT_EQ(parse_show_manifest_meta(nlohmann::json::parse(R"({"markers": [{"t": 5}]})")).markers.size(), 1u);
}

TEST(ShowMeta, WrittenFormsLeaveOutEmptyMarkerIdsOnly) {
  ShowMeta meta;
  // The first marker has no id and no end, the second has both. The missing id is left out of the
  // output, while the missing end is written as null.
  meta.markers = {Marker{.tMs = 5, .label = "a"}, Marker{.id = "m2", .tMs = 6, .endMs = 9}};
  meta.dmx = R"({"enabled":true})";
  // The DMX value set above does not appear in the written form. Members follow a fixed order
  // here, with "tMs" first in a marker without an id.
  EXPECT_EQ(records::to_compact(meta),
            R"({"markers":[{"tMs":5,"endMs":null,"label":"a","color":"#ffe119"},)"
            R"({"id":"m2","tMs":6,"endMs":9,"label":"","color":"#ffe119"}],"bpm":null,"beatsPerBar":null,)"
            R"("tempoOffsetMs":null,"audioOffsetMs":0,"audioGainDb":0.0,"slotExtra":[],"createdWith":null,)"
            R"("timecode":null})");
  // Going through a JSON value sorts the keys by name, so "color" comes first, but the empty id is
  // left out in the same way.
  EXPECT_EQ(records::dump_compact(records::to_value(meta.markers[0])),
            R"({"color":"#ffe119","endMs":null,"label":"a","tMs":5})");
}

TEST(CueAtPosition, MarkersThenSetListThenNothing) {
  const ShowInfo markers{.markers = {{"intro", 5000}, {"verse", 12000}, {"drop", 30000}}, .setList = {}};
  struct Case {
    double position;
    CuePosition expected;
  };
  // The expected values are the cue's name, its number counted from one, and the number of cues. A
  // marker counts as reached slightly before its time: 11999 is already in "verse", which starts
  // at 12000, while 11998.5 is still in "intro". Before the first marker the name is empty and the
  // number is 0, but the total stays 3.
  const std::vector<Case> cases = {
      {11999, {"verse", 2, 3}}, {11998.5, {"intro", 1, 3}}, {3000, {"", 0, 3}},
      {4999, {"intro", 1, 3}},  {1e9, {"drop", 3, 3}},      {-1, {"", 0, 3}},
  };
  for (const Case& c : cases) EXPECT_EQ(cue_at_position(markers, c.position), c.expected) << c.position;

  // The set list counts from zero, so current 2 is the third name, "c", and is shown as 3 of 5. An
  // index past the end, 7 with one name, gives an empty name and is not clamped: the result is 8
  // of 1.
  const RunningSetList run{.current = 2, .names = {"a", "b", "c", "d", "e"}};
  EXPECT_EQ(cue_at_position(ShowInfo{.markers = {}, .setList = run}, 0), (CuePosition{"c", 3, 5}));
  EXPECT_EQ(
      cue_at_position(ShowInfo{.markers = {}, .setList = RunningSetList{.current = 7, .names = {"a"}}}, 0),
      (CuePosition{"", 8, 1}));
  // Markers win over a running set list.
  EXPECT_EQ(cue_at_position(ShowInfo{.markers = {{"m", 0}}, .setList = run}, 10), (CuePosition{"m", 1, 1}));
  // With neither markers nor a set list, number and total are both 0, which tells this case from a
  // position before the first marker.
  EXPECT_EQ(cue_at_position(ShowInfo{}, 10), (CuePosition{"", 0, 0}));
}

}  // namespace
}  // namespace library
