/*
 * Pins down how jam records are read from JSON and written back as text. The read tests are tables
 * that pair a JSON text with the record it must give or with the failure it must cause, often down
 * to the exact message. The write tests fill records by hand and compare the text, so key order
 * and number format count as part of the behaviour. The last test takes its status from a running
 * engine instead, to check the values computed for unusual scenes and lanes.
 */
#include "live/jam_records.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "live/jam_clock.hpp"
#include "live/tests/jam_fixtures.hpp"

namespace live {
namespace {

// Malformed text makes parse throw, so a typo in a table shows up as an exception and not as a
// read error.
nlohmann::json json(std::string_view text) {
  return nlohmann::json::parse(text);
}

// A read that gives `expected`, or fails with `error` when there is none.
template <class T>
void expect_read(const std::expected<T, records::ReadError>& read, const std::optional<T>& expected,
                 const std::string& error, std::string_view text) {
  // The ASSERT in each branch must come first: the value may be used only after a successful read,
  // and the error only after a failed one. A failed ASSERT leaves this helper alone, so the
  // calling loop goes on to its next row.
  if (expected) {
    ASSERT_TRUE(read) << text << ": " << read.error().message();
    EXPECT_EQ(*read, *expected) << text;
  } else {
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error().message(), error) << text;
  }
}

TEST(JamRecordsRead, ManifestJamSection) {
  struct Case {
    const char* text;
    std::optional<ManifestJam> expected;
    std::string error{};
  };
  // Fields not set here keep their defaults, so comparing with this record also proves that absent
  // keys leave the defaults in place.
  ManifestJam only_scenes;
  only_scenes.scenes = {ManifestScene{.id = "a"}};
  ManifestJam full;
  full.bpm = 128.5;
  full.beatsPerBar = 3;
  full.quantize = "2bars";
  full.dipMs = 250;
  full.resyncLoops = false;
  full.lanes = {{"l", "L", "#010203", {4, 2}}};
  full.scenes = {{"s", "S", "#040506", 10, 20, 2, FollowAction::random, 3, {"l"}, 0.25}};
  ManifestJam nexts;
  nexts.scenes = {ManifestScene{.follow = FollowAction::next}, ManifestScene{.follow = FollowAction::stop},
                  ManifestScene{}};
  // Null stands for the default in bpm, beatsPerBar, quantize, resyncLoops and a scene's follow,
  // but is refused for dipMs, lanes, scenes and a lane's id. Unknown keys such as version are
  // ignored. A record may also come as an array of its values in field order, at each level of
  // nesting. 4294967296 is 2^32, one more than a u32 can hold.
  const Case cases[] = {
      {R"({"scenes": [{"id": "a"}]})", only_scenes},
      {R"({"bpm": null, "beatsPerBar": null, "quantize": null, "resyncLoops": null, "version": 3,
           "scenes": [{"id": "a", "deviceIds": [1]}]})",
       only_scenes},
      {R"({"bpm": 128.5, "beatsPerBar": 3, "quantize": "2bars", "dipMs": 250, "resyncLoops": false,
           "lanes": [{"id": "l", "name": "L", "color": "#010203", "slots": [4, 2]}],
           "scenes": [{"id": "s", "name": "S", "color": "#040506", "startMs": 10, "endMs": 20, "bars": 2,
                       "follow": "random", "followAfter": 3, "lanes": ["l"], "energy": 0.25}]})",
       full},
      {R"([128.5, 3, "2bars", 250, false, [["l", "L", "#010203", [4, 2]]],
           [["s", "S", "#040506", 10, 20, 2, "random", 3, ["l"], 0.25]]])",
       full},
      {R"({"scenes": [{"follow": {"next": null}}, {"follow": "stop"}, {"follow": null}]})", nexts},
      {R"({"dipMs": null})", std::nullopt, "invalid type: null, expected u32"},
      {R"({"dipMs": 4294967296})", std::nullopt, "invalid value: integer `4294967296`, expected u32"},
      {R"({"lanes": null})", std::nullopt, "invalid type: null, expected a sequence"},
      {R"({"scenes": null})", std::nullopt, "invalid type: null, expected a sequence"},
      {R"({"lanes": [{"id": null}]})", std::nullopt, "invalid type: null, expected a string"},
      {R"({"scenes": [{"follow": 1}]})", std::nullopt, "invalid type: integer `1`, expected string or map"},
      {R"({"scenes": [{"follow": "later"}]})", std::nullopt,
       "unknown variant `later`, expected one of `none`, `next`, `previous`, `first`, `random`, `stop`"},
      {R"({"scenes": [{"follow": {"next": 1}}]})", std::nullopt, "invalid type: integer `1`, expected unit"},
      {R"("x")", std::nullopt, R"(invalid type: string "x", expected struct ManifestJam)"},
  };
  for (const Case& c : cases) {
    expect_read(read_manifest_jam(json(c.text)), c.expected, c.error, c.text);
  }
}

TEST(JamRecordsRead, EnumerationsFromATextOrAOneKeyObject) {
  struct Case {
    const char* text;
    std::optional<TempoSource> expected;
  };
  // Names are case-sensitive, so "Link" is refused. The object form needs exactly one key with a
  // null value; two keys fail even though both are known names.
  const Case cases[] = {
      {R"("internal")", TempoSource::internal},
      {R"("midi_clock")", TempoSource::midi_clock},
      {R"("link")", TempoSource::link},
      {R"({"link": null})", TempoSource::link},
      {R"({"midi_clock": null})", TempoSource::midi_clock},
      {R"("Link")", std::nullopt},
      {"3", std::nullopt},
      {R"({"link": null, "internal": null})", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto read = records::read_value<TempoSource>(json(c.text));
    // A failed read becomes an empty optional, which drops its message; the check after the loop
    // covers the message for a number.
    EXPECT_EQ(read ? std::optional(*read) : std::nullopt, c.expected) << c.text;
  }
  EXPECT_EQ(records::read_value<TempoSource>(json("3")).error().message(),
            "invalid type: integer `3`, expected string or map");
  // Reading a name and writing it back must give the same text. "2bars" and "4bars" cannot be C++
  // identifiers, so their text has to be mapped separately from the enumerator names.
  for (const char* name : {"none", "beat", "bar", "2bars", "4bars"}) {
    const auto q = records::read_value<Quantize>(json("\"" + std::string(name) + "\""));
    ASSERT_TRUE(q) << name;
    EXPECT_EQ(records::to_compact(*q), "\"" + std::string(name) + "\"");
  }
}

TEST(JamRecordsRead, MidiMessagesInObjectOrArrayForm) {
  struct Case {
    const char* text;
    std::optional<std::vector<MidiIn>> expected;
    std::string error{};
  };
  // The brackets nest as list, message, data bytes: [[[248]]] is one message of one byte without a
  // time. The time may be missing or null, and an integer such as 3 is read as 3.0, but data is
  // required, though it may be empty. One bad message fails the whole list, as in the row where a
  // good message is followed by 7.
  const Case cases[] = {
      {R"([[[248]]])", std::vector<MidiIn>{{{248}, std::nullopt}}},
      {R"([[[144, 60, 100], 12.5], {"data": [248], "ts": 3}, {"ts": null, "data": []}])",
       std::vector<MidiIn>{{{144, 60, 100}, 12.5}, {{248}, 3.0}, {{}, std::nullopt}}},
      {"[]", std::vector<MidiIn>{}},
      {R"([[[248], 5, 6]])", std::nullopt, "invalid length 3, expected fewer elements in array"},
      {R"([[[248]], []])", std::nullopt, "invalid length 0, expected struct MidiIn with 2 elements"},
      {R"([{"ts": 1}])", std::nullopt, "missing field `data`"},
      {R"([{"data": [256]}])", std::nullopt, "invalid value: integer `256`, expected u8"},
      {R"([{"data": [248], "ts": "now"}])", std::nullopt, R"(invalid type: string "now", expected f64)"},
      {R"([[[248]], 7])", std::nullopt, "invalid type: integer `7`, expected struct MidiIn"},
      {R"({"data": [248]})", std::nullopt, "invalid type: map, expected a sequence"},
  };
  for (const Case& c : cases) {
    expect_read(midi_in_from_value(json(c.text)), c.expected, c.error, c.text);
  }
}

// A state shortly before time zero, so that negative numbers get written too. The values are set
// by hand but agree with each other: beat -0.5 lies in beat -1, which is bar -1, beat 2 with three
// beats per bar.
JamState sample_state() {
  JamState state;
  state.nowUs = -1500;
  state.bpm = 128;
  state.beatsPerBar = 3;
  state.beat = -0.5;
  state.bar = -1;
  state.beatInBar = 2;
  state.master = 32768;
  state.strobeHold = true;
  state.dipMs = 200;
  state.taps = 2;
  // The waiting time matches the clock: from -1500 to 9000 is 10500 us, written as 11 ms, and the
  // lane's change at 8000 is 9500 us away, written as 10.
  state.base = {std::nullopt, LaneMode::playing, "a", "a", 0.25, 4, JamSceneChange{"?", 9000, 11, true}};
  state.lanes = {
      {"l", LaneMode::follow, std::nullopt, "a", 0, 0, JamSceneChange{std::nullopt, 8000, 10, false}}};
  return state;
}

TEST(JamRecordsWrite, StateInDeclaredOrderAndAsASortedValue) {
  const JamState state = sample_state();
  // Direct writing follows the order in which the fields are declared. Whole doubles keep their
  // ".0", so 128 appears as 128.0, while integer fields have no decimal point.
  EXPECT_EQ(
      records::to_compact(state),
      R"({"nowUs":-1500,"bpm":128.0,"beatsPerBar":3,"beat":-0.5,"bar":-1,"beatInBar":2,"master":32768,)"
      R"("blackoutHold":false,"strobeHold":true,"dipMs":200,"taps":2,)"
      R"("base":{"lane":null,"state":"playing","scene":"a","effectiveScene":"a","progress":0.25,"loops":4,)"
      R"("next":{"scene":"?","atUs":9000,"inMs":11,"follow":true}},)"
      R"("lanes":[{"lane":"l","state":"follow","scene":null,"effectiveScene":"a","progress":0.0,"loops":0,)"
      R"("next":{"scene":null,"atUs":8000,"inMs":10,"follow":false}}]})");
  // The same state as a JSON value has its keys sorted at every level, so the text differs
  // although the content is equal.
  EXPECT_EQ(
      records::dump_compact(serialize_jam_state_value(state)),
      R"({"bar":-1,"base":{"effectiveScene":"a","lane":null,"loops":4,)"
      R"("next":{"atUs":9000,"follow":true,"inMs":11,"scene":"?"},"progress":0.25,"scene":"a","state":"playing"},)"
      R"("beat":-0.5,"beatInBar":2,"beatsPerBar":3,"blackoutHold":false,"bpm":128.0,"dipMs":200,)"
      R"("lanes":[{"effectiveScene":"a","lane":"l","loops":0,"next":{"atUs":8000,"follow":false,"inMs":10,)"
      R"("scene":null},"progress":0.0,"scene":null,"state":"follow"}],"master":32768,"nowUs":-1500,)"
      R"("strobeHold":true,"taps":2})");
  JamState odd = state;
  // JSON has no infinity or NaN, so both are written as null. Comparing the start of the text is
  // enough, as the two changed fields come early.
  odd.bpm = std::numeric_limits<double>::infinity();
  odd.beat = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(
      records::to_compact(odd).starts_with(R"({"nowUs":-1500,"bpm":null,"beatsPerBar":3,"beat":null,)"));
}

TEST(JamRecordsWrite, StatusBankAndLaunchResult) {
  JamStatus status;
  status.running = true;
  status.bank.source = JamBankSource::sections;
  status.bank.bpm = std::numeric_limits<double>::quiet_NaN();
  status.bank.lanes = {{"l", "L", "#000000", {1}, {"02:00:00:00:00:01"}}};
  // An absent energy and an infinite one both come out as null, so the written text does not tell
  // them apart.
  status.bank.scenes = {
      {"m0", "1", "#e5484d", 0, 16000, 8, FollowAction::none, 0, {}, std::nullopt},
      {"x", "X", "", 1, 2, 1, FollowAction::first, 4, {"l"}, std::numeric_limits<double>::infinity()}};
  status.tempoSource = TempoSource::midi_clock;
  // The bank text is kept apart because it must appear unchanged inside the status. Its beats per
  // bar, quantize, dip and resync values are not set above and come from the defaults.
  const std::string bank =
      R"({"source":"sections","bpm":null,"beatsPerBar":4,"quantize":"bar","dipMs":0,"resyncLoops":true,)"
      R"("lanes":[{"id":"l","name":"L","color":"#000000","slots":[1],"macs":["02:00:00:00:00:01"]}],)"
      R"("scenes":[{"id":"m0","name":"1","color":"#e5484d","startMs":0,"endMs":16000,"bars":8,"follow":"none",)"
      R"("followAfter":0,"lanes":[],"energy":null},{"id":"x","name":"X","color":"","startMs":1,"endMs":2,)"
      R"("bars":1,"follow":"first","followAfter":4,"lanes":["l"],"energy":null}]})";
  EXPECT_EQ(write_jam_bank_json(status.bank), bank);
  EXPECT_EQ(write_jam_status_json(status),
            R"({"running":true,"bank":)" + bank + R"(,"status":null,"tempoSource":"midi_clock"})");
  // Until a state is set, "status" is written as null and not left out; once set, it holds the
  // same text as the state written alone.
  status.status = sample_state();
  EXPECT_EQ(write_jam_status_json(status), R"({"running":true,"bank":)" + bank + R"(,"status":)" +
                                               records::to_compact(sample_state()) +
                                               R"(,"tempoSource":"midi_clock"})");

  struct Case {
    std::int64_t at;
    std::int64_t now;
    std::string text;
  };
  // The wait is in whole milliseconds, with 1500 us giving 2, and a time already past gives 0
  // instead of a negative number. The last row spans 2^64 - 1 us, which overflows a signed 64-bit
  // subtraction; the wait must still come out as 18446744073709552.
  const Case cases[] = {
      {501500, 500000, R"({"atUs":501500,"inMs":2})"},
      {500000, 500000, R"({"atUs":500000,"inMs":0})"},
      {499999, 500000, R"({"atUs":499999,"inMs":0})"},
      {501000, 500000, R"({"atUs":501000,"inMs":1})"},
      {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min(),
       R"({"atUs":9223372036854775807,"inMs":18446744073709552})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(write_jam_launch_result_json(jam_launch_result(c.at, c.now)), c.text) << c.at;
  }
}

// A scene of 0 bars loops once per bar in the status; with the base stopped, a following lane
// shows no scene.
TEST(JamRecordsWrite, LaneStatusOfAZeroBarSceneAndAFollowingLane) {
  JamConfig config = jam_testing::jam_config({jam_testing::scene("a", 0, 1000, 1)});
  config.lanes = {{"l", "", {jam_testing::kMacA}}};
  // Nothing has been launched yet, so the base is stopped and the lane that follows it has neither
  // a scene of its own nor an effective one.
  auto engine = *new_jam_engine(config, 0);
  EXPECT_EQ(
      records::to_compact(build_jam_state(engine, 0).lanes[0]),
      R"({"lane":"l","state":"follow","scene":null,"effectiveScene":null,"progress":0.0,"loops":0,"next":null})");
  // The count is changed in the engine's own configuration after it was built with 1 bar, so the 0
  // is first met when the status is computed.
  engine.config.scenes[0].bars = 0;
  ASSERT_TRUE(schedule_lane_change(engine, JamTarget::base(), ChangeKind::launch, 0, Quantize::none, 0));
  // At 120 bpm in 4/4 a bar lasts 2 s. After 1 s the scene is halfway through its first loop;
  // after 3 s it has finished one loop and is halfway through the second, so progress is 0.5 both
  // times and the loop count is 1.
  EXPECT_EQ(build_jam_state(engine, 1000000).base.progress, 0.5);
  EXPECT_EQ(build_jam_state(engine, 3000000).base.progress, 0.5);
  EXPECT_EQ(build_jam_state(engine, 3000000).base.loops, 1u);
}

}  // namespace
}  // namespace live
