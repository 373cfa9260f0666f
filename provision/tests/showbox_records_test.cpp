// The show-box records and conversions: the status as the box may send it turned into the view
// (times, "no reading" values, hex show ids, absent and null members, values out of range), the
// command built from the front end's arguments, the edited set list turned into the box's form
// and checked against the box's rules, the bodies written, and the argument readers' texts.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "provision/showbox_records.hpp"
#include "records/record.hpp"

namespace provision {
namespace {

// A parse failure is recorded but does not stop the test; the caller receives null instead.
nlohmann::json parsed(const std::string& text) {
  auto value = records::parse_json(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : nlohmann::json();
}

// The view of a status text, as compact JSON, or the reader's text.
std::string view_text(const std::string& status) {
  // Runs the whole path: text to JSON, JSON to the box's record, record to view, view to compact
  // text. The address is fixed here and reappears in the expected texts, so the two must change
  // together.
  auto read = deserialize_show_box_status_value(parsed(status));
  if (!read) return "error: " + read.error();
  return show_box_status_to_json(showbox_status_view("192.168.4.1:80", *read));
}

// What a status with no members set turns into. A missing set list becomes an empty one, not null,
// whereas a missing cue stays null.
constexpr const char* kEmptyView =
    R"({"address":"192.168.4.1:80","phase":"","index":0,"count":0,"cue":null,"showTimeMs":0,)"
    R"("cueRemainingMs":0,"recovering":false,"blackout":false,"master":0,)"
    R"("setlist":{"autoAdvance":false,"leadMs":0,"entries":[]},"props":[],"propsOnline":0,)"
    R"("propsFollowing":0,"worstSyncErrUs":0,"espnowUp":false,"channel":0,"group":0})";

// Each member that needs converting appears with a value that shows the rule, and the later props
// leave members out to show what absence gives.
TEST(ShowBoxRecords, StatusViewOfWholeStatus) {
  // Readings that mean nothing become null: sync error 65535, battery percentages 101 and -1, and
  // millivolts 0 and -5, while 0 and 100 percent are kept. A cue's show id may be a number or "0x"
  // text, so 6699 gives 00001a2b and "0x10" gives 00000010. The array entry [0,1,2] fills id,
  // start and duration in that order and leaves the rest at defaults.
  const std::string status = R"({
    "role":"showbox","phase":"playing","index":1,"count":2,"cue":"Finale","show_time_us":-1500,
    "cue_remaining_ms":-1,"recovering":false,"recovery_samples":4,"controller_id":"c","session_id":"s",
    "epoch":9,"blackout":true,"master":40000,"beacons":77,
    "setlist":{"auto_advance":true,"lead_ms":500,"entries":[
      {"show_id":6699,"start_ms":10,"duration_ms":20,"loop":true,"gap_ms":30,"name":"Intro"},
      {"show_id":"0x10","name":"Hex"},[0,1,2]]},
    "props":[
      {"mac":"02:00:00:00:00:01","name":"Poi","render_mode":"show","state":2,"flags":1,"following":true,
       "show_id":6699,"show_time_ms":1234,"sync_err_us":65535,"battery_pct":101,"battery_mv":0,"age_ms":400,
       "online":true},
      {"mac":"m2","sync_err_us":120,"battery_pct":-1,"battery_mv":3700},
      {"battery_pct":100,"battery_mv":-5},
      {"battery_pct":0}],
    "props_online":4,"props_following":1,"worst_sync_err_us":120,
    "espnow":{"up":true,"channel":6,"group":3,"rx":1,"tx":2,"tx_fail":3,"dropped":4}})";
  // The espnow members up, channel and group move to the top level, and its counters, like role,
  // epoch and beacons, do not reach the view. Show ids are padded to eight lower-case hex digits.
  // An absent sync error gives 0, but an absent battery voltage gives null. Master 40000 passes
  // through unchanged.
  EXPECT_EQ(
      view_text(status),
      R"({"address":"192.168.4.1:80","phase":"playing","index":1,"count":2,"cue":"Finale",)"
      R"("showTimeMs":-1,"cueRemainingMs":-1,"recovering":false,"blackout":true,"master":40000,)"
      R"("setlist":{"autoAdvance":true,"leadMs":500,"entries":[)"
      R"({"showId":"00001a2b","startMs":10,"durationMs":20,"loop":true,"gapMs":30,"name":"Intro"},)"
      R"({"showId":"00000010","startMs":0,"durationMs":0,"loop":false,"gapMs":0,"name":"Hex"},)"
      R"({"showId":"00000000","startMs":1,"durationMs":2,"loop":false,"gapMs":0,"name":""}]},)"
      R"("props":[)"
      R"({"mac":"02:00:00:00:00:01","name":"Poi","renderMode":"show","following":true,"online":true,)"
      R"("showId":"00001a2b","showTimeMs":1234,"syncErrUs":null,"batteryPct":null,"batteryMv":null,)"
      R"("ageMs":400},)"
      R"({"mac":"m2","name":"","renderMode":"","following":false,"online":false,"showId":"00000000",)"
      R"("showTimeMs":0,"syncErrUs":120,"batteryPct":null,"batteryMv":3700,"ageMs":0},)"
      R"({"mac":"","name":"","renderMode":"","following":false,"online":false,"showId":"00000000",)"
      R"("showTimeMs":0,"syncErrUs":0,"batteryPct":100,"batteryMv":null,"ageMs":0},)"
      R"({"mac":"","name":"","renderMode":"","following":false,"online":false,"showId":"00000000",)"
      R"("showTimeMs":0,"syncErrUs":0,"batteryPct":0,"batteryMv":null,"ageMs":0}],)"
      R"("propsOnline":4,"propsFollowing":1,"worstSyncErrUs":120,"espnowUp":true,"channel":6,"group":3})");
}

// Null stands for absent in setlist and cue, but is refused for props, espnow and the status
// itself. An empty array is accepted and leaves the members at their defaults. A prop's show_id
// must be a number, so "12" is refused there, although a cue's show_id can be text.
TEST(ShowBoxRecords, StatusEdgeCases) {
  struct Case {
    const char* status;
    std::string view;  // the whole view, or "error: " + the reader's text
  };
  const Case cases[] = {
      {"{}", kEmptyView},
      {R"({"setlist":null,"cue":null})", kEmptyView},
      {"[]", kEmptyView},
      {"null", "error: invalid type: null, expected struct ShowBoxStatus"},
      {R"({"props":null})", "error: invalid type: null, expected a sequence"},
      {R"({"espnow":null})", "error: invalid type: null, expected struct EspNowStats"},
      {R"({"espnow":{"channel":300}})", "error: invalid value: integer `300`, expected u8"},
      {R"({"props":[{"show_id":"12"}]})", "error: invalid type: string \"12\", expected u32"},
      {R"({"setlist":{"entries":[{"show_id":"abc"}]}})", "error: show_id must be a u32"},
      {R"({"setlist":7})", "error: invalid type: integer `7`, expected struct SetList"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(view_text(c.status), c.view);
  }
}

// Negative times tell cutting from flooring: -1500 us gives -1 where flooring gives -2, and -999
// gives 0 rather than -1. 1999 giving 1 rules out rounding to nearest.
TEST(ShowBoxRecords, ShowTimeIsCutTowardZero) {
  const std::pair<std::int64_t, std::int64_t> cases[] = {{-1500, -1}, {2500, 2}, {1999, 1},
                                                         {-999, 0},   {0, 0},    {1000, 1}};
  for (const auto& [us, ms] : cases) {
    ShowBoxStatus status;
    status.show_time_us = us;
    EXPECT_EQ(showbox_status_view("a", status).show_time_ms, ms) << us;
  }
}

// The arguments are cmd, index, on and value, in that order. A command takes what it needs and
// ignores the rest, as "stop" does with all three set. Missing ones get defaults: index 0 for
// start, on true for blackout, 65535 for master. A master of 70000 is capped at 65535, while an
// explicit 0 stays 0 and must not be taken for a missing value.
TEST(ShowBoxRecords, CommandsFromArguments) {
  struct Case {
    ShowBoxCmdArgs args;
    // One column serves both outcomes, and the result decides which it is compared with. Names are
    // matched exactly, without trimming or folding case, and the error repeats them as given, so "
    // go" yields two spaces in a row.
    const char* body;  // the POST body, or the error text
  };
  const Case cases[] = {
      {{"go", {}, {}, {}}, R"({"cmd":"go"})"},
      {{"start", {}, {}, {}}, R"({"cmd":"start","index":0})"},
      {{"start", 2, {}, {}}, R"({"cmd":"start","index":2})"},
      {{"stop", 5, true, 7}, R"({"cmd":"stop"})"},
      {{"next", {}, {}, {}}, R"({"cmd":"next"})"},
      {{"prev", {}, {}, {}}, R"({"cmd":"prev"})"},
      {{"pause", {}, {}, {}}, R"({"cmd":"pause"})"},
      {{"resume", {}, {}, {}}, R"({"cmd":"resume"})"},
      {{"blackout", {}, {}, {}}, R"({"cmd":"blackout","on":true})"},
      {{"blackout", {}, false, {}}, R"({"cmd":"blackout","on":false})"},
      {{"master", {}, {}, {}}, R"({"cmd":"master","value":65535})"},
      {{"master", {}, {}, 70000}, R"({"cmd":"master","value":65535})"},
      {{"master", {}, {}, 0}, R"({"cmd":"master","value":0})"},
      {{"GO", {}, {}, {}}, "unknown show box command GO"},
      {{"Go", {}, {}, {}}, "unknown show box command Go"},
      {{" go", {}, {}, {}}, "unknown show box command  go"},
      {{"", {}, {}, {}}, "unknown show box command "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.cmd);
    auto cmd = showbox_cmd_from_args(c.args);
    if (cmd) {
      EXPECT_EQ(serialize_show_box_cmd_value(*cmd), c.body);
    } else {
      EXPECT_EQ(cmd.error().kind, core::AppError::Kind::other);
      EXPECT_EQ(cmd.error().text, c.body);
    }
  }
}

// The defaults make a cue that passes the rules, so a test changes just the member it is about.
// Start and gap are fixed at 0.
CueView cue_view(std::string show_id, bool loop = false, std::uint32_t duration = 1000,
                 std::string name = "c") {
  return {std::move(show_id), 0, duration, loop, 0, std::move(name)};
}

// Auto-advance is fixed at false, since the rules tested with these lists concern the lead time
// and the entries.
SetListView list_of(std::vector<CueView> entries, std::uint32_t lead = 0) {
  return {false, lead, std::move(entries)};
}

// Ids are read as hex with or without 0x or 0X, after trimming spaces, tabs and newlines, and one
// plus sign may precede the digits, even after the prefix. The value sets the limit, not the digit
// count: nine digits in "0000000ff" give 255, but "100000000" is 2^32 and does not fit a u32.
TEST(ShowBoxRecords, ShowIdTexts) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> id;
  };
  const Case cases[] = {
      {" 0x00ff ", 255}, {"FF", 255},       {"+ff", 255},       {"0XfF", 255},
      {"0x+ff", 255},    {"000000ff", 255}, {"0000000ff", 255}, {"ffffffff", 0xFFFFFFFFu},
      {"0x", {}},        {"", {}},          {"  ", {}},         {"-1", {}},
      {"100000000", {}}, {"+", {}},         {"0x-1", {}},       {"++1", {}},
      {"12 34", {}},     {"g", {}},         {"0x0x1", {}},      {"\t0X1A2B\n", 0x1A2B},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_cue_view_show_id(c.text), c.id);
    // The text under test goes second, behind a valid id, so the conversion has to get past the
    // first entry to see it.
    auto converted = setlist_view_to_showbox(list_of({cue_view("1"), cue_view(c.text)}));
    if (c.id) {
      ASSERT_TRUE(converted);
      EXPECT_EQ(converted->entries.at(1).show_id, *c.id);
    } else {
      ASSERT_FALSE(converted);
      EXPECT_EQ(converted.error().kind, core::AppError::Kind::other);
      // The error quotes the text as typed, before trimming.
      EXPECT_EQ(converted.error().text, std::string("invalid show id ") + c.text);
    }
  }
}

// When a list breaks several rules, the first one checked is reported. The rows fix these orders:
// a bad show id before the entry count, the lead time before the count and before the loop rule,
// and within a cue the loop rule before the name. Moving a check changes which message the user
// sees.
TEST(ShowBoxRecords, SetListRules) {
  // The name limit counts UTF-8 bytes, not characters: 11 of these take 22 bytes and pass, 17 take
  // 34 and fail, and 11 of the three-byte ones take 33 and fail.
  const std::string two_byte = "\xC3\xA9";        // é
  const std::string three_byte = "\xE2\x82\xAC";  // €
  auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  std::vector<CueView> forty;
  for (int i = 0; i < 40; ++i) forty.push_back(cue_view("1"));
  // Index 34 is entry 35, past the 32 allowed. Expecting the id error here shows that ids are
  // converted for the whole list before its length is judged.
  forty[34].show_id = "zz";
  std::vector<CueView> thirty_two(32, cue_view("1"));
  std::vector<CueView> thirty_three(33, cue_view("1"));
  // The third cue breaks two rules at once, looping with duration 0 and carrying a 40-byte name.
  // Cue numbers in the messages count from 1.
  std::vector<CueView> bad_cue_three = {cue_view("1"), cue_view("2"),
                                        cue_view("3", true, 0, std::string(40, 'n'))};

  struct Case {
    const char* name;
    SetListView view;
    std::string error;  // empty: passes
  };
  const Case cases[] = {
      {"empty list", list_of({}), ""},
      {"lead 60000", list_of({cue_view("1")}, 60000), ""},
      {"lead 60001", list_of({cue_view("1")}, 60001), "lead_ms must be <= 60000"},
      {"lead checked before the show ids' rules", list_of({cue_view("1", true, 0)}, 60001),
       "lead_ms must be <= 60000"},
      {"32 entries", list_of(thirty_two), ""},
      {"33 entries", list_of(thirty_three), "at most 32 entries"},
      {"33 entries with a long lead", list_of(thirty_three, 60001), "lead_ms must be <= 60000"},
      {"entry 35 of 40 has a bad id", list_of(forty), "invalid show id zz"},
      {"a loop without duration at cue 2", list_of({cue_view("1"), cue_view("2", true, 0)}),
       "cue 2: a looping cue needs a duration"},
      {"no loop, no duration", list_of({cue_view("1", false, 0)}), ""},
      {"cue 3: the loop before the name", list_of(bad_cue_three), "cue 3: a looping cue needs a duration"},
      {"32-byte name", list_of({cue_view("1", false, 1, std::string(32, 'n'))}), ""},
      {"33-byte name", list_of({cue_view("1", false, 1, std::string(33, 'n'))}),
       "cue 1: name longer than 32 bytes"},
      {"11 two-byte characters", list_of({cue_view("1", false, 1, repeat(two_byte, 11))}), ""},
      {"17 two-byte characters", list_of({cue_view("1"), cue_view("1", false, 1, repeat(two_byte, 17))}),
       "cue 2: name longer than 32 bytes"},
      {"11 three-byte characters", list_of({cue_view("1", false, 1, repeat(three_byte, 11))}),
       "cue 1: name longer than 32 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto converted = setlist_view_to_showbox(c.view);
    if (c.error.empty()) {
      // The streamed text is evaluated only when the check fails, so error() is not called on a
      // result that holds a value.
      EXPECT_TRUE(converted) << converted.error().text;
    } else {
      ASSERT_FALSE(converted);
      EXPECT_EQ(converted.error().kind, core::AppError::Kind::other);
      EXPECT_EQ(converted.error().text, c.error);
    }
  }
}

// The trip does not restore the typed text: " 0x10 " becomes the number 16 in the body and
// "00000010" in the view. What survives unchanged is the box's record.
TEST(ShowBoxRecords, SetListBodyAndBackAgain) {
  SetListView view{true, 250, {{" 0x10 ", 5, 6, true, 7, "Cue ä"}, {"1a2b", 0, 0, false, 0, ""}}};
  auto setlist = setlist_view_to_showbox(view);
  ASSERT_TRUE(setlist);
  // The body has snake_case keys in ascending order at both levels and ids as decimal numbers, so
  // 1a2b is written as 6699.
  const std::string body = serialize_show_box_set_list_value(*setlist);
  EXPECT_EQ(
      body,
      R"({"auto_advance":true,"entries":[)"
      R"({"duration_ms":6,"gap_ms":7,"loop":true,"name":"Cue ä","show_id":16,"start_ms":5},)"
      R"({"duration_ms":0,"gap_ms":0,"loop":false,"name":"","show_id":6699,"start_ms":0}],"lead_ms":250})");
  // An empty list still writes all three keys.
  EXPECT_EQ(serialize_show_box_set_list_value(ShowBoxSetList{}),
            R"({"auto_advance":false,"entries":[],"lead_ms":0})");
  // The box's own echo of the list reads back to the same record, and to hex text in the view.
  ShowBoxStatus status;
  status.setlist = *setlist;
  EXPECT_EQ(showbox_status_view("a", status).setlist.entries.at(0).show_id, "00000010");
  // The body is wrapped as the `setlist` member because the status reader is what takes in a set
  // list from the box.
  EXPECT_EQ(deserialize_show_box_status_value(parsed(R"({"setlist":)" + body + "}"))->setlist, *setlist);
}

// Results are written back as JSON so that one string column can hold either a record or an error,
// and so that members left unset show up as null.
TEST(ShowBoxRecords, ArgumentReaders) {
  struct Case {
    const char* given;
    std::string read;  // the record written back as compact JSON, or the reader's text
  };
  auto cmd_args = [](const nlohmann::json& v) -> std::string {
    auto r = showbox_cmd_args_from_value(v);
    return r ? records::to_compact(*r) : r.error().description;
  };
  // In an object only cmd is required and an unknown key such as "x" is dropped. An array needs
  // all four places, with null for the unused ones, so ["master",null,null] fails on its length.
  const Case cmd_cases[] = {
      {R"({"cmd":"go"})", R"({"cmd":"go","index":null,"on":null,"value":null})"},
      {R"({"cmd":"start","index":3,"x":1})", R"({"cmd":"start","index":3,"on":null,"value":null})"},
      {R"(["master",null,null,9])", R"({"cmd":"master","index":null,"on":null,"value":9})"},
      {R"(["master",null,null])", "invalid length 3, expected struct ShowBoxCmdArgs with 4 elements"},
      {R"({"index":1})", "missing field `cmd`"},
      {R"({"cmd":"start","index":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"cmd":"start","index":1.5})", "invalid type: floating point `1.5`, expected u32"},
      {"null", "invalid type: null, expected struct ShowBoxCmdArgs"},
  };
  for (const Case& c : cmd_cases) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(cmd_args(parsed(c.given)), c.read);
  }
  auto setlist = [](const nlohmann::json& v) -> std::string {
    auto r = setlist_view_from_value(v);
    return r ? records::to_compact(*r) : r.error().description;
  };
  // The edited list is read strictly, with no defaults: a missing key at either level is an error,
  // where the box's status would fall back to defaults. Entries may be arrays of exactly six
  // elements. The show id must be a string and stays as typed, "ff" here; setlist_view_to_showbox
  // turns it into a number later.
  const Case setlist_cases[] = {
      {R"({"autoAdvance":true,"leadMs":5,"entries":[["ff",1,2,true,3,"n"]]})",
       R"({"autoAdvance":true,"leadMs":5,"entries":[{"showId":"ff","startMs":1,"durationMs":2,"loop":true,"gapMs":3,"name":"n"}]})"},
      {R"([false,0,[]])", R"({"autoAdvance":false,"leadMs":0,"entries":[]})"},
      {R"([false,0])", "invalid length 2, expected struct SetListView with 3 elements"},
      {R"({"autoAdvance":true,"leadMs":5})", "missing field `entries`"},
      {R"({"autoAdvance":true,"leadMs":5,"entries":[["ff",1,2,true,3]]})",
       "invalid length 5, expected struct CueView with 6 elements"},
      {R"({"autoAdvance":true,"leadMs":5,"entries":[{"showId":"ff","startMs":1,"durationMs":2,"loop":true,"name":""}]})",
       "missing field `gapMs`"},
      {R"({"autoAdvance":true,"leadMs":5,"entries":[{"showId":255,"startMs":1,"durationMs":2,"loop":true,"gapMs":0,"name":""}]})",
       "invalid type: integer `255`, expected a string"},
      {R"({"autoAdvance":true,"leadMs":5,"entries":{}})", "invalid type: map, expected a sequence"},
  };
  for (const Case& c : setlist_cases) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(setlist(parsed(c.given)), c.read);
  }
}

// Comparing the result directly with a record also fails if the reader refused the text. The extra
// parentheses keep the macro from splitting its arguments at the comma inside the braces.
TEST(ShowBoxRecords, CommandReplies) {
  EXPECT_EQ(deserialize_show_box_cmd_result_value(parsed(R"({"ok":true,"message":"m"})")),
            (ShowBoxCmdResult{true, "m"}));
  EXPECT_EQ(deserialize_show_box_cmd_result_value(parsed("{}")), ShowBoxCmdResult{});
  // A default-constructed JSON value is null, so this is the reply "null" without going through
  // the parser.
  EXPECT_EQ(deserialize_show_box_cmd_result_value(nlohmann::json()).error(),
            "invalid type: null, expected struct ShowBoxCmdResult");
  EXPECT_EQ(deserialize_show_box_cmd_result_value(nlohmann::json("ok")).error(),
            "invalid type: string \"ok\", expected struct ShowBoxCmdResult");
}

}  // namespace
}  // namespace provision
